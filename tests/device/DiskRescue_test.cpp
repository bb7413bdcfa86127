// The rescue of a failing medium: every sound sector copied, each bad sector asked for a bounded
// number of times, the map right, an interrupted rescue resumed, and the same areas as GNU
// ddrescue finds on the same medium.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "common/MemoryScanHost.h"
#include "device/DiskRescue.h"
#include "device/ImageRescue.h"
#include "device/RescueMap.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

using A = AreaState;

// A medium whose chosen sectors cannot be read. A read that touches one fails whole, as a disk's
// does (or, with partial set, delivers the bytes before the first bad sector, as pread may); it
// counts how often each sector was asked for.
class FailingMedium : public ByteSource {
public:
    FailingMedium(std::size_t size, std::set<std::uint64_t> bad, bool partial = false)
        : bytes_(size), bad_(std::move(bad)), partial_(partial) {
        std::mt19937 rng(3);
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(rng());
    }
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
        if (offset >= bytes_.size()) return 0;
        const std::uint64_t end = std::min<std::uint64_t>(bytes_.size(), offset + buffer.size());
        if (++reads_ == stopAt_ && stopHost_ != nullptr) stopHost_->requestStop();
        for (std::uint64_t s = offset / 512; s * 512 < end; ++s) ++asked_[s];
        std::uint64_t good = end;
        const auto it = bad_.lower_bound(offset / 512);
        if (it != bad_.end() && *it * 512 < end) good = partial_ ? std::max(offset, *it * 512) : offset;
        std::memcpy(buffer.data(), bytes_.data() + offset, static_cast<std::size_t>(good - offset));
        return static_cast<std::size_t>(good - offset);
    }
    std::uint64_t sourceBytes() const override { return bytes_.size(); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::set<std::uint64_t>& bad() const { return bad_; }
    int asked(std::uint64_t sector) const {
        const auto it = asked_.find(sector);
        return it == asked_.end() ? 0 : it->second;
    }
    void forgetAsked() { asked_.clear(); }
    // The user presses Stop on host as the medium is read for the n-th time.
    void stopAtRead(ScanHost* host, std::uint64_t n) {
        stopHost_ = host;
        stopAt_ = reads_ + n;
    }
    std::uint64_t reads() const { return reads_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::set<std::uint64_t> bad_;
    bool partial_;
    mutable std::map<std::uint64_t, int> asked_;
    mutable std::uint64_t reads_ = 0;
    ScanHost* stopHost_ = nullptr;
    std::uint64_t stopAt_ = 0;
};

// An image in memory with its last saved map.
class MemoryTarget : public RescueTarget {
public:
    explicit MemoryTarget(std::size_t size) : image(size, 0) {}
    bool write(std::uint64_t pos, std::span<const std::uint8_t> bytes) override {
        std::memcpy(image.data() + pos, bytes.data(), bytes.size());
        return true;
    }
    bool saveMap(const RescueMap& map) override {
        saved = map;
        ++saves;
        return true;
    }
    std::string failure() const override { return {}; }
    std::vector<std::uint8_t> image;
    RescueMap saved;
    int saves = 0;
};

// The map a rescue should end with: the bad sectors as bad, the rest rescued.
std::vector<MapArea> expectedAreas(const FailingMedium& medium) {
    RescueMap map(medium.sourceBytes());
    map.mark(0, medium.sourceBytes(), A::Rescued);
    for (std::uint64_t s : medium.bad()) map.mark(s * 512, std::min<std::uint64_t>(512, medium.sourceBytes() - s * 512), A::BadSector);
    return map.areas();
}

// Every sound sector of the image holds the medium's bytes; every bad one is left zero.
void expectImageRight(const FailingMedium& medium, const std::vector<std::uint8_t>& image, const std::string& name) {
    ASSERT_EQ(image.size(), medium.bytes().size()) << name;
    for (std::uint64_t at = 0; at < image.size(); at += 512) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(512, image.size() - at));
        if (medium.bad().count(at / 512) != 0) {
            EXPECT_TRUE(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + n),
                                    [](std::uint8_t b) { return b == 0; })) << name << " sector " << at / 512;
        } else {
            ASSERT_EQ(0, std::memcmp(image.data() + at, medium.bytes().data() + at, n)) << name << " sector " << at / 512;
        }
    }
}

std::set<std::uint64_t> run(std::uint64_t first, std::uint64_t count) {
    std::set<std::uint64_t> s;
    for (std::uint64_t i = 0; i < count; ++i) s.insert(first + i);
    return s;
}

std::set<std::uint64_t> joined(std::initializer_list<std::set<std::uint64_t>> sets) {
    std::set<std::uint64_t> all;
    for (const auto& s : sets) all.insert(s.begin(), s.end());
    return all;
}

struct MediumCase {
    const char* name;
    std::size_t size;
    std::set<std::uint64_t> bad;
};

const std::vector<MediumCase>& media() {
    static const std::vector<MediumCase> cases = {
        {"sound", 1 << 20, {}},
        {"one bad sector", 1 << 20, {700}},
        {"clusters across block edges", 3 << 20,
         joined({run(100, 20), run(250, 30), run(1000, 300), run(4090, 12), run(6143, 1)})},
        {"a bad first and last sector, odd length", (2 << 20) + 300, joined({{0}, run(129, 3), {4096}})},
        {"a bad area wider than the largest skip", 4 << 20, joined({run(2048, 2600), run(7000, 5)})},
        {"scattered single sectors", 2 << 20, {3, 200, 201, 333, 1024, 1025, 1027, 2000, 3999}},
    };
    return cases;
}

TEST(DiskRescue, RescuesEverySoundSectorAndReadsEachBadOneABoundedNumberOfTimes) {
    for (const MediumCase& c : media()) {
        for (const bool partial : {false, true}) {
            for (const int retries : {0, 2}) {
                const std::string name = std::string(c.name) + (partial ? ", partial reads" : "") + ", retries " + std::to_string(retries);
                FailingMedium medium(c.size, c.bad, partial);
                RescueMap map(medium.sourceBytes());
                MemoryTarget target(c.size);
                RescueSettings settings;
                settings.retryPasses = retries;
                settings.maxSkip = 256 * 1024;
                const RescueOutcome o = rescueMedium(medium, map, target, settings, nullptr);
                EXPECT_EQ(o.end, RescueEnd::Finished) << name;
                expectImageRight(medium, target.image, name);
                EXPECT_EQ(map.areas(), expectedAreas(medium)) << name;
                EXPECT_EQ(target.saved.areas(), map.areas()) << name << ": the map saved last is the final one";
                EXPECT_EQ(target.saved.phase, RescuePhase::Finished) << name;
                for (std::uint64_t s : c.bad) EXPECT_LE(medium.asked(s), 2 + retries) << name << " sector " << s;
                std::uint64_t badBytes = 0;
                for (std::uint64_t s : c.bad) badBytes += std::min<std::uint64_t>(512, c.size - s * 512);
                EXPECT_EQ(o.status.rescued, c.size - badBytes) << name;
            }
        }
    }
}

// Stopped anywhere, the image holds every byte its saved map counts as rescued; run again from
// that map, the rescue ends as an uninterrupted one, without reading a rescued sector again.
TEST(DiskRescue, AStoppedRescueLeavesAConsistentMapAndResumesFromIt) {
    const MediumCase& c = media()[2];
    std::set<RescuePhase> phases;  // where the stops landed
    RescueSettings settings;
    settings.retryPasses = 1;
    settings.clusterBytes = 16 * 1024;  // more reads, so that the stops land in every phase
    // The reads of a whole rescue; the stops are spread over them.
    std::uint64_t reads = 0;
    {
        FailingMedium medium(c.size, c.bad);
        RescueMap map(medium.sourceBytes());
        MemoryTarget target(c.size);
        rescueMedium(medium, map, target, settings, nullptr);
        reads = medium.reads();
    }
    std::vector<std::uint64_t> stops = {1};
    for (std::uint64_t k = 1; k < 40; ++k) stops.push_back(reads * k / 40);
    for (const std::uint64_t stopAfter : stops) {
        const std::string name = "stopped at read " + std::to_string(stopAfter) + " of " + std::to_string(reads);
        FailingMedium medium(c.size, c.bad);
        RescueMap map(medium.sourceBytes());
        MemoryTarget target(c.size);
        MemoryScanHost host;
        medium.stopAtRead(&host, stopAfter);
        const RescueOutcome first = rescueMedium(medium, map, target, settings, &host);
        ASSERT_EQ(first.end, RescueEnd::Stopped) << name;
        phases.insert(target.saved.phase);
        // The saved map is the one in memory, and every rescued byte of it is in the image.
        ASSERT_EQ(target.saved.areas(), map.areas()) << name;
        for (const MapArea& a : target.saved.areas()) {
            if (a.state == A::Rescued) {
                ASSERT_EQ(0, std::memcmp(target.image.data() + a.pos, medium.bytes().data() + a.pos, a.size)) << name;
            }
        }
        // Resumed from the saved map (as read back from its text).
        std::string error;
        std::optional<RescueMap> resumed = RescueMap::parse(target.saved.text(), error);
        ASSERT_TRUE(resumed) << error;
        const RescueMap before = *resumed;
        medium.forgetAsked();
        const RescueOutcome second = rescueMedium(medium, *resumed, target, settings, nullptr);
        EXPECT_EQ(second.end, RescueEnd::Finished) << name;
        expectImageRight(medium, target.image, name);
        EXPECT_EQ(resumed->areas(), expectedAreas(medium)) << name;
        for (const MapArea& a : before.areas()) {
            if (a.state != A::Rescued) continue;
            for (std::uint64_t s = a.pos / 512; s < a.end() / 512; ++s) EXPECT_EQ(medium.asked(s), 0) << name << " sector " << s;
        }
    }
    EXPECT_EQ(phases, (std::set<RescuePhase>{RescuePhase::Copying, RescuePhase::Trimming, RescuePhase::Scraping,
                                             RescuePhase::Retrying}));
}

// GNU ddrescue's map of the medium of its test-mode map: the same areas as the rescue here.
TEST(DiskRescue, FindsTheAreasGnuDdrescueFindsOnTheSameMedium) {
    const std::string dir = std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/maps/";
    std::string error;
    const std::optional<RescueMap> badMap = RescueMap::load(dir + "ddrescue-test-mode.map", error);
    ASSERT_TRUE(badMap) << error;
    const std::optional<RescueMap> peer = RescueMap::load(dir + "ddrescue-rescued.map", error);
    ASSERT_TRUE(peer) << error;
    std::set<std::uint64_t> bad;
    for (const MapArea& a : badMap->areas())
        if (a.state == A::BadSector)
            for (std::uint64_t s = a.pos / 512; s < a.end() / 512; ++s) bad.insert(s);
    FailingMedium medium(static_cast<std::size_t>(badMap->extent()), bad);
    RescueMap map(medium.sourceBytes());
    MemoryTarget target(static_cast<std::size_t>(medium.sourceBytes()));
    const RescueOutcome o = rescueMedium(medium, map, target, RescueSettings{}, nullptr);
    EXPECT_EQ(o.end, RescueEnd::Finished);
    EXPECT_EQ(map.areas(), peer->areas());
}

// The image and its map on disk: a new rescue makes both; run again, it resumes; an image
// without its map, or a map of another medium, is refused and left as it is.
TEST(DiskRescue, AnImageOnDiskIsResumedThroughItsMapAndNeverOverwrittenWithoutOne) {
    test::ScratchDir dir;
    FailingMedium medium(1 << 20, joined({run(300, 4), {1500}}));
    ImageRescueRequest request;
    request.imagePath = dir.file("disk.img");
    request.settings.retryPasses = 0;
    MemoryScanHost stop;
    medium.stopAtRead(&stop, 10);
    const ImageRescueResult first = rescueToImage(medium, request, &stop);
    EXPECT_EQ(first.outcome.end, RescueEnd::Stopped);
    ASSERT_TRUE(first.refusal.empty()) << first.refusal;
    EXPECT_FALSE(first.resumed);
    EXPECT_EQ(first.mapPath, dir.file("disk.img.map"));
    std::string error;
    ASSERT_TRUE(RescueMap::load(first.mapPath, error)) << error;

    const ImageRescueResult second = rescueToImage(medium, request, nullptr);
    ASSERT_TRUE(second.refusal.empty()) << second.refusal;
    EXPECT_TRUE(second.resumed);
    EXPECT_EQ(second.outcome.end, RescueEnd::Finished);
    std::ifstream in(request.imagePath, std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expectImageRight(medium, image, "on disk");
    const std::optional<RescueMap> map = RescueMap::load(first.mapPath, error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->areas(), expectedAreas(medium));
    const std::string hash = test::sha256File(request.imagePath);

    // The map of another medium.
    FailingMedium other(2 << 20, {});
    EXPECT_NE(rescueToImage(other, request, nullptr).refusal.find("map of another disk"), std::string::npos);
    // The image without its map.
    std::filesystem::remove(first.mapPath);
    const ImageRescueResult third = rescueToImage(medium, request, nullptr);
    EXPECT_NE(third.refusal.find("never overwritten"), std::string::npos) << third.refusal;
    EXPECT_EQ(test::sha256File(request.imagePath), hash);
    EXPECT_FALSE(std::filesystem::exists(first.mapPath));
}

}  // namespace
}  // namespace corvello
