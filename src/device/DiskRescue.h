#pragma once
// Copying a failing medium into an image while doing it as little harm as possible: the sound
// parts first, in large reads; the stretches around read errors afterwards, a sector at a time;
// bad sectors retried a bounded number of times. Every stretch's state is kept in a RescueMap
// (GNU ddrescue's mapfile), saved as the work goes on, so that an interrupted rescue resumes
// where it stopped and a finished one tells which bytes of the image came from the medium.
//
// The phases, each run only where the map still has work for it:
//   copying   the areas not tried yet, in reads of clusterBytes: an area whose read fails is
//             marked not trimmed, and the rescue skips ahead (the skip doubling while errors go
//             on, back to its first size after a good read); a second pass reads what was
//             skipped, without skipping;
//   trimming  each not-trimmed area a sector at a time from its leading edge up to the first
//             bad sector, then from its trailing edge back to the first bad one; what lies
//             between is left to scraping;
//   scraping  each not-scraped area a sector at a time;
//   retrying  retryPasses passes over the bad sectors, each read once a pass.
// A bad sector is so asked of the medium at most 2 + retryPasses times in one run: once in a
// large read, once alone, and once in each retry pass.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/RescueMap.h"
#include "device/VolumeView.h"

namespace corvello {

class ScanHost;

struct RescueSettings {
    std::size_t sectorBytes = 512;
    std::size_t clusterBytes = 64 * 1024;  // the large reads of the copying phase
    int retryPasses = 0;
    std::uint64_t firstSkip = 64 * 1024;
    // The largest skip; 0: a hundredth of the medium, between firstSkip and 1 GiB.
    std::uint64_t maxSkip = 0;
    // How often the map is saved while the work goes on (and always at the end of a phase).
    std::chrono::milliseconds saveInterval{30000};
};

// Where the rescued bytes and the map go.
class RescueTarget {
public:
    virtual ~RescueTarget() = default;
    // Writes bytes rescued at pos of the medium.
    virtual bool write(std::uint64_t pos, std::span<const std::uint8_t> bytes) = 0;
    // Saves the map; the bytes it counts as rescued must be kept first.
    virtual bool saveMap(const RescueMap& map) = 0;
    // Why the last write or save failed.
    virtual std::string failure() const = 0;
};

struct RescueStatus {
    std::uint64_t size = 0;      // the medium's bytes
    std::uint64_t rescued = 0;   // bytes in rescued areas
    std::uint64_t nonTried = 0;  // bytes not tried yet
    std::uint64_t failed = 0;    // bytes in not-trimmed, not-scraped and bad-sector areas
    std::uint64_t badSector = 0; // of them, bytes in bad-sector areas
    std::size_t badAreas = 0;    // areas that are not rescued and were tried
    std::uint64_t readErrors = 0;  // failed reads in this run
    std::uint64_t position = 0;    // where the rescue reads now
    RescuePhase phase = RescuePhase::Copying;
    double rate = 0;              // bytes rescued a second in this run
    double seconds = 0;           // this run's time so far
};

enum class RescueEnd {
    Finished,      // every phase ran (bad sectors may remain)
    Stopped,       // the host asked to stop; image and map are consistent
    TargetFailed,  // a write or a save of the map failed (target.failure() says why)
};

struct RescueOutcome {
    RescueEnd end = RescueEnd::Finished;
    std::string failure;
    RescueStatus status;
};

// Rescues medium into target, following and updating map (which must cover the medium: use
// RescueMap(medium.sourceBytes()) for a new rescue). host (may be null) receives the progress
// and the status line and is polled to stop.
RescueOutcome rescueMedium(const ByteSource& medium, RescueMap& map, RescueTarget& target,
                           const RescueSettings& settings, ScanHost* host);

// The status line of a rescue: "rescued 1.00 GB of 1.00 GB, 3 read errors, 12.00 KB unread,
// at 0x3C000000, 85.20 MB/s, copying".
std::string rescueStatusText(const RescueStatus& status);

// The stretch of another source from start, length bytes long, read as a medium of its own.
class SourceSlice : public ByteSource {
public:
    SourceSlice(const ByteSource& lower, std::uint64_t start, std::uint64_t length);
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    std::uint64_t sourceBytes() const override { return length_; }
    int lastError() const override { return lower_.lastError(); }

private:
    const ByteSource& lower_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace corvello
