#include "device/crypt/DecryptedVolume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace corvello {

void CryptLayout::add(Region region) {
    region.end = std::min(region.end, length_);
    if (region.start < region.end) regions_.push_back(region);
}

CryptExtent CryptLayout::extentAt(std::uint64_t offset) const {
    CryptExtent e;
    if (offset >= length_) return e;
    std::uint64_t end = length_;
    for (const Region& r : regions_) {
        if (offset >= r.start && offset < r.end) {
            e.kind = r.kind;
            e.length = r.end - offset;
            e.stored = r.storedStart + (offset - r.start);
            e.iv = r.ivFromStored ? e.stored : offset;
            return e;
        }
        if (r.start > offset) end = std::min(end, r.start);
    }
    e.kind = CryptExtent::Kind::Cipher;
    e.length = end - offset;
    e.stored = dataOffset_ + offset;
    e.iv = ivBase_ + offset;
    return e;
}

DecryptedVolume::DecryptedVolume(const ByteSource& lower, std::uint64_t start, CryptLayout layout,
                                 std::unique_ptr<SectorCipher> cipher, std::uint32_t unitBytes)
    : lower_(lower), start_(start), layout_(std::move(layout)), cipher_(std::move(cipher)), unit_(unitBytes) {
    if (cipher_) second_ = cipher_->clone();
}

DecryptedVolume::~DecryptedVolume() {
    // A stretch still being decrypted ahead is decrypted into this volume's buffer.
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    if (ahead_.decrypted.valid()) ahead_.decrypted.wait();
}

bool DecryptedVolume::decryptUnits(std::uint8_t* data, std::size_t count, std::uint64_t ivSector) const {
    const std::uint64_t sectorsPerUnit = unit_ / 512;
    const auto run = [this, sectorsPerUnit](SectorCipher& cipher, std::uint8_t* at, std::size_t units, std::uint64_t iv) {
        for (std::size_t k = 0; k < units; ++k)
            if (!cipher.decrypt(at + k * unit_, unit_, iv + k * sectorsPerUnit)) return false;
        return true;
    };
    // A quarter of a MiB and more: the second half on another thread, while this one does the first.
    constexpr std::size_t kSplitBytes = 256 * 1024;
    if (second_ == nullptr || count * unit_ < kSplitBytes) return run(*cipher_, data, count, ivSector);
    const std::size_t half = count / 2;
    bool secondOk = false;
    std::thread helper([&] { secondOk = run(*second_, data + half * unit_, count - half, ivSector + half * sectorsPerUnit); });
    const bool firstOk = run(*cipher_, data, half, ivSector);
    helper.join();
    return firstOk && secondOk;
}

std::size_t DecryptedVolume::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (offset >= layout_.length()) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), layout_.length() - offset));
    std::size_t done = 0;
    while (done < want) {
        const std::uint64_t at = offset + done;
        const CryptExtent e = layout_.extentAt(at);
        if (e.length == 0) break;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(e.length, want - done));
        const std::span<std::uint8_t> out = buffer.subspan(done, n);
        std::size_t got = 0;
        switch (e.kind) {
            case CryptExtent::Kind::Zero:
                std::fill(out.begin(), out.end(), std::uint8_t{0});
                got = n;
                break;
            case CryptExtent::Kind::Plain:
                got = e.stored > UINT64_MAX - start_ ? 0 : lower_.readBytes(start_ + e.stored, out);
                break;
            case CryptExtent::Kind::Cipher:
                got = n <= kWindowBytes / 2 ? readSmall(e, at, out) : readLarge(e, at, out);
                break;
        }
        done += got;
        if (got < n) break;
    }
    return done;
}

std::size_t DecryptedVolume::readLarge(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const {
    const std::lock_guard<std::mutex> lock(aheadMutex_);
    std::size_t got = 0;
    if (ahead_.decrypted.valid()) {
        const bool ok = ahead_.decrypted.get();
        if (ok && ahead_.start == offset && ahead_.bytes.size() == out.size()) {
            std::memcpy(out.data(), ahead_.bytes.data(), out.size());
            got = out.size();
        }
        ahead_.start = UINT64_MAX;
    }
    const bool inOrder = offset == ahead_.lastEnd && out.size() == ahead_.lastSize;
    if (got == 0) got = readCipher(e, offset, out);
    ahead_.lastEnd = offset + got;
    ahead_.lastSize = out.size();
    // From the second read in order on: the next stretch of the same size, in whole units of one
    // stretch of the layout, a few MiB at most.
    constexpr std::size_t kMostAhead = 8 << 20;
    const std::uint64_t next = offset + out.size();
    if (!inOrder || got < out.size() || out.size() > kMostAhead || next % unit_ != 0 || out.size() % unit_ != 0)
        return got;
    const CryptExtent following = layout_.extentAt(next);
    if (following.kind != CryptExtent::Kind::Cipher || following.length < out.size() ||
        following.stored > UINT64_MAX - start_ || following.iv % 512 != 0)
        return got;
    ahead_.bytes.resize(out.size());
    // A stretch the medium gives in part is not read ahead: the next read asks for it itself and
    // delivers what arrives, as a read without read-ahead would.
    if (lower_.readBytes(start_ + following.stored, std::span(ahead_.bytes)) != ahead_.bytes.size()) return got;
    try {
        ahead_.decrypted = std::async(std::launch::async, [this, iv = following.iv / 512] {
            const std::lock_guard<std::mutex> cipherLock(mutex_);
            return decryptUnits(ahead_.bytes.data(), ahead_.bytes.size() / unit_, iv);
        });
        ahead_.start = next;
    } catch (const std::system_error&) {
        // No thread to be had: the next read decrypts as it comes.
    }
    return got;
}

std::size_t DecryptedVolume::readSmall(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const {
    const std::lock_guard<std::mutex> lock(windowsMutex_);
    if (windows_.empty()) windows_.resize(kWindows);
    const std::uint64_t end = offset + out.size();
    Window* hit = nullptr;
    for (Window& w : windows_)
        if (w.start != UINT64_MAX && offset >= w.start && end <= w.start + w.length) hit = &w;
    if (hit == nullptr) {
        // The window: aligned where the same stretch of the layout holds there (the same kind,
        // stored and IV offsets moving with the offset), else from the unit that holds offset.
        const auto sameStretch = [&](std::uint64_t start, CryptExtent& at) {
            at = start == offset ? e : layout_.extentAt(start);
            return offset - start + out.size() <= kWindowBytes && at.kind == CryptExtent::Kind::Cipher &&
                   at.stored - start == e.stored - offset && at.iv - start == e.iv - offset &&
                   at.length >= offset - start + out.size();
        };
        CryptExtent at;
        std::uint64_t start = offset - offset % kWindowBytes;
        if (!sameStretch(start, at)) {
            start = offset - offset % unit_;
            if (!sameStretch(start, at)) return readCipher(e, offset, out);
        }
        hit = &*std::min_element(windows_.begin(), windows_.end(),
                                 [](const Window& a, const Window& b) { return a.used < b.used; });
        hit->start = UINT64_MAX;
        hit->bytes.resize(kWindowBytes);
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, at.length));
        hit->length = readCipher(at, start, std::span(hit->bytes.data(), length));
        hit->start = start;
        if (end > start + hit->length) {  // the medium came up short inside the bytes asked for
            const std::size_t got = offset < start + hit->length ? static_cast<std::size_t>(start + hit->length - offset) : 0;
            if (got > 0) std::memcpy(out.data(), hit->bytes.data() + (offset - start), got);
            hit->start = UINT64_MAX;  // not kept: a later read tries the medium again
            return got;
        }
    }
    hit->used = ++clock_;
    std::memcpy(out.data(), hit->bytes.data() + (offset - hit->start), out.size());
    return out.size();
}

std::size_t DecryptedVolume::readCipher(const CryptExtent& e, std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Whole units around the bytes asked for, read and decrypted a chunk at a time.
    constexpr std::size_t kChunk = 1 << 20;
    const std::uint64_t head = offset % unit_;
    if (e.stored < head || e.iv < head) return 0;
    const std::uint64_t storedUnit = e.stored - head;
    const std::uint64_t ivUnit = e.iv - head;
    const std::uint64_t span = head + out.size();
    const std::uint64_t units = (span + unit_ - 1) / unit_;
    std::vector<std::uint8_t> chunk;
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t delivered = 0;
    for (std::uint64_t u = 0; u < units;) {
        const std::uint64_t take = std::min<std::uint64_t>(units - u, kChunk / unit_);
        const std::uint64_t from = storedUnit + u * unit_;
        if (from > UINT64_MAX - start_) return delivered;
        const std::size_t bytes = static_cast<std::size_t>(take * unit_);
        // Units wholly asked for are read and decrypted where they go; the first and last ones
        // that are asked for in part go through the chunk.
        const std::uint64_t unitsStart = u * unit_;
        const bool inPlace = unitsStart >= head && unitsStart + bytes <= span;
        if (!inPlace && chunk.size() < bytes) chunk.resize(bytes);
        std::uint8_t* const into = inPlace ? out.data() + (unitsStart - head) : chunk.data();
        const std::size_t got = lower_.readBytes(start_ + from, std::span(into, bytes));
        const std::size_t whole = got / unit_;
        // A unit the medium gave in part is not delivered: its encrypted bytes are not left
        // in the caller's buffer either.
        if (inPlace && got > whole * unit_) std::memset(into + whole * unit_, 0, got - whole * unit_);
        if (whole > 0 && !decryptUnits(into, whole, (ivUnit + unitsStart) / 512)) {
            error_ = EIO;
            return delivered;
        }
        // The part of these units that was asked for.
        const std::uint64_t copyFrom = std::max<std::uint64_t>(unitsStart, head);
        const std::uint64_t copyTo = std::min<std::uint64_t>(unitsStart + whole * unit_, span);
        if (copyTo > copyFrom) {
            if (!inPlace)
                std::memcpy(out.data() + (copyFrom - head), chunk.data() + (copyFrom - unitsStart),
                            static_cast<std::size_t>(copyTo - copyFrom));
            delivered += static_cast<std::size_t>(copyTo - copyFrom);
        }
        if (whole < take) return delivered;
        u += take;
    }
    return delivered;
}

}  // namespace corvello
