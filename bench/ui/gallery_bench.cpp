// Responsiveness of the gallery while 2,000 thumbnails load: the longest gap between two ticks
// of a 1 ms timer on the window's thread (the window's longest stall), how long setting the
// 2,000 pictures holds the window, and how long all the thumbnails take. The pictures are
// camera-sized JPEGs (1600x1200) held in memory, so that the decoding is what is measured.
// Beside it, the same pictures decoded one after the other on the window's thread (what a
// gallery without its worker would hold the window for).
// For the longest stall it also tells how much of it the window's thread spent running by its
// CPU clock (the rest it waited for a core; on a virtual machine the clock also runs while the
// hypervisor has taken the CPU away), the event it spent the longest in, the event that cost it
// the most CPU time, its CPU time in all, and the time the hypervisor took meanwhile.
//   build/<release>/src/ui/corvello-gallery-bench [PICTURES]   (QT_QPA_PLATFORM=offscreen when headless)

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <memory>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui/GalleryView.h"
#include "ui/Thumbnails.h"

using namespace corvello::ui;

namespace {

// The CPU time of the calling thread, in microseconds.
qint64 threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Times each event the window's thread handles (outermost only), and keeps the longest by the
// clock and the longest by the thread's CPU time (what its own work costs; the clock also counts
// the time the thread waited for a core).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const qint64 cpu = threadCpuMicros();
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className();
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const qint64 us = t.nsecsElapsed() / 1000;
        const qint64 cpuUs = threadCpuMicros() - cpu;
        if (us > longestUs) {
            longestUs = us;
            longestType = type;
            longestReceiver = name;
        }
        if (cpuUs > longestCpuUs) {
            longestCpuUs = cpuUs;
            longestCpuType = type;
            longestCpuReceiver = name;
        }
        return r;
    }
    void resetLongest() {
        longestUs = longestCpuUs = 0;
        longestType = longestCpuType = 0;
        longestReceiver.clear();
        longestCpuReceiver.clear();
    }
    qint64 longestUs = 0, longestCpuUs = 0;
    int longestType = 0, longestCpuType = 0;
    QByteArray longestReceiver, longestCpuReceiver;

private:
    int depth_ = 0;
};

// The time the machine's hypervisor ran something else on its virtual CPUs (the "steal" of
// /proc/stat), in ms; -1 where it is not told.
qint64 stolenMs() {
    FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) return -1;
    unsigned long long v[8] = {};
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    if (n < 8) return -1;
    return static_cast<qint64>(v[7] * 1000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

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

// Ticks a 1 ms timer on the window's thread until done() or limitMs, the thread waiting for
// its events between them as a window's does (a loop that spins would make it a thread that
// never sleeps, in the scheduler's eyes). Keeps the longest gap between two ticks, how long the
// window's thread ran in it (the rest it waited for a core), the longest the thread ran between
// two ticks, and the gaps longer than 50 ms; and, beside it, the longest gap of a thread of its
// own that only sleeps 1 ms at a time (what the scheduler makes any thread wait then).
struct GapMeter {
    qint64 longestMs = 0, longestAtMs = 0, longestRanUs = 0, mostRanUs = 0;
    int over50 = 0, ticks = 0;
    qint64 sleeperLongestUs = 0;
    qint64 longestEventUs = 0, longestEventCpuUs = 0;
    int longestEventType = 0, longestEventCpuType = 0;
    QByteArray longestEventReceiver, longestEventCpuReceiver;
    qint64 cpuMs = 0, stealMs = -1;

    template <typename Done>
    void run(TimedApplication& app, Done done, qint64 limitMs) {
        std::atomic<bool> stop{false};
        std::thread sleeper([this, &stop] {
            auto last = std::chrono::steady_clock::now();
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto now = std::chrono::steady_clock::now();
                sleeperLongestUs = std::max<qint64>(sleeperLongestUs, std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
                last = now;
            }
        });
        QElapsedTimer since, tick;
        since.start();
        tick.start();
        qint64 cpuAtTick = threadCpuMicros();
        QEventLoop loop;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            const qint64 cpu = threadCpuMicros();
            const qint64 gap = tick.elapsed();
            ++ticks;
            if (gap > 50) ++over50;
            if (gap > longestMs) {
                longestMs = gap;
                longestAtMs = since.elapsed();
                longestRanUs = cpu - cpuAtTick;
            }
            mostRanUs = std::max(mostRanUs, cpu - cpuAtTick);
            cpuAtTick = cpu;
            tick.restart();
            if (done() || since.elapsed() >= limitMs) loop.quit();
        });
        app.resetLongest();
        const qint64 cpuAtStart = threadCpuMicros(), stealAtStart = stolenMs();
        timer.start(1);
        loop.exec();
        timer.stop();
        cpuMs = (threadCpuMicros() - cpuAtStart) / 1000;
        if (stealAtStart >= 0) stealMs = stolenMs() - stealAtStart;
        stop = true;
        sleeper.join();
        longestEventUs = app.longestUs;
        longestEventType = app.longestType;
        longestEventReceiver = app.longestReceiver;
        longestEventCpuUs = app.longestCpuUs;
        longestEventCpuType = app.longestCpuType;
        longestEventCpuReceiver = app.longestCpuReceiver;
    }
    void printDetails() const {
        std::printf("      the window's thread ran %.1f ms of it; at most %.1f ms between two ticks; %d of %d gaps over 50 ms\n",
                    static_cast<double>(longestRanUs) / 1000, static_cast<double>(mostRanUs) / 1000, over50, ticks);
        std::printf("      its longest event %.1f ms (type %d to %s); a sleeping thread's longest gap meanwhile %.1f ms\n",
                    static_cast<double>(longestEventUs) / 1000, longestEventType, longestEventReceiver.constData(),
                    static_cast<double>(sleeperLongestUs) / 1000);
        std::printf("      its event with the most CPU time %.1f ms (type %d to %s); %lld ms CPU in all; %lld ms stolen by the hypervisor\n",
                    static_cast<double>(longestEventCpuUs) / 1000, longestEventCpuType, longestEventCpuReceiver.constData(),
                    static_cast<long long>(cpuMs), static_cast<long long>(stealMs));
    }
};

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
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

    // The window's longest stall while the thumbnails load, and beside it the floor: the same
    // timer on the idle window, as long (the machine's own noise: other processes, the scheduler).
    GapMeter loading;
    loading.run(app, [&] { return gallery.thumbnailsShown() >= count; }, 600000);
    const qint64 allMs = total.elapsed();
    GapMeter idle;
    idle.run(app, [] { return false; }, allMs);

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
                static_cast<long long>(loading.longestMs), static_cast<long long>(loading.longestAtMs));
    loading.printDetails();
    std::printf("  longest gap of the idle window, as long %6lld ms (the machine's floor)\n", static_cast<long long>(idle.longestMs));
    idle.printDetails();
    std::printf("  all thumbnails shown after             %6lld ms\n", static_cast<long long>(allMs));
    std::printf("  decoding them on the window's thread   %6.0f ms (what the worker keeps off it)\n", inlineMs);
    return gallery.thumbnailsShown() == count ? 0 : 1;
}
