/*
 * Turns a volume or a byte offset into the byte range a carving run covers, then sets the engine
 * up on that range. The medium's length comes from mediumBytes and bounds every range.
 * clusterLayoutOf reads a FAT, exFAT or NTFS boot sector for cluster size and start.
 * prepareCarving reads the range's first 512 bytes and passes them to clusterLayoutOf.
 */
#include "scan/Carving.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/VolumeRecord.h"
#include "device/FileReadSeek.h"
#include "partition/BootSector.h"

namespace corvello {

std::int64_t mediumBytes(const ByteSource& source) {
    if (const auto* reader = dynamic_cast<const FileReadSeek*>(&source))
        return std::max<std::int64_t>(static_cast<std::int64_t>(reader->totalSectors() * kSectorSize), reader->deviceLength);
    // Capped at INT64_MAX so that the count fits the signed type.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(source.sourceBytes(), INT64_MAX));
}

CarveRange volumeCarveRange(const ByteSource& reader, const VolumeRecord& volume) {
    CarveRange range;
    // A negative start sector gives the default range, whose length 0 means nothing to carve.
    if (volume.startSector < 0) return range;
    const std::int64_t medium = mediumBytes(reader);
    range.start = volume.startSector * static_cast<std::int64_t>(kSectorSize);
    if (volume.byteLength > 0) {
        range.length = volume.sizeBytes();
    } else if (volume.sizeBytes() > 0) {
        // A start past the medium's end makes the length 0: a medium of 1 MiB holds 2048 sectors
        // of 512 bytes, so a start sector of 4096 carves nothing.
        const std::int64_t start = volume.startSector > medium / 512 ? medium : range.start;
        range.length = std::max<std::int64_t>(medium - start, 0);
    }
    return range;
}

CarveRange carveRangeFrom(const ByteSource& reader, std::int64_t start) {
    // A start past the medium's end is clamped to length 0.
    return CarveRange{start, std::max<std::int64_t>(mediumBytes(reader) - start, 0)};
}

ClusterLayout clusterLayoutOf(ByteSpan boot) {
    ClusterLayout layout;
    if (boot.size() < 512) return layout;
    if (classifyExFat(boot).kind == BootKind::ExFat) {
        // Sector and cluster sizes as powers of two; the cluster heap's first sector.
        const unsigned sectorShift = boot[108], clusterShift = boot[109];
        // Sector shifts 9 to 12 mean 512 to 4096 bytes, and clusters reach at most 2^25 bytes:
        // shifts 9 and 3 give 4096-byte clusters.
        if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return layout;
        layout.size = std::int64_t{1} << (sectorShift + clusterShift);
        layout.start = static_cast<std::int64_t>(le32(boot, 88)) << sectorShift;
    } else if (classifyNtfs(boot).kind == BootKind::Ntfs) {
        // Cluster 0 is the volume's first sector; above 0x80 the count is a negative power of two.
        const std::int64_t sector = le16(boot, 11), perCluster = boot[13];
        if (sector < 256 || sector > 4096 || perCluster == 0) return layout;
        // Byte 13 set to 0xF4 gives 2^(256−244), which is 4096 bytes; layouts over 2 MiB keep size
        // 0.
        layout.size = perCluster <= 0x80 ? sector * perCluster : std::int64_t{1} << (256 - perCluster);
        if (layout.size > (std::int64_t{1} << 21)) layout.size = 0;
    } else if (const BootKind fat = classifyFat(boot).kind;
               fat == BootKind::Fat12 || fat == BootKind::Fat16 || fat == BootKind::Fat32) {
        // The data area follows the reserved sectors, the FATs and (FAT12/16) the root folder.
        const std::int64_t sector = le16(boot, 11), perCluster = boot[13], reserved = le16(boot, 14), fats = boot[16];
        const std::int64_t rootEntries = le16(boot, 17);
        const std::int64_t fatSectors = le16(boot, 22) != 0 ? le16(boot, 22) : le32(boot, 36);
        if (sector == 0 || perCluster == 0) return layout;
        layout.size = sector * perCluster;
        // 512-byte sectors, 32 reserved, two FATs of 100 sectors and 512 root entries put the data
        // area at (32+200)·512 + 16384 = 135168.
        layout.start = (reserved + fats * fatSectors) * sector + (rootEntries * 32 + sector - 1) / sector * sector;
    }
    return layout;
}

void prepareCarving(CarvingEngine& engine, const ByteSource& reader, const CarveRange& range, ResultTree& tree, ScanHost& host) {
    // The view begins at the range's start, so the boot sector read below is the range's first
    // sector.
    engine.view = VolumeView::toEnd(&reader, static_cast<std::uint64_t>(std::max<std::int64_t>(range.start, 0)));
    engine.rangeBytes = range.length;
    std::vector<std::uint8_t> boot(512);
    engine.clusters = engine.view.readAt(0, boot.data(), boot.size()) == boot.size() ? clusterLayoutOf(boot) : ClusterLayout{};
    // A data area that starts at or beyond the range's length cannot be carved on, so the layout
    // is dropped.
    if (engine.clusters.start >= range.length) engine.clusters = ClusterLayout{};
    // Only the addresses are kept: tree and host must outlive the carve run.
    engine.resultTree = &tree;
    engine.host = &host;
}

}  // namespace corvello
