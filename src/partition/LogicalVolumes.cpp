/*
 * Builds the volume list's rows for LVM logical volumes. The volume groups gathered from the
 * physical-volume rows are walked. Hidden logical volumes are skipped without a word, and those
 * with a problem only add a status line. Each remaining one is read through a LogicalVolumeSource
 * over the medium, which supplies its size, the file system found inside it and the medium sector
 * where its first run lies.
 */
#include "partition/LogicalVolumes.h"

#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/lvm/LogicalVolume.h"
#include "partition/Partition.h"

namespace corvello {

namespace {
constexpr std::uint64_t kMiB = 1048576;
}

std::vector<VolumeRecord> logicalVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                            std::vector<std::string>* statuses) {
    std::vector<VolumeRecord> out;
    const lvm::LvmVolumes found = gatherPhysicalVolumeRows(medium, rows);
    for (const lvm::FoundVolumeGroup& group : found.groups) {
        for (const lvm::LogicalVolumeEntry& lv : group.group.logicalVolumes) {
            const std::string name = lvm::logicalVolumeName(group.group, lv);
            if (!lv.visible) continue;  // the hidden parts of other volumes (mirror legs, pools)
            if (!lv.problem.empty()) {
                if (statuses != nullptr) statuses->push_back("The logical volume " + name + " cannot be read: " + lv.problem + ".");
                continue;
            }
            const lvm::LogicalVolumeSource source(medium, group, lv);
            const std::uint64_t bytes = source.sourceBytes();
            VolumeRecord row;
            row.displayName = fromUtf8(name);
            // Recognition gets the size rounded down to whole 512-byte sectors: 1,000,000 bytes
            // gives 999,936.
            const std::u16string fs = recogniseBareVolume(source, static_cast<std::int64_t>(bytes / 512 * 512));
            row.setFileSystem(fs.empty() ? std::u16string(u"Unknown") : fs);
            row.byteLength = static_cast<std::int64_t>(bytes);
            // Whole MiB, truncated: 3,145,727 bytes shows "2  MB".
            row.sizeText = fromUtf8(format("%lld  MB", static_cast<long long>(bytes / kMiB)));
            const auto first = source.runAt(0);
            // When byte 0 maps to no run on the medium, the start sector is 0.
            row.startSector = first.at ? static_cast<std::int64_t>(*first.at / 512) : 0;
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace corvello
