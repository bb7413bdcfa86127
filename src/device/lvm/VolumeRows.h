#pragma once
// LVM 2 in the volume list: a partition (or a bare disk) that holds a physical volume is a row
// named "LVM2 PV", and each logical volume of the volume groups those rows gather becomes a row
// of its own after them, named "group/volume" (its displayName), with its size and the file
// system found inside it (partition/LogicalVolumes.h makes those rows). A logical volume is read
// through its own byte source: its row's START_SECTOR only tells where its first byte lies on
// the disk.

#include <memory>
#include <string>
#include <vector>

#include "common/VolumeRecord.h"
#include "device/VolumeView.h"

namespace corvello {

inline constexpr char16_t kPhysicalVolumeName[] = u"LVM2 PV";

bool isPhysicalVolumeRow(const VolumeRecord& row);
// A row of the volume list with a name is a logical volume (an APFS volume row aside).
bool isLogicalVolumeRow(const VolumeRecord& row);

// Whether the volume that starts at the medium's byte offset is a physical volume.
bool isPhysicalVolumeAt(const ByteSource& medium, std::uint64_t offset);

namespace lvm {
struct LvmVolumes;
}
// The physical volumes among rows (each at its row's start, its row's length long) gathered into
// their volume groups.
lvm::LvmVolumes gatherPhysicalVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows);

// For a physical-volume row: "volume group NAME", or why no volume group was read from it,
// with each of its group's logical volumes that cannot be read.
std::string physicalVolumeState(const ByteSource& medium, const std::vector<VolumeRecord>& rows, const VolumeRecord& row);

// The logical volume of the row, read from the physical volumes among rows; null with why when
// it cannot be opened. contiguous (optional) tells whether its bytes lie in one run on the
// medium from the row's START_SECTOR.
std::unique_ptr<ByteSource> openLogicalVolume(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                              const VolumeRecord& row, std::string& why, bool* contiguous = nullptr);

}  // namespace corvello
