// An image read with its rescue map: bytes the map does not mark rescued are unread, so exactly
// the files with data there are named damaged by list and save; and `image` writes and resumes
// an image with its map.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/ScannedVolume.h"
#include "device/RescueMap.h"
#include "scan/Reports.h"
#include "scan/SaveWalk.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

constexpr const char* kFile = "Documents/Reports/2021/Quarterly summary report.txt";

// Where the named file's data lie on the image (its byte runs, as image offsets).
std::vector<MapArea> runsOf(const std::string& image, const std::string& path) {
    std::ostringstream err;
    cli::ScannedVolume v(err);
    cli::scanVolume(v, cli::Args({image}, cli::kVolumeOptions, cli::kVolumeFlags));
    std::vector<MapArea> out;
    const std::uint64_t start = static_cast<std::uint64_t>(v.volume.startSector) * 512;
    walkEntries(*v.session, topLevelRecords(*v.session, v.tree), 0, [&](const ListedEntry& e) {
        if (e.path != path) return;
        for (const ByteRun& r : v.session->byteRuns(e.data)) out.push_back({start + r.volumeOffset, r.length, AreaState::BadSector});
    });
    return out;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct MapPlace {
    const char* name;
    const char* besideSuffix;  // the map's name beside the image, or null for --map
};

TEST(FailingDisk, AMapMarksExactlyTheFilesWithUnreadBytesAsDamaged) {
    const std::string fixture = test::fixture("fat12-floppy.img");
    const std::vector<MapArea> runs = runsOf(fixture, kFile);
    ASSERT_FALSE(runs.empty());
    // The file's second cluster (512 bytes) was not rescued; its first and the rest were.
    std::uint64_t at = 512;
    std::uint64_t unreadAt = 0;
    for (const MapArea& r : runs) {
        if (at < r.size) {
            unreadAt = r.pos + at;
            break;
        }
        at -= r.size;
    }
    ASSERT_NE(unreadAt, 0u);
    const std::uint64_t size = std::filesystem::file_size(fixture);
    RescueMap map(size);
    map.mark(0, size, AreaState::Rescued);
    map.mark(unreadAt, 512, AreaState::BadSector);
    const std::string mapText = map.text({"written by the test"});

    const test::CliResult plain = test::runCli({"list", fixture});
    ASSERT_EQ(plain.status, cli::kExitOk) << plain.err;
    for (const MapPlace& place : {MapPlace{"IMAGE.map beside it", ".map"}, MapPlace{"IMAGE.mapfile beside it", ".mapfile"},
                                  MapPlace{"--map FILE", nullptr}}) {
        test::ScratchDir dir;
        const std::string image = dir.file("floppy.img");
        std::filesystem::copy_file(fixture, image);
        std::vector<std::string> mapArgs;
        if (place.besideSuffix != nullptr) {
            writeText(image + place.besideSuffix, mapText);
        } else {
            writeText(dir.file("rescue.log"), mapText);
            mapArgs = {"--map", dir.file("rescue.log")};
        }
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), mapArgs.begin(), mapArgs.end());
            return test::runCli(args);
        };
        // The listing is the same; the damaged file is named, and no other.
        const test::CliResult list = with({"list", image});
        ASSERT_EQ(list.status, cli::kExitOk) << place.name << ": " << list.err;
        EXPECT_EQ(list.out, plain.out) << place.name;
        EXPECT_NE(list.err.find("1 file(s) have bytes that could not be read"), std::string::npos) << place.name << ": " << list.err;
        EXPECT_NE(list.err.find(std::string("  ") + kFile + "\t512 byte(s) unread\n"), std::string::npos) << place.name << ": " << list.err;
        // --long tells how much is missing, for that file only.
        const test::CliResult longList = with({"list", image, "--long"});
        ASSERT_EQ(longList.status, cli::kExitOk) << longList.err;
        int damaged = 0;
        for (const std::string& row : test::lines(longList.out)) {
            if (row.find("damaged") == std::string::npos) continue;
            ++damaged;
            EXPECT_EQ(row, std::string("f\tlive\t4000\tdamaged (512 bytes unread)\t") + kFile) << place.name;
        }
        EXPECT_EQ(damaged, 1) << place.name;
        // save writes it with the gap and names it; the other files are whole.
        const test::CliResult save = with({"save", image, "--out", dir.file("out")});
        EXPECT_EQ(save.status, cli::kExitIncomplete) << place.name << ": " << save.err;
        EXPECT_NE(save.err.find(std::string(kFile) + "\t512 byte(s) could not be read"), std::string::npos) << save.err;
        for (const test::ManifestEntry& m : test::readManifest("fat12-floppy")) {
            if (m.kind != "f" || m.state != "live") continue;
            if (m.path == kFile)
                EXPECT_NE(test::sha256File(dir.file("out/" + m.path)), m.sha256) << place.name << ": " << m.path;
            else
                EXPECT_EQ(test::sha256File(dir.file("out/" + m.path)), m.sha256) << place.name << ": " << m.path;
        }
    }
}

// A map that is no map is refused with its line; the image is not read as if it had none.
TEST(FailingDisk, AMapThatCannotBeReadIsRefusedWithItsLine) {
    test::ScratchDir dir;
    const std::string image = dir.file("floppy.img");
    std::filesystem::copy_file(test::fixture("fat12-floppy.img"), image);
    writeText(image + ".map", "0 + 1\n0 512 +\n0 512 -\n");
    const test::CliResult beside = test::runCli({"list", image});
    EXPECT_EQ(beside.status, cli::kExitInput);
    EXPECT_NE(beside.err.find("the rescue map " + image + ".map beside the image cannot be read: line 3:"), std::string::npos)
        << beside.err;
    std::filesystem::remove(image + ".map");
    writeText(dir.file("other.map"), "garbage\n");
    const test::CliResult named = test::runCli({"partitions", image, "--map", dir.file("other.map")});
    EXPECT_EQ(named.status, cli::kExitInput);
    EXPECT_NE(named.err.find("the rescue map " + dir.file("other.map") + " cannot be read: line 1:"), std::string::npos)
        << named.err;
}

// image writes the image and its map; run again it resumes (and reads nothing more); the image
// lists as its source does.
TEST(FailingDisk, ImageWritesAMapAndResumesFromIt) {
    test::ScratchDir dir;
    const std::string source = test::fixture("fat12-floppy.img");
    const test::CliResult first = test::runCli({"image", source, "--out", dir.file("copy.img")});
    ASSERT_EQ(first.status, cli::kExitOk) << first.err;
    const std::uint64_t size = std::filesystem::file_size(source);
    EXPECT_EQ(first.out, "wrote " + std::to_string(size) + " of " + std::to_string(size) + " bytes into " +
                             dir.file("copy.img") + ", map " + dir.file("copy.img.map") + "\n");
    EXPECT_EQ(test::sha256File(dir.file("copy.img")), test::sha256File(source));
    std::string error;
    const std::optional<RescueMap> map = RescueMap::load(dir.file("copy.img.map"), error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->areas(), (std::vector<MapArea>{{0, size, AreaState::Rescued}}));
    EXPECT_EQ(map->phase, RescuePhase::Finished);

    const test::CliResult again = test::runCli({"image", source, "--out", dir.file("copy.img")});
    EXPECT_EQ(again.status, cli::kExitOk) << again.err;
    EXPECT_EQ(again.out.rfind("resumed: wrote", 0), 0u) << again.out;
    EXPECT_EQ(test::runCli({"list", dir.file("copy.img")}).out, test::runCli({"list", source}).out);

    // A named map; the image with another map's name is refused where that map is missing.
    const test::CliResult named = test::runCli({"image", source, "--out", dir.file("two.img"), "--map", dir.file("two.log")});
    EXPECT_EQ(named.status, cli::kExitOk) << named.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("two.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("two.img.map")));
    const test::CliResult without = test::runCli({"image", source, "--out", dir.file("two.img")});
    EXPECT_EQ(without.status, cli::kExitInput);
    EXPECT_NE(without.err.find("never overwritten"), std::string::npos) << without.err;
}

}  // namespace
}  // namespace corvello
