// corvello-cli on LVM 2 logical volumes: `partitions` names the physical volumes with their
// volume group and each logical volume by its name, size and file system (as the fixture's layout
// says); `list`, `save` and `cat` on a logical volume's row read it as any volume, byte for byte
// as the manifest says, deleted files too; `carve` on a volume not stored in one run says how to
// carve it instead of carving the wrong bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

using test::fixture;

struct Lv {
    const char* image;
    const char* row;
    const char* name;
};

const Lv kVolumes[] = {
    {"lvm-linear", "1", "home"},      // ext4 in two segments
    {"lvm-linear", "2", "data"},      // FAT16
    {"lvm-striped", "2", "stripes"},  // ext4 in 64 KiB stripes over two physical volumes
    {"lvm-striped", "3", "span"},     // FAT16 across both physical volumes
};

TEST(CliLvm, PartitionsNameTheGroupAndEachLogicalVolumeAsTheLayoutSays) {
    for (const char* image : {"lvm-linear", "lvm-striped"}) {
        SCOPED_TRACE(image);
        const test::CliResult r = test::runCli({"partitions", fixture(std::string(image) + ".img")});
        ASSERT_EQ(r.status, cli::kExitOk) << r.err;
        std::ifstream layout(fixture(std::string(image) + ".layout"));
        std::set<std::string> want;
        std::string name, fs, bytes;
        const std::string group = std::string("corvello_") + (std::string(image) == "lvm-linear" ? "linear" : "striped");
        while (layout >> name >> fs >> bytes)
            want.insert(fs + "\t" + std::to_string(std::stoll(bytes) / 1048576) + "  MB\t" + group + "/" + name);
        std::set<std::string> got;
        int physical = 0;
        for (const std::string& line : test::lines(r.out)) {
            std::vector<std::string> f;
            for (std::size_t at = 0, tab; at <= line.size(); at = tab + 1) {
                tab = line.find('\t', at);
                if (tab == std::string::npos) tab = line.size();
                f.push_back(line.substr(at, tab - at));
            }
            ASSERT_EQ(f.size(), 5u) << line;
            if (f[1] == "LVM2 PV") {
                EXPECT_EQ(f[4], "volume group " + group);
                ++physical;
            } else {
                got.insert(f[1] + "\t" + f[2] + "\t" + f[4]);
            }
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(physical, std::string(image) == "lvm-linear" ? 1 : 2);
    }
}

TEST(CliLvm, AMissingPhysicalVolumeIsNamedAndItsBytesAreUnread) {
    // The striped disk cut after its first partition: the second physical volume is gone.
    test::ScratchDir dir;
    std::ifstream in(fixture("lvm-striped.img"), std::ios::binary);
    std::vector<std::uint8_t> bytes(9 * 1048576);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    test::writeFile(dir.file("cut.img"), bytes);
    const test::CliResult p = test::runCli({"partitions", dir.file("cut.img")});
    ASSERT_EQ(p.status, cli::kExitOk) << p.err;
    ASSERT_FALSE(test::lines(p.out).empty());
    EXPECT_EQ(test::lines(p.out)[0], "0\tLVM2 PV\t8   MB\t2048\tvolume group corvello_striped; 1 of its physical volumes missing");
    // "span" has its second half there: written out, those bytes are counted as unread.
    const test::CliResult image = test::runCli({"image", dir.file("cut.img"), "--volume", "3", "--out", dir.file("span.img")});
    EXPECT_EQ(image.status, cli::kExitIncomplete) << image.err;
    EXPECT_NE(image.err.find("2097152 byte(s) could not be read"), std::string::npos) << image.err;
}

class CliLvmVolume : public testing::TestWithParam<Lv> {};

TEST_P(CliLvmVolume, ListsSavesAndCatsEveryFileOfTheManifest) {
    const Lv& c = GetParam();
    const std::string image = fixture(std::string(c.image) + ".img");
    const test::CliResult list = test::runCli({"list", image, "--volume", c.row});
    ASSERT_EQ(list.status, cli::kExitOk) << list.err;
    const std::vector<std::string> rows = test::lines(list.out);
    const std::set<std::string> listed(rows.begin(), rows.end());
    const auto manifest = test::readManifest(c.image);
    ASSERT_FALSE(manifest.empty());
    const bool fat = std::string(c.name) == "data" || std::string(c.name) == "span";
    for (const test::ManifestEntry& m : manifest) {
        // FAT keeps no first letter of a deleted name: that row is found by the rest of it.
        if (fat && m.state == "deleted") {
            const std::string tail = m.path.substr(m.path.rfind('/') + 2);
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
                return r.rfind(m.kind + "\tdeleted\t" + std::to_string(m.size) + "\t", 0) == 0 &&
                       r.size() >= tail.size() && r.compare(r.size() - tail.size(), tail.size(), tail) == 0;
            })) << m.path;
            continue;
        }
        EXPECT_TRUE(listed.count(m.kind + "\t" + m.state + "\t" + std::to_string(m.size) + "\t" + m.path)) << m.path;
    }

    test::ScratchDir dir;
    const test::CliResult save = test::runCli({"save", image, "--volume", c.row, "--out", dir.file("out")});
    ASSERT_EQ(save.status, cli::kExitOk) << save.err;
    std::multiset<std::string> hashes;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("out")))
        if (e.is_regular_file()) hashes.insert(test::sha256File(e.path().string()));
    for (const test::ManifestEntry& m : manifest)
        if (m.kind == "f") {
            EXPECT_TRUE(hashes.count(m.sha256)) << m.state << " " << m.path;
        }

    const test::CliResult cat = test::runCli({"cat", image, "--volume", c.row, "Photos/beach.jpg"});
    ASSERT_EQ(cat.status, cli::kExitOk) << cat.err;
    const std::string beach = std::find_if(manifest.begin(), manifest.end(), [](const test::ManifestEntry& m) {
                                  return m.path == "Photos/beach.jpg";
                              })->sha256;
    EXPECT_EQ(test::sha256(std::vector<std::uint8_t>(cat.out.begin(), cat.out.end())), beach);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliLvmVolume, testing::ValuesIn(kVolumes),
                         [](const testing::TestParamInfo<Lv>& i) { return std::string(i.param.name); });

TEST(CliLvm, CarvingAVolumeStoredInPiecesSaysHowInstead) {
    test::ScratchDir dir;
    const test::CliResult r =
        test::runCli({"carve", fixture("lvm-striped.img"), "--volume", "2", "--out", dir.file("out")});
    EXPECT_EQ(r.status, cli::kExitUsage) << r.err;
    EXPECT_NE(r.err.find("is not stored in one run on the disk"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corvello-cli image IMAGE --volume 2 --out FILE"), std::string::npos) << r.err;
}

// An encrypted Linux install's disk: LUKS holding an LVM 2 physical volume. Unlocked, the only
// logical volume with a file system is read (the others by --lv NAME), and partitions names them.
TEST(CliLvm, AnUnlockedVolumeHoldingLvmIsReadThroughItsLogicalVolume) {
    const std::string image = fixture("luks2-lvm.img");
    test::ScratchDir dir;
    test::writeFile(dir.file("pw"), {'c', 'o', 'r', 'v', 'e', 'l', 'l', 'o', ' ', 'l', 'u', 'k', 's', ' ',
                                     'p', 'a', 's', 's', 'p', 'h', 'r', 'a', 's', 'e'});
    const std::string pw = dir.file("pw");

    const test::CliResult p = test::runCli({"partitions", image, "--password-file", pw});
    ASSERT_EQ(p.status, cli::kExitOk) << p.err;
    EXPECT_EQ(p.out, "0\tLUKS\t5  MB\t0\tunlocked, LVM 2 logical volumes corvello_crypt/root (extX, 2  MB), "
                     "corvello_crypt/swap (Unknown, 1  MB)\n");

    const auto manifest = test::readManifest("luks2-lvm");
    ASSERT_FALSE(manifest.empty());
    for (const std::vector<std::string>& choice : {std::vector<std::string>{}, {"--lv", "root"}, {"--lv", "corvello_crypt/root"}}) {
        std::vector<std::string> args{"save", image, "--password-file", pw, "--out", dir.file("out" + std::to_string(choice.size()) +
                                                                                           (choice.empty() ? "" : choice[1].substr(0, 1)))};
        args.insert(args.end(), choice.begin(), choice.end());
        const test::CliResult save = test::runCli(args);
        ASSERT_EQ(save.status, cli::kExitOk) << save.err;
        for (const test::ManifestEntry& m : manifest)
            if (m.kind == "f" && m.state == "live") {
                EXPECT_EQ(test::sha256File(args[5] + "/" + m.path), m.sha256) << m.path;
            }
    }

    const test::CliResult swap = test::runCli({"list", image, "--password-file", pw, "--lv", "swap"});
    EXPECT_EQ(swap.status, cli::kExitInput) << swap.err;
    const test::CliResult none = test::runCli({"list", image, "--password-file", pw, "--lv", "home"});
    EXPECT_EQ(none.status, cli::kExitUsage);
    EXPECT_NE(none.err.find("holds no logical volume home; it holds corvello_crypt/root (extX, 2  MB), corvello_crypt/swap"),
              std::string::npos)
        << none.err;
}

}  // namespace
}  // namespace corvello
