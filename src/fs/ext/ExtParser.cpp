/*
 * Reads an ext volume through a view of the device. It first finds a superblock (the primary copy
 * or a backup) by scanning for its magic number, then reads the group descriptors and every
 * group's inode table, keeping mode, link count and size per inode and a copy of each directory
 * inode. Directories are walked in two passes, so that names from directories in use win over
 * names from unused directories and from removed entries left in slack space. The names then
 * become a table of entries sorted by key, linked parent to child, and the root's children go into
 * the tree. Each step consumes state the step before it leaves, and per-inode data is freed once
 * the entries exist, so the time texts re-read an inode from the device through the table block
 * and slot each entry keeps.
 */
#include "fs/ext/ExtParser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "device/VolumeView.h"
#include "fs/ext/ExtLayout.h"
#include "partition/BootSector.h"

namespace corvello {

using namespace extlayout;

// The host is taken by reference from the pointer in the inputs, so that pointer must not be null.
ExtParser::ExtParser(const ParserInputs& inputs)
    : volume(inputs.volume),
      rootLabel(inputs.rootLabel),
      volumeBytes(inputs.volumeBytes),
      host_(*inputs.host),
      tree_(inputs.tree),
      view_(inputs.view) {}

// Returns true once per stop request: it clears the host's stop flag after seeing it, so a stop
// ends only the loop that sees it, and the stages called after that loop still run.
bool ExtParser::stopSeen() {
    if (!host_.checkpoint()) return false;
    host_.clearStop();
    return true;
}

// deviceBytes_ comes from the view and bounds the counts in takeSuperblock and readInodeTable;
// when it is 0 those bounds are not applied.
bool ExtParser::attachReader() {
    reader_ = view_.valid() ? &view_ : nullptr;
    if (reader_ == nullptr) return false;
    deviceBytes_ = view_.sectorBytes();
    return true;
}

// A negative offset is a place before the device's start, for example from a volume start worked
// out from a backup superblock. The buffer is zero-filled, the bytes are counted as unread, and
// false is returned without reading.
bool ExtParser::readVolume(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const {
    if (offset < 0) {
        std::memset(buffer, 0, count);
        if (view_.source() != nullptr) view_.source()->countUnread(count);
        return false;
    }
    return view_.readFull(static_cast<std::uint64_t>(offset), buffer, count);
}

// Block 0 is never accepted, even on volumes whose first data block is 0. The end test is written
// as block <= blocksCount_ - count so block + count cannot overflow: with 1000 blocks, block 998
// and count 2 pass (blocks 998 and 999), while block 999 and count 2 fail.
bool ExtParser::blockInVolume(std::uint64_t block, std::uint64_t count) const {
    const std::uint64_t first = std::max<std::uint64_t>(firstDataBlock_, 1);
    return block >= first && count <= blocksCount_ && block <= blocksCount_ - count;
}

// The caller's buffer must hold count * blockSize_ bytes. It is zeroed first, so a refused,
// out-of-range or short read leaves zeros rather than stale bytes. Requests above 32 bits of bytes
// are refused before anything is touched.
bool ExtParser::readBlocks(std::uint64_t block, std::uint64_t count, std::uint8_t* buffer) {
    const std::uint64_t bytes = count * blockSize_;
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return false;
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    if (reader_ == nullptr || !blockInVolume(block, count)) return false;
    const auto offset = volumeStart_ + static_cast<std::int64_t>(block * blockSize_);
    return readVolume(offset, buffer, static_cast<std::size_t>(bytes));
}

// ---------------------------------------------------------------------------------------------
// Superblock and group descriptors

ParseStep ExtParser::takeSuperblock(ByteSpan sb, std::uint64_t offset) {
    // Every field is checked before any member is set, so a refused candidate leaves the parser's
    // state as it was and findSuperblock can go on to the next one.
    const auto refused = [offset](std::string what) { return ParseFailure{"its superblock " + what, offset}; };
    const std::uint32_t logBlock = le32(sb, kSbLogBlockSize);
    if (logBlock > 3) return refused("gives a block size above 8 KiB");
    // A log value of 0 to 3 gives 1024, 2048, 4096 or 8192 bytes per block.
    const std::uint32_t bs = 1024u << logBlock;
    const std::uint32_t incompat = le32(sb, kSbFeatureIncompat);
    const std::uint32_t inodes = le32(sb, kSbInodesCount);
    std::uint64_t blocks = le32(sb, kSbBlocksCount);
    // With the 64-bit feature, a second 32-bit word supplies the high half of the block count.
    if (incompat & kIncompat64Bit) blocks |= static_cast<std::uint64_t>(le32(sb, kSbBlocksCountHi)) << 32;
    const std::uint32_t firstData = le32(sb, kSbFirstDataBlock);
    const std::uint32_t bpg = le32(sb, kSbBlocksPerGroup);
    const std::uint32_t ipg = le32(sb, kSbInodesPerGroup);
    const std::uint32_t rev = le32(sb, kSbRevLevel);
    // Revision 0 superblocks have no inode size field; their inodes are always 128 bytes.
    const std::uint32_t inodeSize = rev == 0 ? 128 : le16(sb, kSbInodeSize);
    std::uint32_t descSize = 32;
    if (incompat & kIncompat64Bit) {
        descSize = le16(sb, kSbDescSize);
        if (descSize == 0) descSize = 32;
    }
    const auto pow2 = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (inodes == 0) return refused("counts no inodes");
    // One bitmap block maps 8 * bs blocks or inodes, so with 4096-byte blocks a group may hold at
    // most 32768 of each.
    if (bpg < 8 || bpg > 8 * bs) return refused("gives " + std::to_string(bpg) + " blocks per group, which one bitmap block cannot map");
    if (ipg == 0 || ipg > 8 * bs) return refused("gives " + std::to_string(ipg) + " inodes per group, which one bitmap block cannot map");
    if (inodeSize < 128 || inodeSize > bs || !pow2(inodeSize))
        return refused("gives an inode size of " + std::to_string(inodeSize) + ", not a power of two from 128 to the block size");
    if (descSize < 32 || descSize > 1024 || !pow2(descSize))
        return refused("gives a group descriptor size of " + std::to_string(descSize) + ", not a power of two from 32 to 1024");
    // The first data block must lie inside the first group and before the end of the volume: 1 for
    // 1 KiB blocks, 0 for larger ones on a typical volume.
    if (firstData >= bpg || blocks <= firstData)
        return refused("gives a first data block (" + std::to_string(firstData) + ") outside its first group or its block count");

    // The superblock may be a backup copy at the start of a later group; block 0 of the volume
    // lies that group's offset before it (and 1024 bytes before the primary copy).
    const std::uint32_t group = rev == 0 ? 0 : le16(sb, kSbBlockGroupNr);
    // Example with 1 KiB blocks, 8192 blocks per group and first data block 1: a backup in group 1
    // starts at block 8193, so before = 8193 * 1024 = 8389632 bytes. If that copy was found at
    // offset 8389632, the volume starts at 0.
    const std::uint64_t before =
        group == 0 ? 1024 : (static_cast<std::uint64_t>(group) * bpg + firstData) * static_cast<std::uint64_t>(bs);
    // A backup found earlier than its own group's offset would give a volume start before the
    // scanned range.
    if (before > offset) return refused("is a backup of group " + std::to_string(group) + ", which cannot lie this early in the volume");

    // Groups: the blocks after the first data block divided by the blocks per group, rounded
    // up (the last group may be partial); no more than the inodes count allows.
    std::uint64_t groups = (blocks - firstData + bpg - 1) / bpg;
    const std::uint64_t inodeGroups = (static_cast<std::uint64_t>(inodes) + ipg - 1) / ipg;
    groups = std::min(groups, inodeGroups);
    if (incompat & kIncompatMetaBg) {
        // Descriptors live beside their groups; groups that start past the device's end have
        // nothing to read.
        if (deviceBytes_ > 0) {
            // Example: 1 GiB of device with 4096-byte blocks and 32768 blocks per group gives
            // 262144 / 32768 + 1 = 9 groups at most.
            const std::uint64_t deviceGroups = deviceBytes_ / bs / bpg + 1;
            groups = std::min(groups, deviceGroups);
        }
    } else if (groups * descSize > static_cast<std::uint64_t>(bpg - 1) * bs) {
        return refused("counts more group descriptors than its first group can hold");
    }
    // The descriptors are a tiny part of a real volume (a 64-byte descriptor per group of
    // thousands of blocks): a damaged count cannot make the parser hold more of them than a
    // sixteenth of the device could.
    if (deviceBytes_ > 0) groups = std::min<std::uint64_t>(groups, std::max<std::uint64_t>(deviceBytes_ / 16, 1 << 20) / descSize);
    if (groups == 0 || groups > std::numeric_limits<std::uint32_t>::max()) return refused("counts no block group");

    // From here on the candidate is taken; volumeStart_ is the byte of the device where block 0
    // lies: 1024 - 1024 = 0 for a primary copy at 1024.
    superblockOffset_ = offset;
    std::memcpy(superblock_.data(), sb.data(), superblock_.size());
    volumeStart_ = static_cast<std::int64_t>(offset - before);
    blockSize_ = bs;
    blocksCount_ = blocks;
    firstDataBlock_ = firstData;
    blocksPerGroup_ = bpg;
    inodesPerGroup_ = ipg;
    inodeSize_ = inodeSize;
    descriptorSize_ = descSize;
    groupCount_ = static_cast<std::uint32_t>(groups);
    // Inode numbers are kept within the groups that will be read, so an inode count larger than
    // groups * ipg cannot reach past the last group.
    inodeCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(inodes, groups * ipg));
    superblockGroup_ = group;
    featureIncompat_ = incompat;
    featureRoCompat_ = le32(sb, kSbFeatureRoCompat);
    hasFileType_ = (incompat & kIncompatFileType) != 0;
    return {};
}

// Scans the volume in 1 MiB chunks from byte 1024 at 512-byte steps. Each read takes 1024 bytes
// more than the chunk, so a superblock that starts near a chunk's end is still seen whole. The
// first candidate that takeSuperblock accepts wins.
ParseStep ExtParser::findSuperblock() {
    if (reader_ == nullptr) return ParseFailure{"the volume cannot be read", std::nullopt};
    if (volumeBytes <= 1536) return ParseFailure{"the volume is too small to hold an ext superblock", std::nullopt};
    // The first superblock that carried the magic number but not an ext volume's fields: why
    // the volume is refused when no other one is taken.
    std::optional<ParseFailure> firstRejected;
    const auto limit = static_cast<std::uint64_t>(volumeBytes);
    constexpr std::uint64_t kChunk = 1 << 20;
    std::vector<std::uint8_t> buffer(kChunk + 1024);
    for (std::uint64_t base = 1024; base + 1024 <= limit; base += kChunk) {
        if (stopSeen()) return ParseFailure{"the search for the superblock was stopped", base};
        // Status and progress only appear once the scan passes its first chunk, so a volume with a
        // readable primary superblock shows no search.
        if (base == 1024 + kChunk) {
            host_.setStatus("Searching for the ext superblock....");
            host_.setProgressRange(0, static_cast<std::int64_t>(limit >> 20));
        }
        if (base > 1024) host_.setProgressPos(static_cast<std::int64_t>(base >> 20));
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - base);
        std::fill(buffer.begin(), buffer.end(), 0);
        // The read's result is not checked: the buffer was zeroed, so bytes that could not be read
        // hold no magic number.
        reader_->readAt(base, buffer.data(), static_cast<std::size_t>(want));
        for (std::uint64_t off = 0; off < kChunk && off + 1024 <= want; off += 512) {
            const ByteSpan sb(buffer.data() + off, 1024);
            if (le16(sb, kSbMagic) != kExtMagic) continue;
            ParseStep taken = takeSuperblock(sb, base + off);
            if (taken) {
                // A backup copy, or any copy not at byte 1024, is reported on the status line.
                if (superblockGroup_ != 0 || superblockOffset_ != 1024)
                    host_.setStatus(backupStatusText(BootKind::None, static_cast<std::int64_t>(superblockOffset_)));
                return {};
            }
            // Only the first refusal is kept; it becomes the volume's failure reason if no later
            // candidate is taken.
            if (!firstRejected) firstRejected = taken.failure();
        }
    }
    if (firstRejected) return *firstRejected;
    return ParseFailure{"no sector of the volume holds an ext superblock's magic number (0xEF53)", std::nullopt};
}

// With sparse_super, only groups 0 and 1 and the powers of 3, 5 and 7 hold superblock copies.
// Without it, every group does. Example: for group 25, base 3 gives 3, 9, 27 (no match) and base 5
// gives 5, 25 (match).
bool ExtParser::groupHasSuperblock(std::uint64_t group) const {
    if (group <= 1 || !(featureRoCompat_ & kRoCompatSparseSuper)) return true;
    for (std::uint64_t base : {3u, 5u, 7u}) {
        std::uint64_t p = base;
        while (p < group) p *= base;
        if (p == group) return true;
    }
    return false;
}

// The block vector is resized to one block and zeroed, so a failed read leaves zeros.
bool ExtParser::readDescriptorBlock(std::uint64_t block, std::vector<std::uint8_t>& out) {
    out.assign(blockSize_, 0);
    return readBlocks(block, 1, out.data());
}

// Reads the descriptor copy that follows the superblock that was taken, so when a backup was
// taken, its group's copy is used. Example: a primary superblock with 4096-byte blocks gives
// tableStart = 0 + 0 + 1 = block 1; with 1 KiB blocks it gives block 2.
ParseStep ExtParser::readGroupDescriptors() {
    if (blockSize_ == 0) return ParseFailure{"no superblock was taken", std::nullopt};
    groups_.assign(groupCount_, Group{});
    const std::uint32_t perBlock = blockSize_ / descriptorSize_;
    const std::uint64_t tableStart =
        static_cast<std::uint64_t>(superblockGroup_) * blocksPerGroup_ + firstDataBlock_ + 1;
    const bool metaBg = (featureIncompat_ & kIncompatMetaBg) != 0;
    // firstMeta is counted in groups: s_first_meta_bg blocks of perBlock descriptors each. Groups
    // below it use the contiguous table. Without meta_bg the limit is the maximum value, so every
    // group uses the table.
    const std::uint64_t firstMeta = metaBg ? static_cast<std::uint64_t>(le32(superblock_, kSbFirstMetaBg)) * perBlock
                                           : std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint8_t> block;
    std::uint64_t cached = 0;
    bool cachedOk = false;
    for (std::uint32_t g = 0; g < groupCount_; ++g) {
        // A stop is checked every 4096 groups. Groups after the stop stay unreadable, and their
        // inode tables are later skipped.
        if (g % 4096 == 0 && stopSeen()) break;
        std::uint64_t where;
        if (g < firstMeta) {
            where = tableStart + g / perBlock;
        } else {
            // With meta_bg, the descriptors of a run of perBlock groups lie in the run's first
            // group, after its superblock copy if it has one. Example: 64 descriptors per block
            // and g = 130 give first = 128; with sparse_super, 128 holds no copy, so the block is
            // 128 * bpg + firstDataBlock_.
            const std::uint64_t first = static_cast<std::uint64_t>(g) / perBlock * perBlock;
            where = first * blocksPerGroup_ + firstDataBlock_ + (groupHasSuperblock(first) ? 1 : 0);
        }
        // Consecutive groups share a descriptor block, which is read only when the location
        // changes. A failed read is remembered too, so every group in that block stays unreadable.
        if (block.empty() || where != cached) {
            cached = where;
            cachedOk = readDescriptorBlock(where, block);
        }
        if (!cachedOk) continue;
        const ByteSpan d = ByteSpan(block).subspan((g % perBlock) * descriptorSize_, descriptorSize_);
        Group& group = groups_[g];
        group.tableBlock = le32(d, kGdInodeTable);
        if ((featureIncompat_ & kIncompat64Bit) && descriptorSize_ >= 64)
            group.tableBlock |= static_cast<std::uint64_t>(le32(d, kGdInodeTableHi)) << 32;
        group.blockBitmap = le32(d, kGdBlockBitmap);
        if ((featureIncompat_ & kIncompat64Bit) && descriptorSize_ >= 64)
            group.blockBitmap |= static_cast<std::uint64_t>(le32(d, kGdBlockBitmapHi)) << 32;
        group.flags = le16(d, kGdFlags);
        group.readable = true;
    }
    // Only group 0 must be readable; other unreadable groups are skipped when the inode tables are
    // read.
    if (!groups_.empty() && groups_[0].readable) return {};
    std::optional<std::uint64_t> at;
    // The failure's offset is given only when the volume starts at byte 0, where a volume offset
    // is also a device offset.
    if (volumeStart_ == 0) at = tableStart * blockSize_;
    return ParseFailure{"the block that holds the first group descriptor cannot be read", at};
}

// Groups without a descriptor give table block 0.
std::uint64_t ExtParser::inodeTableBlock(std::uint32_t group) const {
    return group < groups_.size() ? groups_[group].tableBlock : 0;
}

// ---------------------------------------------------------------------------------------------
// Inode tables

bool ExtParser::scanInodeTables() {
    // Groups are read in order; when a stop is seen, the inodes of groups already read are kept,
    // and the result is always true.
    host_.setProgressRange(0, groupCount_);
    for (std::uint32_t g = 0; g < groupCount_; ++g) {
        if (stopSeen()) break;
        host_.setStatus(format("parsing group %u  of %u ", g + 1, groupCount_));
        host_.setProgressPos(g + 1);
        readInodeTable(g);
    }
    return true;
}

void ExtParser::readInodeTable(std::uint32_t g) {
    if (g >= groups_.size() || !groups_[g].readable) return;
    const Group& group = groups_[g];
    // With group checksums, a group flagged as having no initialised inodes holds none; its
    // table may be stale bytes.
    if ((featureRoCompat_ & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) && (group.flags & kBgInodeUninit)) return;
    // Inode numbers start at 1, so group g holds numbers g * ipg + 1 onward: with 8192 inodes per
    // group, group 2 starts at 16385.
    const std::uint64_t firstNumber = static_cast<std::uint64_t>(g) * inodesPerGroup_ + 1;
    if (firstNumber > inodeCount_) return;
    // The last group may be partial: its count stops at inodeCount_.
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(inodesPerGroup_, inodeCount_ - firstNumber + 1));
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(count) * inodeSize_;
    // Rounded up: 100 inodes of 256 bytes in 4096-byte blocks need 25600 bytes, which is 7 blocks.
    const std::uint64_t tableBlocks = (tableBytes + blockSize_ - 1) / blockSize_;
    if (!blockInVolume(group.tableBlock, tableBlocks)) {
        host_.setStatus(format("The inode table of group %u lies outside the volume.", g + 1));
        return;
    }
    // Every inode needs 128 bytes of table on the device: a damaged volume cannot make the
    // parser record more inodes than the device could hold.
    const std::uint64_t maxRecords = deviceBytes_ > 0 ? deviceBytes_ / 128 : inodeCount_;
    const std::uint64_t end = firstNumber - 1 + count;
    // The whole group is skipped, not cut short, when its last inode would pass the bound.
    if (end > maxRecords) return;
    // inodes_ is indexed by number - 1 and grows to cover this group. Slots of groups not read
    // stay default, which recorded() then reports as not read.
    if (inodes_.size() < end) inodes_.resize(end);

    // Up to 1 MiB is read at a time: 256 blocks of 4096 bytes, or at least one block.
    const std::uint32_t perRead = std::max<std::uint32_t>(1, (1u << 20) / blockSize_);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(perRead) * blockSize_);
    std::uint32_t slot = 0;
    for (std::uint64_t b = 0; b < tableBlocks && slot < count; b += perRead) {
        const std::uint64_t n = std::min<std::uint64_t>(perRead, tableBlocks - b);
        // The read's result is ignored; a failed read leaves the buffer zeroed, so those inodes
        // are recorded with mode 0 and are never named by nameFromRemoved.
        readBlocks(group.tableBlock + b, n, buffer.data());
        const std::uint64_t bytes = n * blockSize_;
        for (std::uint64_t off = 0; off + inodeSize_ <= bytes && slot < count; off += inodeSize_, ++slot) {
            const ByteSpan inode(buffer.data() + off, inodeSize_);
            const std::uint32_t number = static_cast<std::uint32_t>(firstNumber + slot);
            InodeInfo& info = inodes_[number - 1];
            info.recorded = true;
            info.mode = le16(inode, kInMode);
            info.links = le16(inode, kInLinks);
            info.size = le32(inode, kInSize);
            // The high 32 bits of the size are added only when nonzero.
            if (const std::uint32_t high = le32(inode, kInSizeHigh); high != 0)
                info.size |= static_cast<std::uint64_t>(high) << 32;
            // Directories are walked later, in use or not, as long as their block area holds
            // something. The walk needs the first 128 bytes, or all of an inode with inline data.
            if (extIsDirectory(info.mode) && le32(inode, kInBlock) != 0) {
                const std::size_t keep = (le32(inode, kInFlags) & kInlineDataFlag) ? inode.size() : 128;
                directories_.push_back(
                    DirectoryInode{number, std::vector<std::uint8_t>(inode.begin(), inode.begin() + keep)});
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Directories

namespace {

// Further names (hard links) kept beyond the first name of each inode: a damaged volume whose
// directories share blocks cannot make the parser hold more than this many.
std::size_t furtherNameLimit(std::uint32_t inodes) { return std::max<std::size_t>(inodes, 1u << 20); }

}  // namespace

// Names are keyed by inode index (number - 1). The first name of an inode goes to names_. For
// directories, judged by the inode's mode, the entry's file type or the stored name's mode, a
// later name replaces the earlier one. Other inodes keep further names, which stand for hard
// links, in moreNames_ up to the limit. Example: file inode 12 named "a" and then "b" gives
// names_[11] = "a" and ("b" at index 11) in moreNames_.
void ExtParser::nameInode(std::uint32_t number, std::string name, std::int32_t parent, std::uint8_t fileType) {
    if (!recorded(number)) return;  // its inode table was not read: nothing to show or save
    const std::uint32_t index = number - 1;
    Naming naming;
    naming.name = std::move(name);
    naming.parent = parent;
    naming.live = true;
    // With the filetype feature, the entry's type byte is the standard ext code (1 regular file, 2
    // directory). It can set the shown mode when the inode's mode is missing.
    if (hasFileType_) {
        if (fileType == 2) naming.mode = kExtDirectory;
        if (fileType == 1) naming.mode = kExtRegular;
    }
    const auto it = names_.find(index);
    if (it == names_.end()) {
        names_.emplace(index, std::move(naming));
        return;
    }
    // A directory has one name; children are linked to it by its inode.
    if (extIsDirectory(inodes_[index].mode) || extIsDirectory(naming.mode) || extIsDirectory(it->second.mode)) {
        it->second = std::move(naming);
        return;
    }
    if (moreNames_.size() < furtherNameLimit(inodeCount_)) moreNames_.emplace_back(index, std::move(naming));
}

// Names from unused directories and removed entries only name inodes whose table was read with a
// nonzero mode. The first one fills an inode without a name. Further ones are added only when the
// existing name is not from a live entry and the inode is not a directory. The key set drops
// repeats: "x" for inode 40 in directory index 11, seen twice, gives key "39/11/x" once.
void ExtParser::nameFromRemoved(std::vector<std::pair<std::uint32_t, Naming>>& weak) {
    // The names already given from removed entries, so that one seen twice counts once.
    std::unordered_set<std::string> given;
    const auto key = [](std::uint32_t index, const Naming& n) {
        return std::to_string(index) + '/' + std::to_string(n.parent) + '/' + n.name;
    };
    for (auto& [number, naming] : weak) {
        const std::uint32_t index = number - 1;
        if (!recorded(number) || inodes_[index].mode == 0) continue;
        const auto it = names_.find(index);
        if (it == names_.end()) {
            given.insert(key(index, naming));
            names_.emplace(index, std::move(naming));
            continue;
        }
        // An entry in use names the inode (which a removed name may have pointed to before it
        // was used again), or a directory has its name.
        if (it->second.live || extIsDirectory(inodes_[index].mode)) continue;
        if (moreNames_.size() >= furtherNameLimit(inodeCount_) || !given.insert(key(index, naming)).second) continue;
        moreNames_.emplace_back(index, std::move(naming));
    }
}

namespace {

// The entry's 8-byte header plus its name, rounded up to 4 bytes: a name of 5 bytes takes (8 + 5 +
// 3) & ~3 = 16 bytes.
std::size_t idealLength(std::size_t nameLength) { return (8 + nameLength + 3) & ~static_cast<std::size_t>(3); }

// Accepts a name without NUL or '/' bytes, other than "." and "..", as a removed entry's name.
bool plausibleName(ByteSpan name) {
    if (name.empty()) return false;
    for (std::uint8_t c : name)
        if (c == 0 || c == '/') return false;
    return !(name.size() == 1 && name[0] == '.') && !(name.size() == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

// strong is true for directories in use: their names go straight to nameInode. Names from other
// directories, and every name found in slack, go to weak for nameFromRemoved. The result is false
// only when a stop was seen.
bool ExtParser::walkDirectory(const DirectoryInode& dir, bool strong,
                              std::vector<std::pair<std::uint32_t, Naming>>& weak) {
    const ByteSpan inode(dir.inode);
    const std::uint32_t flags = le32(inode, kInFlags);
    // The root's entries name ROOT (index 2) as their parent; every other directory its own index.
    const std::int32_t parent = dir.number == kRootInode ? 2 : static_cast<std::int32_t>(dir.number - 1);

    const auto addWeak = [&](std::uint32_t n, std::string name) {
        Naming naming;
        naming.name = std::move(name);
        naming.parent = parent;
        weak.emplace_back(n, std::move(naming));
    };
    const auto entryAt = [&](ByteSpan b, std::size_t off, std::uint32_t& n, std::size_t& recLen,
                             std::size_t& nameLen, std::uint8_t& type) {
        n = le32(b, off);
        recLen = le16(b, off + 4);
        // Without the filetype feature, the name length takes 16 bits and there is no type byte.
        nameLen = hasFileType_ ? u8(b, off + 6) : le16(b, off + 6);
        type = hasFileType_ ? u8(b, off + 7) : 0;
    };
    // Entries removed from a directory stay in the space the entry before them took over.
    const auto scanSlack = [&](ByteSpan b, std::size_t from, std::size_t to) {
        std::size_t q = from;
        while (q + 8 <= to) {
            std::uint32_t n;
            std::size_t recLen, nameLen;
            std::uint8_t type;
            entryAt(b, q, n, recLen, nameLen, type);
            if (n >= 1 && n <= inodeCount_ && nameLen > 0 && q + 8 + nameLen <= to && recLen >= 8 + nameLen &&
                recLen % 4 == 0 && (!hasFileType_ || (type >= 1 && type <= 7)) &&
                plausibleName(b.subspan(q + 8, nameLen))) {
                addWeak(n, std::string(reinterpret_cast<const char*>(b.data() + q + 8), nameLen));
                q += idealLength(nameLen);
            } else {
                q += 4;
            }
        }
    };
    // The entries of one block (or of one inline region); an indexed directory keeps its index
    // behind ".." in its first block.
    const auto walkEntries = [&](ByteSpan b, bool indexRoot) {
        std::size_t off = 0;
        while (off + 8 <= b.size()) {
            std::uint32_t n;
            std::size_t recLen, nameLen;
            std::uint8_t type;
            entryAt(b, off, n, recLen, nameLen, type);
            if (recLen < 8 || recLen % 4 != 0 || off + recLen > b.size() || nameLen == 0 || 8 + nameLen > recLen ||
                n > inodeCount_)
                break;
            std::string name(reinterpret_cast<const char*>(b.data() + off + 8), nameLen);
            const bool dot = name == ".";
            const bool dotDot = name == "..";
            // Entries with inode 0 are unused records; they are not named, but their slack is
            // still scanned.
            if (n != 0) {
                if (dot) {
                    // The root's own "." is shown under ROOT.
                    if (strong && dir.number == kRootInode && n == kRootInode) nameInode(n, name, 2, type);
                } else if (!dotDot) {
                    if (strong)
                        nameInode(n, std::move(name), parent, type);
                    else
                        addWeak(n, std::move(name));
                }
            }
            const std::size_t ideal = idealLength(nameLen);
            // Slack is scanned only when it can hold a whole removed entry of at least 12 bytes.
            // Example: record length 40 and a name of 4 bytes give ideal 12, so bytes 12 to 40 are
            // scanned. An indexed directory's ".." record covers its index, which is not entries,
            // so it is not scanned.
            if (recLen >= ideal + 12 && !(indexRoot && dotDot)) scanSlack(b, off + ideal, off + recLen);
            off += recLen;
        }
    };

    if (flags & kInlineDataFlag) {
        // A small directory inside its inode: the parent's number, then entries in the rest of
        // the block area and in the inline-data attribute.
        std::vector<std::uint8_t> data = inlineData(inode);
        // The first 4 bytes of the block area hold the parent's inode number, not an entry, so the
        // walk starts after them.
        const std::size_t area = std::min<std::size_t>(data.size(), kInBlockBytes);
        if (area > 4) walkEntries(ByteSpan(data).subspan(4, area - 4), false);
        if (data.size() > kInBlockBytes) walkEntries(ByteSpan(data).subspan(kInBlockBytes), false);
        return true;
    }

    collectBlocks(inode);
    const std::vector<ExtBlockRun> runs = blocks_;
    std::vector<std::uint8_t> buffer(blockSize_);
    std::uint64_t blocksRead = 0;
    for (const ExtBlockRun& run : runs) {
        for (std::uint64_t i = 0; i < run.count; ++i) {
            // A stop is checked every 256 blocks; returning false makes parseDirectories end both
            // passes.
            if (++blocksRead % 256 == 0 && stopSeen()) return false;
            const std::uint64_t logical = run.logical + i;
            // An unreadable or out-of-range block is skipped, and the walk goes on with the next
            // one.
            if (!readBlocks(run.physical + i, 1, buffer.data())) continue;
            // A directory no longer in use may have given its blocks to another one: its first
            // block must still begin with its own "." entry.
            if (!strong && logical == 0 &&
                !(le32(buffer, 0) == dir.number && u8(buffer, 6) == 1 && u8(buffer, 8) == '.'))
                return true;
            // The index rule applies only to logical block 0 of a directory flagged as indexed.
            walkEntries(ByteSpan(buffer), logical == 0 && (flags & kIndexFlag));
        }
    }
    return true;
}

// Returns the first kInBlockBytes of the inode's block area, followed by the value of the in-inode
// "system.data" attribute when one is found.
std::vector<std::uint8_t> ExtParser::inlineData(ByteSpan inode) const {
    std::vector<std::uint8_t> out(inode.begin() + std::min<std::size_t>(inode.size(), kInBlock),
                                  inode.begin() + std::min<std::size_t>(inode.size(), kInBlock + kInBlockBytes));
    // The rest is the value of the "system.data" attribute kept in the inode after its extra
    // fields: a magic word, then entries (name length, name index, value offset from the first
    // entry, value inode, value size, hash, name) up to four zero bytes.
    if (inode.size() <= kInExtraIsize) return out;
    // The attribute area begins where the inode's extra fields end, at the extra size field's
    // offset plus its value.
    const std::size_t header = kInExtraIsize + le16(inode, kInExtraIsize);
    if (!fits(inode, header, 4) || le32(inode, header) != kXattrMagic) return out;
    const std::size_t first = header + 4;
    std::size_t off = first;
    // The walk stops at a zero word, or when a 16-byte entry header no longer fits in the inode.
    while (fits(inode, off, 16) && le32(inode, off) != 0) {
        const std::size_t nameLen = u8(inode, off);
        const std::uint8_t nameIndex = u8(inode, off + 1);
        const std::size_t valueOffset = le16(inode, off + 2);
        const std::uint32_t valueInode = le32(inode, off + 4);
        const std::size_t valueSize = le32(inode, off + 8);
        if (nameIndex == kXattrSystem && nameLen == 4 && hasBytes(inode, off + 16, "data") && valueInode == 0 &&
            fits(inode, first + valueOffset, valueSize)) {
            out.insert(out.end(), inode.begin() + first + valueOffset, inode.begin() + first + valueOffset + valueSize);
            break;
        }
        // Entries take 16 bytes plus the name, rounded up to 4: the name "data" gives 20 bytes.
        off += (16 + nameLen + 3) & ~static_cast<std::size_t>(3);
    }
    return out;
}

// Pass 0 walks directories with links and pass 1 the others, so every strong name is set before
// weak ones are collected. The status line changes only when the walk enters a new group. The
// result is whether any inode was recorded.
bool ExtParser::parseDirectories() {
    host_.setProgressRange(0, inodeCount_);
    std::vector<std::pair<std::uint32_t, Naming>> weak;
    std::uint32_t shownGroup = std::numeric_limits<std::uint32_t>::max();
    bool stopped = false;
    // Directories in use name their entries first (every name of a file; a directory's later
    // name wins); the entries of directories no longer in use and the removed entries found
    // between live ones only name inodes that no entry in use names.
    for (int pass = 0; pass < 2 && !stopped; ++pass) {
        for (const DirectoryInode& dir : directories_) {
            const std::uint32_t index = dir.number - 1;
            // A directory counts as in use when its inode has at least one link; copies beyond the
            // recorded inodes count as unused.
            const bool live = index < inodes_.size() && inodes_[index].links > 0;
            if (live != (pass == 0)) continue;
            const std::uint32_t group = index / inodesPerGroup_;
            if (group != shownGroup) {
                shownGroup = group;
                if (stopSeen()) {
                    stopped = true;
                    break;
                }
                host_.setStatus(format("parsing inode entry %u  of %u ", dir.number, inodeCount_));
                host_.setProgressPos(dir.number);
            }
            if (!walkDirectory(dir, live, weak)) {
                stopped = true;
                break;
            }
        }
    }
    // Weak names are applied after both passes, even after a stop, so they can only fill or add to
    // names that live entries left.
    nameFromRemoved(weak);
    // The directory copies are no longer needed once walked.
    directories_.clear();
    directories_.shrink_to_fit();
    host_.setStatus(format("parsed inode entry %u  of %u ", inodeCount_, inodeCount_));
    return !inodes_.empty();
}

// ---------------------------------------------------------------------------------------------
// Record map, links, tree

bool ExtParser::buildEntryMap() {
    // Turns the names into entries keyed by inode index and consumes names_, moreNames_ and
    // inodes_. Further names take keys from max(inodeCount_, 3) upward. With 65536 inodes, indexes
    // run from 0 to 65535, so the first further name gets key 65536, the next 65537. Keys stop at
    // the signed 32-bit maximum because child and sibling links are 32-bit signed.
    host_.setStatus("clearing vector....");
    entries_.clear();
    const auto makeEntry = [this](std::uint32_t index, Naming& naming) {
        ExtEntry e;
        e.name = std::move(naming.name);
        e.index = index;
        e.parent = naming.parent;
        // A name is shown as in use when its entry and its inode are.
        e.deleted = !naming.live;
        if (index < inodes_.size()) {
            const InodeInfo& info = inodes_[index];
            e.mode = info.mode;
            e.size = info.size;
            e.deleted = e.deleted || (info.mode != 0 && info.links == 0);
        }
        // A type taken from the directory entry overrides the inode's mode.
        if (naming.mode != 0) e.mode = naming.mode;
        const std::uint32_t group = index / inodesPerGroup_;
        e.tableBlock = inodeTableBlock(group);
        // The group's table block and the slot within it let timeTexts and inodeFileTimes read the
        // inode again after inodes_ is freed.
        e.slot = index % inodesPerGroup_;
        return e;
    };
    entries_.reserve(names_.size() + moreNames_.size() + 1);
    for (auto& [index, naming] : names_) entries_.emplace_back(index, makeEntry(index, naming));
    names_.clear();
    // Further names of an inode take keys past every inode's, within the links' range.
    std::uint64_t key = std::max<std::uint64_t>(inodeCount_, 3);
    for (auto& [index, naming] : moreNames_) {
        if (key > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) break;
        entries_.emplace_back(static_cast<std::uint32_t>(key++), makeEntry(index, naming));
    }
    // Sorting by key is needed by entry(), which searches by binary search.
    std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ExtEntry root;
    root.name = toUtf8(rootLabel);
    root.index = 2;
    root.mode = kExtDirectory;
    // The root record shows the times of the root directory's inode.
    root.tableBlock = inodeTableBlock(0);
    // Inode 2 is slot 1 of group 0. The max keeps the division away from zero.
    root.slot = (kRootInode - 1) % std::max<std::uint32_t>(inodesPerGroup_, 1);
    // An entry already at key 2 is replaced by the root record; otherwise the root is inserted
    // where the sort order puts it.
    if (ExtEntry* taken = find(2))
        *taken = std::move(root);
    else
        entries_.insert(std::lower_bound(entries_.begin(), entries_.end(), 2u,
                                         [](const auto& e, std::uint32_t k) { return e.first < k; }),
                        {2u, std::move(root)});
    moreNames_.clear();
    moreNames_.shrink_to_fit();
    inodes_.clear();
    inodes_.shrink_to_fit();
    return true;
}

bool ExtParser::linkEntries() {
    // Each entry is put in front of its parent's child list, so siblings end up in reverse key
    // order. Parent values are inode indexes, or 2 for the root's children, so they match the keys
    // that buildEntryMap gave.
    host_.setStatus("Maintaining Parent Child....");
    const auto total = static_cast<std::int64_t>(entries_.size());
    host_.setProgressRange(0, total);
    std::int64_t pos = 0;
    for (auto& [key, e] : entries_) {
        ++pos;
        // The status line, progress and stop check are updated every 4096 records and at the last
        // one.
        if (pos % 4096 == 1 || pos == total) {
            host_.setStatus(format("Maintaining Parent Child for record %lld of %lld....", static_cast<long long>(pos),
                                   static_cast<long long>(total)));
            host_.setProgressPos(pos);
            if (stopSeen()) break;
        }
        // Entries whose parent value is below 1, at key 0 or above the signed 32-bit range are
        // left unlinked.
        if (e.parent < 1 || key == 0 || key > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            continue;
        ExtEntry* parent = find(static_cast<std::uint32_t>(e.parent));
        // An entry that is its own parent, such as the root at key 2 whose parent value is also 2,
        // is not linked, so no list loops on itself.
        if (parent == nullptr || parent == &e) continue;
        // Put e in front of the parent's children.
        e.nextSibling = parent->firstChild;
        parent->firstChild = static_cast<std::int32_t>(key);
    }
    return true;
}

// A binary search over entries_, which buildEntryMap keeps sorted; it gives null for a missing
// key.
const ExtEntry* ExtParser::entry(std::uint32_t key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const auto& e, std::uint32_t k) { return e.first < k; });
    return it == entries_.end() || it->first != key ? nullptr : &it->second;
}

ExtEntry* ExtParser::find(std::uint32_t key) { return const_cast<ExtEntry*>(entry(key)); }

// Tells whether a pointer value is the address of one entry in entries_: it must lie at or after
// the first entry, at a whole number of pairs from it, and within the count. Tree items carry such
// addresses, which stay valid only while entries_ is not reallocated.
bool ExtParser::holds(std::uintptr_t data) const {
    if (entries_.empty()) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(&entries_.front().second);
    if (data < first) return false;
    const std::uintptr_t offset = data - first;
    return offset % sizeof(Records::value_type) == 0 && offset / sizeof(Records::value_type) < entries_.size();
}

// Only the root's direct children are inserted. The step count bounds the walk along the sibling
// chain, so a chain that loops ends. Children with empty names, or with a mode that is neither
// directory nor file, are skipped.
void ExtParser::fillTreeTopLevel() {
    host_.setStatus("filling root entries in  tree....");
    const ExtEntry* found = entry(2);
    if (tree_ == nullptr || found == nullptr) return;
    const ExtEntry& root = *found;
    rootItem_ = tree_->insertItem(kTreeTop, rootLabel, IconKind::Folder, reinterpret_cast<ItemData>(&root));
    std::size_t steps = 0;
    for (std::int32_t k = root.firstChild; k > 0 && steps <= entries_.size(); ++steps) {
        const ExtEntry* child = entry(static_cast<std::uint32_t>(k));
        if (child == nullptr) break;
        k = child->nextSibling;
        if (child->name.empty()) continue;
        const TextColor color = child->deleted ? kDeletedColor : kDefaultColor;
        const auto data = reinterpret_cast<ItemData>(child);
        if (extIsDirectory(child->mode))
            tree_->insertItem(rootItem_, extNameText(child->name), IconKind::Folder, data, color);
        else if (extIsFile(child->mode))
            tree_->insertItem(rootItem_, extNameText(child->name), IconKind::File, data, color);
    }
    tree_->expand(rootItem_);
}

// ---------------------------------------------------------------------------------------------
// Display texts

std::string ExtParser::sizeText(const ExtEntry& entry) const { return formatSizeText(entry.size); }

// Reads one inode through its table block and slot. Example: 256-byte inodes, 4096-byte blocks and
// slot 20 give byte 5120, which is 1024 bytes into table block + 1. A slot at or beyond the inodes
// per group is refused.
bool ExtParser::readInode(std::uint64_t tableBlock, std::uint32_t slot, std::vector<std::uint8_t>& out) {
    out.assign(inodeSize_, 0);
    if (inodeSize_ == 0 || slot >= inodesPerGroup_) return false;
    const std::uint64_t byte = static_cast<std::uint64_t>(slot) * inodeSize_;
    const std::uint64_t block = tableBlock + byte / blockSize_;
    if (!blockInVolume(block)) return false;
    const auto offset = volumeStart_ + static_cast<std::int64_t>(block * blockSize_ + byte % blockSize_);
    return readVolume(offset, out.data(), inodeSize_);
}

namespace {

// The low word is read as signed 32-bit seconds. When the inode's extra size covers the extra
// field, its low 2 bits add bits 32 and 33 of the seconds and its upper 30 bits give nanoseconds:
// an extra of 5 adds 1 << 32 seconds and 1 nanosecond. Nanoseconds of a billion or more are
// treated as 0.
platform::UnixTime inodeTime(ByteSpan inode, std::size_t lowOffset, std::size_t extraOffset) {
    platform::UnixTime t;
    t.seconds = static_cast<std::int32_t>(le32(inode, lowOffset));
    // Large inodes keep two more bits of seconds (dates after 2038) and the nanoseconds.
    if (inode.size() > 128 && 128 + static_cast<std::size_t>(le16(inode, kInExtraIsize)) >= extraOffset + 4) {
        const std::uint32_t extra = le32(inode, extraOffset);
        t.seconds += static_cast<std::int64_t>(extra & 3) << 32;
        const std::uint32_t ns = extra >> 2;
        t.nanoseconds = ns < 1000000000u ? ns : 0;
    }
    return t;
}

}  // namespace

// Texts stay empty when the inode cannot be read. The first text comes from the inode's ctime
// field, followed by access and modification time and the permission text.
std::array<std::string, 4> ExtParser::timeTexts(const ExtEntry& entry) {
    std::array<std::string, 4> out;
    std::vector<std::uint8_t> raw;
    if (!readInode(entry.tableBlock, entry.slot, raw)) return out;
    const ByteSpan inode(raw);
    out[0] = formatLocalTime(inodeTime(inode, kInCtime, kInCtimeExtra));
    out[1] = formatLocalTime(inodeTime(inode, kInAtime, kInAtimeExtra));
    out[2] = formatLocalTime(inodeTime(inode, kInMtime, kInMtimeExtra));
    out[3] = extPermissionText(le16(inode, kInMode));
    return out;
}

// The birth time is set only when the extra size reaches the crtime fields, the inode holds them,
// and they are not both zero.
ExtInodeTimes ExtParser::inodeFileTimes(const ExtEntry& entry) {
    ExtInodeTimes times;
    std::vector<std::uint8_t> raw;
    if (!readInode(entry.tableBlock, entry.slot, raw)) return times;
    const ByteSpan inode(raw);
    times.creation = inodeTime(inode, kInCtime, kInCtimeExtra);
    times.access = inodeTime(inode, kInAtime, kInAtimeExtra);
    times.modification = inodeTime(inode, kInMtime, kInMtimeExtra);
    // The creation time follows the extra times, where the inode's extra size reaches it.
    if (inode.size() > 128 && 128 + static_cast<std::size_t>(le16(inode, kInExtraIsize)) >= kInCrtime + 4 &&
        inode.size() >= kInCrtime + 4) {
        const platform::UnixTime birth = inodeTime(inode, kInCrtime, kInCrtimeExtra);
        if (birth.seconds != 0 || birth.nanoseconds != 0) times.birth = birth;
    }
    return times;
}

// Adds one three-character text per set bit of the lowest nine mode bits, lowest bit first: 0644
// sets bits 2, 5, 7 and 8, giving "-OR-GR-UW-UR".
std::string extPermissionText(std::uint16_t mode) {
    static constexpr const char* kLetters[] = {"-OE", "-OW", "-OR", "-GE", "-GW", "-GR", "-UE", "-UW", "-UR"};
    std::string out;
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (1u << bit)) out += kLetters[bit];
    return out;
}

std::u16string extNameText(const std::string& bytes) {
    // Accept well-formed UTF-8 (no overlong forms, no surrogates); anything else is 8-bit text.
    std::size_t i = 0;
    bool valid = true;
    while (i < bytes.size() && valid) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 3;
            cp = b & 0x07;
        } else {
            valid = false;
            break;
        }
        // The sequence needs len continuation bytes after its lead: a lone 0xC3 as the last byte
        // fails here.
        if (i + len >= bytes.size()) {
            valid = false;
            break;
        }
        for (std::size_t k = 1; k <= len; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Three-byte forms below 0x800 (overlong) or in the surrogate range, and four-byte forms
        // below 0x10000 or above 0x10FFFF, are refused.
        if ((len == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            valid = false;
        i += len + 1;
    }
    // A single bad sequence makes the whole name convert through the code page.
    return valid ? fromUtf8(bytes) : fromCodePage(bytes);
}

}  // namespace corvello
