#include "ui/Thumbnails.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>

namespace corvello::ui {

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent) {
    // About 128 MiB of thumbnails (the cost of one is its bytes): 2,600 at 128x96 pixels.
    setCacheBytes(128 * 1024 * 1024);
    handOverTimer_ = new QTimer(this);
    handOverTimer_->setSingleShot(true);
    connect(handOverTimer_, &QTimer::timeout, this, &ThumbnailLoader::deliver);
    worker_ = std::thread([this] { run(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
        jobs_.clear();
        queued_.clear();
        ++epoch_;
    }
    wake_.notify_all();
    worker_.join();
}

void ThumbnailLoader::setThumbnailSize(QSize size) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (size == size_) return;
        size_ = size;
        // What is being decoded is at the old size.
        ++epoch_;
        done_.clear();
    }
    cache_.clear();
    failed_.clear();
}

QSize ThumbnailLoader::thumbnailSize() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return size_;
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
    // The window draws 32-bit pixels without converting them (palette, grey and 24-bit
    // pictures would be converted at each paint).
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

void ThumbnailLoader::request(Request r) {
    if (cache_.contains(r.key) || failed_.contains(r.key)) return;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (queued_.contains(r.key) || (busy_ && busyKey_ == r.key)) return;
        queued_.insert(r.key);
        jobs_.push_back(std::move(r));
    }
    wake_.notify_one();
}

void ThumbnailLoader::requestOnly(std::vector<Request> requests) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        jobs_.clear();
        queued_.clear();
        for (Request& r : requests) {
            if (cache_.contains(r.key) || failed_.contains(r.key) || queued_.contains(r.key) || (busy_ && busyKey_ == r.key))
                continue;
            queued_.insert(r.key);
            jobs_.push_back(std::move(r));
        }
    }
    wake_.notify_one();
}

void ThumbnailLoader::hurry(const std::vector<quint64>& keys) {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<quint64> wanted;
    for (quint64 k : keys)
        if (queued_.contains(k)) wanted.push_back(k);
    if (wanted.empty()) return;
    // Those asked for go first, in the order asked; the others keep theirs.
    const auto rank = [&wanted](quint64 key) {
        const auto at = std::find(wanted.begin(), wanted.end(), key);
        return at == wanted.end() ? wanted.size() : static_cast<std::size_t>(at - wanted.begin());
    };
    std::deque<Job> first, rest;
    for (Job& j : jobs_) (rank(j.key) < wanted.size() ? first : rest).push_back(std::move(j));
    std::stable_sort(first.begin(), first.end(), [&rank](const Job& a, const Job& b) { return rank(a.key) < rank(b.key); });
    for (Job& j : rest) first.push_back(std::move(j));
    jobs_ = std::move(first);
}

QImage ThumbnailLoader::cached(quint64 key) const {
    const QImage* image = cache_.object(key);
    return image != nullptr ? *image : QImage();
}

void ThumbnailLoader::cancel(bool wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    jobs_.clear();
    queued_.clear();
    // The job being decoded reads through the caller's reader: when the caller is to read
    // alone, it ends before the caller goes on (a video stops where it is).
    if (!wait) return;
    dropBusy_ = true;
    idle_.wait(hold, [this] { return !busy_; });
    dropBusy_ = false;
}

void ThumbnailLoader::reset() {
    cancel();
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        ++epoch_;
        done_.clear();
    }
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
        queued_.remove(job.key);
        busy_ = true;
        busyKey_ = job.key;
        const QSize size = size_;
        const std::uint64_t epoch = epoch_;
        hold.unlock();

        QImage image;
        if (job.readAt)
            image = firstVideoFrame(job.readAt, job.size, size, VideoFrameLimits{kMaxBytes, kVideoMillis, &dropBusy_});
        else if (job.size > 0 && job.size <= kMaxBytes && job.read)
            image = makeThumbnail(job.read(static_cast<std::size_t>(job.size)), size);
        // What the readers hold goes here, not on the window's thread.
        job.read = nullptr;
        job.readAt = nullptr;

        hold.lock();
        busy_ = false;
        idle_.notify_all();
        if (epoch != epoch_) continue;  // the files or the size changed while it was decoded
        // Dropped while it was decoded: what a stopped video gave is no verdict on the file.
        if (dropBusy_ && image.isNull()) continue;
        done_.push_back(Done{job.key, std::move(image), epoch});
        postDelivery();
    }
}

void ThumbnailLoader::postDelivery() {
    if (deliveryPosted_ || done_.empty()) return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void ThumbnailLoader::deliver() {
    // Too soon after the last hand-over: the next comes when the frame is over (meanwhile the
    // worker posts nothing more).
    if (lastHandOver_.isValid() && lastHandOver_.elapsed() < kHandOverEveryMs) {
        if (!handOverTimer_->isActive()) handOverTimer_->start(static_cast<int>(kHandOverEveryMs - lastHandOver_.elapsed()));
        return;
    }
    lastHandOver_.start();
    QElapsedTimer spent;
    spent.start();
    std::unique_lock<std::mutex> hold(mutex_);
    deliveryPosted_ = false;
    while (!done_.empty() && spent.nsecsElapsed() < kHandOverMicros * 1000LL) {
        Done d = std::move(done_.front());
        done_.pop_front();
        if (d.epoch != epoch_) continue;
        hold.unlock();
        if (d.image.isNull()) {
            failed_.insert(d.key, true);
        } else {
            const auto cost = static_cast<int>(std::min<qsizetype>(d.image.sizeInBytes(), INT32_MAX));
            cache_.insert(d.key, new QImage(d.image), cost);
        }
        emit thumbnailReady(d.key, d.image);
        hold.lock();
    }
    // The rest comes on the next turn, after the window has handled what else is waiting.
    postDelivery();
}

}  // namespace corvello::ui
