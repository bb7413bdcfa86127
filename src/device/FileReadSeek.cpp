#include "device/FileReadSeek.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/ScanHost.h"
#include "device/ScanSelection.h"

namespace corvello {

namespace {

// The rescue map beside an image: IMAGE.map, else IMAGE.mapfile (the names ddrescue users give).
std::string mapBeside(const std::string& path) {
    for (const char* suffix : {".map", ".mapfile"}) {
        std::uint64_t length = 0;
        if (platform::regularFileLength(path + suffix, length)) return path + suffix;
    }
    return {};
}

}  // namespace

ScanSelection::ScanSelection() = default;
ScanSelection::~ScanSelection() = default;

FileReadSeek::FileReadSeek(ScanSelection* selection, ScanHost* host) : selection_(selection), host_(host) {}

FileReadSeek::~FileReadSeek() = default;

bool FileReadSeek::open(const std::string& path) {
    std::uint64_t length = 0;
    if (platform::regularFileLength(path, length)) deviceLength = static_cast<std::int64_t>(length);

    platform::RawFile file;
    if (!file.open(path)) {
        openError_ = file.lastError();
        if (host_ != nullptr) host_->notice("invalid handle ...");
        return false;
    }
    openError_ = 0;
    std::uint64_t bytes = 0;
    if (!file.size(bytes)) bytes = 0;
    if (!file.isBlockDevice()) deviceLength = static_cast<std::int64_t>(bytes);

    file_ = std::move(file);  // the old handle, if any, is released here
    cache_.clear();
    areas_.clear();
    mapProblem_.clear();
    path_ = path;
    position_ = 0;
    resetUnread();
    totalSectors_ = fileSectors_ = bytes / kSectorSize;
    if (selection_ != nullptr) selection_->totalSectors.store(totalSectors_);
    if (!file_.isBlockDevice()) {
        if (const std::string map = mapBeside(path); !map.empty()) {
            std::string why;
            if (!useMap(map, why)) {
                mapProblem_ = "the rescue map " + map + " beside the image cannot be read: " + why;
                file_.close();
                openError_ = EINVAL;
                if (host_ != nullptr) host_->notice(mapProblem_);
                return false;
            }
        }
    }
    return true;
}

bool FileReadSeek::useMap(const std::string& mapPath, std::string& error) {
    std::optional<RescueMap> map = RescueMap::load(mapPath, error);
    if (!map) return false;
    areas_.setMap(std::move(*map), mapPath);
    cache_.clear();
    // An image ddrescue left short of the medium's end is read to the map's end (as unread).
    const std::uint64_t extent = areas_.mapExtent();
    if (extent / kSectorSize > totalSectors_) {
        totalSectors_ = extent / kSectorSize;
        if (selection_ != nullptr) selection_->totalSectors.store(totalSectors_);
    }
    return true;
}

bool FileReadSeek::read(void* buffer, std::uint32_t count) {
    lastDelivered_ = 0;
    if (count == 0) return true;
    if (!file_.isOpen() || buffer == nullptr) return false;
    // Read straight into the caller's buffer; nothing is written when nothing arrives, so a read
    // that delivers no byte leaves the buffer as it was.
    const std::size_t got =
        position_ < 0 ? 0 : readCached(static_cast<std::uint64_t>(position_), std::span(static_cast<std::uint8_t*>(buffer), count));
    if (got > 0 && got < count) std::memset(static_cast<unsigned char*>(buffer) + got, 0, count - got);
    countUnread(count - got);
    lastDelivered_ = static_cast<std::uint32_t>(got);
    position_ += static_cast<std::int64_t>(got);
    return got >= count;
}

bool FileReadSeek::seek(std::int64_t offset, int method) {
    std::int64_t target = 0;
    switch (method) {
        case FILE_BEGIN:
            if (__builtin_add_overflow(offset, baseOffset, &target)) return false;
            break;
        case FILE_CURRENT:
            if (__builtin_add_overflow(position_, offset, &target)) return false;
            break;
        case FILE_END: {
            const auto end = static_cast<std::int64_t>(totalSectors_ * kSectorSize);
            if (__builtin_add_overflow(end, offset, &target)) return false;
            break;
        }
        default:
            return false;
    }
    if (target < 0 || !file_.isOpen()) return false;
    position_ = target;
    return true;
}

bool FileReadSeek::readAt(std::int64_t offset, void* buffer, std::uint32_t count) {
    if (!seek(offset, FILE_BEGIN)) {
        lastDelivered_ = 0;
        countUnread(count);
        return false;
    }
    return read(buffer, count);
}

std::size_t FileReadSeek::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (!file_.isOpen() || buffer.empty() || offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return readCached(offset, buffer);
}

std::size_t FileReadSeek::readCached(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return cache_.read(offset, buffer, sourceBytes(),
                       [this](std::uint64_t at, std::span<std::uint8_t> into) { return readMedium(at, into); });
}

std::size_t FileReadSeek::readMedium(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    using Clock = std::chrono::steady_clock;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    const std::size_t allowed = areas_.askable(offset, buffer.size());
    if (allowed == 0) return 0;
    // Past the end of the file itself nothing fails (an image ddrescue left short ends there).
    const std::uint64_t end = fileBytes();
    // Where a larger read failed before, past the sector found bad in it, the sectors are read
    // one at a time: a sector of a failing stretch is asked for at most twice in a run.
    const auto whole = static_cast<std::size_t>(areas_.suspectFrom(offset, allowed) - offset);
    std::size_t got = 0;
    if (whole > 0) {
        const auto started = Clock::now();
        got = file_.readAt(buffer.data(), whole, static_cast<std::int64_t>(offset));
        if (got < whole && offset + got < end) {
            // The read stopped short inside the medium: which sector fails is found by reading
            // the sectors from there one at a time (the sound ones still arrive), and only that
            // sector is remembered, never the sound ones a large read took with it; the rest of
            // the failed read is suspect.
            areas_.noteFailedTime(Clock::now() - started);
            const std::size_t sound = readSectorsAlone(offset, got, whole, buffer);
            const std::uint64_t after = (offset + sound) - (offset + sound) % kSectorSize + kSectorSize;
            if (sound < whole && after < offset + whole) areas_.noteSuspect(after, offset + whole);
            return sound;
        }
        if (got < whole) return got;
    }
    return readSectorsAlone(offset, got, allowed, buffer);
}

std::size_t FileReadSeek::readSectorsAlone(std::uint64_t offset, std::size_t got, std::size_t limit,
                                           std::span<std::uint8_t> buffer) const {
    using Clock = std::chrono::steady_clock;
    const std::uint64_t end = fileBytes();
    while (got < limit) {
        const std::uint64_t at = offset + got;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize - at % kSectorSize, limit - got));
        if (areas_.askable(at, n) < n) break;
        const auto started = Clock::now();
        const std::size_t one = file_.readAt(buffer.data() + got, n, static_cast<std::int64_t>(at));
        if (one < n) {
            if (at + one < end) areas_.noteFailedSector(at + one, kSectorSize, Clock::now() - started);
            got += one;
            break;
        }
        areas_.clearSuspect(at, at + n);
        got += n;
    }
    return got;
}

std::size_t FileReadSeek::RescueSource::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (!reader_.file_.isOpen() || buffer.empty() || offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    const std::size_t allowed = reader_.areas_.askable(offset, buffer.size(), false);
    if (allowed == 0) return 0;
    return reader_.file_.readAt(buffer.data(), allowed, static_cast<std::int64_t>(offset));
}

std::uint64_t FileReadSeek::fileBytes() const {
    const std::uint64_t sectors = fileSectors_ * kSectorSize;
    return deviceLength > 0 ? std::max(static_cast<std::uint64_t>(deviceLength), sectors) : sectors;
}

std::uint64_t FileReadSeek::sourceBytes() const { return std::max(fileBytes(), areas_.mapExtent()); }

std::uint64_t FileReadSeek::knownUnreadable(std::uint64_t offset, std::uint64_t length) const {
    return areas_.unreadableIn(offset, length);
}

std::uint64_t FileReadSeek::unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const {
    return areas_.unreadableRunAt(offset, limit);
}

}  // namespace corvello
