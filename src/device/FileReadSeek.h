#pragma once
// The sector reader on an image file or a block device: read-only, positional reads, zero fill
// after a short read. Small reads go through a ReadAhead, so that a walk of many records costs few
// reads of the medium.
//
// Below the read-ahead it keeps what it knows it cannot read (UnreadAreas): an image read with its
// rescue map (GNU ddrescue's mapfile: IMAGE.map or IMAGE.mapfile beside it, found on open, or one
// named with useMap) is read only where the map marks it rescued; a sector whose read failed is
// not asked of the medium again in the run; and once failed reads have taken the run's time for
// them, the medium is not read any more.

#include <cstdint>
#include <string>

#include "device/ReadAhead.h"
#include "device/UnreadAreas.h"
#include "device/VolumeView.h"
#include "device/ReadOnlyReader.h"
#include "platform/RawFile.h"

namespace corvello {

class ScanHost;
struct ScanSelection;

class FileReadSeek : public ReadOnlyReader, public ByteSource {
public:
    // selection receives totalSectors on open; host receives the "invalid handle ..." notice.
    explicit FileReadSeek(ScanSelection* selection = nullptr, ScanHost* host = nullptr);
    ~FileReadSeek() override;

    // Opens path; an image file with a rescue map beside it (path + ".map", else path +
    // ".mapfile") is read through the map. A map there that cannot be read fails the open
    // (mapProblem() says why): its image would pass unread bytes for data.
    bool open(const std::string& path) override;
    bool read(void* buffer, std::uint32_t count) override;
    bool seek(std::int64_t offset, int method = FILE_BEGIN) override;

    // seek(offset) and read(count) in one call.
    bool readAt(std::int64_t offset, void* buffer, std::uint32_t count);

    // Reads by absolute offset, without moving the position (a source of volume views).
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    // The opened object's length: its length as an ordinary file, or its whole sectors (or the
    // extent of its rescue map, where that is longer: an image ddrescue left short of the end).
    std::uint64_t sourceBytes() const override;
    std::uint64_t knownUnreadable(std::uint64_t offset, std::uint64_t length) const override;
    std::uint64_t unreadableRunAt(std::uint64_t offset, std::uint64_t limit) const override;

    // Reads the opened image through the rescue map at mapPath from now on; false (with error
    // saying why) when it cannot be read.
    bool useMap(const std::string& mapPath, std::string& error);
    // Why the map found beside the image on open could not be read (empty when it could).
    const std::string& mapProblem() const { return mapProblem_; }
    // What the reader knows it cannot read: the map, the sectors that failed, the time spent.
    UnreadAreas& unreadAreas() { return areas_; }
    const UnreadAreas& unreadAreas() const { return areas_; }
    // The medium read for a rescue: every read goes to the medium (through the map, if any),
    // without read-ahead and without skipping the sectors that failed before.
    const ByteSource& rescueSource() const { return rescueSource_; }

    bool isOpen() const { return file_.isOpen(); }
    // Size of the opened device in 512-byte sectors (0 before a successful open).
    std::uint64_t totalSectors() const { return totalSectors_; }
    // Bytes the last read delivered.
    std::uint32_t lastDelivered() const { return lastDelivered_; }
    // Reads asked of the medium itself since it was opened.
    std::uint64_t mediumReads() const { return cache_.fetches(); }
    // Operating-system error code of the last failure.
    int lastError() const override { return openError_ != 0 ? openError_ : file_.lastError(); }
    const std::string& path() const { return path_; }

    void setHost(ScanHost* host) { host_ = host; }

private:
    // Reads through the windows of the medium kept in memory.
    std::size_t readCached(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // One read of the medium below the windows: what the map and the failures allow; after a
    // short read, the sectors from where it stopped one at a time, to find the one that fails.
    // From offset + got up to limit, a sector at a time, each failure remembered; the bytes that
    // arrived in order from offset.
    std::size_t readSectorsAlone(std::uint64_t offset, std::size_t got, std::size_t limit,
                                 std::span<std::uint8_t> buffer) const;
    std::size_t readMedium(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // The length of the opened object itself, without the map.
    std::uint64_t fileBytes() const;

    class RescueSource : public ByteSource {
    public:
        explicit RescueSource(const FileReadSeek& reader) : reader_(reader) {}
        std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
        std::uint64_t sourceBytes() const override { return reader_.sourceBytes(); }
        int lastError() const override { return reader_.lastError(); }

    private:
        const FileReadSeek& reader_;
    };

    mutable platform::RawFile file_;
    mutable ReadAhead cache_;
    mutable UnreadAreas areas_;  // reads that fail are remembered by const reads too
    RescueSource rescueSource_{*this};
    std::string mapProblem_;
    ScanSelection* selection_;
    ScanHost* host_;
    std::string path_;
    std::int64_t position_ = 0;  // absolute device byte of the next read
    std::uint64_t totalSectors_ = 0;
    std::uint64_t fileSectors_ = 0;  // the object's own sectors (totalSectors_ grows to the map's end)
    std::uint32_t lastDelivered_ = 0;
    int openError_ = 0;
};

}  // namespace corvello
