#pragma once
// What the sector reader knows it cannot read, so that it never asks the medium for it:
// - the areas a rescue map (GNU ddrescue's mapfile, beside an image or named by the user) does
//   not mark as rescued: their bytes in the image are whatever the rescue left there (zeros),
//   not data, so they are unreadable, never zeros;
// - the sectors whose reads failed in this run: a failing disk is not asked for them again;
// - and, once reads have failed for longer in all than the run allows, everything not read yet:
//   a dying disk is spared the rest of the run.
// Thread-safe: parsers, the read-ahead and the save may ask from several threads.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/RescueMap.h"

namespace corvello {

class UnreadAreas {
public:
    using Duration = std::chrono::steady_clock::duration;

    // The default time a run may spend in reads that fail before it stops reading the medium.
    static constexpr std::chrono::seconds kDefaultFailureBudget{120};

    // Reads through map from now on: only its rescued areas are read (path is for the reports).
    void setMap(RescueMap map, std::string path);
    bool hasMap() const;
    std::string mapPath() const;
    // Where the map's areas end (0 without a map): the medium's size as the rescue knew it.
    std::uint64_t mapExtent() const;

    // Of count bytes from offset: how many may be asked of the medium, up to the first byte
    // known to be unreadable. With readFailures false the failed sectors and the spent time
    // are left out (a rescue, which retries on purpose, reads so).
    std::size_t askable(std::uint64_t offset, std::size_t count, bool readFailures = true) const;
    // Of [offset, offset + length): how many bytes are known to be unreadable.
    std::uint64_t unreadableIn(std::uint64_t offset, std::uint64_t length) const;
    // The known-unreadable stretch that starts at offset: its length (0 when offset may be read).
    std::uint64_t unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const;

    // A read of the sector at offset (sectorBytes long) failed after taking elapsed.
    void noteFailedSector(std::uint64_t offset, std::uint32_t sectorBytes, Duration elapsed);
    // A read failed somewhere after taking elapsed (counted against the budget).
    void noteFailedTime(Duration elapsed);
    void setFailureBudget(Duration budget);
    // Whether the run has spent its time for failed reads: the medium is then not read any more.
    bool budgetSpent() const;

    // A larger read failed over [start, end) beyond the sector found bad in it: the sectors there
    // are read one at a time from now on, so that none of them is asked for a third time.
    void noteSuspect(std::uint64_t start, std::uint64_t end);
    // The first byte of [offset, offset + count) in such a stretch (offset + count: none).
    std::uint64_t suspectFrom(std::uint64_t offset, std::size_t count) const;
    // [start, end) was read sector by sector without a failure: no longer suspect.
    void clearSuspect(std::uint64_t start, std::uint64_t end);

    // The sectors whose reads failed in this run, joined into areas.
    std::vector<MapArea> failedAreas() const;
    std::uint64_t failedReads() const;
    Duration failedTime() const;

    // Forgets the failures of the run (a new medium) and the map.
    void clear();

private:
    mutable std::mutex mutex_;
    std::optional<RescueMap> map_;
    std::string mapPath_;
    // Failed stretches: start -> end, disjoint.
    std::set<std::pair<std::uint64_t, std::uint64_t>> failed_;
    // Stretches a failed larger read covered beyond its bad sector: start -> end, disjoint.
    std::set<std::pair<std::uint64_t, std::uint64_t>> suspect_;
    std::uint64_t failedReads_ = 0;
    Duration failedTime_{};
    Duration budget_ = kDefaultFailureBudget;
};

}  // namespace corvello
