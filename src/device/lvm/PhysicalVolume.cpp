/*
 * Finds and checks the LVM 2 structures at the start of a physical volume. The label scan reads
 * the first four sectors in one call, then checks each candidate's signatures, sector number,
 * checksum and header bounds before copying the id, size and both area lists. readMetadataCopy
 * takes one metadata area, checks its header, locates the newest text in the area's circular
 * buffer and returns that text only when its checksum matches. Both functions report failure
 * through a status text, and both use lvmChecksum.
 */
#include "device/lvm/PhysicalVolume.h"

#include <array>

#include "common/Bytes.h"
#include "common/DisplayFormat.h"

namespace corvello::lvm {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kLabelSectors = 4;
// Together with the sector's end, this bounds each descriptor list; reaching either limit marks
// the header incomplete.
constexpr std::size_t kMaxAreas = 16;  // descriptors of each kind a header may list
constexpr char kMetadataMagic[] = " LVM2 x[5A%r0N*>";

// Builds the byte-at-a-time table for a reflected CRC-32. Each entry is its index shifted right
// eight times, with the polynomial XORed in whenever the bit shifted out was set.
std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

bool isLabel(ByteSpan sector) { return hasBytes(sector, 0, "LABELONE") && hasBytes(sector, 24, "LVM2 001"); }

}  // namespace

std::uint32_t lvmChecksum(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc) {
    // A function-local static, so the table is built on the first call and shared by every later
    // call.
    static const std::array<std::uint32_t, 256> table = makeTable();
    // There is no final inversion, so the result is compared directly with the stored field.
    for (std::size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

bool hasPhysicalVolumeLabel(const VolumeView& volume) {
    // The buffer is zero-filled. The loop below tests only sectors that were read in full: got =
    // 1000 tests sector 0 only.
    std::array<std::uint8_t, kSector * kLabelSectors> first{};
    const std::size_t got = volume.readAt(0, first.data(), first.size());
    for (std::size_t s = 0; s < kLabelSectors && (s + 1) * kSector <= got; ++s)
        if (isLabel(ByteSpan(first).subspan(s * kSector, kSector))) return true;
    return false;
}

PhysicalVolumeLabel readPhysicalVolumeLabel(const VolumeView& volume) {
    PhysicalVolumeLabel label;
    std::array<std::uint8_t, kSector * kLabelSectors> first{};
    const std::size_t got = volume.readAt(0, first.data(), first.size());
    // Each failing candidate overwrites status and the scan goes on, so when none succeeds the
    // reason given is the last candidate's.
    for (std::size_t s = 0; s < kLabelSectors && (s + 1) * kSector <= got; ++s) {
        const ByteSpan sector = ByteSpan(first).subspan(s * kSector, kSector);
        if (!isLabel(sector)) continue;
        if (le64(sector, 8) != s) {
            label.status = "its label names another sector than its own";
            continue;
        }
        // The checksum covers bytes 20 to 511 of the sector and is kept at offset 16.
        if (lvmChecksum(sector.data() + 20, kSector - 20) != le32(sector, 16)) {
            label.status = "its label's checksum is wrong";
            continue;
        }
        const std::uint32_t headerAt = le32(sector, 20);
        // The header: the id (32), the size (8), then two lists of 16-byte descriptors, each
        // ended by an empty one; all of it inside the label's sector.
        if (headerAt < 32 || headerAt > kSector - 40) {
            // headerAt = 472 is the last accepted value: its 32-byte id and 8-byte size then end
            // exactly at byte 512.
            label.status = "its label places the volume's header outside its sector";
            continue;
        }
        label.id.assign(reinterpret_cast<const char*>(sector.data() + headerAt), 32);
        label.deviceBytes = le64(sector, headerAt + 32);
        std::size_t at = headerAt + 40;
        bool complete = true;
        for (std::vector<DiskArea>* list : {&label.dataAreas, &label.metadataAreas}) {
            for (;;) {
                // Running past the sector or over the cap rejects the whole candidate; the list is
                // not kept in part.
                if (at + 16 > kSector || list->size() > kMaxAreas) {
                    complete = false;
                    break;
                }
                const DiskArea area{le64(sector, at), le64(sector, at + 8)};
                at += 16;
                if (area.offset == 0 && area.size == 0) break;
                list->push_back(area);
            }
            if (!complete) break;
        }
        if (!complete) {
            label.status = "its header's lists of areas do not end inside its sector";
            // Both lists are emptied so that a rejected candidate leaves no partial areas behind.
            label.dataAreas.clear();
            label.metadataAreas.clear();
            continue;
        }
        label.found = true;
        // Clears a reason left by an earlier candidate that failed.
        label.status.clear();
        return label;
    }
    if (label.status.empty()) label.status = "it holds no LVM 2 label";
    return label;
}

MetadataCopy readMetadataCopy(const VolumeView& volume, const DiskArea& area, std::size_t maxText) {
    MetadataCopy copy;
    std::array<std::uint8_t, kSector> header{};
    if (!volume.readFull(area.offset, header.data(), header.size())) {
        copy.status = format("its metadata area at byte %llu cannot be read", static_cast<unsigned long long>(area.offset));
        return copy;
    }
    const ByteSpan h(header);
    if (!hasBytes(h, 4, kMetadataMagic) || le32(h, 20) != 1) {
        copy.status = format("its metadata area at byte %llu has no metadata header", static_cast<unsigned long long>(area.offset));
        return copy;
    }
    if (lvmChecksum(header.data() + 4, kSector - 4) != le32(h, 0)) {
        copy.status = format("the header of its metadata area at byte %llu has a wrong checksum",
                             static_cast<unsigned long long>(area.offset));
        return copy;
    }
    // The subtraction form of the last test avoids overflowing start + size.
    const std::uint64_t start = le64(h, 24), size = le64(h, 32);
    if (start != area.offset || size <= kSector || (area.size != 0 && size > area.size) ||
        start >= volume.length() || size > volume.length() - start) {
        copy.status = "its metadata area's header does not match the area";
        return copy;
    }
    // The first location is the newest text; an ignored area holds none to read.
    const std::uint64_t offset = le64(h, 40), length = le64(h, 48);
    const std::uint32_t checksum = le32(h, 56), flags = le32(h, 60);
    if (offset == 0 && length == 0) {
        copy.status = "its metadata area holds no metadata";
        return copy;
    }
    if ((flags & 1u) != 0) {
        copy.status = "its metadata area is marked as not in use";
        return copy;
    }
    // The ring is the area minus its header sector. The text must start past the header and be no
    // longer than the ring.
    const std::uint64_t ring = size - kSector;
    if (offset < kSector || offset >= size || length == 0 || length > ring) {
        copy.status = "its metadata text lies outside its metadata area";
        return copy;
    }
    if (length > maxText) {
        copy.status = format("its metadata text is longer than %zu bytes", maxText);
        return copy;
    }
    // The text runs to the area's end and goes on after the area's header.
    copy.text.assign(static_cast<std::size_t>(length), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(copy.text.data());
    // Wraparound example: size = 4096, offset = 3584, length = 1000. The first 512 bytes come from
    // start + 3584, and the other 488 come from start + 512.
    const std::uint64_t first = std::min(length, size - offset);
    bool read = volume.readFull(start + offset, bytes, static_cast<std::size_t>(first));
    if (read && first < length)
        read = volume.readFull(start + kSector, bytes + first, static_cast<std::size_t>(length - first));
    if (!read) {
        copy.status = "its metadata text cannot be read";
        copy.text.clear();
        return copy;
    }
    if (lvmChecksum(bytes, copy.text.size()) != checksum) {
        copy.status = "its metadata text's checksum is wrong";
        copy.text.clear();
        return copy;
    }
    copy.ok = true;
    return copy;
}

}  // namespace corvello::lvm
