#include "ui/Thumbnails.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <algorithm>

namespace corvello::ui {

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent) {
    // About 128 MiB of thumbnails (the cost of one is its bytes).
    cache_.setMaxCost(128 * 1024 * 1024);
    worker_ = std::thread([this] { run(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
        jobs_.clear();
        ++generation_;
    }
    wake_.notify_all();
    worker_.join();
}

QImage ThumbnailLoader::makeThumbnail(const std::vector<std::uint8_t>& bytes, QSize size) {
    if (bytes.empty()) return {};
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // TGA has no signature: any bytes may pass its header check.
    if (reader.format().isEmpty() || reader.format() == "tga") return {};
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // The decoder scales while it decodes where it can (JPEG at 1/2, 1/4, 1/8).
        QSize scaled = full.scaled(size, Qt::KeepAspectRatio);
        if (full.width() <= size.width() && full.height() <= size.height()) scaled = full;
        // An orientation that turns the picture swaps the size the reader scales to.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > size.width() || image.height() > size.height())
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ThumbnailLoader::request(quint64 key, std::uint64_t size, Reader read) {
    if (cache_.contains(key) || failed_.contains(key)) return;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (const Job& j : jobs_)
            if (j.key == key) return;
        jobs_.push_back(Job{key, size, std::move(read), generation_});
    }
    wake_.notify_one();
}

QImage ThumbnailLoader::cached(quint64 key) const {
    const QImage* image = cache_.object(key);
    return image != nullptr ? *image : QImage();
}

void ThumbnailLoader::cancel(bool wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    jobs_.clear();
    done_.clear();
    ++generation_;
    // The job being decoded reads through the caller's reader: when the caller is to read
    // alone, it ends before the caller goes on.
    if (wait) idle_.wait(hold, [this] { return !busy_; });
}

void ThumbnailLoader::reset() {
    cancel();
    cache_.clear();
    failed_.clear();
}

int ThumbnailLoader::pending() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(jobs_.size() + done_.size()) + (busy_ ? 1 : 0);
}

void ThumbnailLoader::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wake_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        const QSize size = size_;
        hold.unlock();

        QImage image;
        if (job.size > 0 && job.size <= kMaxBytes)
            image = makeThumbnail(job.read(static_cast<std::size_t>(job.size)), size);

        hold.lock();
        busy_ = false;
        idle_.notify_all();
        if (job.generation != generation_) continue;  // cancelled while it was decoded
        done_.push_back(Done{job.key, std::move(image), job.generation});
        if (!deliveryPosted_) {
            deliveryPosted_ = true;
            QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
        }
    }
}

void ThumbnailLoader::deliver() {
    std::vector<Done> batch;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        const std::size_t n = std::min<std::size_t>(done_.size(), kBatch);
        for (std::size_t i = 0; i < n; ++i)
            if (done_[i].generation == generation_) batch.push_back(std::move(done_[i]));
        done_.erase(done_.begin(), done_.begin() + static_cast<std::ptrdiff_t>(n));
        // The rest comes on the next turn, after the window has handled what else is waiting.
        deliveryPosted_ = !done_.empty();
        if (deliveryPosted_) QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }
    for (Done& d : batch) {
        if (d.image.isNull()) {
            failed_.insert(d.key, true);
        } else {
            const auto cost = static_cast<int>(std::min<qsizetype>(d.image.sizeInBytes(), INT32_MAX));
            cache_.insert(d.key, new QImage(d.image), cost);
        }
        emit thumbnailReady(d.key, d.image);
    }
}

}  // namespace corvello::ui
