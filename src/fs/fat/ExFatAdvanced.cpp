// The advanced mode of the exFAT parser: FAT and cluster-heap search, a scan of every cluster
// for entry sets that look genuine, and the records built from them. (Fat64Advanced.cpp in the
// original design.)

#include <algorithm>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "device/VolumeView.h"
#include "fs/fat/ExFatParser.h"

namespace corvello {

namespace {

// Each search for FAT or heap starts reads the volume in pieces of this size.
constexpr std::int64_t kSearchBlock = 10 * 1024 * 1024;
// The entry-set scan reads the volume in pieces of this size, each with kSetTail bytes more so
// that a set starting near a piece's end is still seen whole.
constexpr std::int64_t kScanBlock = 1024 * 1024;
constexpr std::size_t kSetTail = 20 * 32;  // the longest entry set: file, stream and 18 names
constexpr std::size_t kMaxFound = 5'000'000;  // positions kept from one scan

// True when bytes [from, to) of b are all zero; an empty range counts as all zero.
bool allZero(ByteSpan b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The length in bytes of an entry set that looks genuine at the start of b, or 0.
std::size_t acceptedSet(ByteSpan b) {
    // A set needs at least a file, a stream and one name entry: 3 × 32 = 96 bytes.
    if (b.size() < 96) return 0;
    const std::uint8_t t = b[0];
    // The file entry type, with or without its in-use bit (0x80).
    if (t != 0x85 && t != 0x05) return 0;
    const std::uint8_t a = b[4];
    // The attribute byte must be one of these fixed combinations; any other value rejects the set.
    if (a != 0x10 && a != 0x11 && a != 0x12 && a != 0x13 && a != 0x15 && a != 0x20 && a != 0x30) return 0;
    // Bytes 6–7 and 25–31 of the file entry must be zero.
    if (b[6] != 0 || b[7] != 0 || !allZero(b, 25, 32)) return 0;
    const ByteSpan st = b.subspan(32, 32);
    // The second entry must be a stream entry, in use or not, with its zero fields still zero.
    if ((st[0] != 0xC0 && st[0] != 0x40) || st[2] != 0 || st[6] != 0 || st[7] != 0 || !allZero(st, 16, 20)) return 0;
    // Stream flags 1 or 3: allocation possible, with or without the no-FAT-chain bit.
    if (st[1] != 1 && st[1] != 3) return 0;
    // 15 name characters fit in each name entry, so a 16-character name needs (16 + 14) / 15 = 2
    // entries. A length of 0 gives 0 entries and is rejected below.
    const std::size_t names = (static_cast<std::size_t>(st[3]) + 14) / 15;
    if (names == 0 || 64 + names * 32 > b.size()) return 0;
    for (std::size_t i = 0; i < names; ++i) {
        const ByteSpan n = b.subspan(64 + i * 32, 32);
        // Each name entry must have the name type, in use or not, and a flags byte of at most 3.
        if ((n[0] != 0xC1 && n[0] != 0x41) || n[1] > 3) return 0;
    }
    // For two name entries: 64 + 2 × 32 = 128 bytes.
    return 64 + names * 32;
}

}  // namespace

// Looks only at each 512-byte sector start for an exFAT FAT's first two entries. It collects at
// most max positions, and max ≤ 0 means 3. A stop request ends the search, but the positions found
// so far are still returned.
std::vector<std::int64_t> ExFatParser::findFatTables(std::int64_t max) {
    std::vector<std::int64_t> found;
    if (reader_ == nullptr) return found;
    if (max <= 0) max = 3;
    const std::int64_t total = std::max<std::int64_t>(volumeBytes, 0);
    // With an empty volume the buffer is empty and the loop never runs.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kSearchBlock, total)));
    if (host != nullptr) host->setProgressRange(0, 1000);
    for (std::int64_t b = 0; b < total && static_cast<std::int64_t>(found.size()) < max; b += kSearchBlock) {
        // Progress is given in thousandths of the volume.
        if (host != nullptr) host->setProgressPos(b * 1000 / total);
        const std::size_t n = static_cast<std::size_t>(std::min(kSearchBlock, total - b));
        readVolume(*reader_, b, block.data(), n);
        const ByteSpan bytes(block.data(), n);
        for (std::size_t s = 0; s + 8 <= n; s += 512) {
            if (le32(bytes, s) != 0xFFFFFFF8u || le32(bytes, s + 4) != 0xFFFFFFFFu) continue;
            found.push_back(b + static_cast<std::int64_t>(s));
            status(format("found fat entry  %d ", static_cast<int>(found.size())));
            if (static_cast<std::int64_t>(found.size()) >= max) break;
        }
        if (host != nullptr && host->checkpoint()) break;
    }
    if (host != nullptr) host->setProgressPos(1000);
    return found;
}

// Looks at sector starts for eight 0xFF bytes, like findFatTables. It keeps going until more than
// max have been found, so up to max + 1 positions can come back. It reports no progress.
std::vector<std::int64_t> ExFatParser::findHeapStarts(std::int64_t max) {
    std::vector<std::int64_t> found;
    if (reader_ == nullptr) return found;
    if (max <= 0) max = 3;
    const std::int64_t total = std::max<std::int64_t>(volumeBytes, 0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kSearchBlock, total)));
    for (std::int64_t b = 0; b < total && static_cast<std::int64_t>(found.size()) <= max; b += kSearchBlock) {
        if (host != nullptr && host->checkpoint()) break;
        const std::size_t n = static_cast<std::size_t>(std::min(kSearchBlock, total - b));
        readVolume(*reader_, b, block.data(), n);
        const ByteSpan bytes(block.data(), n);
        for (std::size_t s = 0; s + 8 <= n; s += 512) {
            if (le32(bytes, s) != 0xFFFFFFFFu || le32(bytes, s + 4) != 0xFFFFFFFFu) continue;
            found.push_back(b + static_cast<std::int64_t>(s));
            if (static_cast<std::int64_t>(found.size()) > max) break;
        }
    }
    return found;
}

// Shift is capped at 16, so with 512-byte sectors a cluster is at most 512 << 16 = 32 MiB; shift 8
// gives 128 KiB. A nonzero advancedMarker makes walkFolder mark the slots it reads as consumed.
void ExFatParser::setAdvancedClusterShift(unsigned shift) {
    advancedMarker = static_cast<std::uint16_t>(advancedMarker + 1);
    bytesPerSector = 512;
    sectorsPerCluster = 1u << std::min(shift, 16u);  // clusters of at most 32 MiB
    clusterBytes = bytesPerSector * sectorsPerCluster;
}

// Steps through the volume by 32 bytes, recording where accepted sets start. The records are built
// from these positions later, by buildFromFoundSlots.
void ExFatParser::scanForSlots() {
    if (reader_ == nullptr || clusterBytes == 0) return;
    const std::int64_t total = std::max<std::int64_t>(volumeBytes, 0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kScanBlock) + kSetTail);
    if (host != nullptr) host->setProgressRange(0, 1000);
    std::int64_t resume = 0;  // the scan goes on after an accepted set
    for (std::int64_t b = 0; b < total; b += kScanBlock) {
        if (host != nullptr) {
            if (host->checkpoint()) {
                // Stop ends the scan; the records are still built from what it found.
                host->clearStop();
                break;
            }
            host->setProgressPos(b * 1000 / total);
        }
        const std::size_t n = static_cast<std::size_t>(std::min(kScanBlock, total - b));
        readVolume(*reader_, b, block.data(), n + kSetTail);
        const ByteSpan bytes(block.data(), n + kSetTail);
        for (std::size_t pos = 0; pos + 32 <= n; pos += 32) {
            const std::int64_t at = b + static_cast<std::int64_t>(pos);
            // Positions inside the last accepted set are skipped, so its stream and name entries
            // are not tried as starts.
            if (at < resume) continue;
            // A 0x83 label entry with bytes 24–31 zero; the last one seen is kept.
            if (bytes[pos] == 0x83 && allZero(bytes, pos + 24, pos + 32)) labelOffset = at;
            const std::size_t length = acceptedSet(bytes.subspan(pos, std::min<std::size_t>(kSetTail, bytes.size() - pos)));
            // Past kMaxFound sets, the scan only keeps looking for labels.
            if (length == 0 || foundSlots.size() >= kMaxFound) continue;
            foundSlots.push_back(at);
            resume = at + static_cast<std::int64_t>(length);
            // Status updates after the 1st, 257th, 513th find, and so on.
            if (host != nullptr && (foundSlots.size() & 0xFF) == 1)
                host->setStatus(format("found Entry %d ", static_cast<int>(foundSlots.size())));
        }
    }
}

// The cluster count comes from the volume size. For example, 1 GiB with 128 KiB clusters gives
// 8192 clusters and a FAT of (8192 + 2) × 4 = 32,776 bytes.
std::vector<ExFatEntry> ExFatParser::buildFromFoundSlots(std::int64_t heapStart, std::int64_t fatStart) {
    if (reader_ == nullptr || clusterBytes == 0) return entries;
    heapOffset = heapStart;
    fatOffset = fatStart;
    clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(volumeBytes, 0)) / clusterBytes, 0xFFFFFFF5u));
    fatBytes = (static_cast<std::uint64_t>(clusterCount) + 2) * 4;
    fat_.setup(reader_, FatKind::ExFat, fatOffset, fatBytes, clusterCount + 1);
    std::int64_t rootStart = 0;
    std::int64_t rootEnd = 0;
    for (std::int64_t position : foundSlots) {
        if (full_) break;
        if (host != nullptr) host->pauseGate().pass();
        // Skips positions already consumed, whether by walks of folders built earlier or by a
        // duplicate entry in foundSlots.
        if (!consumedSlots.insert(position).second) continue;
        // 2048 bytes from the sector start cover any offset in the sector (at most 480) plus a
        // 640-byte set.
        const std::int64_t sector = position / 512 * 512;
        std::vector<std::uint8_t> buffer(2048);
        readVolume(*reader_, sector, buffer.data(), buffer.size());
        const std::size_t k = static_cast<std::size_t>(position - sector);
        const std::size_t length = acceptedSet(ByteSpan(buffer).subspan(k));
        if (length == 0) continue;
        // Only the first accepted set resets the records to a dummy at index 0 and a directory
        // named ORPHAN ENTRY at index 1. It also places the root as one cluster from the label, or
        // else from this set.
        if (advancedFirst_) {
            advancedFirst_ = false;
            rootStart = labelOffset != 0 ? labelOffset : position;
            rootEnd = rootStart + clusterBytes;
            entries.clear();
            ExFatEntry dummy;
            dummy.entryType = buffer[k];
            dummy.attributes = le16(ByteSpan(buffer), k + 4);
            dummy.name = u"DUMMY ENTRY";
            append(dummy);
            ExFatEntry orphan = dummy;
            orphan.name = u"ORPHAN ENTRY";
            orphan.attributes = 0x10;
            orphan.parent = 0;
            append(orphan);
            haveDummyFields_ = true;
        }
        const std::vector<std::uint8_t> slice(buffer.begin() + static_cast<long>(k),
                                              buffer.begin() + static_cast<long>(k + length));
        const bool inRoot = position >= rootStart && position < rootEnd;
        // Sets inside that root cluster get parent 0; all others get parent 1, the orphan record.
        walkDirectory(slice, inRoot ? 0 : 1, 0);
    }
    // Deleted folders held back while walking are read only after all found slots.
    walkDeferredFolders();
    return entries;
}

}  // namespace corvello

namespace corvello {

// The boot sector's shift comes first when it is valid, then shifts 8–11, which with 512-byte
// sectors give clusters of 128 KiB to 1 MiB.
std::vector<std::uint32_t> clusterShiftChoices(const ExFatParser& parser, bool bootValid) {
    std::vector<std::uint32_t> out;
    if (bootValid) out.push_back(parser.bootClusterShift);
    for (std::uint32_t n : {8u, 9u, 10u, 11u}) out.push_back(n);
    return out;
}

}  // namespace corvello
