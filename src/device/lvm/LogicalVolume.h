#pragma once
// The logical volumes of LVM 2 volume groups read as media of their own: the physical volumes
// found on a medium are gathered into their groups (each group from its newest sound metadata
// copy), and a logical volume's reads go to the extents its segments map, linearly or in
// stripes. A physical volume that is not there reads as unreadable, never as zeros.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/VolumeView.h"
#include "device/lvm/PhysicalVolume.h"
#include "device/lvm/VolumeGroup.h"

namespace corvello::lvm {

// Where a physical volume lies on the medium.
struct Place {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct FoundPhysicalVolume {
    Place place;
    PhysicalVolumeLabel label;
    std::string status;  // the volume group it belongs to, or why none was read
    std::optional<std::size_t> group;  // index into LvmVolumes::groups
};

struct FoundVolumeGroup {
    VolumeGroup group;
    std::vector<std::optional<Place>> places;  // for each of group.physicalVolumes, where found
};

struct LvmVolumes {
    std::vector<FoundPhysicalVolume> physicalVolumes;  // in the order of the places given
    std::vector<FoundVolumeGroup> groups;
};

// Reads the label and metadata copies of each place that holds a physical volume and gathers
// the volume groups they belong to.
LvmVolumes findVolumeGroups(const ByteSource& medium, const std::vector<Place>& places);

// The name a logical volume is listed by: "group/volume".
std::string logicalVolumeName(const VolumeGroup& group, const LogicalVolumeEntry& lv);

class LogicalVolumeSource : public ByteSource {
public:
    // lv must be one of found.group's logical volumes without a problem.
    LogicalVolumeSource(const ByteSource& medium, const FoundVolumeGroup& found, const LogicalVolumeEntry& lv);

    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    std::uint64_t sourceBytes() const override { return length_; }
    int lastError() const override;

    // Where the byte at offset lies on the medium, and how many bytes from it follow it there
    // (to the end of its stripe chunk or segment); nothing where its physical volume is missing.
    struct Run {
        std::optional<std::uint64_t> at;
        std::uint64_t length = 0;
    };
    Run runAt(std::uint64_t offset) const;

private:
    struct Area {
        std::optional<std::uint64_t> mediumStart;  // the medium offset of the area's first byte
        std::uint64_t mediumEnd = 0;               // the end of its physical volume on the medium
    };
    struct Piece {
        std::uint64_t start = 0, length = 0;  // in the logical volume
        std::uint64_t stripeBytes = 0;         // 0: one area
        std::vector<Area> areas;
    };
    const ByteSource& medium_;
    std::vector<Piece> pieces_;
    std::uint64_t length_ = 0;
    mutable std::atomic<int> missing_{0};
};

}  // namespace corvello::lvm
