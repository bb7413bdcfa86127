#pragma once
// The volume list's rows for APFS: a container is a row named "APFS" (found by its superblock,
// bare or in a partition), and each of its volumes becomes a row of its own after the list's
// other rows, named by the volume (its displayName) and numbered in its container
// (containerVolume, from 1). A volume's row keeps its container's START_SECTOR and length: APFS
// volumes share their container's blocks, so the container is what is read.

#include <string>
#include <vector>

#include "common/VolumeRecord.h"
#include "device/VolumeView.h"

namespace corvello {

inline constexpr char16_t kApfsName[] = u"APFS";

bool isApfsContainerRow(const VolumeRecord& row);
bool isApfsVolumeRow(const VolumeRecord& row);

// The rows of the volumes of the APFS containers among rows (none when there are none).
// statuses gets a line for each container that cannot be read and why.
std::vector<VolumeRecord> apfsVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                         std::vector<std::string>* statuses = nullptr);

// For an APFS row: "APFS container, N volume(s)" for a container; for a volume its name, whether
// it is locked and its snapshots' names; or why the container cannot be read.
std::string apfsRowState(const ByteSource& medium, const VolumeRecord& row);

}  // namespace corvello
