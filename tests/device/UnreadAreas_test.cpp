// What the reader knows it cannot read: a rescue map's unread areas, the sectors that failed in
// the run and the time spent on them; and a volume view that reads on past such a stretch.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "device/UnreadAreas.h"
#include "device/VolumeView.h"

namespace corvello {
namespace {

using namespace std::chrono_literals;

TEST(UnreadAreas, KeepsTheMapsUnreadAreasAndTheFailedSectorsFromBeingAsked) {
    UnreadAreas areas;
    RescueMap map(64 * 512);
    map.mark(0, 64 * 512, AreaState::Rescued);
    map.mark(10 * 512, 2 * 512, AreaState::BadSector);
    map.mark(40 * 512, 512, AreaState::NonScraped);
    areas.setMap(map, "disk.img.map");
    areas.noteFailedSector(20 * 512 + 7, 512, 10ms);  // a rescued area that fails now
    areas.noteFailedSector(21 * 512, 512, 10ms);       // joined with the one before

    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::size_t askable;
        std::size_t askableForARescue;  // failed sectors left out
    };
    for (const Case& c : {Case{0, 8192, 5120, 5120}, Case{5120, 100, 0, 0}, Case{6144, 8192, 4096, 8192},
                          Case{10240, 512, 0, 512}, Case{11264, 100000, 9216, 9216}, Case{64 * 512, 512, 0, 0}}) {
        EXPECT_EQ(areas.askable(c.offset, c.count), c.askable) << c.offset;
        EXPECT_EQ(areas.askable(c.offset, c.count, false), c.askableForARescue) << c.offset;
    }
    EXPECT_EQ(areas.unreadableIn(0, 64 * 512), 5u * 512);
    EXPECT_EQ(areas.unreadableIn(20 * 512, 512), 512u);
    EXPECT_EQ(areas.unreadableIn(60 * 512, 8 * 512), 4u * 512);  // past the map nothing is rescued
    EXPECT_EQ(areas.unreadableRunAt(10 * 512, 64 * 512), 2u * 512);
    EXPECT_EQ(areas.unreadableRunAt(20 * 512, 64 * 512), 2u * 512);
    EXPECT_EQ(areas.unreadableRunAt(12 * 512, 64 * 512), 0u);
    EXPECT_EQ(areas.failedAreas(), (std::vector<MapArea>{{20 * 512, 1024, AreaState::BadSector}}));
    EXPECT_EQ(areas.failedReads(), 2u);
}

TEST(UnreadAreas, StopsReadingOnceFailuresHaveTakenTheRunsTime) {
    UnreadAreas areas;
    areas.setFailureBudget(1s);
    areas.noteFailedSector(4096, 512, 600ms);
    EXPECT_EQ(areas.askable(0, 8192), 4096u);
    EXPECT_FALSE(areas.budgetSpent());
    areas.noteFailedTime(500ms);
    EXPECT_TRUE(areas.budgetSpent());
    EXPECT_EQ(areas.askable(0, 8192), 0u);
    EXPECT_EQ(areas.askable(0, 8192, false), 8192u);  // a rescue still reads
    EXPECT_EQ(areas.unreadableRunAt(0, 1 << 20), 1u << 20);
}

// A medium in memory whose unread stretches it knows, as the sector reader with a map does.
class KnownHoles : public ByteSource {
public:
    KnownHoles(std::size_t size, UnreadAreas& areas) : bytes_(size), areas_(areas) {
        std::iota(bytes_.begin(), bytes_.end(), std::uint8_t{1});
    }
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = areas_.askable(offset, std::min<std::size_t>(buffer.size(), bytes_.size() - offset));
        std::memcpy(buffer.data(), bytes_.data() + offset, n);
        return n;
    }
    std::uint64_t sourceBytes() const override { return bytes_.size(); }
    std::uint64_t unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const override {
        return areas_.unreadableRunAt(offset, limit);
    }
    std::vector<std::uint8_t> bytes_;
    UnreadAreas& areas_;
};

// The stretch a failed larger read covered past its bad sector is read a sector at a time until
// each of its sectors has been read alone: suspect stretches join, and a sector read sound
// leaves the stretch, splitting it.
TEST(UnreadAreas, SuspectStretchesJoinAndShrinkAsTheirSectorsAreReadAlone) {
    UnreadAreas areas;
    EXPECT_EQ(areas.suspectFrom(0, 4096), 4096u);
    areas.noteSuspect(1024, 2048);
    areas.noteSuspect(2048, 3072);  // touching: one stretch [1024, 3072)
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::uint64_t first;  // the first suspect byte, offset + count for none
    };
    for (const Case& c : {Case{0, 1024, 1024}, Case{0, 4096, 1024}, Case{1536, 100, 1536}, Case{3072, 512, 3584},
                          Case{2560, 1024, 2560}})
        EXPECT_EQ(areas.suspectFrom(c.offset, c.count), c.first) << c.offset << "+" << c.count;
    areas.clearSuspect(1536, 2048);  // [1024, 1536) and [2048, 3072) are left
    EXPECT_EQ(areas.suspectFrom(1536, 512), 2048u);
    EXPECT_EQ(areas.suspectFrom(1024, 512), 1024u);
    areas.clearSuspect(0, 1536);
    areas.clearSuspect(2048, 2560);
    EXPECT_EQ(areas.suspectFrom(0, 2560), 2560u);
    EXPECT_EQ(areas.suspectFrom(0, 4096), 2560u);
    areas.clear();
    EXPECT_EQ(areas.suspectFrom(0, 4096), 4096u);
}

TEST(VolumeView, ReadsOnPastAStretchTheMediumKnowsItCannotGive) {
    UnreadAreas areas;
    RescueMap map(16 * 512);
    map.mark(0, 16 * 512, AreaState::Rescued);
    map.mark(3 * 512, 512, AreaState::BadSector);
    map.mark(9 * 512, 2 * 512, AreaState::NonTried);
    areas.setMap(map, "m");
    KnownHoles medium(16 * 512, areas);
    const VolumeView view(&medium, 512, 15 * 512);
    std::vector<std::uint8_t> buffer(12 * 512, 0xEE);
    // From the volume's byte 0 (the medium's sector 1): sectors 1-2 arrive, 3 is a hole, 4-8
    // arrive, 9-10 are a hole, 11-12 arrive.
    EXPECT_EQ(view.readAt(0, buffer), 2u * 512);
    for (std::size_t s = 0; s < 12; ++s) {
        const std::uint64_t sector = s + 1;
        const bool hole = sector == 3 || sector == 9 || sector == 10;
        for (std::size_t i = 0; i < 512; ++i) {
            const std::uint8_t want = hole ? 0 : medium.bytes_[sector * 512 + i];
            ASSERT_EQ(buffer[s * 512 + i], want) << "sector " << sector;
        }
    }
    EXPECT_EQ(medium.unreadBytes(), 3u * 512);
}

}  // namespace
}  // namespace corvello
