// The gallery beside the file lists: thumbnails made on a worker while the window goes on
// working, kept in a cache, the switch between list and gallery on the results page and the
// raw-recovery page, the keyboard in the gallery with the preview following, and pictures
// scaled to fit the preview.
#include <QBuffer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QProcess>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "UiTestSupport.h"
#include "common/Text.h"
#include "common/VolumeRecord.h"
#include "device/FileReadSeek.h"
#include "ui/CheckList.h"
#include "ui/CheckTree.h"
#include "ui/DriveTreePage.h"
#include "ui/GalleryView.h"
#include "ui/ListFilter.h"
#include "ui/PreviewPane.h"
#include "ui/QtText.h"
#include "ui/RawRecoveryDialog.h"
#include "ui/RecoveryModePage.h"
#include "ui/ScanPage.h"
#include "ui/VideoFrames.h"
#include "ui/VolumeInformationPage.h"
#include "ui/VolumeListPage.h"
#include "ui/WizardApp.h"
#include "ui/WizardSteps.h"

using namespace corvello;
using namespace corvello::ui;

namespace {

constexpr int kLongWait = 120000;

// A picture of the given size and colour, encoded as format ("JPG", "PNG").
std::vector<std::uint8_t> picture(QSize size, QColor colour, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

// Holds the thumbnail worker inside its reads until opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void pass() {
        std::unique_lock<std::mutex> hold(m);
        ++waiting;
        cv.wait(hold, [this] { return open; });
        --waiting;
    }
    void release() {
        {
            const std::lock_guard<std::mutex> hold(m);
            open = true;
        }
        cv.notify_all();
    }
};

// The sample disk's FAT32 volume as an image of its own (the wizard lists it under VOLUMES).
QString sampleVolume(const QString& dir) {
    QFile disk(uitest::fixture(QStringLiteral("sample-disk.img")));
    if (!disk.open(QIODevice::ReadOnly)) return {};
    QFile layout(uitest::fixture(QStringLiteral("sample-disk.layout")));
    layout.open(QIODevice::ReadOnly);
    const QList<QByteArray> rows = layout.readAll().split('\n');
    const qint64 start = rows.value(0).split('\t').value(1).toLongLong();
    const qint64 end = rows.value(1).split('\t').value(1).toLongLong();
    disk.seek(start * 512);
    const QString path = dir + "/sample-fat32.img";
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(disk.read((end - start) * 512));
    return path;
}

// The results page after a standard scan of the sample disk's FAT32 volume.
struct SampleResults {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir, images;
    std::unique_ptr<WizardApp> app;
    ScanPage* page = nullptr;

    SampleResults() {
        app = std::make_unique<WizardApp>(lockDir.path());
        app->systemRoots = machine.roots;
        app->endHook = [](int) {};
        installWizardSteps(*app);
        app->startUp();
        if (!app->firstPage()->addImageFile(sampleVolume(images.path()))) return;
        QTest::mouseClick(app->firstPage()->nextButton(), Qt::LeftButton);
        auto* info = qobject_cast<VolumeInformationPage*>(app->visiblePage());
        if (info == nullptr) return;
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        auto* mode = qobject_cast<RecoveryModePage*>(app->visiblePage());
        if (mode == nullptr) return;
        QTest::mouseClick(mode->nextButton(), Qt::LeftButton);
        page = qobject_cast<ScanPage*>(app->visiblePage());
        QElapsedTimer t;
        t.start();
        while (page != nullptr && (page->scanInProgress || page->workerRunning()) && t.elapsed() < kLongWait) QTest::qWait(20);
        if (page != nullptr && page->state() != ScanPage::State::Done) page = nullptr;
    }
    QTreeWidgetItem* child(QTreeWidgetItem* parent, const QString& text) const {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text) return parent->child(i);
        return nullptr;
    }
    void clickLabel(QTreeWidgetItem* item) const {
        page->tree()->scrollToItem(item);
        const QRect r = page->tree()->visualItemRect(item);
        QTest::mouseClick(page->tree()->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
    }
    bool waitForPreview() const {
        QElapsedTimer t;
        t.start();
        while (page->preview()->kind() == PreviewPane::Kind::Loading && t.elapsed() < kLongWait) QTest::qWait(10);
        return page->preview()->kind() != PreviewPane::Kind::Loading;
    }
};

// The videos of the carve-kinds fixture: each one's bytes, read out of the image by its place
// and checked against the manifest.
struct FixtureVideo {
    QString name;
    QByteArray bytes;
};
QList<FixtureVideo> fixtureVideos(QString* why) {
    QFile manifest(uitest::fixture(QStringLiteral("carve-kinds.manifest")));
    QFile image(uitest::fixture(QStringLiteral("carve-kinds.img")));
    if (!manifest.open(QIODevice::ReadOnly) || !image.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("carve-kinds fixture missing");
        return {};
    }
    QMap<QString, qint64> offsets;
    QMap<QString, QPair<qint64, QByteArray>> files;  // name -> size, sha256
    for (const QByteArray& line : manifest.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 4 && f[0] == "# kind" && f[2] == "Video") offsets.insert(QString::fromUtf8(f[3]), f[1].toLongLong());
        if (f.size() == 5 && f[0] == "f") files.insert(QString::fromUtf8(f[4]), {f[2].toLongLong(), f[3]});
    }
    QList<FixtureVideo> out;
    for (auto it = offsets.begin(); it != offsets.end(); ++it) {
        const auto file = files.value(it.key());
        image.seek(it.value());
        FixtureVideo v{it.key(), image.read(file.first)};
        if (QCryptographicHash::hash(v.bytes, QCryptographicHash::Sha256).toHex() != file.second) {
            *why = it.key() + QStringLiteral(" differs from the manifest");
            return {};
        }
        out << v;
    }
    return out;
}

// A reader over bytes in memory that counts what it was asked for.
RangeReader memoryReader(const QByteArray& bytes, std::atomic<std::uint64_t>* asked = nullptr) {
    return [bytes, asked](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::size_t {
        if (offset >= static_cast<std::uint64_t>(bytes.size())) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), static_cast<std::uint64_t>(bytes.size()) - offset));
        std::memcpy(buffer.data(), bytes.constData() + offset, n);
        if (asked != nullptr) *asked += n;
        return n;
    };
}

// The first frame as ffmpeg's own program gives it, at the same size (BGRA, as the image's
// RGB32 lies in memory); empty without ffmpeg, and under ThreadSanitizer (which cannot start a
// process from a program with threads).
QByteArray peerFirstFrame(const QByteArray& bytes, const QString& name, QSize size, const QString& dir) {
#if defined(__SANITIZE_THREAD__)
    Q_UNUSED(bytes);
    Q_UNUSED(name);
    Q_UNUSED(size);
    Q_UNUSED(dir);
    return {};
#else
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    f.close();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                                            QStringLiteral("scale=%1:%2:flags=area").arg(size.width()).arg(size.height()),
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("bgra"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    return ffmpeg.readAllStandardOutput();
#endif
}

// The raw-recovery page over an image taken as one raw volume.
struct RawPage {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    std::unique_ptr<WizardApp> app;
    RawRecoveryDialog* page = nullptr;
    std::unique_ptr<QSignalSpy> ended;

    explicit RawPage(const QString& image) {
        app = std::make_unique<WizardApp>(lockDir.path());
        app->systemRoots = machine.roots;
        app->endHook = [](int) {};
        app->startUp();
        auto* list = new VolumeListPage(app->firstPage());
        list->devicePath = image;
        VolumeRecord record;
        record.fileSystem = u"RAW";
        record.locator = u"0";
        const qint64 sectors = QFileInfo(image).size() / 512;
        record.sizeText = u16(QString::number(sectors / 2048));
        record.byteLength = sectors * 512;
        list->volumes = {record};
        list->selectedVolume = &list->volumes.front();
        app->newReader()->open(image.toStdString());
        page = new RawRecoveryDialog(list);
        if (!list->showNextPage(page, kVolumeListPage)) page = nullptr;
        if (page != nullptr) ended = std::make_unique<QSignalSpy>(page, &RawRecoveryDialog::runEnded);
    }
    // Carves the volume with the default signatures.
    bool parse() const {
        if (page == nullptr) return false;
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        return ended->wait(kLongWait) && page->rootItem() != nullptr;
    }
    QTreeWidgetItem* category(const QString& name) const {
        QTreeWidgetItem* root = page->rootItem();
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0).startsWith(name)) return root->child(i);
        return nullptr;
    }
};

QStringList galleryNames(const GalleryView* gallery) {
    QStringList names;
    for (int i = 0; i < gallery->count(); ++i) names << gallery->nameAt(i);
    return names;
}

}  // namespace

class GalleryTest : public QObject {
    Q_OBJECT
private slots:
    // The worker: while it is held inside a read, the window goes on (timers fire, the arrows
    // move through the pictures, a new list replaces the old); once it goes on, every
    // thumbnail arrives; a second showing comes from the cache without a read; a file that is
    // no picture is marked and not read again; what a replaced list asked for is never read.
    void thumbnailsLoadOnAWorkerWhileTheWindowWorks() {
        GalleryView gallery;
        gallery.resize(600, 400);
        gallery.show();
        constexpr int kPictures = 300;
        Gate gate;
        std::atomic<int> reads{0}, firstListReads{0};
        std::vector<std::uint8_t> notAPicture(5000, 0x41);
        const auto entries = [&](int from, int count) {
            std::vector<GalleryView::Entry> out;
            for (int i = from; i < from + count; ++i) {
                GalleryView::Entry e;
                e.key = static_cast<quint64>(i);
                e.name = QStringLiteral("photo%1.jpg").arg(i);
                const auto bytes = i == 7 ? notAPicture
                                          : picture(QSize(640 + i, 480), QColor::fromHsv(i % 360, 200, 200), i % 2 ? "JPG" : "PNG");
                e.size = bytes.size();
                e.link = i;
                e.read = [&gate, &reads, &firstListReads, bytes, i](std::size_t limit) {
                    ++(i >= 1000 ? firstListReads : reads);
                    gate.pass();
                    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(limit, bytes.size())));
                };
                out.push_back(std::move(e));
            }
            return out;
        };

        // A list that is replaced while its first read is held: only that read happens.
        gallery.setEntries(entries(1000, 50));
        QTRY_COMPARE(gate.waiting.load(), 1);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(5);
        QTRY_VERIFY(ticks >= 5);  // the event loop turns while the worker is held
        QList<QVariant> followed;
        connect(&gallery, &GalleryView::currentLinkChanged, [&followed](const QVariant& link) { followed << link; });

        // setEntries drops what is queued and does not wait for the read under way: it returns
        // while that read is held.
        auto second = entries(0, kPictures);
        QCOMPARE(gallery.loader()->pending(), 50);
        gallery.setEntries(std::move(second));
        QCOMPARE(gate.waiting.load(), 1);
        gate.release();
        QCOMPARE(firstListReads.load(), 1);  // nothing else of the first list was read
        QCOMPARE(gallery.count(), kPictures);
        uitest::renderToPng(&gallery, QStringLiteral("gallery-loading"));

        // The keyboard moves through the pictures while they load.
        gallery.setFocus();
        gallery.setCurrentRow(0);
        QTest::keyClick(&gallery, Qt::Key_Right);
        QCOMPARE(gallery.currentRow(), 1);
        QCOMPARE(followed.last(), QVariant(1));

        QTRY_COMPARE_WITH_TIMEOUT(gallery.thumbnailsShown(), kPictures - 1, kLongWait);
        QTRY_COMPARE(gallery.loader()->pending(), 0);
        QCOMPARE(reads.load(), kPictures);
        QCOMPARE(firstListReads.load(), 1);
        QVERIFY(gallery.loader()->failed(7));
        uitest::renderToPng(&gallery, QStringLiteral("gallery-loaded"));
        // Each thumbnail fits the gallery's square, its aspect kept.
        const QImage one = gallery.loader()->cached(2);
        QVERIFY(!one.isNull());
        QCOMPARE(one.width(), GalleryView::kThumbnailSide);
        QVERIFY(qAbs(one.height() - GalleryView::kThumbnailSide * 480 / 642) <= 1);

        // Shown again: from the cache, at once, without a read (the failed one included).
        gallery.setEntries(entries(0, kPictures));
        QCOMPARE(gallery.thumbnailsShown(), kPictures - 1);
        QCOMPARE(reads.load(), kPictures);
        QCOMPARE(gallery.currentRow(), 1);  // the current picture stays current
    }

    // The pictures in sight are decoded first: a long gallery scrolled to its end while the
    // worker is held reads the pictures at the end next. A thumbnail the cache let go (it
    // keeps those used last) is made again when its tile comes into sight.
    void picturesInSightFirstAndMadeAgain() {
        GalleryView gallery;
        gallery.resize(600, 400);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        constexpr int kPictures = 200;
        constexpr int kWait = 30000;  // 200 small pictures take well under a second
        const auto bytes = picture(QSize(320, 240), Qt::darkCyan, "PNG");
        Gate gate;
        std::mutex m;
        std::vector<int> reads;
        std::vector<GalleryView::Entry> entries;
        for (int i = 0; i < kPictures; ++i) {
            GalleryView::Entry e;
            e.key = static_cast<quint64>(i);
            e.name = QStringLiteral("photo%1.png").arg(i);
            e.size = bytes.size();
            e.link = i;
            e.read = [&, i](std::size_t) {
                {
                    const std::lock_guard<std::mutex> hold(m);
                    reads.push_back(i);
                }
                gate.pass();
                return bytes;
            };
            entries.push_back(std::move(e));
        }
        const auto inSight = [&gallery] {
            QSet<int> rows;
            for (int r = 0; r < gallery.count(); ++r)
                if (gallery.visualRect(gallery.model()->index(r, 0)).intersects(gallery.viewport()->rect())) rows << r;
            return rows;
        };
        const auto readCount = [&] {
            const std::lock_guard<std::mutex> hold(m);
            return reads.size();
        };

        gallery.setEntries(std::move(entries));
        QTRY_COMPARE(gate.waiting.load(), 1);  // the first picture's read is held
        gallery.scrollToBottom();
        QCoreApplication::processEvents();
        gallery.viewport()->repaint();
        const QSet<int> end = inSight();
        QVERIFY(!end.isEmpty() && !end.contains(0) && end.contains(kPictures - 1));
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(gallery.thumbnailsShown(), kPictures, kWait);
        QCOMPARE(readCount(), std::size_t{kPictures});
        {
            const std::lock_guard<std::mutex> hold(m);
            const QSet<int> next(reads.begin() + 1, reads.begin() + 1 + end.size());
            QCOMPARE(next, end);
        }

        // A cache for ten thumbnails: those at the start are gone when it comes into sight again.
        gallery.loader()->setCacheBytes(10 * GalleryView::kThumbnailSide * GalleryView::kThumbnailSide * 4);
        QVERIFY(gallery.loader()->cached(0).isNull());
        gallery.scrollToTop();
        QCoreApplication::processEvents();
        gallery.viewport()->repaint();
        const QSet<int> start = inSight();
        QVERIFY(start.contains(0) && start.size() <= 10);
        QTRY_VERIFY_WITH_TIMEOUT(readCount() == kPictures + static_cast<std::size_t>(start.size()), kWait);
        for (int r : start) QTRY_VERIFY(!gallery.loader()->cached(static_cast<quint64>(r)).isNull());
        QTRY_COMPARE(gallery.loader()->pending(), 0);
    }

    // A video's first frame: each video of the carve-kinds fixture (MP4, QuickTime, Matroska,
    // 3GP, Flash, MPEG, Windows Media, AVI) gives the frame ffmpeg's own program gives, scaled
    // to fit; a video cut short before its index, bytes that are no video and a read limit
    // reached first give none, and no more than the limit is read.
    void videoFirstFrames() {
        if (!videoFramesAvailable()) QSKIP("built without FFmpeg's libraries: no video frames");
        QString why;
        const QList<FixtureVideo> videos = fixtureVideos(&why);
        QVERIFY2(!videos.isEmpty(), qPrintable(why));
        QCOMPARE(videos.size(), 8);
        QTemporaryDir dir;
        const QSize fit(GalleryView::kThumbnailSide, GalleryView::kThumbnailSide);
        bool compared = false;
        for (const FixtureVideo& v : videos) {
            const QImage frame = firstVideoFrame(memoryReader(v.bytes), static_cast<std::uint64_t>(v.bytes.size()), fit);
            QVERIFY2(!frame.isNull(), qPrintable(v.name));
            QCOMPARE(frame.format(), QImage::Format_RGB32);
            QVERIFY2(frame.width() <= fit.width() && frame.height() <= fit.height(), qPrintable(v.name));
            // ffmpeg's test picture is 160x120; the 3GP's is 176x144 with pixels 12:11 wide, shown
            // 192x144; the AVI's is 16x16.
            const QSize full = v.name.endsWith(QStringLiteral(".3gp")) ? QSize(192, 144)
                               : v.name.endsWith(QStringLiteral(".avi")) ? QSize(16, 16)
                                                                         : QSize(160, 120);
            const QSize want = full.width() > fit.width() ? full.scaled(fit, Qt::KeepAspectRatio) : full;
            QVERIFY2(qAbs(frame.width() - want.width()) <= 1 && qAbs(frame.height() - want.height()) <= 1,
                     qPrintable(QStringLiteral("%1: %2x%3").arg(v.name).arg(frame.width()).arg(frame.height())));
            const QByteArray peer = peerFirstFrame(v.bytes, v.name, frame.size(), dir.path());
            if (peer.isEmpty()) continue;
            QCOMPARE(peer.size(), static_cast<qsizetype>(frame.width()) * frame.height() * 4);
            double difference = 0;
            for (int y = 0; y < frame.height(); ++y) {
                const uchar* ours = frame.constScanLine(y);
                const auto* theirs = reinterpret_cast<const uchar*>(peer.constData()) + static_cast<qsizetype>(y) * frame.width() * 4;
                for (int x = 0; x < frame.width() * 4; ++x)
                    if (x % 4 != 3) difference += qAbs(int(ours[x]) - int(theirs[x]));
            }
            difference /= frame.width() * frame.height() * 3.0;
            QVERIFY2(difference < 2, qPrintable(QStringLiteral("%1 differs from ffmpeg's frame by %2 on average").arg(v.name).arg(difference)));
            compared = true;
        }
        if (!compared) qWarning("the frames were not compared with ffmpeg's own (no ffmpeg here, or under ThreadSanitizer)");

        const QByteArray mp4 = std::find_if(videos.begin(), videos.end(), [](const FixtureVideo& v) {
                                   return v.name == QStringLiteral("clip.mp4");
                               })->bytes;
        QByteArray noise(200000, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + (i >> 5) * 104729) & 0xff);
        struct Case {
            const char* what;
            QByteArray bytes;
            std::uint64_t maxBytes;
        } const cases[] = {
            {"cut before its index", mp4.left(mp4.size() / 2), 1 << 20},
            {"no video", noise, 1 << 20},
            {"read limit", mp4, 4096},
        };
        for (const Case& c : cases) {
            std::atomic<std::uint64_t> asked{0};
            const QImage frame = firstVideoFrame(memoryReader(c.bytes, &asked), static_cast<std::uint64_t>(c.bytes.size()), fit,
                                                 VideoFrameLimits{c.maxBytes, 3000});
            QVERIFY2(frame.isNull(), c.what);
            QVERIFY2(asked.load() <= c.maxBytes, c.what);
        }

        // Damaged videos (bytes of each overwritten at places of their own): a frame or none,
        // never a crash or more than the limits allow.
        std::uint32_t seed = 20240501;
        for (const FixtureVideo& v : videos) {
            for (int round = 0; round < 12; ++round) {
                QByteArray damaged = v.bytes;
                for (int k = 0; k < 1 + round * 3; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    damaged[static_cast<qsizetype>(seed % static_cast<std::uint32_t>(damaged.size()))] = static_cast<char>(seed >> 24);
                }
                std::atomic<std::uint64_t> asked{0};
                const QImage frame = firstVideoFrame(memoryReader(damaged, &asked), static_cast<std::uint64_t>(damaged.size()),
                                                     fit, VideoFrameLimits{64 * 1024, 3000});
                QVERIFY(asked.load() <= 64 * 1024);
                QVERIFY(frame.isNull() || (frame.width() <= fit.width() && frame.height() <= fit.height()));
            }
        }
    }

    // A worker that is to read the volume alone stops a video being decoded where it is,
    // instead of waiting for its end, and the video is not marked as one that cannot be shown.
    void cancelStopsAVideoBeingDecoded() {
        if (!videoFramesAvailable()) QSKIP("built without FFmpeg's libraries: no video frames");
        ThumbnailLoader loader;
        std::atomic<int> reads{0};
        // An MPEG transport stream of null packets only: the libraries read on through it,
        // looking for its programs, up to their probe's limit (2 MB).
        QByteArray stream;
        for (int i = 0; i < 40000; ++i) stream += QByteArray("\x47\x1f\xff\x10", 4) + QByteArray(184, '\xff');
        const RangeReader bytes = memoryReader(stream);
        ThumbnailLoader::Request r;
        r.key = 1;
        r.size = static_cast<std::uint64_t>(stream.size());
        r.readAt = [&reads, bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow disk
            return bytes(offset, buffer);
        };
        loader.request(std::move(r));
        QTRY_VERIFY(reads.load() >= 2);
        loader.cancel(true);
        // Read on to the probe's end, it would have made 150 reads (0.75 s at this disk's pace).
        const int atStop = reads.load();
        QVERIFY2(atStop < 75, qPrintable(QString::number(atStop)));
        QTest::qWait(50);
        QCOMPARE(reads.load(), atStop);
        QCOMPARE(loader.pending(), 0);
        QVERIFY(!loader.failed(1));
    }

    // The results page: the list and the gallery switch; the gallery shows the pictures among
    // the files the list shows; the arrows move through them and the list and the preview
    // follow; the preview scales a picture to fit.
    void resultsPageGalleryAndKeyboard() {
        SampleResults s;
        QVERIFY(s.page != nullptr);
        ScanPage* page = s.page;
        QTreeWidgetItem* root = page->tree()->topLevelItem(0);
        QTreeWidgetItem* photos = s.child(root, QStringLiteral("Photos"));
        QVERIFY(photos != nullptr);
        s.clickLabel(photos);
        QTreeWidgetItem* holiday = s.child(photos, QStringLiteral("Holiday"));
        QVERIFY(holiday != nullptr);
        s.clickLabel(holiday);
        QCOMPARE(page->fileList()->itemCount(), 3);
        QVERIFY(!page->viewSwitch()->galleryShown());
        QVERIFY(page->fileList()->isVisible());

        QTest::mouseClick(page->viewSwitch()->galleryButton(), Qt::LeftButton);
        QVERIFY(page->viewSwitch()->galleryShown());
        QVERIFY(page->gallery()->isVisible() && !page->fileList()->isVisible());
        // The pictures in the list's order (here the volume's own).
        QStringList listed;
        for (int i = 0; i < page->fileList()->itemCount(); ++i) listed << page->fileList()->itemText(i, 0);
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{"beach.jpg", "postcard.png", "sunset.jpg"}));
        QTRY_COMPARE(galleryNames(page->gallery()), listed);
        QTRY_COMPARE_WITH_TIMEOUT(page->gallery()->thumbnailsShown(), 3, kLongWait);
        uitest::renderToPng(page, QStringLiteral("page-139-gallery"));

        // The arrows: the list's current row and the preview follow.
        page->gallery()->setFocus();
        page->gallery()->setCurrentRow(0);
        QVERIFY(s.waitForPreview());
        for (const QString& name : listed.mid(1)) {
            QTest::keyClick(page->gallery(), Qt::Key_Right);
            QCOMPARE(page->gallery()->nameAt(page->gallery()->currentRow()), name);
            QCOMPARE(page->fileList()->currentItem()->text(0), name);
            QVERIFY(s.waitForPreview());
            QCOMPARE(page->preview()->kind(), PreviewPane::Kind::Image);
            QVERIFY2(page->preview()->headerText().startsWith(QStringLiteral("ROOT\\Photos\\Holiday\\") + name),
                     qPrintable(page->preview()->headerText()));
        }
        // sunset.jpg is 800x600: the preview scales it to the pane, its aspect kept.
        const int sunset = static_cast<int>(listed.indexOf(QStringLiteral("sunset.jpg")));
        page->gallery()->setCurrentRow(sunset);
        QVERIFY(s.waitForPreview());
        QCOMPARE(page->preview()->imageSize(), QSize(800, 600));
        QSplitter* splitter = page->findChild<QSplitter*>(QStringLiteral("results"));
        splitter->setSizes({200, 300, 250});
        QCoreApplication::processEvents();
        const QSize shown = page->preview()->shownImageSize();
        QVERIFY2(shown.width() <= page->preview()->width() && shown.width() >= 150, qPrintable(QString::number(shown.width())));
        QVERIFY(qAbs(shown.height() * 4 - shown.width() * 3) <= 4);

        // A filter that takes no picture leaves the gallery empty; back to the list, the same
        // file is current there.
        QComboBox* kinds = page->listFilter()->kindBox();
        const int documents = kinds->findText(QStringLiteral("Documents"), Qt::MatchStartsWith);
        QVERIFY(documents > 0);
        kinds->setCurrentIndex(documents);
        QTRY_COMPARE(page->gallery()->count(), 0);
        kinds->setCurrentIndex(0);
        QTRY_COMPARE(page->gallery()->count(), 3);
        page->gallery()->setCurrentRow(sunset);
        QTest::mouseClick(page->viewSwitch()->listButton(), Qt::LeftButton);
        QVERIFY(!page->viewSwitch()->galleryShown() && page->fileList()->isVisible());
        QCOMPARE(page->fileList()->currentItem()->text(0), QStringLiteral("sunset.jpg"));
    }

    // The gallery holds the rows the list shows, in the list's order: after a sort by a column
    // (made while either is shown), after each change of the filter; the current file is the
    // same in both whichever the user moved last, and the preview shows it.
    void galleryFollowsTheListsOrderAndFilter() {
        SampleResults s;
        QVERIFY(s.page != nullptr);
        ScanPage* page = s.page;
        CheckList* list = page->fileList();
        GalleryView* gallery = page->gallery();
        const auto shownRows = [list] {
            QStringList out;
            for (int r = 0; r < list->itemCount(); ++r)
                if (!list->topLevelItem(r)->isHidden()) out << list->itemText(r, 0).section(QLatin1Char('\\'), -1);
            return out;
        };
        const auto pictures = [](QStringList names) {
            names.removeIf([](const QString& n) { return n.endsWith(QStringLiteral(".txt")); });
            return names;
        };
        // Sorted by size, largest first (two clicks on the title), then the gallery shown and
        // the whole volume searched: the results come in as they are found, sorted at the end.
        QHeaderView* header = list->header();
        for (int click = 0; click < 2; ++click) {
            const int x = header->sectionViewportPosition(4) + header->sectionSize(4) / 2;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        }
        QCOMPARE(list->sortedColumn(), 4);
        QCOMPARE(list->sortedOrder(), Qt::DescendingOrder);
        page->viewSwitch()->showGallery(true);
        page->searchEdit()->setText(QStringLiteral("jpg|png|txt"));
        QTest::mouseClick(page->searchButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->workerRunning() && s.log.notices.contains(QStringLiteral("Searching Finished")), kLongWait);
        QCOMPARE(list->itemCount(), 6);
        // The deleted photo's first letter is gone from its FAT entry: its name as the list shows it.
        QString family;
        for (const QString& name : shownRows())
            if (name.endsWith(QStringLiteral("amily.jpg"))) family = name;
        QVERIFY(!family.isEmpty());
        const QStringList bySizeDown{"sunset.jpg", family, "beach.jpg", "postcard.png"};
        QCOMPARE(pictures(shownRows()), bySizeDown);
        QTRY_COMPARE(galleryNames(gallery), bySizeDown);
        // Sorted again while the gallery is shown: it follows.
        list->sortRows(0, Qt::AscendingOrder);
        QVERIFY(pictures(shownRows()) != bySizeDown);
        QTRY_COMPARE(galleryNames(gallery), pictures(shownRows()));
        list->sortRows(4, Qt::DescendingOrder);
        QTRY_COMPARE(galleryNames(gallery), bySizeDown);

        // The filter: each choice leaves the gallery the pictures among the rows it shows, in order.
        struct Case {
            const char* kind;
            const char* state;
            const char* minSize;
            QStringList want;
        } const cases[] = {
            {"Pictures", "All states", "", bySizeDown},
            {"Documents", "All states", "", {}},
            {"All kinds", "Deleted, all", "", {family}},
            {"Pictures", "Live", "10 KB", {"sunset.jpg", "beach.jpg"}},
            {"All kinds", "All states", "", bySizeDown},
        };
        ListFilter* filter = page->listFilter();
        for (const Case& c : cases) {
            const int kind = filter->kindBox()->findText(QString::fromLatin1(c.kind), Qt::MatchStartsWith);
            QVERIFY2(kind >= 0, c.kind);
            filter->kindBox()->setCurrentIndex(kind);
            filter->stateBox()->setCurrentIndex(filter->stateBox()->findText(QString::fromLatin1(c.state)));
            filter->minSizeEdit()->setText(QString::fromLatin1(c.minSize));
            QTRY_COMPARE(galleryNames(gallery), c.want);
            QCOMPARE(galleryNames(gallery), pictures(shownRows()));
        }

        // The current file: chosen in the list, it is current in the gallery when that is shown.
        page->viewSwitch()->showGallery(false);
        const auto rowNamed = [list](const QString& name) -> QTreeWidgetItem* {
            for (int r = 0; r < list->itemCount(); ++r)
                if (list->itemText(r, 0).endsWith(name)) return list->topLevelItem(r);
            return nullptr;
        };
        list->setCurrentItem(rowNamed(QStringLiteral("beach.jpg")));
        page->viewSwitch()->showGallery(true);
        QTRY_VERIFY(gallery->currentRow() >= 0);
        QCOMPARE(gallery->nameAt(gallery->currentRow()), QStringLiteral("beach.jpg"));
        // Moved in the gallery, the list and the preview follow in the sorted order.
        QTest::keyClick(gallery, Qt::Key_Right);
        QCOMPARE(gallery->nameAt(gallery->currentRow()), QStringLiteral("postcard.png"));
        QVERIFY(list->currentItem()->text(0).endsWith(QStringLiteral("postcard.png")));
        QVERIFY(s.waitForPreview());
        QVERIFY2(page->preview()->headerText().contains(QStringLiteral("postcard.png")), qPrintable(page->preview()->headerText()));
        // Chosen in the list again (a file the gallery does not hold first: nothing current
        // there), then a picture.
        page->viewSwitch()->showGallery(false);
        list->setCurrentItem(rowNamed(QStringLiteral("letter.txt")));
        page->viewSwitch()->showGallery(true);
        QTRY_COMPARE(gallery->currentRow(), -1);
        page->viewSwitch()->showGallery(false);
        list->setCurrentItem(rowNamed(QStringLiteral("sunset.jpg")));
        page->viewSwitch()->showGallery(true);
        QTRY_VERIFY(gallery->currentRow() >= 0);
        QCOMPARE(gallery->nameAt(gallery->currentRow()), QStringLiteral("sunset.jpg"));
    }

    // The raw-recovery page: the found pictures of a category as thumbnails, the arrows with
    // the preview following; a new Parse empties the gallery and its cache.
    void rawRecoveryPageGallery() {
        QTemporaryDir images;
        RawPage raw(sampleVolume(images.path()));
        QVERIFY(raw.parse());
        RawRecoveryDialog* page = raw.page;
        QSignalSpy& ended = *raw.ended;
        QTreeWidgetItem* pictures = raw.category(QStringLiteral("Pictures"));
        QVERIFY(pictures != nullptr);
        QCOMPARE(pictures->childCount(), 4);
        page->tree()->setCurrentItem(pictures);
        QCOMPARE(page->fileList()->rowCount(), 4);

        page->viewSwitch()->showGallery(true);
        QTRY_COMPARE(page->gallery()->count(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(page->gallery()->thumbnailsShown(), 4, kLongWait);
        uitest::renderToPng(page, QStringLiteral("raw-recovery-gallery"));

        page->gallery()->setFocus();
        page->gallery()->setCurrentRow(0);
        for (int row = 1; row < 4; ++row) {
            QTest::keyClick(page->gallery(), Qt::Key_Right);
            QCOMPARE(page->fileList()->currentRow(), row);
            page->preview()->waitForWorker();
            QTRY_COMPARE(page->preview()->kind(), PreviewPane::Kind::Image);
            QVERIFY(page->preview()->headerText().contains(page->gallery()->nameAt(page->gallery()->currentRow())));
        }

        // Parse again: the gallery empties while the run reads the volume, and fills after.
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        QCOMPARE(page->gallery()->count(), 0);
        QCOMPARE(page->gallery()->loader()->cached(0).isNull(), true);
        QVERIFY(ended.wait(kLongWait));
    }

    // The raw-recovery page's gallery holds the videos found as well, each with its first frame
    // read from where its container points.
    void rawRecoveryGalleryShowsVideos() {
        if (!videoFramesAvailable()) QSKIP("built without FFmpeg's libraries: no video frames");
        RawPage raw(uitest::fixture(QStringLiteral("carve-kinds.img")));
        QVERIFY(raw.parse());
        QTreeWidgetItem* video = raw.category(QStringLiteral("Video"));
        QVERIFY(video != nullptr);
        raw.page->tree()->setCurrentItem(video);
        raw.page->viewSwitch()->showGallery(true);
        GalleryView* gallery = raw.page->gallery();
        QCOMPARE(video->childCount(), 8);  // the fixture's eight videos
        QTRY_COMPARE(gallery->count(), video->childCount());
        QTRY_COMPARE_WITH_TIMEOUT(gallery->thumbnailsShown(), gallery->count(), kLongWait);
        for (int r = 0; r < gallery->count(); ++r) {
            const QString tip = gallery->model()->index(r, 0).data(Qt::ToolTipRole).toString();
            QVERIFY2(tip.contains(QStringLiteral("Video")), qPrintable(tip));
        }
        uitest::renderToPng(raw.page, QStringLiteral("raw-recovery-videos"));
    }

    // The preview draws a picture larger than itself scaled down to fit, its aspect kept, and
    // a smaller one at its own size; it fits again when the pane changes size.
    void previewScalesPicturesToFit() {
        PreviewPane pane;
        pane.resize(300, 400);
        pane.show();
        const auto bytes = picture(QSize(1200, 600), Qt::darkGreen, "PNG");
        pane.showFile(QStringLiteral("wide.png"), QString(), bytes.size(), [bytes](std::size_t) { return bytes; });
        pane.waitForWorker();
        QTRY_COMPARE(pane.kind(), PreviewPane::Kind::Image);
        QCOMPARE(pane.imageSize(), QSize(1200, 600));
        QSize shown = pane.shownImageSize();
        QVERIFY2(shown.width() <= 300 && shown.width() >= 250, qPrintable(QString::number(shown.width())));
        QVERIFY(qAbs(shown.width() - 2 * shown.height()) <= 2);
        pane.resize(1400, 900);
        QCoreApplication::processEvents();
        QCOMPARE(pane.shownImageSize(), QSize(1200, 600));
        pane.resize(500, 900);
        QCoreApplication::processEvents();
        shown = pane.shownImageSize();
        QVERIFY(shown.width() <= 500 && shown.width() >= 450);
    }
};

CORVELLO_UI_TEST(GalleryTest);

#include "Gallery_qtest.moc"
