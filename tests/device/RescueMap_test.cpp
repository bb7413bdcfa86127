// The rescue map in GNU ddrescue's mapfile format: read, written back, and changed area by area.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device/RescueMap.h"

namespace corvello {
namespace {

using A = AreaState;

// Builds the path from CORVELLO_SOURCE_DIR rather than the working directory, so the fixtures are
// found wherever the test runs.
std::string fixtureMap(const std::string& name) { return std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/maps/" + name; }

// One text given to RescueMap::parse, with either the map it must give or the error it must be
// refused with. The defaults are what a case that leaves a field out expects: phase Copying, pass
// 1, current position 0.
struct ParseCase {
    const char* name;
    const char* text;
    std::vector<MapArea> areas;  // empty with error set: the text is refused
    RescuePhase phase = RescuePhase::Copying;
    int pass = 1;
    std::uint64_t currentPos = 0;
    const char* error = nullptr;  // the start of the error expected
};

// A text is accepted only if every line meets the format rules the cases spell out, and an
// accepted map must survive being written and parsed again.
TEST(RescueMap, ReadsWhatDdrescueWritesAndRefusesWhatItWouldNot) {
    const std::vector<ParseCase> cases = {
        {"a finished map with comments",
         "# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n"
         "0x00070800     +               1\n#      pos        size  status\n"
         "0x00000000  0x00010200  +\n0x00010200  0x00000200  -\n0x00010400  0x0001FC00  +\n",
         {{0, 0x10200, A::Rescued}, {0x10200, 0x200, A::BadSector}, {0x10400, 0x1FC00, A::Rescued}},
         RescuePhase::Finished, 1, 0x70800},
        {"decimal, octal and every state; a comment after white space; CRLF line ends",
         "1024 * 2  # trimming, pass 2\r\n0 512 +\r\n512 01000 ?\r\n1024 0x200 *\r\n1536 512 /\r\n2048 512 -\r\n",
         {{0, 512, A::Rescued}, {512, 512, A::NonTried}, {1024, 512, A::NonTrimmed}, {1536, 512, A::NonScraped},
          {2048, 512, A::BadSector}},
         RescuePhase::Trimming, 2, 1024},
        {"the status line of ddrescue before 1.20 (no pass)", "0x0 ?\n0x0 0x400 ?\n", {{0, 0x400, A::NonTried}}},
        {"a gap between areas was never tried", "0 +\n0 512 +\n1024 512 -\n",
         {{0, 512, A::Rescued}, {512, 512, A::NonTried}, {1024, 512, A::BadSector}}, RescuePhase::Finished},
        {"neighbours of one state are joined", "0 +\n0 512 +\n512 512 +\n", {{0, 1024, A::Rescued}}, RescuePhase::Finished},
        {"a status line alone: nothing is known", "0 ?\n", {}},
        {"no status line", "# only comments\n\n", {}, RescuePhase::Copying, 1, 0, "it holds no status line"},
        {"an unknown status", "0 x 1\n", {}, RescuePhase::Copying, 1, 0, "line 1: the status line"},
        {"an area with an unknown state", "0 + 1\n0 512 +\n512 512 !\n", {}, RescuePhase::Copying, 1, 0, "line 3: an area"},
        {"areas out of order", "0 + 1\n512 512 +\n0 512 +\n", {}, RescuePhase::Copying, 1, 0, "line 3: the area starts before"},
        {"overlapping areas", "0 + 1\n0 1024 +\n512 512 -\n", {}, RescuePhase::Copying, 1, 0, "line 3: the area starts before"},
        {"a hexadecimal pass", "0 + 0x1\n", {}, RescuePhase::Copying, 1, 0, "line 1: the pass"},
        {"a size too large", "0 + 1\n0x10 0xFFFFFFFFFFFFFFFF +\n", {}, RescuePhase::Copying, 1, 0, "line 2: the area runs past"},
        {"a number with a sign", "0 + 1\n-512 512 +\n", {}, RescuePhase::Copying, 1, 0, "line 2: an area"},
        {"octal with a digit 8", "0 + 1\n0 0777 +\n0777 08 +\n", {}, RescuePhase::Copying, 1, 0, "line 3: an area"},
    };
    // A case with an error set must be refused; every other case must give exactly its areas,
    // phase, pass and current position.
    for (const ParseCase& c : cases) {
        std::string error;
        const std::optional<RescueMap> map = RescueMap::parse(c.text, error);
        if (c.error != nullptr) {
            EXPECT_FALSE(map) << c.name;
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
            continue;
        }
        ASSERT_TRUE(map) << c.name << ": " << error;
        EXPECT_EQ(map->areas(), c.areas) << c.name;
        EXPECT_EQ(map->phase, c.phase) << c.name;
        EXPECT_EQ(map->pass, c.pass) << c.name;
        EXPECT_EQ(map->currentPos, c.currentPos) << c.name;
        // Written and read again, it is the same map.
        const std::optional<RescueMap> again = RescueMap::parse(map->text({"a heading"}), error);
        ASSERT_TRUE(again) << c.name << ": " << error;
        EXPECT_EQ(again->areas(), map->areas()) << c.name;
        EXPECT_EQ(again->phase, map->phase) << c.name;
        EXPECT_EQ(again->pass, map->pass) << c.name;
        EXPECT_EQ(again->currentPos, map->currentPos) << c.name;
    }
}

// The map GNU ddrescue wrote: read, and written back line for line as ddrescue wrote its areas.
TEST(RescueMap, AMapWrittenByDdrescueReadsAndWritesBackItsAreasAsTheyWere) {
    std::string error;
    // The fixture spans 1 MiB. Its bad areas sum to 0x200 + 0x1400 + 0x200 + 0x600 + 0x200 = 512 +
    // 5120 + 512 + 1536 + 512 = 8192 bytes in 5 areas.
    const std::optional<RescueMap> map = RescueMap::load(fixtureMap("ddrescue-rescued.map"), error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->extent(), 1u << 20);
    EXPECT_EQ(map->phase, RescuePhase::Finished);
    EXPECT_EQ(map->bytesIn(A::BadSector), 0x200u + 0x1400 + 0x200 + 0x600 + 0x200);
    EXPECT_EQ(map->areasIn(A::BadSector), 5u);
    // The lines that are not comments, as ddrescue wrote them, are the lines written here.
    const auto dataLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        return lines;
    };
    std::ifstream in(fixtureMap("ddrescue-rescued.map"));
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dataLines(map->text()), dataLines(original));
}

// Each area in before is marked in turn on an empty map, then mark is applied, and the areas must
// equal after.
struct MarkCase {
    const char* name;
    std::vector<MapArea> before;  // marked in order on an empty map
    MapArea mark;
    std::vector<MapArea> after;
};

TEST(RescueMap, MarkingSplitsAndJoinsAreas) {
    const std::vector<MarkCase> cases = {
        {"inside one area", {{0, 4096, A::NonTried}}, {1024, 512, A::Rescued},
         {{0, 1024, A::NonTried}, {1024, 512, A::Rescued}, {1536, 2560, A::NonTried}}},
        {"at the start, joining the area before", {{0, 512, A::Rescued}, {512, 1024, A::NonTried}}, {512, 512, A::Rescued},
         {{0, 1024, A::Rescued}, {1024, 512, A::NonTried}}},
        {"across three areas", {{0, 512, A::Rescued}, {512, 512, A::BadSector}, {1024, 512, A::NonTried}},
         {256, 1024, A::NonScraped}, {{0, 256, A::Rescued}, {256, 1024, A::NonScraped}, {1280, 256, A::NonTried}}},
        {"filling the hole between two of its state", {{0, 512, A::Rescued}, {512, 512, A::BadSector}, {1024, 512, A::Rescued}},
         {512, 512, A::Rescued}, {{0, 1536, A::Rescued}}},
        {"past the end: the map grows", {{0, 512, A::Rescued}}, {1024, 512, A::BadSector},
         {{0, 512, A::Rescued}, {512, 512, A::NonTried}, {1024, 512, A::BadSector}}},
        {"the whole map", {{0, 512, A::Rescued}, {512, 512, A::BadSector}}, {0, 1024, A::NonTried}, {{0, 1024, A::NonTried}}},
    };
    // A default map starts empty. Marking beyond its extent grows it, and the uncovered gap
    // becomes NonTried, as the "past the end" case shows with 512..1024.
    for (const MarkCase& c : cases) {
        RescueMap map;
        for (const MapArea& a : c.before) map.mark(a.pos, a.size, a.state);
        map.mark(c.mark.pos, c.mark.size, c.mark.state);
        EXPECT_EQ(map.areas(), c.after) << c.name;
    }
}

// The map ends as rescued [0,1024), bad [1024,1536), non-tried [1536,2048), rescued [2048,3072)
// and non-tried [3072,4096).
TEST(RescueMap, AnswersWhatIsRescuedAroundAnOffset) {
    RescueMap map(4096);
    map.mark(0, 1024, A::Rescued);
    map.mark(2048, 1024, A::Rescued);
    map.mark(1024, 512, A::BadSector);
    // rescuedRun counts rescued bytes from the offset up to the limit and stops at the first byte
    // that is not rescued. From 0 that gives 1024, and from 512 with limit 100 it gives 100.
    EXPECT_EQ(map.rescuedRun(0, 4096), 1024u);
    EXPECT_EQ(map.rescuedRun(512, 100), 100u);
    EXPECT_EQ(map.rescuedRun(1024, 100), 0u);
    EXPECT_EQ(map.rescuedRun(2048, 4096), 1024u);
    EXPECT_EQ(map.unrescuedIn(0, 4096), 2048u);
    // The range [512,2560) holds 512 rescued bytes before 1024 and 512 after 2048, which leaves
    // 1024 unrescued.
    EXPECT_EQ(map.unrescuedIn(512, 2048), 1024u);
    // Of [4000,5000), the 96 bytes inside the extent are non-tried and the 904 past it count as
    // unrescued, which makes 1000.
    EXPECT_EQ(map.unrescuedIn(4000, 1000), 1000u);  // past the extent nothing is rescued
    // The search begins in the bad or non-tried stretch and finds the next rescued area at 2048.
    EXPECT_EQ(map.nextRescued(1100), std::optional<std::uint64_t>(2048));
    // From 3072 only non-tried bytes remain up to the extent, so there is no rescued offset to
    // return.
    EXPECT_EQ(map.nextRescued(3072), std::nullopt);
}

}  // namespace
}  // namespace corvello
