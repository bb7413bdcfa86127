/*
 * Connects volume-list rows to the LVM reader. gather keeps the physical-volume rows that start
 * inside the medium, gives each a byte place, and passes all places to findVolumeGroups in one
 * call. Each public function repeats that gathering, then looks up either one row's physical
 * volume or a logical volume by its name.
 */
#include "device/lvm/VolumeRows.h"

#include <algorithm>

#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/lvm/LogicalVolume.h"

namespace corvello {

namespace {

struct Gathered {
    // Parallel to the places passed to findVolumeGroups: entry i here is place i.
    std::vector<const VolumeRecord*> rows;  // the physical-volume rows, in order
    lvm::LvmVolumes volumes;
};

Gathered gather(const ByteSource& medium, const std::vector<VolumeRecord>& rows) {
    Gathered g;
    std::vector<lvm::Place> places;
    const std::uint64_t size = medium.sourceBytes();
    for (const VolumeRecord& row : rows) {
        // Rows with a negative start, or starting at or past the medium's last whole sector, are
        // skipped.
        if (!isPhysicalVolumeRow(row) || row.startSector < 0 ||
            static_cast<std::uint64_t>(row.startSector) >= size / 512)
            continue;
        const std::uint64_t start = static_cast<std::uint64_t>(row.startSector) * 512;
        // The place runs to the medium's end, cut to the row's size when it has one. A sizeless
        // row at sector 2048 of a 1 GiB medium gets 1 GiB minus 1 MiB.
        std::uint64_t length = size - start;
        if (row.sizeBytes() > 0) length = std::min(length, static_cast<std::uint64_t>(row.sizeBytes()));
        g.rows.push_back(&row);
        places.push_back({start, length});
    }
    // With no physical-volume rows, findVolumeGroups is not called and volumes stays
    // default-constructed.
    if (!places.empty()) g.volumes = lvm::findVolumeGroups(medium, places);
    return g;
}

}  // namespace

lvm::LvmVolumes gatherPhysicalVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows) {
    return gather(medium, rows).volumes;
}

bool isPhysicalVolumeRow(const VolumeRecord& row) { return row.fileSystem == kPhysicalVolumeName; }

bool isLogicalVolumeRow(const VolumeRecord& row) { return !row.displayName.empty() && row.containerVolume == 0; }

bool isPhysicalVolumeAt(const ByteSource& medium, std::uint64_t offset) {
    return offset < medium.sourceBytes() && lvm::hasPhysicalVolumeLabel(VolumeView::toEnd(&medium, offset));
}

std::string physicalVolumeState(const ByteSource& medium, const std::vector<VolumeRecord>& rows, const VolumeRecord& row) {
    const Gathered g = gather(medium, rows);
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
        if (g.rows[i] != &row) continue;
        // Takes the found physical volume at the same index as the row's place.
        const lvm::FoundPhysicalVolume& pv = g.volumes.physicalVolumes[i];
        std::string state = pv.status;
        if (pv.group) {
            const lvm::FoundVolumeGroup& group = g.volumes.groups[*pv.group];
            for (const lvm::LogicalVolumeEntry& lv : group.group.logicalVolumes)
                if (lv.visible && !lv.problem.empty()) state += "; " + lv.name + " cannot be read: " + lv.problem;
            // Each empty place of the group counts as one missing physical volume.
            const auto missing = std::count_if(group.places.begin(), group.places.end(), [](const auto& p) { return !p; });
            if (missing > 0) state += format("; %d of its physical volumes missing", static_cast<int>(missing));
        }
        return state;
    }
    // Reached when the row was not gathered: it is not a physical-volume row, or it starts outside
    // the medium.
    return "no LVM 2 label";
}

std::unique_ptr<ByteSource> openLogicalVolume(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                              const VolumeRecord& row, std::string& why, bool* contiguous) {
    const Gathered g = gather(medium, rows);
    const std::string wanted = toUtf8(row.displayName);
    for (const lvm::FoundVolumeGroup& group : g.volumes.groups)
        for (const lvm::LogicalVolumeEntry& lv : group.group.logicalVolumes) {
            // The row's name is compared with the name logicalVolumeName builds for the group and
            // volume; the first match across all groups is used.
            if (lvm::logicalVolumeName(group.group, lv) != wanted) continue;
            if (!lv.problem.empty()) {
                why = "the logical volume " + wanted + " cannot be read: " + lv.problem;
                return nullptr;
            }
            auto source = std::make_unique<lvm::LogicalVolumeSource>(medium, group, lv);
            if (contiguous != nullptr) {
                // Contiguous only when the run found at byte 0 spans the whole logical volume.
                const auto run = source->runAt(0);
                *contiguous = run.at && run.length == source->sourceBytes();
            }
            return source;
        }
    why = "the logical volume " + wanted + " is no longer found";
    return nullptr;
}

}  // namespace corvello
