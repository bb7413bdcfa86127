#pragma once
// A volume group as its metadata text describes it: its extent size, its physical volumes by id,
// and its logical volumes, each a run of segments that map its extents onto the physical
// volumes, linearly or striped. Every number is checked as it is read: a logical volume whose
// segments do not fit its physical volumes is kept with the reason it cannot be read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/lvm/MetadataText.h"

namespace corvello::lvm {

struct PhysicalVolumeEntry {
    std::string key;   // its name in the metadata ("pv0")
    std::string id;    // without dashes, as the label writes it
    std::uint64_t peStart = 0;  // bytes from the volume's start to its first extent
    std::uint64_t peCount = 0;
    std::uint64_t deviceBytes = 0;  // 0 when not given
};

struct StripeArea {
    std::size_t pv = 0;  // index into VolumeGroup::physicalVolumes
    std::uint64_t firstExtent = 0;
};

struct Segment {
    std::uint64_t startExtent = 0;
    std::uint64_t extentCount = 0;
    std::uint64_t stripeBytes = 0;  // for more than one stripe
    std::vector<StripeArea> stripes;
};

struct LogicalVolumeEntry {
    std::string name;
    bool visible = true;
    std::string problem;  // empty when its segments map every extent
    std::uint64_t extentCount = 0;
    std::vector<Segment> segments;
};

struct VolumeGroup {
    std::string name;
    std::string id;
    std::uint64_t seqno = 0;
    std::uint64_t extentBytes = 0;
    std::vector<PhysicalVolumeEntry> physicalVolumes;
    std::vector<LogicalVolumeEntry> logicalVolumes;

    // The logical volume's length in bytes (its extents fit: checked as they were read).
    std::uint64_t bytesOf(const LogicalVolumeEntry& lv) const { return lv.extentCount * extentBytes; }
};

struct VolumeGroupText {
    bool ok = false;
    std::string status;
    VolumeGroup group;
};

// The volume group of a metadata text (the one section at its top level that holds "id" and
// "physical_volumes").
VolumeGroupText readVolumeGroup(std::string_view text, const TextLimits& limits = {});

// An id with its dashes left out.
std::string plainId(std::string_view id);

}  // namespace corvello::lvm
