// A volume a family cannot read is refused with the parser's reason: the command line says what
// was wrong and where, not only that the volume could not be read. Each case damages one field
// of a real volume (in every copy the parser would fall back to) and reads it as its family.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/ByteWriters.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RefusalCase {
    const char* name;
    const char* fixture;
    const char* fs;  // --fs
    void (*damage)(std::vector<std::uint8_t>& image);
    const char* said;  // what stderr must hold
};

// Every ext superblock copy (magic 0xEF53 56 bytes in) gets an inode size of 96.
void extInodeSize96(std::vector<std::uint8_t>& b) {
    for (std::size_t at = 1024; at + 1024 <= b.size(); at += 512)
        if (test::get16(b, at + 56) == 0xEF53) test::put16(b, at + 88, 96);
}

const RefusalCase kCases[] = {
    {"ext inode size", "ext2-1k.img", "extX", extInodeSize96,
     "could not be read as extX: its superblock gives an inode size of 96, not a power of two from 128 to the "
     "block size (at byte 1024 of the volume)."},
    {"ext on a FAT volume", "fat16-2k.img", "extX", [](std::vector<std::uint8_t>&) {},
     "could not be read as extX: no sector of the volume holds an ext superblock's magic number (0xEF53)."},
    {"FAT bytes per sector", "fat16-2k.img", "fat16", [](std::vector<std::uint8_t>& b) { test::put16(b, 11, 768); },
     "could not be read as fat16: its boot sector is not a FAT one: its bytes per sector are not a power of two "
     "from 512 to 4096 (at byte 0 of the volume)."},
    {"FAT32 read as FAT16", "fat32-4k.img", "fat16", [](std::vector<std::uint8_t>&) {},
     "its boot sector is a FAT32 one, not a FAT12 or FAT16 one (at byte 0 of the volume)."},
    {"exFAT root cluster", "exfat-4k.img", "fat64",
     [](std::vector<std::uint8_t>& b) { test::put32(b, 96, 0xFFFFFFF0u); },
     "its root folder's cluster 4294967280 lies outside the cluster heap (at byte 96 of the volume)."},
};

TEST(Refusals, TheParsersReasonIsSaid) {
    for (const RefusalCase& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        std::vector<std::uint8_t> image = bytesOf(test::fixture(c.fixture));
        ASSERT_FALSE(image.empty());
        c.damage(image);
        const std::string path = dir.file("damaged.img");
        test::writeFile(path, image);
        const test::CliResult r = test::runCli({"list", path, "--fs", c.fs});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace corvello
