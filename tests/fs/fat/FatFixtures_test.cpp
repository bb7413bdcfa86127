// End-to-end checks of the FAT-family parsers on volumes made by the real tools: the listing
// against the manifests, and the saved bytes and times.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/Text.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

// 2021-06-15 14:20:58 UTC, the modification time of every file on the fixtures.
constexpr std::int64_t kFixtureMtime = 1623766858;

// Holds one listing row's columns other than the path, which keys the map.
struct Listed {
    std::string kind;
    std::string state;
    std::uint64_t size = 0;
};

// Runs the CLI into r, then splits each output line into kind, state, size and path at the first
// three tabs. A line with fewer than three tabs fails and is skipped, and a path listed twice
// fails.
std::map<std::string, Listed> listing(const std::vector<std::string>& args, test::CliResult& r) {
    r = test::runCli(args);
    std::map<std::string, Listed> out;
    for (const std::string& line : test::lines(r.out)) {
        const auto a = line.find('\t');
        const auto b = line.find('\t', a + 1);
        const auto c = line.find('\t', b + 1);
        EXPECT_NE(c, std::string::npos) << line;
        if (c == std::string::npos) continue;
        // For example, f, live, 1024 and A/b.txt separated by tabs give a file entry of size 1024
        // under the key A/b.txt.
        Listed l{line.substr(0, a), line.substr(a + 1, b - a - 1), std::stoull(line.substr(b + 1, c - b - 1))};
        EXPECT_TRUE(out.emplace(line.substr(c + 1), l).second) << "listed twice: " << line;
    }
    return out;
}

// Returns the modification time in whole seconds, or -1 when stat fails, so a missing file shows
// as -1 against the expected time.
std::int64_t mtimeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

// The parameter is a fixture's base name: the image is that name plus .img, and the manifest is
// read under the bare name.
class FatFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(FatFixture, ListShowsEveryEntryOfTheManifestAndNoOtherLiveEntry) {
    const std::string name = GetParam();
    const auto manifest = test::readManifest(name);
    test::CliResult r;
    const auto listed = listing({"list", test::fixture(name + ".img")}, r);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, bool> inManifest;
    for (const auto& e : manifest) {
        inManifest[e.path] = true;
        const auto it = listed.find(e.path);
        ASSERT_NE(it, listed.end()) << "not listed: " << e.path;
        EXPECT_EQ(it->second.kind, e.kind) << e.path;
        EXPECT_EQ(it->second.state, e.state) << e.path;
        // Only files are compared by size; folder sizes are not checked.
        if (e.kind == "f") {
            EXPECT_EQ(it->second.size, e.size) << e.path;
        }
    }
    // The reverse check covers only live entries, so listed deleted entries need not be in the
    // manifest.
    for (const auto& [path, l] : listed)
        if (l.state == "live") {
            EXPECT_TRUE(inManifest.count(path)) << "unexpected live entry " << path;
        }
}

TEST_P(FatFixture, SaveWritesLiveAndIntactDeletedFilesByteForByteWithTheirTime) {
    const std::string name = GetParam();
    test::ScratchDir out;
    const auto r = test::runCli({"save", test::fixture(name + ".img"), "--out", out.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    int checked = 0;
    for (const auto& e : test::readManifest(name)) {
        // Folders and entries whose hash is "-" are skipped, so only files with a known hash are
        // compared.
        if (e.kind != "f" || e.sha256 == "-") continue;
        const std::string path = out.file(e.path);
        EXPECT_EQ(test::sha256File(path), e.sha256) << e.state << " " << e.path;
        // Every saved file must carry kFixtureMtime, the one time all fixture files share.
        EXPECT_EQ(mtimeOf(path), kFixtureMtime) << e.path;
        ++checked;
    }
    // Requiring more than 300 checked files keeps the loop from passing on an empty or mostly
    // unhashed manifest.
    EXPECT_GT(checked, 300);
}

TEST_P(FatFixture, SaveOfOneFolderWritesOnlyWhatIsBelowIt) {
    const std::string name = GetParam();
    test::ScratchDir out;
    // --path limits the save to that folder's subtree, and saved paths start below it, so the
    // report lands at 2021/... rather than Documents/Reports/2021/....
    const auto r = test::runCli({"save", test::fixture(name + ".img"), "--out", out.path(), "--path", "Documents/Reports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("saved 1 of 1 file(s)"), std::string::npos) << r.out;
    for (const auto& e : test::readManifest(name))
        if (e.path == "Documents/Reports/2021/Quarterly summary report.txt") {
            EXPECT_EQ(test::sha256File(out.file("2021/Quarterly summary report.txt")), e.sha256);
        }
}

// The name generator turns each '-' into '_' because gtest parameter names may hold only letters,
// digits and underscores, e.g. fat12-floppy becomes fat12_floppy.
INSTANTIATE_TEST_SUITE_P(Volumes, FatFixture,
                         ::testing::Values("fat12-floppy", "fat16-2k", "fat16-32k", "fat32-512", "fat32-4k",
                                           "exfat-4k"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = param.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// The FAT32 volume of the sample disk, reached through its partition table: the two files the
// user deleted without long names show U+FFE5 in place of their lost first letter.
TEST(FatSampleDisk, ListsAndSavesTheFat32VolumeWithItsDeletedFiles) {
    const std::string image = test::fixture("sample-disk.img");
    // For a deleted entry, the first character of the last path component becomes U+FFE5 in UTF-8,
    // e.g. Photos/cat.jpg becomes Photos/￥at.jpg. A path without a slash has its very first
    // character replaced, since npos + 1 is 0.
    auto shown = [](const test::ManifestEntry& e) {
        if (e.state != "deleted") return e.path;
        const auto slash = e.path.rfind('/') + 1;
        return e.path.substr(0, slash) + toUtf8(u"\uFFE5") + e.path.substr(slash + 1);
    };
    test::CliResult r;
    // --volume 0 picks the first volume found through the disk's partition table.
    const auto listed = listing({"list", image, "--volume", "0"}, r);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto manifest = test::readManifest("sample-disk");
    // Equal counts, together with every manifest path being found, mean the listing holds nothing
    // else.
    EXPECT_EQ(listed.size(), manifest.size());
    for (const auto& e : manifest) {
        const auto it = listed.find(shown(e));
        ASSERT_NE(it, listed.end()) << shown(e);
        EXPECT_EQ(it->second.state, e.state);
    }
    test::ScratchDir out;
    const auto saved = test::runCli({"save", image, "--volume", "0", "--out", out.path()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    for (const auto& e : manifest)
        if (e.kind == "f") {
            EXPECT_EQ(test::sha256File(out.file(shown(e))), e.sha256) << e.path;
        }
}

// The sample disk's pictures are real JPEG and PNG files: carving its FAT32 volume finds every
// one of them, the deleted photo included, byte for byte, and nothing that is not one of them.
TEST(FatSampleDisk, CarvingFindsEveryPictureOfTheFat32Volume) {
    // A multiset keeps duplicate pictures, so two identical files must be carved twice.
    std::multiset<std::string> pictures;
    for (const auto& e : test::readManifest("sample-disk")) {
        // The extension is the text after the last dot, compared case-sensitively with jpg and
        // png.
        const std::string ext = e.path.substr(e.path.rfind('.') + 1);
        if (e.kind == "f" && (ext == "jpg" || ext == "png")) pictures.insert(e.sha256);
    }
    // Requiring at least four pictures keeps the comparison from passing on an empty set.
    ASSERT_GE(pictures.size(), 4u);
    test::ScratchDir out;
    const auto carved = test::runCli({"carve", test::fixture("sample-disk.img"), "--volume", "0", "--out", out.path()});
    ASSERT_EQ(carved.status, 0) << carved.err;
    std::multiset<std::string> found;
    // Carved files may sit in subfolders, so the walk is recursive and only regular files are
    // hashed.
    for (const auto& f : std::filesystem::recursive_directory_iterator(out.path()))
        if (f.is_regular_file()) found.insert(test::sha256File(f.path().string()));
    // Multiset equality requires each picture's hash exactly as often as in the manifest, with no
    // other carved file.
    EXPECT_EQ(found, pictures) << carved.out;
}

}  // namespace
}  // namespace corvello
