// LVM 2 over arbitrary bytes: the input read as a volume group's metadata text (sections, values,
// physical and logical volumes, their segments), and as a disk whose physical volumes are
// gathered, each logical volume opened and read through its extents to its end.
// Seeds: fuzz/corpus/lvm (the metadata texts and first sectors of the LVM fixtures).
#include <string>
#include <string_view>
#include <vector>

#include "device/VolumeView.h"
#include "device/lvm/VolumeGroup.h"
#include "device/lvm/VolumeRows.h"
#include "scan/Volumes.h"

using namespace corvello;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const lvm::VolumeGroupText group = lvm::readVolumeGroup(text, lvm::TextLimits{1u << 20, 16, 1u << 14});
    if (group.ok)
        for (const lvm::LogicalVolumeEntry& lv : group.group.logicalVolumes) (void)group.group.bytesOf(lv);

    const MemorySource disk({data, size});
    std::vector<VolumeRecord> rows;
    readVolumeTables(disk, false, rows);
    std::vector<std::uint8_t> buffer(65536);
    for (const VolumeRecord& row : rows) {
        if (!isLogicalVolumeRow(row)) continue;
        std::string why;
        const auto volume = openLogicalVolume(disk, rows, row, why);
        if (!volume) continue;
        for (std::uint64_t at = 0; at < volume->sourceBytes() && at < (64u << 20); at += buffer.size())
            volume->readBytes(at, buffer);
    }
    return 0;
}
