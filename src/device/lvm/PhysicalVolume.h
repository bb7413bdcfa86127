#pragma once
// A physical volume of LVM 2 as its first sectors describe it: the label ("LABELONE" in one of
// the first four sectors), the header after it (the volume's id, its size, its data and metadata
// areas) and, in each metadata area, the newest copy of the volume group's metadata text, kept
// in a circular buffer after the area's own header.

#include <cstdint>
#include <string>
#include <vector>

#include "device/VolumeView.h"

namespace corvello::lvm {

// LVM's CRC-32 (reflected polynomial 0xEDB88320, started at 0xF597A6CF, not inverted).
std::uint32_t lvmChecksum(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0xF597A6CFu);

struct DiskArea {
    std::uint64_t offset = 0;  // bytes from the physical volume's start
    std::uint64_t size = 0;    // bytes; 0 for "to the volume's end"
};

struct PhysicalVolumeLabel {
    bool found = false;        // a label with its header's checksum right
    std::string status;        // why a label that is there cannot be read
    std::string id;            // 32 characters, as the metadata writes them without the dashes
    std::uint64_t deviceBytes = 0;
    std::vector<DiskArea> dataAreas;
    std::vector<DiskArea> metadataAreas;
};

// Whether one of the first four sectors of the volume holds an LVM 2 label (its checksum is not
// looked at: a damaged label still names the volume).
bool hasPhysicalVolumeLabel(const VolumeView& volume);

PhysicalVolumeLabel readPhysicalVolumeLabel(const VolumeView& volume);

// One copy of the metadata text from a metadata area.
struct MetadataCopy {
    bool ok = false;
    std::string status;  // why the copy cannot be read
    std::string text;
};

// The newest metadata text of the area (its header's checksum, magic and version checked, the
// text's place and length checked against the area, its checksum checked). maxText bounds the
// text read.
MetadataCopy readMetadataCopy(const VolumeView& volume, const DiskArea& area, std::size_t maxText = 16u << 20);

}  // namespace corvello::lvm
