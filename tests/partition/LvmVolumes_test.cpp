// LVM 2 physical volumes in the volume list, wherever they lie (a bare disk, MBR partitions, a GPT
// partition): each named "LVM2 PV" and followed by a row for each logical volume of their volume
// groups, named "group/volume", with the file system inside it; a logical volume whose metadata
// does not fit its physical volumes gives a status, not a row.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/MemoryScanHost.h"
#include "common/Text.h"
#include "device/VolumeView.h"
#include "device/lvm/PhysicalVolume.h"
#include "scan/Volumes.h"
#include "support/ByteWriters.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

std::vector<std::uint8_t> imageBytes(const std::string& name) {
    std::ifstream in(test::fixture(name), std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::vector<std::string> rowsOf(const std::vector<std::uint8_t>& disk, bool gpt = false, MemoryScanHost* host = nullptr) {
    const MemorySource medium(disk);
    std::vector<VolumeRecord> volumes;
    EXPECT_EQ(readVolumeTables(medium, gpt, volumes, host), 0);
    std::vector<std::string> rows;
    for (const VolumeRecord& v : volumes)
        rows.push_back(toUtf8(v.locator) + " " + toUtf8(v.fileSystem) + " " + std::to_string(v.byteLength) + " " +
                       std::to_string(v.startSector) + " " + toUtf8(v.displayName));
    return rows;
}

TEST(LvmVolumeList, PhysicalVolumesAnywhereListTheirLogicalVolumes) {
    const auto linear = imageBytes("lvm-linear.img");
    EXPECT_EQ(rowsOf(linear), (std::vector<std::string>{"0 LVM2 PV 12582912 0 ", "1 extX 4194304 2048 corvello_linear/home",
                                                         "2 FAT16 3145728 6144 corvello_linear/data"}));
    EXPECT_EQ(rowsOf(imageBytes("lvm-striped.img")),
              (std::vector<std::string>{"0 LVM2 PV 8388608 2048 ", "1 LVM2 PV 8388608 18432 ",
                                        "2 extX 6291456 4096 corvello_striped/stripes",
                                        "3 FAT16 4194304 10240 corvello_striped/span"}));

    // The same physical volume on a GPT partition at sector 2048.
    std::vector<std::uint8_t> disk(2048 * 512 + linear.size(), 0);
    disk[446 + 4] = 0xEE;
    test::put32(disk.data() + 446 + 8, 1);
    test::put32(disk.data() + 446 + 12, static_cast<std::uint32_t>(disk.size() / 512 - 1));
    disk[510] = 0x55;
    disk[511] = 0xAA;
    std::memcpy(disk.data() + 512, "EFI PART", 8);
    test::put64(disk.data() + 512 + 72, 2);
    std::uint8_t* entry = disk.data() + 1024;
    std::memset(entry, 0x79, 16);  // a type GUID
    test::put64(entry + 32, 2048);
    test::put64(entry + 40, 2048 + linear.size() / 512 - 1);
    std::memcpy(disk.data() + 2048 * 512, linear.data(), linear.size());
    EXPECT_EQ(rowsOf(disk, true), (std::vector<std::string>{"0 LVM2 PV 12582912 2048 ",
                                                             "1 extX 4194304 4096 corvello_linear/home",
                                                             "2 FAT16 3145728 8192 corvello_linear/data"}));
}

TEST(LvmVolumeList, AVolumeThatDoesNotFitIsAStatusNotARow) {
    auto image = imageBytes("lvm-linear.img");
    // "data" moved past the physical volume's 11 extents; the checksums made again.
    const std::size_t mda = 4096;
    const std::uint64_t at = le64(ByteSpan(image), mda + 40), size = le64(ByteSpan(image), mda + 48);
    std::string text(reinterpret_cast<const char*>(image.data() + mda + at), size);
    const std::size_t where = text.find("\"pv0\", 2");
    ASSERT_NE(where, std::string::npos);
    text.replace(where, 8, "\"pv0\", 9");
    std::memcpy(image.data() + mda + at, text.data(), text.size());
    test::put32(image.data() + mda + 56, lvm::lvmChecksum(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    test::put32(image.data() + mda, lvm::lvmChecksum(image.data() + mda + 4, 508));
    MemoryScanHost host;
    EXPECT_EQ(rowsOf(image, false, &host),
              (std::vector<std::string>{"0 LVM2 PV 12582912 0 ", "1 extX 4194304 2048 corvello_linear/home"}));
    bool told = false;
    for (const std::string& s : host.statuses())
        told = told || s == "The logical volume corvello_linear/data cannot be read: its segment1: it lies past the end of pv0.";
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace corvello
