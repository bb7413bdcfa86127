/*
 * Reads an NTFS volume: readBootSector settles the boot sector (or its backup copy) and the volume
 * length, then locateMft takes the cluster size and the MFT's run list from it, or scans the
 * volume for the "$MFT" record when there is no NTFS boot sector. MFT records pass through a small
 * shared cache of recent reads; parseRecordBytes fills the entry table with names, parents, kinds
 * and kept times. Extension records lend their names and data extents to their base record; while
 * mftReady is false, bases are matched by the record numbers the records carry, not by table
 * index. readDataAttribute joins a data stream's extents from the base and extension records into
 * one run list, with sparse runs in the holes.
 */
#include "fs/ntfs/NtfsParser.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "device/VolumeView.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/NtfsInternal.h"
#include "partition/BootSector.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace corvello {

using namespace ntfs_internal;

// host_ is bound by dereferencing inputs.host, so the inputs must carry a host; the tree may be
// null.
NtfsParser::NtfsParser(const ParserInputs& inputs)
    : mode(inputs.mode), reader_(inputs.view), host_(*inputs.host), tree_(inputs.tree), volume_(inputs.volume) {}

bool NtfsParser::insertRootItem(const std::u16string& rootLabel) {
    // Without a tree no root item is made; the call still reports success.
    if (tree_ != nullptr) rootItem = tree_->insertItem(kTreeTop, rootLabel, IconKind::Folder, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Boot sector and MFT location

bool NtfsParser::readBootSector() {
    // Zeroed first so a short read leaves zeros, which fail the "NTFS" test below instead of
    // holding stale bytes.
    bootSector_.assign(512, 0);
    reader_.readAt(0, bootSector_.data(), 512);
    // Never look past the end of the medium, whatever the boot sector claims.
    const bool sized = reader_.source() != nullptr && reader_.source()->sourceBytes() >= 512;
    // Used below as the medium's byte length: the backup sectors tried and volumeBytes are both
    // held under it.
    const std::uint64_t device = reader_.sectorBytes();
    if (!hasBytes(ByteSpan(bootSector_), 3, "NTFS")) {
        // The first sector is gone: NTFS keeps a copy of it in the sector after the sectors it
        // counts, the partition's last sector; a volume whose length came from the boot sector
        // itself ends just before that copy.
        const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(volume_.sizeBytes(), 0));
        std::vector<std::uint8_t> backup(512, 0);
        // Two places are tried, the last sector inside the volume's length and the sector just
        // after it; for a length of 1,048,576 bytes these are sectors 2047 and 2048.
        for (const std::uint64_t sector : {length / 512 - 1, length / 512}) {
            // Lengths under 1024 bytes are skipped because length / 512 - 1 would wrap around
            // below zero; sectors past the medium's end are skipped too.
            if (length < 1024 || (sized && (sector + 1) * 512 > device)) continue;
            const auto at = static_cast<std::int64_t>(sector);
            if (reader_.readFull(sector * 512, backup.data(), 512) && isNtfsBackupAt(ByteSpan(backup), at)) {
                bootSector_ = backup;
                host_.setStatus(backupStatusText(BootKind::Ntfs, at * 512));
                break;
            }
        }
    }
    const ByteSpan b(bootSector_);
    if (hasBytes(b, 3, "NTFS")) {
        // Total sectors at offset 40, taken as 512-byte sectors; a count whose byte length would
        // overflow 64 bits yields 0, so the call fails.
        const std::uint64_t sectors = le64(b, 40);
        volumeBytes = sectors > (~0ull / 512) ? 0 : sectors * 512;
    } else {
        // With no NTFS signature even in the backup, the length comes from the volume record.
        volumeBytes = volume_.sizeBytes();
    }
    if (sized) volumeBytes = std::min(volumeBytes, device);
    return volumeBytes != 0;
}

std::uint64_t NtfsParser::volumeClusters() const {
    // Before the cluster size is known the default 4096 is used, e.g. a 4 GiB volume gives
    // 1,048,576 clusters.
    const std::uint64_t cs = clusterSize == 0 ? kDefaultClusterSize : clusterSize;
    return volumeBytes / cs;
}

void NtfsParser::clusterSizeFromBootSector() {
    const ByteSpan b(bootSector_);
    clusterSize = kDefaultClusterSize;
    if (!bootSector_.empty()) {
        // Bytes per sector at offset 11 times sectors per cluster at offset 13; e.g. 512 × 8 gives
        // 4096.
        const std::uint64_t perSector = le16(b, 11);
        const std::uint8_t spc = u8(b, 13);
        // Values above 128 encode a power of two (2^(256 - value) sectors).
        const std::uint64_t sectors = spc > 128 ? (256 - spc < 20 ? 1ull << (256 - spc) : 0) : spc;
        clusterSize = perSector * sectors;
        // A zero or oversized product falls back to 4096 bytes.
        if (clusterSize == 0 || clusterSize > kMaxClusterSize) clusterSize = kDefaultClusterSize;
    }
}

bool NtfsParser::locateMft() {
    const ByteSpan b(bootSector_);
    clusterSizeFromBootSector();
    if (hasBytes(b, 3, "NTFS")) {
        // Set before the run list is read so that visitDataRecords maps record numbers through
        // mftRuns rather than through the search's recordLocations_.
        mftReady = true;
        const std::uint64_t mftCluster = le64(b, 48);
        const std::uint64_t mirrorCluster = le64(b, 56);
        // An MFT cluster past the volume leaves mftRuns empty but still counts as located.
        if (mftCluster > volumeClusters()) return true;  // nowhere on the volume: no runs
        host_.setStatus("boot sector is fine.Getting run of mft entry...");
        // The run list comes from the $DATA attribute of the record at the MFT's first cluster;
        // when that yields nothing, the mirror copy is read instead.
        mftRuns = decodeRunList(mftCluster * clusterSize, kAttrData);
        if (mftRuns.empty() && mirrorCluster < volumeClusters())
            mftRuns = decodeRunList(mirrorCluster * clusterSize, kAttrData);  // record 0 damaged: its mirror
        // A fragmented MFT keeps further extents in extension records named by its attribute list.
        if (!mftRuns.empty()) {
            // Record 0 is located through the runs just found; its attribute list may name
            // extension records with further extents, and only a non-resident result replaces the
            // runs and sets the MFT's byte size.
            const DataStream whole = readDataStream(0);
            if (whole.present && !whole.resident && !whole.runs.empty()) {
                mftRuns = whole.runs;
                mftBytes_ = whole.realSize;
            }
        }
        host_.setStatus("Got run...");
        runFromFirstEntry = false;
        return true;
    }
    // The scan sets mftReady itself; it stays false when nothing is found or the host asks to
    // stop.
    scanForMftRecord();
    return mftReady;
}

// The boot sector is not an NTFS boot sector: look for the MFT's own record ("$MFT") on the
// volume, 512 bytes at a time, and take its run list.
void NtfsParser::scanForMftRecord() {
    // The scan assumes the default cluster size until a found $MFT record tells its own.
    clusterSize = kDefaultClusterSize;
    host_.setStatus("boot sector corrupt.Scanning for first mft entry...");
    mftReady = false;
    constexpr std::uint64_t kChunk = 10 * 1024 * 1024;
    host_.setProgressRange(0, static_cast<std::int64_t>(volumeBytes / kChunk));
    // One buffer of at most 10 MiB, smaller for a smaller volume; a zero-length volume never
    // enters the loop.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, volumeBytes)));
    std::uint64_t start = 0;
    for (std::uint64_t n = 0; start < volumeBytes; ++n) {
        // Stopping here leaves mftReady false, so locateMft reports failure.
        if (host_.checkpoint()) return;
        // Progress moves in whole chunks and is updated once per 100 chunks, about 1000 MiB.
        if (n % 100 == 0) host_.setProgressPos(static_cast<std::int64_t>(n));
        std::fill(chunk.begin(), chunk.end(), 0);
        const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), volumeBytes - start);
        reader_.readAt(start, chunk.data(), static_cast<std::size_t>(want));
        std::uint64_t step = 0;
        // Candidates are tested on 512-byte boundaries; after a "FILE" hit the scan steps a whole
        // 1024 bytes past it. The next chunk starts where the stepping stopped.
        while (step < want) {
            if (!hasBytes(ByteSpan(chunk), step, "FILE")) {
                step += 512;
                continue;
            }
            MftEntry e;
            std::memcpy(e.signature.data(), chunk.data() + step, 4);
            e.location = start + step;
            e.index = entries.size();
            // Each candidate gets a table slot first, since parseRecord only fills an existing
            // index; dosName_ grows with it.
            entries.push_back(e);
            dosName_.push_back(false);
            // mftReady is false here, so parseRecordBytes matches extension records to bases by
            // the record numbers they carry.
            parseRecord(e.location, e.index);
            const MftEntry& found = entries.back();
            // A record whose first name begins "$MF" is taken as the MFT's own record, and only
            // when seekMftName is set.
            if (seekMftName && found.name != nullptr && found.name[0] == u'$' && found.name[1] == u'M' &&
                found.name[2] == u'F') {
                host_.setStatus("found mft entry.getting its run ...");
                std::vector<MftRun> runs = decodeRunList(found.location, kAttrData);
                host_.setStatus("got run ...");
                if (!runs.empty()) {
                    // The cluster size inferred from the record's place is kept only when it
                    // passes clusterSizeOfMftCopy's checks; otherwise the default stays.
                    if (const std::uint64_t cs = clusterSizeOfMftCopy(found.location, runs)) clusterSize = cs;
                    mftRuns = std::move(runs);
                    mftReady = true;
                    runFromFirstEntry = false;
                    forgetEntries();
                    return;
                }
            }
            step += 1024;
        }
        start += std::max<std::uint64_t>(step, 512);
    }
}

// An extension record names its base by number and sequence number. When the base record is in
// use with another sequence number, the base was reused for another file and the extension
// record is a leftover of the old one. (A freed base may have had its sequence number raised.)
bool NtfsParser::extensionBelongsTo(const RecordBytes& extension, const RecordBytes& base) {
    if (!hasFileSignature(base)) return false;
    // The top 16 bits of the base reference at offset 32 hold the sequence number the extension
    // expects; e.g. an extension naming 5 is rejected by an in-use base whose sequence is 6.
    const auto referenced = static_cast<std::uint16_t>(le64(ByteSpan(extension), 32) >> 48);
    const bool baseInUse = (recordHeaderFlags(base) & 1) != 0;
    return !baseInUse || referenced == 0 || referenced == recordSequence(base);
}

// Record 0 of an MFT lies at the first cluster of the MFT's first run, so its place tells the
// cluster size (0 when it does not).
std::uint64_t NtfsParser::clusterSizeOfMftCopy(std::uint64_t location, const std::vector<MftRun>& runs) {
    // A sparse run or one at LCN 0 or below gives no divisor.
    if (runs.empty() || runs.front().sparse || runs.front().lcn <= 0) return 0;
    const auto lcn = static_cast<std::uint64_t>(runs.front().lcn);
    if (location % lcn != 0) return 0;
    const std::uint64_t cs = location / lcn;
    // Example: a copy found at byte 3,221,225,472 with a first run at LCN 786,432 gives 4096;
    // results must be powers of two from 512 bytes to 2 MiB.
    return cs >= 512 && cs <= kMaxClusterSize && (cs & (cs - 1)) == 0 ? cs : 0;
}

// ---------------------------------------------------------------------------------------------
// Reading records

bool NtfsParser::readRecordBytes(std::uint64_t location, RecordBytes& bytes) {
    // Zeroed so a short read leaves zeros past what was read.
    bytes.fill(0);
    // ~0 is the marker for no location; records reaching past the volume's end are refused
    // whenever its length is known.
    if (location == ~0ull || (volumeBytes > 0 && location + kMftRecordSize > volumeBytes)) return false;
    if (location > static_cast<std::uint64_t>(INT64_MAX)) return false;
    // The cache is shared behind its mutex, so lookups and stores each hold the lock; slots are
    // refilled round-robin through next.
    RecentRecords& recent = *recent_;
    {
        const std::lock_guard<std::mutex> lock(recent.mutex);
        for (std::size_t k = 0; k < RecentRecords::kSlots; ++k)
            if (recent.used[k] && recent.location[k] == location) {
                bytes = recent.bytes[k];
                return true;
            }
    }
    const std::size_t got = reader_.readAt(location, bytes.data(), kMftRecordSize);
    if (got == kMftRecordSize) {
        // Only a whole record is kept: a short read is asked again next time.
        const std::lock_guard<std::mutex> lock(recent.mutex);
        const std::size_t k = recent.next;
        recent.next = (k + 1) % RecentRecords::kSlots;
        recent.location[k] = location;
        recent.bytes[k] = bytes;
        recent.used[k] = true;
    }
    // A partial read still counts as success, with the rest left zero.
    return got > 0;
}

bool NtfsParser::parseRecord(std::uint64_t location, std::uint64_t i) {
    // The slot must already exist; callers add it before parsing.
    if (i >= entries.size()) return false;
    RecordBytes bytes{};
    if (!readRecordBytes(location, bytes)) return false;
    parseRecordBytes(bytes, i);
    return true;
}

const char16_t* NtfsParser::keepName(std::u16string name) {
    return names_.keep(name);
}

void NtfsParser::parseRecordBytes(RecordBytes& bytes, std::uint64_t i) {
    MftEntry& e = entries[i];
    // The signature is copied even for non-records, so a slot that is not "FILE" keeps its
    // signature and nothing else.
    std::memcpy(e.signature.data(), bytes.data(), 4);
    if (!e.isFile()) return;
    // A failed update-sequence check marks the entry damaged but its attributes are still read.
    e.damaged = !applyFixups(bytes);
    // An extension record lends its names to its base record and is not an entry of its own.
    // Entries are record numbers once the MFT is loaded; records found by a search are matched
    // to their base through the record numbers the records carry.
    std::uint64_t target = i;
    const std::uint64_t base = baseRecordNumber(bytes);
    const bool byNumber = !mftReady;
    if (base != 0) {
        e.baseRecord = base;
        // During the search, table indices are not record numbers, so the base is looked up
        // through recordIndex_; an extension seen before its base waits in pendingExtensions_, up
        // to 64 per base.
        if (byNumber) {
            const auto it = recordIndex_.find(base);
            if (it == recordIndex_.end()) {
                if (pendingExtensions_[base].size() < 64) pendingExtensions_[base].push_back(e.location);
                return;
            }
            target = it->second;
        } else {
            // With the MFT loaded the base number is a table index; a base out of range, pointing
            // at itself, or reused for another file takes nothing.
            if (base >= entries.size() || base == i) return;
            RecordBytes baseBytes{};
            if (!readRecordBytes(entries[base].location, baseBytes) || !extensionBelongsTo(bytes, baseBytes)) return;
            target = base;
        }
    } else {
        // Only base records set flags and times; bit 1 of the header flags marks a directory.
        e.recordFlags = recordHeaderFlags(bytes);
        if (e.recordFlags & 0x0002) e.kind = EntryKind::Directory;
        if (keptTimes_.size() < entries.size()) keptTimes_.resize(entries.size());
        keptTimes_[i] = timesOf(bytes);
    }
    // Kept as long as the table because takeNames indexes it by the target entry.
    if (dosName_.size() < entries.size()) dosName_.resize(entries.size(), false);
    takeNames(bytes, target);
    // An update-sequence offset of 48 or more at header offset 4 means the NTFS 3.1 layout, which
    // stores the record's own number at offset 44.
    if (byNumber && base == 0 && le16(ByteSpan(bytes), 4) >= 48) {
        // NTFS 3.1 records carry their own number; extension records met before this one now
        // lend their names.
        const std::uint64_t number = le32(ByteSpan(bytes), 44);
        // emplace keeps the first index met, so a later copy with the same number does not take
        // over.
        recordIndex_.emplace(number, i);
        recordLocations_.emplace(number, e.location);
        const auto pending = pendingExtensions_.find(number);
        if (pending != pendingExtensions_.end()) {
            // Moved out and erased before rereading; each waiting extension must still name this
            // number before its names go to entry i.
            const std::vector<std::uint64_t> locations = std::move(pending->second);
            pendingExtensions_.erase(pending);
            RecordBytes ext{};
            for (std::uint64_t location : locations) {
                if (!readRecordBytes(location, ext) || !hasFileSignature(ext)) continue;
                applyFixups(ext);
                if (baseRecordNumber(ext) == number) takeNames(ext, i);
            }
        }
    }
    // Extension records' places are recorded as well, so visitDataRecords can find them by number
    // during the search.
    if (byNumber && base != 0 && le16(ByteSpan(bytes), 4) >= 48)
        recordLocations_.emplace(le32(ByteSpan(bytes), 44), e.location);
}

void NtfsParser::takeNames(const RecordBytes& bytes, std::uint64_t target) {
    std::u16string streamName;
    for (const AttributeHeader& a : walkAttributes(bytes)) {
        // A named data stream is listed after the tree is built (see addStreamEntries).
        if (a.type == kAttrData && a.nameLength != 0 && attributeName(bytes, a, streamName))
            entries[target].namedData = true;
        // Only resident file-name attributes with the full 66-byte header are read.
        if (a.type != kAttrFileName || a.nonResident) continue;
        const ByteSpan v = attributeValue(bytes, a);
        if (v.size() < 66) continue;
        MftEntry& t = entries[target];
        // Directory flag within the file-name attribute's flags at offset 56.
        if (le32(v, 56) & kDirectoryFlag) t.kind = EntryKind::Directory;
        const std::size_t length = u8(v, 64);
        if (length == 0 || !fits(v, 66, 2 * length)) continue;
        // A long name is kept over a DOS 8.3 name, whatever their order.
        const bool dos = u8(v, 65) == 2;
        // A DOS name never replaces a kept non-DOS name; any other name replaces what is kept,
        // e.g. a DOS name met first is replaced by a later long name.
        if (t.name != nullptr && dos && !dosName_[target]) continue;
        const bool first = t.name == nullptr;
        t.name = keepName(readUtf16(v, 66, length));
        dosName_[target] = dos;
        t.allocatedSize = le64(v, 40);
        // The parent comes from the first name taken only; the allocated size follows whichever
        // name is kept last.
        if (first) t.parent = parentFromReference(le64(v, 0));
        // Found records are placed by the deep mode's own rule; the MFT-copy search only reads.
        if (mode != RecoveryMode::Deep && !searching_) attachToParent(target);
    }
}

RecordImage NtfsParser::loadRecord(std::uint64_t i) {
    RecordImage image;
    // hasAttributeList ends true only if the last attribute-list or data attribute in the record
    // is an attribute list; a data attribute after it clears it.
    hasAttributeList = false;
    if (i >= entries.size()) return image;
    image.location = entries[i].location;
    image.read = readRecordBytes(image.location, image.bytes);
    if (!image.read) return image;
    // The header is copied before fixups, so it holds the bytes as read.
    std::memcpy(image.header.data(), image.bytes.data(), image.header.size());
    image.intact = applyFixups(image.bytes);
    image.attributes = walkAttributes(image.bytes);
    for (const AttributeHeader& a : image.attributes)
        if (a.type == kAttrAttributeList || a.type == kAttrData) hasAttributeList = a.type == kAttrAttributeList;
    return image;
}

DataAttributeInfo NtfsParser::describeDataAttribute(const RecordImage& image) {
    DataAttributeInfo d;
    hasDataAttribute = false;
    // Resident data attributes overwrite d in turn; the first non-resident one resets d, fills it
    // and ends the search.
    for (const AttributeHeader& a : image.attributes) {
        if (a.type != kAttrData) continue;
        hasDataAttribute = true;
        if (a.nonResident) {
            d = DataAttributeInfo{};
            d.offset = a.runOffset;
            // For a non-resident attribute, offset and length span its run list bytes.
            d.length = a.length - a.runOffset;
            d.compressionExponent = a.compressionExponent;
            d.firstVcn = a.firstVcn;
            d.lastVcn = a.lastVcn;
            d.residency = Residency::NonResident;
            // Flag 0x0001 is compressed, 0x4000 encrypted, 0 normal; any other value leaves the
            // status null.
            d.status = a.flags == 0x0001 ? kStatusCompressed
                       : a.flags == 0x4000 ? kStatusEncrypted
                       : a.flags == 0 ? kStatusNormal
                                      : nullptr;
            d.allocatedSize = a.allocatedSize;
            d.realSize = a.realSize;
            break;
        }
        d.offset = static_cast<std::uint32_t>(a.start) + a.valueOffset;
        d.length = a.valueLength;
        d.realSize = a.valueLength;
        d.residency = Residency::Resident;
        d.status = a.flags == 0x4000 ? kStatusEncrypted : a.flags == 0 ? kStatusNormal : nullptr;
    }
    return d;
}

bool NtfsParser::readAttributeListBytes(const RecordBytes& record, const AttributeHeader& a, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!a.nonResident) {
        const ByteSpan v = attributeValue(record, a);
        out.assign(v.begin(), v.end());
        return true;
    }
    // A long attribute list lives in clusters of its own, named by its run list.
    const std::uint64_t cs = clusterSize == 0 ? kDefaultClusterSize : clusterSize;
    // At most 256 KiB is gathered however large the stated size; e.g. 5000 bytes with 4096-byte
    // clusters takes one whole cluster and 904 bytes of the next.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(a.realSize, kMaxAttributeList));
    std::vector<std::uint8_t> cluster(cs);
    for (const MftRun& run : decodeRunBytes(runListBytes(record, a), vcnRangeClusters(a))) {
        for (std::uint64_t k = 0; k < run.count && out.size() < size; ++k) {
            std::fill(cluster.begin(), cluster.end(), 0);
            // Sparse runs add zeros; a failed cluster read aborts with false.
            if (!run.sparse && !readClusters(run.lcn + static_cast<std::int64_t>(k), 1, cluster.data())) return false;
            out.insert(out.end(), cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(cs, size - out.size())));
        }
    }
    // A run list that covers less than the stated size also gives false.
    return out.size() == size;
}

bool StreamSelector::takes(std::u16string_view attributeName) const {
    // With anyNamed set it takes every named stream and never the unnamed one; otherwise the name
    // must match exactly, so an empty name takes only the unnamed stream.
    return anyNamed ? !attributeName.empty() : attributeName == name;
}

void NtfsParser::collectExtensionRecords(const RecordImage& image, StreamSelector which) {
    extensionRecords.clear();
    for (const AttributeHeader& a : image.attributes) {
        if (a.type != kAttrAttributeList) continue;
        // Cleared whenever the record has an attribute list.
        hasDataAttribute = false;
        std::vector<std::uint8_t> list;
        // The result is not checked; whatever bytes were gathered are parsed.
        readAttributeListBytes(image.bytes, a, list);
        const ByteSpan l(list);
        std::size_t off = 0;
        // Each list entry: type at 0, entry length at 4, name length at 6, name offset at 7,
        // record reference at 16; 4096 records at most.
        while (fits(l, off, 24) && extensionRecords.size() < kMaxExtensionRecords) {
            const std::uint32_t type = le32(l, off);
            const std::uint16_t length = le16(l, off + 4);
            // A zero length would never advance, so it ends the walk like the end marker.
            if (type == kAttrEnd || length == 0) break;
            // The entry's name lies inside the entry, else the entry names no stream.
            const std::size_t nameChars = u8(l, off + 6);
            const std::size_t nameAt = u8(l, off + 7);
            const bool nameFits =
                nameChars == 0 || (nameAt + 2 * nameChars <= length && fits(l, off + nameAt, 2 * nameChars));
            if (type == kAttrData && nameFits && which.takes(readUtf16(l, off + nameAt, nameChars))) {
                // Only the low 48 bits are the record number; each record is listed once.
                const std::uint64_t r = le64(l, off + 16) & 0xFFFFFFFFFFFFull;
                if (std::find(extensionRecords.begin(), extensionRecords.end(), r) == extensionRecords.end())
                    extensionRecords.push_back(r);
            }
            off += length;
        }
    }
}

DataStream NtfsParser::readDataStream(std::uint64_t i) {
    // A named stream's entry reads its owner's record, selecting the stream by name.
    if (i < entries.size() && entries[i].streamName != nullptr)
        return readDataAttribute(entries[i].streamOwner, StreamSelector{false, entries[i].streamName});
    return readDataAttribute(i, StreamSelector{});
}

bool NtfsParser::visitDataRecords(std::uint64_t i, StreamSelector which, bool& gaps,
                                  const std::function<void(const RecordBytes&)>& visit) {
    // Where record r lies: the loaded entry, or (while the MFT itself is being located) the
    // place its number maps to through the MFT's runs.
    auto locationOf = [&](std::uint64_t r, std::uint64_t& location) {
        // Once loaded, a table entry gives the place directly; ~0 marks none.
        if (mftReady && r < entries.size()) {
            location = entries[r].location;
            return location != ~0ull;
        }
        if (!mftReady) {
            const auto it = recordLocations_.find(r);
            if (it != recordLocations_.end()) {
                location = it->second;
                return true;
            }
        }
        // Otherwise the record's byte offset r × kMftRecordSize is walked through mftRuns; e.g.
        // with 4096-byte clusters and runs {LCN 100, 2 clusters}, {LCN 500, 4 clusters}, offset
        // 10240 falls 2048 bytes into the second run, at byte 2,050,048.
        const std::uint64_t cs = clusterSize == 0 ? kDefaultClusterSize : clusterSize;
        std::uint64_t vcnByte = r * kMftRecordSize;
        for (const MftRun& run : mftRuns) {
            // A run whose byte length would overflow is taken as reaching to the end of the 64-bit
            // range.
            const std::uint64_t runBytes = run.count > ~0ull / cs ? ~0ull : run.count * cs;
            if (vcnByte < runBytes) {
                if (run.sparse) return false;
                location = static_cast<std::uint64_t>(run.lcn) * cs + vcnByte;
                return true;
            }
            vcnByte -= runBytes;
        }
        return false;
    };

    std::uint64_t baseLocation = 0;
    // A slot in the table gives the base's place; otherwise it is found by number.
    if (i < entries.size() && (mftReady || !entries.empty()))
        baseLocation = entries[i].location;
    else if (!locationOf(i, baseLocation))
        return false;
    RecordBytes base{};
    // Only an unreadable base makes the call fail; problems with extension records only set gaps.
    if (!readRecordBytes(baseLocation, base) || !hasFileSignature(base)) return false;
    applyFixups(base);
    // The number extension records name as their base: the entry's index once the MFT is
    // loaded, else the number the record carries.
    std::uint64_t baseNumber = i;
    // During the search extension records name the base's own record number, not its table index.
    if (!mftReady && i < entries.size() && le16(ByteSpan(base), 4) >= 48) baseNumber = le32(ByteSpan(base), 44);
    visit(base);

    // Attributes held in extension records, named by the attribute list (resident or not).
    RecordImage image;
    image.bytes = base;
    image.attributes = walkAttributes(base);
    collectExtensionRecords(image, which);
    for (std::uint64_t r : extensionRecords) {
        // A list entry naming the base itself was already visited.
        if (r == baseNumber) continue;
        std::uint64_t location = 0;
        RecordBytes ext{};
        if (!locationOf(r, location) || !readRecordBytes(location, ext) || !hasFileSignature(ext)) {
            gaps = true;
            continue;
        }
        applyFixups(ext);
        // An extension that names another base, or whose base was reused with another sequence
        // number, is skipped and marks gaps.
        if (baseRecordNumber(ext) != baseNumber || !extensionBelongsTo(ext, base)) {
            gaps = true;  // reused for another file since
            continue;
        }
        visit(ext);
    }
    return true;
}

DataStream NtfsParser::readDataAttribute(std::uint64_t i, StreamSelector which) {
    DataStream stream;
    struct Extent {
        AttributeHeader header;
        std::vector<MftRun> runs;
    };
    std::vector<Extent> extents;
    bool residentSeen = false;
    std::u16string name;
    // Non-resident extents are gathered with their decoded runs; of resident values only the first
    // one met is kept.
    const bool found = visitDataRecords(i, which, stream.gaps, [&](const RecordBytes& record) {
        for (const AttributeHeader& a : walkAttributes(record)) {
            if (a.type != kAttrData || !attributeName(record, a, name) || !which.takes(name)) continue;
            if (a.nonResident) {
                extents.push_back({a, decodeRunBytes(runListBytes(record, a), vcnRangeClusters(a))});
            } else if (!residentSeen) {
                residentSeen = true;
                const ByteSpan v = attributeValue(record, a);
                stream.residentValue.assign(v.begin(), v.end());
                stream.flags = a.flags;
            }
        }
    });
    if (!found) {
        // When the base could not be read, gaps is cleared and the stream stays not present.
        stream.gaps = false;
        return stream;
    }

    if (extents.empty()) {
        if (!residentSeen) return stream;
        stream.present = true;
        stream.resident = true;
        stream.realSize = stream.initializedSize = stream.residentValue.size();
        return stream;
    }
    // Stable sorting by first VCN keeps record order among extents that start at the same VCN.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.header.firstVcn < b.header.firstVcn; });
    stream.present = true;
    const AttributeHeader& first = extents.front().header;
    if (first.firstVcn != 0) stream.gaps = true;
    stream.flags = first.flags;
    stream.compressionExponent = first.compressionExponent;
    // Sizes come from the extent starting at VCN 0 only; without one they stay 0 and the stream
    // has gaps.
    stream.realSize = first.firstVcn == 0 ? first.realSize : 0;
    stream.initializedSize = first.firstVcn == 0 ? first.initializedSize : 0;
    std::uint64_t covered = 0;
    for (const Extent& x : extents) {
        // covered counts clusters joined so far; e.g. after an extent of 10 clusters from VCN 0,
        // an extent starting at VCN 15 gets a sparse run of 5 clusters before it.
        if (x.header.firstVcn < covered) {
            stream.gaps = true;  // overlaps what is joined already
            continue;
        }
        if (x.header.firstVcn > covered) {
            stream.gaps = true;
            stream.runs.push_back({0, x.header.firstVcn - covered, true});
            covered = x.header.firstVcn;
        }
        for (const MftRun& run : x.runs) {
            stream.runs.push_back(run);
            covered += run.count;
        }
    }
    return stream;
}

std::vector<std::u16string> NtfsParser::streamNames(std::uint64_t i) {
    std::vector<std::u16string> names;
    std::set<std::u16string> seen;
    bool gaps = false;
    std::u16string name;
    visitDataRecords(i, StreamSelector{true, {}}, gaps, [&](const RecordBytes& record) {
        for (const AttributeHeader& a : walkAttributes(record)) {
            if (a.type != kAttrData || a.nameLength == 0 || !attributeName(record, a, name)) continue;
            // A stream spread over extension records has one attribute per extent.
            if (names.size() < kMaxStreamsPerFile && seen.insert(name).second) names.push_back(name);
        }
    });
    return names;
}

namespace {
// The attribute letters of the file list, in their fixed order.
std::string attributeLetters(std::uint32_t attributes) {
    std::string text;
    // The letters always follow this order whatever the bit order, e.g. 0x0021 gives "-R-A".
    if (attributes & 0x0001) text += "-R";
    if (attributes & 0x0002) text += "-H";
    if (attributes & 0x0200) text += "-S";
    if (attributes & 0x0020) text += "-A";
    if (attributes & 0x0800) text += "-C";
    if (attributes & 0x4000) text += "-E";
    return text;
}
}  // namespace

NtfsParser::KeptTimes NtfsParser::timesOf(const RecordBytes& record) {
    KeptTimes t;
    std::uint32_t standardAttributes = 0;
    bool fromFileName = false;
    for (const AttributeHeader& a : walkAttributes(record)) {
        const ByteSpan v = attributeValue(record, a);
        if (a.type == kAttrStandardInformation && v.size() >= 32) {
            t.creation = le64(v, 0);
            t.modification = le64(v, 8);
            t.access = le64(v, 24);
            // The attribute flags of the standard information, used only when no file-name
            // attribute is read.
            standardAttributes = le32(v, 32);
        } else if (a.type == kAttrFileName && v.size() >= 66) {
            // Only the low 16 bits of the file-name attribute's flags are taken.
            t.attributes = le16(v, 56);  // the last name wins
            fromFileName = true;
        }
    }
    // When the names live in an extension record, the standard information's attributes stand in.
    if (!fromFileName) t.attributes = standardAttributes;
    // Marked known even when neither attribute was found, leaving zero times.
    t.known = true;
    return t;
}

RecordTimes NtfsParser::readRecordTimes(std::uint64_t location) {
    RecordBytes record{};
    // An unreadable or non-"FILE" record gives empty times.
    if (!readRecordBytes(location, record) || !hasFileSignature(record)) return {};
    applyFixups(record);
    const KeptTimes t = timesOf(record);
    return {t.creation, t.modification, t.access, attributeLetters(t.attributes)};
}

RecordTimes NtfsParser::recordTimes(const MftEntry& entry) {
    // Kept times are used only for the table's own element, checked by address; any other MftEntry
    // has its record read again.
    if (entry.index < keptTimes_.size() && keptTimes_[entry.index].known && &entries[entry.index] == &entry) {
        const KeptTimes& t = keptTimes_[entry.index];
        return {t.creation, t.modification, t.access, attributeLetters(t.attributes)};
    }
    return readRecordTimes(entry.location);
}

}  // namespace corvello
