#pragma once
// Thumbnails of found pictures and videos' first frames, decoded on a worker of their own and
// kept in a cache. The
// window never waits for them: a request returns at once, the worker reads, decodes, scales and
// puts each picture into the form the window draws without converting it, and what it has made
// reaches the window's thread once per frame, a few milliseconds' worth at most, so that the
// window is neither woken for each picture nor held long however many pictures are loading.

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/VideoFrames.h"

class QTimer;

namespace corvello::ui {

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Reads at most limit bytes from the file's start (called on the worker).
    using Reader = std::function<std::vector<std::uint8_t>(std::size_t limit)>;
    // Pictures larger than this are not read for a thumbnail; of a video, no more than this is
    // read for its first frame, in no more than kVideoMillis.
    static constexpr std::uint64_t kMaxBytes = 32ull * 1024 * 1024;
    static constexpr int kVideoMillis = 3000;
    // Thumbnails are handed to the window's thread at most once per frame (ms), all those made
    // since in one go, instead of waking it for each one; a hand-over lasts at most
    // kHandOverMicros, the rest following on the next turn.
    static constexpr int kHandOverEveryMs = 16;
    static constexpr int kHandOverMicros = 3000;

    struct Request {
        quint64 key = 0;
        std::uint64_t size = 0;  // the file's length in bytes
        Reader read;             // a picture's bytes
        RangeReader readAt;      // a video's bytes (set for a video: its first frame is shown)
    };

    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The largest size of a thumbnail, in device pixels (the picture is scaled to fit it). A
    // new size forgets the thumbnails made at the old one.
    void setThumbnailSize(QSize size);
    QSize thumbnailSize() const;
    // How many bytes of thumbnails the cache keeps (those used last).
    void setCacheBytes(qsizetype bytes) { cache_.setMaxCost(bytes); }

    // Asks for the thumbnail of the file known by key, after those asked for before. Nothing
    // is queued for a key cached, known to fail, queued or being decoded; thumbnailReady
    // follows for the others.
    void request(Request r);
    // The requests not begun yet are replaced by these, in this order.
    void requestOnly(std::vector<Request> requests);
    // The queued requests of these keys go first, in this order.
    void hurry(const std::vector<quint64>& keys);
    // The cached thumbnail of key; a null image when there is none (yet, or any more: the cache
    // keeps the thumbnails used last within its size).
    QImage cached(quint64 key) const;
    // Whether the picture of key could not be decoded (known after its request was handled).
    bool failed(quint64 key) const { return failed_.contains(key); }
    // Drops the requests not yet begun. With wait, the one being decoded, if any, is dropped as
    // well (a video's as soon as it can, a picture's once decoded) and waited for (before the
    // volume is read by another worker); without, it ends in the background, and what it
    // decodes still reaches the cache.
    void cancel(bool wait = true);
    // cancel(), and forgets every thumbnail (the files they were made of are gone); nothing
    // decoded before reaches the window afterwards.
    void reset();
    // Requests not yet delivered (queued, being decoded, or made and waiting for the window).
    int pending() const;

    // Decodes a picture into a thumbnail no larger than size (aspect kept), in a format drawn
    // as it is; null when the bytes are not a picture Qt's image plugins read.
    static QImage makeThumbnail(const std::vector<std::uint8_t>& bytes, QSize size);

signals:
    // image is null when the file is not a readable picture.
    void thumbnailReady(quint64 key, const QImage& image);

private:
    using Job = Request;
    struct Done {
        quint64 key;
        QImage image;
        std::uint64_t epoch;
    };
    void run();
    void deliver();
    void postDelivery();  // with mutex_ held

    QCache<quint64, QImage> cache_;
    QElapsedTimer lastHandOver_;
    QTimer* handOverTimer_ = nullptr;
    QHash<quint64, bool> failed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    QSet<quint64> queued_;        // the keys in jobs_
    std::deque<Done> done_;
    QSize size_{128, 128};
    bool busy_ = false;           // the worker is decoding a job
    std::atomic<bool> dropBusy_{false};  // the job being decoded is not wanted any more
    quint64 busyKey_ = 0;
    bool deliveryPosted_ = false;
    bool quit_ = false;
    std::uint64_t epoch_ = 0;     // raised when what was decoded before is of no use
    std::thread worker_;
};

}  // namespace corvello::ui
