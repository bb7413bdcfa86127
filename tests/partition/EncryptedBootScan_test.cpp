// The boot-record scan of a disk whose partition table is gone lists the BitLocker and LUKS
// volumes it meets, named by their encryption, with the size each declares of itself (BitLocker
// in its metadata, LUKS 2 in a fixed-size data segment) or, for a LUKS 2 segment that runs to
// the end of its device, up to the end of the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void placeAt(std::fstream& disk, std::int64_t sector, const std::vector<char>& bytes) {
    disk.seekp(sector * 512);
    disk.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(EncryptedBootScan, ListsEachEncryptedVolumeWithItsDeclaredSize) {
    test::ScratchDir dir;
    const std::vector<char> luks = readAll(test::fixture("luks2-ext4.img"));
    const std::vector<char> bitlocker = readAll(test::fixture("bitlocker-ntfs.img"));
    ASSERT_EQ(luks.size(), 3u * 1048576);
    ASSERT_EQ(bitlocker.size(), 100u * 1048576);
    // The same LUKS 2 header with a data segment of a fixed 2 MiB ("dynamic" has as many letters).
    std::vector<char> fixed = luks;
    const std::string dynamic = "\"size\":\"dynamic\"";
    const auto at = std::search(fixed.begin() + 4096, fixed.begin() + 16384, dynamic.begin(), dynamic.end());
    ASSERT_NE(at, fixed.begin() + 16384);
    const std::string twoMiB = "\"size\":\"2097152\"";
    std::copy(twoMiB.begin(), twoMiB.end(), at);

    // No partition table: sector 0 is zeros.
    const std::string image = dir.file("disk.img");
    {
        std::ofstream create(image, std::ios::binary);
    }
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    placeAt(disk, 2048, fixed);         // declares 1 MiB of header + 2 MiB of data
    placeAt(disk, 10240, bitlocker);    // declares 100 MiB in its metadata
    placeAt(disk, 217088, luks);        // runs to the end of the disk: 4 MiB
    placeAt(disk, 225279, std::vector<char>(512, 0));
    disk.close();

    for (const bool skip : {true, false}) {
        std::vector<std::string> args = {"partitions", image, "--advanced"};
        if (!skip) args.push_back("--no-skip");
        const test::CliResult r = test::runCli(args);
        ASSERT_EQ(r.status, cli::kExitOk) << r.err;
        const std::vector<std::string> rows = test::lines(r.out);
        ASSERT_EQ(rows.size(), 3u) << r.out;
        EXPECT_EQ(rows[0].rfind("0\tLUKS\t3  MB\t2048", 0), 0u) << rows[0];
        EXPECT_EQ(rows[1].rfind("1\tBitLocker\t100  MB\t10240", 0), 0u) << rows[1];
        EXPECT_EQ(rows[2].rfind("2\tLUKS\t4  MB\t217088", 0), 0u) << rows[2];
    }
}

}  // namespace
}  // namespace corvello
