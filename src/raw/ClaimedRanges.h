#pragma once
// What the joins of files found in pieces share: the byte ranges the carved files take, so that
// only clusters no other carved file claims are tried as a cut file's continuation, and the test
// for a cluster that was never written (all zeros), which starts nothing.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "raw/CarveSource.h"

namespace corvello {

class ClaimedRanges {
public:
    void add(std::int64_t start, std::int64_t end) {
        if (end > start) ranges_.emplace_back(start, end);
    }
    // Sorts and merges the ranges added; meets() and nextFrom() need it after add().
    void merge() {
        std::sort(ranges_.begin(), ranges_.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& r : ranges_) {
            if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
            else merged.push_back(r);
        }
        ranges_ = std::move(merged);
    }
    // Whether [start, end) meets a claimed byte.
    bool meets(std::int64_t start, std::int64_t end) const {
        if (end <= start) return false;
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(start, INT64_MAX));
        if (it != ranges_.begin() && std::prev(it)->second > start) return true;
        return it != ranges_.end() && it->first < end;
    }
    // The first claimed byte at or after offset (INT64_MAX: none).
    std::int64_t nextFrom(std::int64_t offset) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(offset, INT64_MAX));
        if (it != ranges_.begin() && std::prev(it)->second > offset) return offset;
        return it == ranges_.end() ? INT64_MAX : it->first;
    }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
};

// Whether every byte of [from, to) reads as zero (false where the medium cannot be read).
inline bool allZero(CarveSource& source, std::int64_t from, std::int64_t to) {
    while (from < to) {
        const ByteSpan piece = source.bytes(from, static_cast<std::size_t>(std::min<std::int64_t>(to - from, source.windowSize())));
        if (piece.empty()) return false;
        if (!std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; })) return false;
        from += static_cast<std::int64_t>(piece.size());
    }
    return true;
}

}  // namespace corvello
