/*
 * Connects the wizard and command line to the partition reader and the file-system recogniser.
 * readVolumeTables and scanBootRecords each set up a Partition with an owner that collects
 * records, a status host and options, then run it. The file-system helpers pass a volume's first 4
 * KiB to recogniseVolume. For an unlocked volume, logicalVolumesInside reads its tables into rows
 * and keeps the logical-volume rows. openLogicalVolumeAbove then opens one of those rows and wraps
 * it in SourceAbove, which keeps the source below alive.
 */
#include "scan/Volumes.h"

#include <array>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "device/VolumeView.h"
#include "device/ReadOnlyReader.h"
#include "device/lvm/VolumeRows.h"
#include "partition/BootSector.h"
#include "partition/Partition.h"
#include "platform/RawFile.h"

namespace corvello {

int readVolumeTables(const ByteSource& reader, bool gpt, std::vector<VolumeRecord>& volumes, ScanHost* host) {
    VolumeList found;
    Partition partition;
    partition.owner = &found;
    partition.statusLabel = host;
    partition.gptFormat = gpt;
    const int error = readPartitionTables(reader, partition);
    // The records are moved out even when the read failed, so on error volumes holds what was read
    // before it; numberVolumeRows then numbers them as the list shows them.
    volumes = std::move(found.volumes);
    numberVolumeRows(volumes);
    return error;
}

std::string volumeTablesErrorText(int error) {
    // kNoGpt is this code's own code and gets its own clause; any other value is passed to the
    // platform's error text.
    if (error == kNoGpt) return "it has no GPT: there is no GPT header in its second sector nor a backup in its last";
    return platform::errorText(error);
}

int scanBootRecords(const ByteSource& reader, PartitionOwner& owner, ScanHost& host, const BootScanRange& range) {
    Partition partition;
    partition.owner = &owner;
    partition.statusLabel = &host;
    partition.rangeStart = range.start;
    partition.rangeEnd = range.end;
    partition.skipVolumeSize = range.skipVolumeSize;
    // The medium's length in whole sectors: integer division drops a partial sector at the end.
    return partition.scanBootRecords(reader, reader.sourceBytes() / kSectorSize);
}

VolumeRecord volumeAtStart(const ByteSource& reader) { return bareVolumeRecord(reader); }

std::u16string fileSystemOf(ByteSpan firstBytes) { return recogniseVolume(firstBytes); }

std::u16string fileSystemAt(const ByteSource& reader, const VolumeRecord& volume) {
    // Zero-filled so that bytes left unread, by a negative start or a short read, reach the
    // recogniser as zeros; the count readAt returns is not checked.
    std::array<std::uint8_t, 4096> first{};
    if (volume.startSector >= 0)
        VolumeView::toEnd(&reader, static_cast<std::uint64_t>(volume.startSector) * kSectorSize).readAt(0, first.data(), first.size());
    return recogniseVolume(ByteSpan(first));
}

VolumeListing listMountedVolumes(const SystemRoots& roots) {
    return enumerateVolumes(roots, [](ByteSpan first) { return recogniseVolume(first); });
}

namespace {

// A source read through another that it keeps alive: a logical volume over the unlocked volume
// whose physical volume holds its extents.
class SourceAbove : public ByteSource {
public:
    // Every read and query goes to above_; below_ is only held, so that the source above_ reads
    // through lives as long as this wrapper.
    SourceAbove(std::shared_ptr<const ByteSource> below, std::unique_ptr<ByteSource> above)
        : below_(std::move(below)), above_(std::move(above)) {}
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override {
        return above_->readBytes(offset, buffer);
    }
    std::uint64_t sourceBytes() const override { return above_->sourceBytes(); }
    int lastError() const override { return above_->lastError(); }
    std::uint64_t knownUnreadable(std::uint64_t offset, std::uint64_t length) const override {
        return above_->knownUnreadable(offset, length);
    }
    std::uint64_t unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const override {
        return above_->unreadableRunAt(offset, limit);
    }

private:
    std::shared_ptr<const ByteSource> below_;
    std::unique_ptr<ByteSource> above_;
};

}  // namespace

std::vector<VolumeRecord> logicalVolumesInside(const ByteSource& unlocked, std::vector<VolumeRecord>& rows) {
    rows.clear();
    // rows was cleared first, so with no physical volume at offset 0 both rows and the result are
    // empty.
    if (!isPhysicalVolumeAt(unlocked, 0)) return {};
    // The error code is not checked: rows keeps whatever was read, and only logical-volume rows
    // are returned.
    readVolumeTables(unlocked, false, rows);
    std::vector<VolumeRecord> out;
    for (const VolumeRecord& row : rows)
        if (isLogicalVolumeRow(row)) out.push_back(row);
    return out;
}

std::unique_ptr<ByteSource> openLogicalVolumeAbove(std::shared_ptr<const ByteSource> below,
                                                   const std::vector<VolumeRecord>& rows, const VolumeRecord& lv,
                                                   std::string& why) {
    if (below == nullptr) return nullptr;
    std::unique_ptr<ByteSource> volume = openLogicalVolume(*below, rows, lv, why);
    if (volume == nullptr) return nullptr;
    // below is used by openLogicalVolume first and only then moved into the wrapper, which now
    // shares its ownership.
    return std::make_unique<SourceAbove>(std::move(below), std::move(volume));
}

}  // namespace corvello
