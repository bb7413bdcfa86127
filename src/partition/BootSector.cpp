/*
 * Works out which file system or encryption a volume holds, and the volume's size, from the bytes
 * at its start. Each classify function tests one layout's jump, signature and header fields, and
 * sets kind in its BootInfo only when that layout matches. recogniseVolume tries them in a fixed
 * order, encryption first, and the first match names the volume. recogniseVolumeWithBackups falls
 * back to backup boot sectors and ext backup superblocks only when the first 4096 bytes match
 * nothing, and it records where the copy was found for backupStatusText.
 */
#include "partition/BootSector.h"

#include "device/crypt/BitLockerMetadata.h"
#include "device/crypt/Unlock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "common/DisplayFormat.h"

namespace corvello {

namespace {
// v & (v - 1) clears the lowest set bit, so the result is 0 only when exactly one bit is set: 512
// & 511 is 0, while 768 & 767 is 512.
bool isPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Accepts EB xx 90, an E9 near jump, or EB followed by one of three displacements whatever the
// third byte holds.
bool hasFatJump(ByteSpan s) {
    return (u8(s, 0) == 0xEB && u8(s, 2) == 0x90) || u8(s, 0) == 0xE9 ||
           (u8(s, 0) == 0xEB && (u8(s, 1) == 0x3C || u8(s, 1) == 0x58 || u8(s, 1) == 0x76));
}
}  // namespace

// A match needs the jump EB 52, 512-byte sectors and, when asked, the OEM name at byte 3. The size
// is the sector count at byte 40 times 512, so 2,097,151 sectors give 1,073,741,312 bytes.
BootInfo classifyNtfs(ByteSpan s, bool requireOemName) {
    BootInfo info;
    if (u8(s, 0) != 0xEB || u8(s, 1) != 0x52) return info;
    if (requireOemName && !hasBytes(s, 3, "NTFS")) return info;
    if (le16(s, 11) != 512) return info;
    info.kind = BootKind::Ntfs;
    const std::uint64_t sectors = le64(s, 40);
    info.sizeBytes = sectors > static_cast<std::uint64_t>(INT64_MAX / 512) ? 0 : static_cast<std::int64_t>(sectors * 512);
    return info;
}

BootInfo classifyFat(ByteSpan s) {
    BootInfo info;
    // Each failed test leaves its reason in rejected, so a caller can say why the sector was not
    // taken.
    const auto rejected = [&info](const char* why) {
        info.rejected = why;
        return info;
    };
    if (s.size() < 512 || !hasFatJump(s)) return rejected("it does not start with a boot sector's jump");
    if (u8(s, 510) != 0x55 || u8(s, 511) != 0xAA) return rejected("it does not end with the boot mark 55 AA");
    const std::uint32_t bytesPerSector = le16(s, 11);
    const std::uint32_t sectorsPerCluster = u8(s, 13);
    const std::uint32_t reserved = le16(s, 14);
    const std::uint32_t fats = u8(s, 16);
    const std::uint32_t rootEntries = le16(s, 17);
    const std::uint32_t total16 = le16(s, 19);
    const std::uint32_t fatSize16 = le16(s, 22);
    const std::uint32_t total32 = le32(s, 32);
    const std::uint32_t fatSize32 = le32(s, 36);
    if (!isPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096)
        return rejected("its bytes per sector are not a power of two from 512 to 4096");
    if (!isPowerOfTwo(sectorsPerCluster)) return rejected("its sectors per cluster are not a power of two");
    if (reserved == 0) return rejected("it counts no reserved sector");
    if (fats < 1 || fats > 2) return rejected("it counts neither one nor two FATs");

    const std::uint64_t totalSectors = total16 != 0 ? total16 : total32;
    const std::uint64_t fatSize = fatSize16 != 0 ? fatSize16 : fatSize32;
    if (totalSectors == 0) return rejected("it counts no sectors");
    if (fatSize == 0) return rejected("its FAT has no sectors");
    // Root folder sectors round up: 224 entries × 32 bytes / 512 gives 14. With 1 reserved sector
    // and two 9-sector FATs, meta comes to 33.
    const std::uint64_t rootSectors = (rootEntries * 32ULL + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t meta = reserved + fats * fatSize + rootSectors;
    if (meta >= totalSectors) return rejected("its FATs and root folder take every sector of the volume");
    const std::uint64_t clusters = (totalSectors - meta) / sectorsPerCluster;

    // FAT32 is chosen by an empty 16-bit FAT size, not by the cluster count.
    if (fatSize16 == 0) {
        // FAT32 keeps its root in the data area
        if (rootEntries != 0) return rejected("it has FAT32's sector count but a FAT16 root folder");
        info.kind = BootKind::Fat32;
    } else {
        // Fewer than 4085 clusters make FAT12. For example, 2880 sectors with meta 33 and one
        // sector per cluster give 2847 clusters.
        info.kind = clusters < 4085 ? BootKind::Fat12 : BootKind::Fat16;
    }
    info.sizeBytes = static_cast<std::int64_t>(totalSectors * bytesPerSector);
    return info;
}

// Needs EB with one of the same three displacements that hasFatJump accepts, plus EXFA at byte 3.
// The size is the 64-bit count at byte 72 times 512, or 0 on overflow.
BootInfo classifyExFat(ByteSpan s) {
    BootInfo info;
    if (u8(s, 0) != 0xEB) return info;
    const auto b1 = u8(s, 1);
    if (b1 != 0x3C && b1 != 0x58 && b1 != 0x76) return info;
    if (!hasBytes(s, 3, "EXFA")) return info;
    info.kind = BootKind::ExFat;
    const std::uint64_t sectors = le64(s, 72);
    info.sizeBytes = sectors > static_cast<std::uint64_t>(INT64_MAX / 512) ? 0 : static_cast<std::int64_t>(sectors * 512);
    return info;
}

BootInfo classifyHfsPlus(ByteSpan h) {
    BootInfo info;
    const bool plus = u8(h, 0) == 'H' && u8(h, 1) == '+';
    const bool x = u8(h, 0) == 'H' && u8(h, 1) == 'X';
    if (!plus && !x) return info;
    if (u8(h, 2) != 0) return info;
    info.kind = BootKind::HfsPlus;
    // Two 32-bit big-endian factors cannot exceed 64 bits, so only the int64 limit is checked.
    const std::uint64_t bytes = static_cast<std::uint64_t>(be32(h, 40)) * be32(h, 44);
    info.sizeBytes = bytes > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(bytes);
    return info;
}

namespace {
// The Fletcher-64 checksum APFS keeps in an object's first 8 bytes, over the rest of it as 32-bit
// words.
std::uint64_t apfsChecksum(ByteSpan object) {
    // Sums are kept modulo 2^32 - 1. The loop starts at byte 8 to leave out the stored checksum,
    // and a tail shorter than 4 bytes is ignored.
    constexpr std::uint64_t kMod = 0xFFFFFFFF;
    std::uint64_t sum1 = 0, sum2 = 0;
    for (std::size_t at = 8; at + 4 <= object.size(); at += 4) {
        sum1 = (sum1 + le32(object, at)) % kMod;
        sum2 = (sum2 + sum1) % kMod;
    }
    const std::uint64_t low = kMod - ((sum1 + sum2) % kMod);
    const std::uint64_t high = kMod - ((sum1 + low) % kMod);
    return (high << 32) | low;
}
}  // namespace

BootInfo classifyApfs(ByteSpan b) {
    BootInfo info;
    if (!hasBytes(b, 32, "NXSB")) return info;
    if ((le32(b, 24) & 0xFFFF) != 1) return info;  // OBJECT_TYPE_NX_SUPERBLOCK
    const std::uint32_t blockSize = le32(b, 36);
    const std::uint64_t blocks = le64(b, 40);
    // The checksum needs a whole block in the buffer. With the 4096 bytes that
    // recogniseVolumeWithBackups reads, only 4096-byte blocks can pass.
    if (!isPowerOfTwo(blockSize) || blockSize < 4096 || blockSize > 65536 || blocks == 0 || b.size() < blockSize)
        return info;
    if (apfsChecksum(b.first(blockSize)) != le64(b, 0)) return info;
    info.kind = BootKind::Apfs;
    info.sizeBytes = blocks > static_cast<std::uint64_t>(INT64_MAX) / blockSize ? 0
                                                                                 : static_cast<std::int64_t>(blocks * blockSize);
    return info;
}

// The span starts at the superblock itself, byte 1024 of the volume in the shown callers. A match
// needs 0xEF53 at byte 56 and a nonzero block count at byte 4.
bool isExtSuperblock(ByteSpan sb) { return le16(sb, 56) == 0xEF53 && le32(sb, 4) != 0; }

// Block size is 1024 << log, with log capped at 6, and bit 0x80 of the word at byte 96 adds high
// count bits from byte 336. Example: 262,144 blocks with log 2 give 1,073,741,824 bytes.
std::int64_t extVolumeBytes(ByteSpan sb) {
    if (!isExtSuperblock(sb)) return 0;
    const std::uint32_t logBlock = le32(sb, 24);
    if (logBlock > 6) return 0;
    std::uint64_t blocks = le32(sb, 4);
    if ((le32(sb, 96) & 0x80) != 0) blocks |= static_cast<std::uint64_t>(le32(sb, 336)) << 32;  // 64bit
    const std::uint64_t blockBytes = 1024ull << logBlock;
    if (blocks > static_cast<std::uint64_t>(INT64_MAX) / blockBytes) return 0;
    return static_cast<std::int64_t>(blocks * blockBytes);
}

std::u16string recogniseVolume(ByteSpan b) {
    const ByteSpan first = b.first(std::min<std::size_t>(b.size(), 512));
    // An encrypted volume is named by its encryption: its boot sector may still look like FAT.
    if (const EncryptionKind encrypted = encryptionOf(first); encrypted != EncryptionKind::None)
        return encryptionName(encrypted);
    if (classifyNtfs(first).kind == BootKind::Ntfs) return u"NTFS";
    if (classifyExFat(first).kind == BootKind::ExFat) return u"FAT64";
    switch (classifyFat(first).kind) {
        case BootKind::Fat12: return u"FAT12";
        case BootKind::Fat16: return u"FAT16";
        case BootKind::Fat32: return u"FAT32";
        default: break;
    }
    // APFS gets the whole buffer because its checksum spans a block. HFS+ and ext sit at byte 1024
    // and are tried only when 2048 bytes are present. An empty result means nothing matched.
    if (classifyApfs(b).kind == BootKind::Apfs) return u"APFS";
    if (b.size() >= 2048) {
        const ByteSpan at1k = b.subspan(1024, 1024);
        if (classifyHfsPlus(at1k).kind == BootKind::HfsPlus) return u"HFS+";
        if (isExtSuperblock(at1k)) return u"extX";
    }
    return {};
}

namespace {

// The unsigned decimal number of a JSON member named key (a number, or a string of digits as
// LUKS 2 writes its sizes) within text; nothing for any other value.
std::optional<std::uint64_t> jsonUnsigned(std::string_view text, std::string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '"' || text[i] == '\n' || text[i] == '\t')) ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Stopping once value passes (UINT64_MAX - 9) / 10 guarantees that value * 10 + 9 cannot
        // wrap.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// The largest LUKS 2 metadata area (the JSON area is read up to 64 KiB of it).
constexpr std::uint64_t kLuks2MaxHeaderBytes = 4 * 1048576;
constexpr std::size_t kLuks2JsonReadBytes = 65536;

}  // namespace

std::int64_t encryptedVolumeBytes(const VolumeReadFn& read, ByteSpan first) {
    switch (encryptionOf(first)) {
        case EncryptionKind::BitLocker: {
            // Version 2 metadata (Windows 7 and later) carry the volume's size in their header.
            for (const std::uint64_t at : bitLockerMetadataOffsets(first)) {
                if (at == 0 || at > static_cast<std::uint64_t>(INT64_MAX) - 64) continue;
                std::array<std::uint8_t, 64> header{};
                if (!read(static_cast<std::int64_t>(at), header.data(), header.size())) continue;
                const ByteSpan h(header);
                // Only a header with the -FVE-FS- signature and version 2 at byte 10 carries the
                // size at byte 16.
                if (!hasBytes(h, 0, "-FVE-FS-") || le16(h, 10) != 2) continue;
                const std::uint64_t bytes = le64(h, 16);
                if (bytes > 0 && bytes <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(bytes);
            }
            // Vista keeps the NTFS sector count in its boot sector.
            const std::uint64_t sectors = le64(first, 40);
            return sectors > 0 && sectors < static_cast<std::uint64_t>(INT64_MAX / 512) ? static_cast<std::int64_t>(sectors * 512) : 0;
        }
        case EncryptionKind::Luks: {
            if (be16(first, 6) != 2) return 0;  // LUKS 1: the data run to the end of the device
            const std::uint64_t headerBytes = be64(first, 8);
            // The header size must leave room past the 4096-byte binary header and be at most 4
            // MiB. A 16384-byte header gives 12288 JSON bytes to read, and larger headers are
            // capped at 64 KiB.
            if (headerBytes <= 4096 || headerBytes > kLuks2MaxHeaderBytes) return 0;
            std::vector<char> json(static_cast<std::size_t>(std::min<std::uint64_t>(headerBytes - 4096, kLuks2JsonReadBytes)));
            if (!read(4096, reinterpret_cast<std::uint8_t*>(json.data()), json.size())) return 0;
            std::string_view text(json.data(), strnlen(json.data(), json.size()));
            // The first data segment, up to the end of its object.
            const std::size_t segments = text.find("\"segments\"");
            if (segments == std::string_view::npos) return 0;
            text = text.substr(segments);
            // The first brace after "segments" opens the segments object, and the second opens its
            // first segment. Example: offset "16777216" and size "1048576" give 17825792.
            const std::size_t open = text.find('{', text.find('{') + 1);
            if (open == std::string_view::npos) return 0;
            text = text.substr(open, text.find('}', open) - open);
            const auto offset = jsonUnsigned(text, "\"offset\"");
            const auto size = jsonUnsigned(text, "\"size\"");  // none for "dynamic"
            if (!offset || !size || *size == 0 || *offset > static_cast<std::uint64_t>(INT64_MAX) - *size) return 0;
            return static_cast<std::int64_t>(*offset + *size);
        }
        default: return 0;
    }
}

// A copy read from sector n must count exactly n sectors. For example, a 1,073,741,824-byte volume
// has its last sector at 2,097,151, and the copy there must count 2,097,151.
bool isNtfsBackupAt(ByteSpan sector, std::int64_t sectorIndex) {
    const BootInfo info = classifyNtfs(sector);
    return info.kind == BootKind::Ntfs && info.sizeBytes > 0 && info.sizeBytes / 512 == sectorIndex;
}

// The field at byte 50 names the backup sector, so a copy found at kFat32BackupSector must name
// that same sector.
bool isFat32Backup(ByteSpan sector) {
    return classifyFat(sector).kind == BootKind::Fat32 && le16(sector, 50) == kFat32BackupSector;
}

bool findExtBackupSuperblock(const VolumeReadFn& read, std::int64_t volumeBytes, std::int64_t& offset,
                             std::int64_t& sizeBytes) {
    // Group g starts at block g × blocks-per-group + first data block (1 with 1 KiB blocks).
    // mke2fs makes groups of 8 × block size blocks unless told otherwise; smaller powers of two
    // are tried as well. Groups 1 and 3 keep a copy whatever the sparse-superblock setting.
    std::array<std::uint8_t, 1024> sb{};
    // Example: 4 KiB blocks with 32768 per group put group 1 at byte 134,217,728. 1 KiB blocks
    // with 8192 per group and first data block 1 put it at 8193 × 1024 = 8,389,632.
    for (std::uint32_t group : {1u, 3u}) {
        for (std::uint32_t logBlock = 0; logBlock <= 2; ++logBlock) {
            const std::uint64_t blockBytes = 1024ull << logBlock;
            const std::uint32_t firstData = logBlock == 0 ? 1 : 0;
            for (std::uint64_t perGroup = 8 * blockBytes; perGroup >= 256; perGroup /= 2) {
                const std::uint64_t at = (group * perGroup + firstData) * blockBytes;
                if (volumeBytes > 0 && at + 1024 > static_cast<std::uint64_t>(volumeBytes)) continue;
                sb.fill(0);
                if (!read(static_cast<std::int64_t>(at), sb.data(), sb.size())) continue;
                const ByteSpan s(sb);
                // The stored geometry and the group number at byte 90 must all equal the guess, so
                // a copy seen under the wrong geometry is not taken.
                if (!isExtSuperblock(s) || le32(s, 24) != logBlock || le32(s, 32) != perGroup ||
                    le32(s, 20) != firstData || le16(s, 90) != group)
                    continue;
                offset = static_cast<std::int64_t>(at);
                sizeBytes = extVolumeBytes(s);
                return true;
            }
        }
    }
    return false;
}

VolumeGuess recogniseVolumeWithBackups(const VolumeReadFn& read, std::int64_t volumeBytes) {
    VolumeGuess guess;
    // The buffer is zeroed and the read's result is not checked, so a failed read leaves nothing
    // to recognise.
    std::vector<std::uint8_t> first(4096, 0);
    read(0, first.data(), first.size());
    const ByteSpan head(first);
    guess.fileSystem = recogniseVolume(head);
    if (!guess.fileSystem.empty()) {
        const ByteSpan s = head.first(512);
        BootInfo info = classifyNtfs(s);
        if (info.kind == BootKind::None) info = classifyExFat(s);
        if (info.kind == BootKind::None) info = classifyFat(s);
        if (info.kind == BootKind::None) info = classifyHfsPlus(head.subspan(1024, 512));
        if (info.kind == BootKind::None) info = classifyApfs(head);
        guess.kind = info.kind;
        // When no classifier matches, kind stays None and the size comes from extVolumeBytes at
        // byte 1024, which gives 0 without an ext superblock there.
        guess.sizeBytes = info.kind != BootKind::None ? info.sizeBytes : extVolumeBytes(head.subspan(1024, 1024));
        return guess;
    }

    std::array<std::uint8_t, 512> sector{};
    const ByteSpan s(sector);
    auto take = [&](const char16_t* name, BootInfo info, std::int64_t offset) {
        guess.fileSystem = name;
        guess.kind = info.kind;
        guess.sizeBytes = info.sizeBytes;
        guess.backupOffset = offset;
        return guess;
    };
    sector.fill(0);
    if (read(kFat32BackupSector * 512, sector.data(), 512) && isFat32Backup(s))
        return take(u"FAT32", classifyFat(s), kFat32BackupSector * 512);
    sector.fill(0);
    if (read(kExFatBackupSector * 512, sector.data(), 512) && classifyExFat(s).kind == BootKind::ExFat)
        return take(u"FAT64", classifyExFat(s), kExFatBackupSector * 512);
    // At least two sectors are needed so that the last sector is not sector 0.
    if (volumeBytes >= 1024) {
        const std::int64_t last = volumeBytes / 512 - 1;
        sector.fill(0);
        if (read(last * 512, sector.data(), 512) && isNtfsBackupAt(s, last))
            return take(u"NTFS", classifyNtfs(s), last * 512);
    }
    // An ext backup leaves kind None, which backupStatusText reports as a superblock at a byte
    // offset.
    std::int64_t offset = 0, size = 0;
    if (findExtBackupSuperblock(read, volumeBytes, offset, size)) {
        guess.fileSystem = u"extX";
        guess.sizeBytes = size;
        guess.backupOffset = offset;
    }
    return guess;
}

// Example: an NTFS copy at byte 1,073,741,312 is reported as sector 2,097,151.
std::string backupStatusText(BootKind kind, std::int64_t backupOffset) {
    if (kind == BootKind::None)
        return format("The primary superblock is damaged: the backup superblock at byte %lld was used.",
                      static_cast<long long>(backupOffset));
    return format("The boot sector is damaged: the backup boot sector at sector %lld was used.",
                  static_cast<long long>(backupOffset / 512));
}

}  // namespace corvello
