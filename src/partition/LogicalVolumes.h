#pragma once
// The volume list's rows for LVM 2 logical volumes (see device/lvm/VolumeRows.h): one row per
// logical volume of the volume groups that the list's physical volumes gather, with its size and
// the file system found inside it.

#include <string>
#include <vector>

#include "common/VolumeRecord.h"
#include "device/lvm/VolumeRows.h"

namespace corvello {

// The rows of the logical volumes of the physical-volume rows among rows (none when there are
// none). statuses gets a line for each logical volume that cannot be read and why.
std::vector<VolumeRecord> logicalVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                            std::vector<std::string>* statuses = nullptr);

}  // namespace corvello
