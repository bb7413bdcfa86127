#include "device/UnreadAreas.h"

#include <algorithm>

namespace corvello {

namespace {
// Failed sectors remembered at most; past this, a failure is only counted against the budget.
constexpr std::size_t kMaxFailedAreas = 1 << 20;

// Adds [from, to) to disjoint stretches, joined with the neighbours it touches.
void joinStretch(std::set<std::pair<std::uint64_t, std::uint64_t>>& stretches, std::uint64_t from, std::uint64_t to) {
    auto it = stretches.upper_bound({from, UINT64_MAX});
    if (it != stretches.begin() && std::prev(it)->second >= from) --it;
    while (it != stretches.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = stretches.erase(it);
    }
    stretches.insert({from, to});
}
}  // namespace

void UnreadAreas::setMap(RescueMap map, std::string path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    map_ = std::move(map);
    mapPath_ = std::move(path);
}

bool UnreadAreas::hasMap() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return map_.has_value();
}

std::string UnreadAreas::mapPath() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return mapPath_;
}

std::uint64_t UnreadAreas::mapExtent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return map_ ? map_->extent() : 0;
}

std::size_t UnreadAreas::askable(std::uint64_t offset, std::size_t count, bool readFailures) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t n = count;
    if (map_) n = map_->rescuedRun(offset, n);
    if (readFailures && n > 0) {
        if (failedTime_ >= budget_) return 0;
        // The first failed stretch that ends after offset.
        auto it = failed_.upper_bound({offset, UINT64_MAX});
        if (it != failed_.begin()) {
            const auto before = std::prev(it);
            if (before->second > offset) return 0;
        }
        if (it != failed_.end() && it->first < offset + n) n = it->first - offset;
    }
    return static_cast<std::size_t>(n);
}

std::uint64_t UnreadAreas::unreadableIn(std::uint64_t offset, std::uint64_t length) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (length > UINT64_MAX - offset) length = UINT64_MAX - offset;
    const std::uint64_t end = offset + length;
    std::uint64_t unreadable = map_ ? map_->unrescuedIn(offset, length) : 0;
    // Failed sectors inside rescued areas (a map's rescued area that fails now) count too.
    auto it = failed_.upper_bound({offset, UINT64_MAX});
    if (it != failed_.begin()) --it;
    for (; it != failed_.end() && it->first < end; ++it) {
        const std::uint64_t from = std::max(offset, it->first);
        const std::uint64_t to = std::min(end, it->second);
        if (from >= to) continue;
        unreadable += map_ ? (to - from) - map_->unrescuedIn(from, to - from) : to - from;
    }
    return std::min(unreadable, length);
}

std::uint64_t UnreadAreas::unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const {
    std::uint64_t at = offset;
    while (at < limit) {
        if (askable(at, 1) > 0) break;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failedTime_ >= budget_) return limit - offset;
        std::uint64_t next = at + 1;
        if (map_ && map_->stateAt(at) != AreaState::Rescued) {
            const MapArea* a = map_->areaAt(at);
            next = a != nullptr ? a->end() : limit;
        }
        const auto it = failed_.upper_bound({at, UINT64_MAX});
        if (it != failed_.begin() && std::prev(it)->second > at) next = std::max(next, std::prev(it)->second);
        at = std::min(std::max(next, at + 1), limit);
    }
    return at - offset;
}

void UnreadAreas::noteFailedSector(std::uint64_t offset, std::uint32_t sectorBytes, Duration elapsed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++failedReads_;
    failedTime_ += elapsed;
    if (failed_.size() >= kMaxFailedAreas || sectorBytes == 0) return;
    const std::uint64_t from = offset - offset % sectorBytes;
    joinStretch(failed_, from, from + sectorBytes);
}

void UnreadAreas::noteSuspect(std::uint64_t start, std::uint64_t end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (start >= end || suspect_.size() >= kMaxFailedAreas) return;
    joinStretch(suspect_, start, end);
}

std::uint64_t UnreadAreas::suspectFrom(std::uint64_t offset, std::size_t count) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t end = offset + count;
    auto it = suspect_.upper_bound({offset, UINT64_MAX});
    if (it != suspect_.begin() && std::prev(it)->second > offset) return offset;
    return it != suspect_.end() && it->first < end ? it->first : end;
}

void UnreadAreas::clearSuspect(std::uint64_t start, std::uint64_t end) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = suspect_.upper_bound({start, UINT64_MAX});
    if (it != suspect_.begin()) --it;
    while (it != suspect_.end() && it->first < end) {
        const auto [from, to] = *it;
        if (to <= start) {
            ++it;
            continue;
        }
        it = suspect_.erase(it);
        if (from < start) suspect_.insert({from, start});
        if (to > end) it = suspect_.insert({end, to}).first;
    }
}

void UnreadAreas::noteFailedTime(Duration elapsed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++failedReads_;
    failedTime_ += elapsed;
}

void UnreadAreas::setFailureBudget(Duration budget) {
    const std::lock_guard<std::mutex> lock(mutex_);
    budget_ = budget;
}

bool UnreadAreas::budgetSpent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failedTime_ >= budget_;
}

std::vector<MapArea> UnreadAreas::failedAreas() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MapArea> out;
    for (const auto& [from, to] : failed_) out.push_back({from, to - from, AreaState::BadSector});
    return out;
}

std::uint64_t UnreadAreas::failedReads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failedReads_;
}

UnreadAreas::Duration UnreadAreas::failedTime() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failedTime_;
}

void UnreadAreas::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    map_.reset();
    mapPath_.clear();
    failed_.clear();
    suspect_.clear();
    failedReads_ = 0;
    failedTime_ = {};
}

}  // namespace corvello
