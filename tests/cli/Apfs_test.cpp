// corvello-cli on APFS containers as macOS writes them: `partitions` names the container, bare or
// in a GPT partition, and each of its volumes; `list`, `save` and `cat` read a volume's row (its
// files at the top) or the container's (a folder per volume) byte for byte as libfsapfs's own
// mount shows them, with their modification times; a damaged container is refused with a reason
// and a superblock whose checksum fails is no container.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

using test::fixture;

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "# mtime" lines of a manifest: path → seconds since 1970.
std::map<std::string, long long> manifestTimes(const std::string& name) {
    std::map<std::string, long long> out;
    std::ifstream in(fixture(name + ".manifest"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# mtime\t", 0) != 0) continue;
        const auto tab = line.find('\t', 8);
        out[line.substr(tab + 1)] = std::stoll(line.substr(8, tab - 8));
    }
    return out;
}

TEST(CliApfs, PartitionsNameTheContainerAndEachVolume) {
    struct Case {
        const char* image;
        std::vector<std::string> rows;  // the rows without their size and start columns
    };
    const Case cases[] = {
        {"apfs-macos", {"0\tAPFS\tAPFS container, 1 volume(s)", "1\tAPFS\tapfs_test"}},
        {"apfs-gpt", {"0\tFAT32", "1\tAPFS\tAPFS container, 1 volume(s)", "2\tAPFS\tapfs_test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const test::CliResult r = test::runCli({"partitions", fixture(std::string(c.image) + ".img")});
        ASSERT_EQ(r.status, cli::kExitOk) << r.err;
        const std::vector<std::string> rows = test::lines(r.out);
        ASSERT_EQ(rows.size(), c.rows.size()) << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // locator, file system, size, start sector, then what the row adds.
            std::vector<std::string> f;
            for (std::size_t at = 0, tab; at <= rows[i].size(); at = tab + 1) {
                tab = rows[i].find('\t', at);
                if (tab == std::string::npos) tab = rows[i].size();
                f.push_back(rows[i].substr(at, tab - at));
            }
            std::string got = f[0] + "\t" + f[1];
            if (f.size() > 4) got += "\t" + f[4];
            EXPECT_EQ(got, c.rows[i]) << rows[i];
        }
    }
}

struct Volume {
    const char* image;
    std::vector<std::string> options;
    const char* prefix;  // what the listing puts before a path of the volume
};

class CliApfsVolume : public testing::TestWithParam<Volume> {};

TEST_P(CliApfsVolume, ListsSavesAndCatsEveryFileWithItsTime) {
    const Volume& c = GetParam();
    const std::string image = fixture(std::string(c.image) + ".img");
    const auto manifest = test::readManifest(c.image);
    ASSERT_FALSE(manifest.empty());

    std::vector<std::string> args{"list", image};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::CliResult list = test::runCli(args);
    ASSERT_EQ(list.status, cli::kExitOk) << list.err;
    const std::vector<std::string> rows = test::lines(list.out);
    const std::set<std::string> listed(rows.begin(), rows.end());
    for (const test::ManifestEntry& m : manifest)
        EXPECT_TRUE(listed.count(m.kind + "\t" + m.state + "\t" + std::to_string(m.size) + "\t" + c.prefix + m.path))
            << m.path << "\n" << list.out;

    test::ScratchDir dir;
    args = {"save", image, "--out", dir.file("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::CliResult save = test::runCli(args);
    ASSERT_EQ(save.status, cli::kExitOk) << save.err;
    const std::string root = dir.file("out") + "/" + std::string(c.prefix);
    const auto times = manifestTimes(c.image);
    for (const test::ManifestEntry& m : manifest) {
        const std::string path = root + m.path;
        if (m.kind == "d") {
            EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
            continue;
        }
        EXPECT_EQ(test::sha256File(path), m.sha256) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtim.tv_sec, times.at(m.path)) << path;
    }

    args = {"cat", image};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(std::string(c.prefix) + "a_directory/a_file");
    const test::CliResult cat = test::runCli(args);
    ASSERT_EQ(cat.status, cli::kExitOk) << cat.err;
    EXPECT_EQ(test::sha256(std::vector<std::uint8_t>(cat.out.begin(), cat.out.end())),
              "4a49638d0e1055fd9e4c17fef7fdf4d6ccf892b6d9c2f64164203c4bfb0ec92d");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliApfsVolume,
                         testing::Values(Volume{"apfs-macos", {}, "apfs_test/"},
                                         Volume{"apfs-macos", {"--volume", "1"}, ""},
                                         Volume{"apfs-gpt", {"--volume", "2"}, ""},
                                         Volume{"apfs-gpt", {"--volume", "1"}, "apfs_test/"}),
                         [](const testing::TestParamInfo<Volume>& i) {
                             return std::string(i.param.image).substr(5) + "_" +
                                    (i.param.options.empty() ? std::string("bare") : "row" + i.param.options[1]);
                         });

TEST(CliApfs, ADamagedContainerIsRefusedWithItsReason) {
    const std::vector<std::uint8_t> good = readAll(fixture("apfs-macos.img"));
    ASSERT_GT(good.size(), 65536u);
    test::ScratchDir dir;
    struct Damage {
        const char* what;
        std::size_t at;
        std::size_t length;
        int status;
        const char* says;
    };
    const Damage cases[] = {
        // The superblock's checksum fails: no container is recognised at all.
        {"superblock byte", 100, 1, cli::kExitInput, "no file system recognised"},
        // Every block past the superblock zeroed: the checkpoint and object maps are gone.
        {"metadata blocks", 4096, 61440, cli::kExitInput, "APFS"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> bytes = good;
        for (std::size_t i = d.at; i < d.at + d.length; ++i) bytes[i] = d.length == 1 ? static_cast<std::uint8_t>(~bytes[i]) : 0;
        test::writeFile(dir.file("damaged.img"), bytes);
        const test::CliResult r = test::runCli({"list", dir.file("damaged.img")});
        EXPECT_EQ(r.status, d.status) << r.err;
        EXPECT_NE(r.err.find(d.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace corvello
