#pragma once
// Thumbnails of found pictures, decoded on a worker of their own and kept in a cache. The
// window never waits for them: a request returns at once, and what the worker has made reaches
// the window's thread in small batches, so that each turn of its event loop stays short
// however many pictures are loading.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvello::ui {

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Reads at most limit bytes from the file's start (called on the worker).
    using Reader = std::function<std::vector<std::uint8_t>(std::size_t limit)>;
    // Pictures larger than this are not read for a thumbnail.
    static constexpr std::uint64_t kMaxBytes = 32ull * 1024 * 1024;
    // Thumbnails handed to the window per turn of its event loop.
    static constexpr int kBatch = 16;

    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The largest size of a thumbnail, in device pixels (the picture is scaled to fit it).
    void setThumbnailSize(QSize size) { size_ = size; }
    QSize thumbnailSize() const { return size_; }

    // Asks for the thumbnail of the file known by key (size: its length in bytes). A cached one
    // is returned through cached(); otherwise it is queued, and thumbnailReady follows.
    void request(quint64 key, std::uint64_t size, Reader read);
    // The cached thumbnail of key; a null image when there is none (yet).
    QImage cached(quint64 key) const;
    // Whether the picture of key could not be decoded (known after its request was handled).
    bool failed(quint64 key) const { return failed_.contains(key); }
    // Drops the requests not yet begun; nothing of them is delivered afterwards. With wait, also
    // waits for the one being decoded, if any (before the volume is read by another worker);
    // without, it ends in the background. The cache stays.
    void cancel(bool wait = true);
    // cancel(), and forgets every thumbnail (the files they were made of are gone).
    void reset();
    // Requests not yet delivered (queued, being decoded, or made and waiting for the window).
    int pending() const;

    // Decodes a picture into a thumbnail no larger than size (aspect kept); null when the
    // bytes are not a picture Qt's image plugins read.
    static QImage makeThumbnail(const std::vector<std::uint8_t>& bytes, QSize size);

signals:
    // image is null when the file is not a readable picture.
    void thumbnailReady(quint64 key, const QImage& image);

private:
    struct Job {
        quint64 key;
        std::uint64_t size;
        Reader read;
        std::uint64_t generation;
    };
    struct Done {
        quint64 key;
        QImage image;
        std::uint64_t generation;
    };
    void run();
    void deliver();

    QSize size_{128, 128};
    QCache<quint64, QImage> cache_;
    QHash<quint64, bool> failed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::vector<Done> done_;
    bool busy_ = false;           // the worker is decoding a job
    bool deliveryPosted_ = false;
    bool quit_ = false;
    std::uint64_t generation_ = 0;
    std::thread worker_;
};

}  // namespace corvello::ui
