// Responsiveness of the gallery while 2,000 thumbnails load: the longest gap between two ticks
// of a 1 ms timer on the window's thread (the window's longest stall), how long setting the
// 2,000 pictures holds the window, and how long all the thumbnails take. The pictures are
// camera-sized JPEGs (1600x1200) held in memory, so that the decoding is what is measured.
// Beside it, the same pictures decoded one after the other on the window's thread (what a
// gallery without its worker would hold the window for).
//   build/<release>/src/ui/corvello-gallery-bench [PICTURES]   (QT_QPA_PLATFORM=offscreen when headless)

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ui/GalleryView.h"
#include "ui/Thumbnails.h"

using namespace corvello::ui;

namespace {

// A few distinct JPEGs; the entries share them (each entry is its own key, so each is decoded).
std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> makePictures() {
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> out;
    for (int i = 0; i < 8; ++i) {
        QImage image(1600, 1200, QImage::Format_RGB32);
        QPainter p(&image);
        for (int y = 0; y < 1200; y += 40)
            for (int x = 0; x < 1600; x += 40) p.fillRect(x, y, 40, 40, QColor::fromHsv((x + y + i * 45) % 360, 180, 220));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 85);
        out.push_back(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const auto pictures = makePictures();

    GalleryView gallery;
    gallery.resize(900, 700);
    gallery.show();
    QCoreApplication::processEvents();

    std::vector<GalleryView::Entry> entries;
    for (int i = 0; i < count; ++i) {
        const auto bytes = pictures[static_cast<std::size_t>(i) % pictures.size()];
        GalleryView::Entry e;
        e.key = static_cast<quint64>(i);
        e.name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        e.size = bytes->size();
        e.link = i;
        e.read = [bytes](std::size_t limit) {
            return std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(std::min(limit, bytes->size())));
        };
        entries.push_back(std::move(e));
    }

    QElapsedTimer total;
    total.start();
    QElapsedTimer held;
    held.start();
    gallery.setEntries(std::move(entries));
    const qint64 setMs = held.elapsed();

    // The window's longest stall while the thumbnails load.
    qint64 longest = 0, longestAt = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (tick.elapsed() > longest) {
            longest = tick.elapsed();
            longestAt = total.elapsed();
        }
        tick.restart();
    });
    timer.start(1);
    while (gallery.thumbnailsShown() < count && total.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    timer.stop();
    const qint64 allMs = total.elapsed();

    // The floor: the longest gap of the same timer on an idle window, as long (the machine's
    // own noise: other processes, the scheduler).
    qint64 idleLongest = 0;
    {
        QElapsedTimer idle, gap;
        idle.start();
        gap.start();
        QTimer quiet;
        QObject::connect(&quiet, &QTimer::timeout, [&] {
            idleLongest = std::max(idleLongest, gap.elapsed());
            gap.restart();
        });
        quiet.start(1);
        while (idle.elapsed() < allMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The same decoding on the window's thread, for comparison (a tenth of them, scaled up).
    const int sample = std::max(1, count / 10);
    QElapsedTimer inline_;
    inline_.start();
    for (int i = 0; i < sample; ++i)
        (void)ThumbnailLoader::makeThumbnail(*pictures[static_cast<std::size_t>(i) % pictures.size()], QSize(128, 128));
    const double inlineMs = static_cast<double>(inline_.elapsed()) * count / sample;

    std::printf("gallery of %d pictures (1600x1200 JPEG, %zu bytes each)\n", count, pictures.front()->size());
    std::printf("  setting the pictures held the window   %6lld ms\n", static_cast<long long>(setMs));
    std::printf("  longest stall while thumbnails loaded  %6lld ms (ending %lld ms after the start)\n",
                static_cast<long long>(longest), static_cast<long long>(longestAt));
    std::printf("  longest gap of the idle window, as long %6lld ms (the machine's floor)\n", static_cast<long long>(idleLongest));
    std::printf("  all thumbnails shown after             %6lld ms\n", static_cast<long long>(allMs));
    std::printf("  decoding them on the window's thread   %6.0f ms (what the worker keeps off it)\n", inlineMs);
    return gallery.thumbnailsShown() == count ? 0 : 1;
}
