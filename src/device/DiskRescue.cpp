/*
 * Runs a rescue through Rescuer, which takes the phases in order: copy, trim, scrape, retry. Each
 * phase finds its next area with nextArea and reads through readKeep or readSector, which write
 * good bytes to the target before marking them rescued in the map. Every read loop first calls
 * poll, which refreshes the progress, saves the map once saveInterval has passed and returns false
 * when the host asks to stop. A false return unwinds through the phases, and run then saves the
 * map once more and reports how the rescue ended. Also builds the status line and reads a
 * SourceSlice.
 */
#include "device/DiskRescue.h"

#include <algorithm>
#include <optional>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"

namespace corvello {

namespace {

using Clock = std::chrono::steady_clock;

// The first area of a state that ends after pos, cut to start at pos at the earliest.
std::optional<MapArea> nextArea(const RescueMap& map, std::uint64_t pos, AreaState state) {
    const std::vector<MapArea>& areas = map.areas();
    // The binary search finds the first area whose end lies beyond pos, so it needs the areas in
    // ascending order. Example: with [0,100) rescued and [100,300) not tried, pos 150 gives the
    // area cut to start at 150, 150 bytes long.
    const auto it = std::upper_bound(areas.begin(), areas.end(), pos,
                                     [](std::uint64_t p, const MapArea& a) { return p < a.end(); });
    for (auto a = it; a != areas.end(); ++a) {
        if (a->state != state) continue;
        MapArea cut = *a;
        if (cut.pos < pos) {
            cut.size -= pos - cut.pos;
            cut.pos = pos;
        }
        return cut;
    }
    return std::nullopt;
}

class Rescuer {
public:
    Rescuer(const ByteSource& medium, RescueMap& map, RescueTarget& target, const RescueSettings& settings,
            ScanHost* host)
        : medium_(medium), map_(map), target_(target), s_(settings), host_(host) {
        size_ = medium.sourceBytes();
        sector_ = std::max<std::size_t>(s_.sectorBytes, 1);
        // The cluster is rounded down to whole sectors and is never less than one: a clusterBytes
        // of 1000 with 512-byte sectors reads 512 at a time.
        cluster_ = std::max(s_.clusterBytes / sector_ * sector_, sector_);
        maxSkip_ = s_.maxSkip != 0 ? s_.maxSkip
                                   : std::clamp<std::uint64_t>(size_ / 100 / sector_ * sector_, s_.firstSkip, 1ull << 30);
        buffer_.resize(cluster_);
        started_ = lastSave_ = lastShown_ = Clock::now();
    }

    RescueOutcome run() {
        if (host_ != nullptr) host_->setProgressRange(0, 1000);
        show(true);
        // Each phase returns false on a stop or a target failure, so the phases after it do not
        // run and the map is only marked finished when all four complete.
        if (copy() && trim() && scrape() && retry()) {
            map_.phase = RescuePhase::Finished;
            map_.pass = 1;
            map_.currentPos = size_;
        }
        // A stopped rescue still saves its map here; a failed final save turns the ending into
        // TargetFailed.
        if (end_ != RescueEnd::TargetFailed && !save()) end_ = RescueEnd::TargetFailed;
        show(true);
        RescueOutcome out;
        out.end = end_;
        if (end_ == RescueEnd::TargetFailed) out.failure = target_.failure();
        out.status = status();
        return out;
    }

private:
    // The copying phase: pass 1 skips ahead after an error, pass 2 reads what was skipped.
    bool copy() {
        if (!nextArea(map_, 0, AreaState::NonTried)) return true;
        const bool resumePass1 = map_.phase == RescuePhase::Copying && map_.pass == 1;
        // Pass 1 continues from the saved position only when the map says it stopped in copying
        // pass 1; otherwise pass 1 starts again at 0.
        if (!copyPass(1, resumePass1 ? std::min(map_.currentPos, size_) : 0, true)) return false;
        return copyPass(2, 0, false) && save();
    }

    bool copyPass(int pass, std::uint64_t from, bool skipping) {
        map_.phase = RescuePhase::Copying;
        map_.pass = pass;
        std::uint64_t pos = from;
        std::uint64_t skip = s_.firstSkip;
        while (const std::optional<MapArea> area = nextArea(map_, pos, AreaState::NonTried)) {
            if (!poll()) return false;
            pos = area->pos;
            map_.currentPos = pos;
            // Reads end on cluster boundaries, so that they stay aligned after an odd start.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(cluster_ - pos % cluster_, area->end() - pos));
            std::size_t good = 0;
            if (!readKeep(pos, n, good)) return false;
            if (good == n) {
                skip = s_.firstSkip;
                pos += n;
                continue;
            }
            // The part after the good bytes stays unread for now; readKeep has already marked the
            // good part rescued.
            map_.mark(pos + good, n - good, AreaState::NonTrimmed);
            pos += n;
            if (skipping) {
                // The bytes jumped over stay not tried inside their area and are read in pass 2.
                // The sum is capped at UINT64_MAX instead of wrapping, and each further error
                // doubles the skip up to maxSkip_: 64 KiB, then 128 KiB, then 256 KiB.
                pos = skip > UINT64_MAX - pos ? UINT64_MAX : pos + skip;
                skip = std::min(skip * 2, maxSkip_);
            }
            if (pos >= size_) break;
        }
        return true;
    }

    // Trimming: the edges of each not-trimmed area, a sector at a time.
    bool trim() {
        if (!nextArea(map_, 0, AreaState::NonTrimmed)) return true;
        map_.phase = RescuePhase::Trimming;
        map_.pass = 1;
        std::uint64_t pos = 0;
        while (const std::optional<MapArea> area = nextArea(map_, pos, AreaState::NonTrimmed)) {
            std::uint64_t p = area->pos;
            std::uint64_t q = area->end();
            // An edge beside a bad sector counts as trimmed already.
            if (p == 0 || map_.stateAt(p - 1) != AreaState::BadSector) {
                while (p < q) {
                    if (!poll()) return false;
                    const std::size_t n = sectorFrom(p, q);
                    bool good = false;
                    if (!readSector(p, n, good)) return false;
                    // p moves past the sector before the check, so a bad sector found here is kept
                    // out of the middle left for scraping.
                    p += n;
                    if (!good) break;
                }
            }
            if (q < size_ && map_.stateAt(q) == AreaState::BadSector) {
                // Leave the trailing edge as it is.
            } else {
                while (q > p) {
                    if (!poll()) return false;
                    // The start of the sector that holds byte q - 1, never below p. Example: with
                    // 512-byte sectors and q 5000, this reads 392 bytes from 4608.
                    const std::uint64_t from = std::max(p, (q - 1) / sector_ * sector_);
                    bool good = false;
                    if (!readSector(from, static_cast<std::size_t>(q - from), good)) return false;
                    q = from;
                    if (!good) break;
                }
            }
            // If both edges read good up to the point where they meet, p reaches q and nothing is
            // left to scrape.
            if (q > p) map_.mark(p, q - p, AreaState::NonScraped);
            // The next search starts at the area's original end, because the area itself is a copy
            // taken before the marks above.
            pos = area->end();
        }
        return save();
    }

    // Scraping: every sector of the not-scraped areas, once.
    bool scrape() {
        if (!nextArea(map_, 0, AreaState::NonScraped)) return true;
        map_.phase = RescuePhase::Scraping;
        map_.pass = 1;
        std::uint64_t pos = 0;
        while (const std::optional<MapArea> area = nextArea(map_, pos, AreaState::NonScraped)) {
            for (std::uint64_t p = area->pos; p < area->end();) {
                if (!poll()) return false;
                const std::size_t n = sectorFrom(p, area->end());
                bool good = false;
                // A failed sector does not end the loop: readSector marks it bad and scraping goes
                // on to the next one.
                if (!readSector(p, n, good)) return false;
                p += n;
            }
            pos = area->end();
        }
        return save();
    }

    // Retrying: each bad sector once a pass.
    bool retry() {
        for (int pass = 1; pass <= s_.retryPasses; ++pass) {
            // Passes stop early once no bad sectors are left, and the map is saved after every
            // pass.
            if (!nextArea(map_, 0, AreaState::BadSector)) break;
            map_.phase = RescuePhase::Retrying;
            map_.pass = pass;
            // The bad areas as they were when the pass began: a sector read good in this pass
            // is not read again in it.
            std::vector<MapArea> bad;
            for (const MapArea& a : map_.areas())
                if (a.state == AreaState::BadSector) bad.push_back(a);
            for (const MapArea& a : bad) {
                for (std::uint64_t p = a.pos; p < a.end();) {
                    if (!poll()) return false;
                    const std::size_t n = sectorFrom(p, a.end());
                    bool good = false;
                    if (!readSector(p, n, good)) return false;
                    p += n;
                }
            }
            if (!save()) return false;
        }
        return true;
    }

    // The sector that starts at p, cut at end.
    std::size_t sectorFrom(std::uint64_t p, std::uint64_t end) const {
        // Example: with 512-byte sectors and p 1000, the read is 24 bytes up to 1024, or less if
        // end comes first.
        return static_cast<std::size_t>(std::min<std::uint64_t>(sector_ - p % sector_, end - p));
    }

    // Reads n bytes at pos and keeps the whole sectors that arrived (all of them at the medium's
    // end): good receives how many. False when the target failed.
    bool readKeep(std::uint64_t pos, std::size_t n, std::size_t& good) {
        const std::span<std::uint8_t> into(buffer_.data(), n);
        // Capped at n in case the source reports more than was asked for.
        std::size_t got = std::min(medium_.readBytes(pos, into), n);
        if (got < n) {
            ++readErrors_;
            // Partial sectors are dropped except where the read reached the medium's end. Example:
            // 3000 bytes out of a 65,536-byte read keeps 2560. For a single-sector read this keeps
            // all of it or nothing.
            if (pos + got < size_) got = got / sector_ * sector_;
        }
        good = got;
        if (got == 0) return true;
        // The bytes are written before the map marks them rescued, so a saved map never counts
        // bytes that the target does not hold.
        if (!target_.write(pos, std::span<const std::uint8_t>(buffer_.data(), got))) {
            end_ = RescueEnd::TargetFailed;
            return false;
        }
        map_.mark(pos, got, AreaState::Rescued);
        return true;
    }

    // Reads one sector (n bytes, less only at the end): rescued, or marked bad.
    bool readSector(std::uint64_t pos, std::size_t n, bool& good) {
        map_.currentPos = pos;
        std::size_t kept = 0;
        if (!readKeep(pos, n, kept)) return false;
        good = kept == n;
        // Only the part that did not arrive is marked bad, which at the medium's end can be less
        // than a sector.
        if (!good) map_.mark(pos + kept, n - kept, AreaState::BadSector);
        return true;
    }

    // Between two reads: the progress, a save when one is due, and the stop flag.
    bool poll() {
        show(false);
        // The map is saved on a timer here as well as at the end of each phase, so a stop loses at
        // most saveInterval of work.
        if (Clock::now() - lastSave_ >= s_.saveInterval && !save()) return false;
        if (host_ != nullptr && host_->checkpoint()) {
            end_ = RescueEnd::Stopped;
            return false;
        }
        return true;
    }

    bool save() {
        // The timer restarts even when the save fails, and the rescue then ends with TargetFailed.
        lastSave_ = Clock::now();
        if (!target_.saveMap(map_)) {
            end_ = RescueEnd::TargetFailed;
            return false;
        }
        return true;
    }

    RescueStatus status() const {
        RescueStatus st;
        st.size = size_;
        for (const MapArea& a : map_.areas()) {
            switch (a.state) {
                case AreaState::Rescued: st.rescued += a.size; break;
                case AreaState::NonTried: st.nonTried += a.size; break;
                case AreaState::BadSector:
                    st.badSector += a.size;
                    st.failed += a.size;
                    ++st.badAreas;
                    break;
                // Any other state, such as not trimmed or not scraped, counts as failed and
                // unread.
                default:
                    st.failed += a.size;
                    ++st.badAreas;
                    break;
            }
        }
        // Bytes beyond the map's extent count as not tried.
        if (map_.extent() < size_) st.nonTried += size_ - map_.extent();
        st.readErrors = readErrors_;
        st.position = map_.currentPos;
        st.phase = map_.phase;
        st.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        // The rescued total at the first call is the baseline, so the rate counts only this run's
        // bytes. Example: a resumed rescue at 4 GB that reaches 5 GB 10 s later shows about 100
        // MB/s.
        if (!startCounted_) {
            startRescued_ = st.rescued;
            startCounted_ = true;
        }
        st.rate = st.seconds > 0 ? static_cast<double>(st.rescued - std::min(st.rescued, startRescued_)) / st.seconds : 0;
        return st;
    }

    void show(bool force) {
        if (host_ == nullptr) return;
        const auto now = Clock::now();
        if (!force && now - lastShown_ < std::chrono::milliseconds(200)) return;
        lastShown_ = now;
        const RescueStatus st = status();
        // Bad sectors count as done, while bytes not tried and those still awaiting trimming or
        // scraping do not. Example: size 1000, not tried 400, failed 50 of which 10 bad gives 560
        // done, shown as 560 of 1000.
        const std::uint64_t done = st.size - std::min(st.size, st.nonTried + (st.failed - st.badSector));
        host_->setProgressPos(st.size == 0 ? 1000 : static_cast<std::int64_t>(static_cast<double>(done) * 1000.0 / static_cast<double>(st.size)));
        host_->setStatus(rescueStatusText(st));
    }

    const ByteSource& medium_;
    RescueMap& map_;
    RescueTarget& target_;
    RescueSettings s_;
    ScanHost* host_;
    std::uint64_t size_ = 0;
    std::size_t sector_ = 512;
    std::size_t cluster_ = 65536;
    std::uint64_t maxSkip_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t readErrors_ = 0;
    RescueEnd end_ = RescueEnd::Finished;
    Clock::time_point started_, lastSave_, lastShown_;
    mutable bool startCounted_ = false;
    mutable std::uint64_t startRescued_ = 0;
};

const char* phaseText(RescuePhase phase) {
    switch (phase) {
        case RescuePhase::Copying: return "copying";
        case RescuePhase::Trimming: return "trimming";
        case RescuePhase::Scraping: return "scraping";
        case RescuePhase::Retrying: return "retrying";
        case RescuePhase::Finished: return "finished";
        default: return "working";
    }
}

}  // namespace

RescueOutcome rescueMedium(const ByteSource& medium, RescueMap& map, RescueTarget& target,
                           const RescueSettings& settings, ScanHost* host) {
    // The map covers the whole medium (a map cut short leaves the rest to be tried).
    const std::uint64_t size = medium.sourceBytes();
    // A map shorter than the medium is extended with a not-tried area, so every byte belongs to
    // some phase.
    if (map.extent() < size) map.mark(map.extent(), size - map.extent(), AreaState::NonTried);
    Rescuer rescuer(medium, map, target, settings, host);
    return rescuer.run();
}

std::string rescueStatusText(const RescueStatus& st) {
    std::string text = "rescued " + formatSizeText(st.rescued) + " of " + formatSizeText(st.size) + ", " +
                       std::to_string(st.readErrors) + (st.readErrors == 1 ? " read error" : " read errors");
    if (st.failed > 0) text += ", " + formatSizeText(st.failed) + " unread in " + std::to_string(st.badAreas) + " area(s)";
    text += format(", at 0x%llX, %s/s, %s", static_cast<unsigned long long>(st.position),
                   formatSizeText(static_cast<std::uint64_t>(st.rate)).c_str(), phaseText(st.phase));
    return text;
}

SourceSlice::SourceSlice(const ByteSource& lower, std::uint64_t start, std::uint64_t length)
    : lower_(lower), start_(start) {
    const std::uint64_t medium = lower.sourceBytes();
    // The length is cut to what the lower source holds, and a start beyond its end gives 0.
    // Example: for a medium of 1000 bytes, start 900 and length 500 give 100.
    length_ = start < medium ? std::min(length, medium - start) : 0;
}

std::size_t SourceSlice::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (offset >= length_ || buffer.empty()) return 0;
    // A read that would run past the slice's end is shortened, and the offset is moved by start_
    // into the lower source.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - offset));
    return lower_.readBytes(start_ + offset, buffer.first(n));
}

}  // namespace corvello
