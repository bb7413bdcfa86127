/*
 * Turns the volume list's APFS container rows into one row per volume, and describes an APFS row's
 * state. Each call opens the container again through containerOf, which checks the row's first
 * sector against the medium and passes its byte offset and length to apfs::Container::open;
 * nothing is kept between calls. A volume row is a copy of its container row with a
 * containerVolume from 1, which apfsRowState uses to find the volume again.
 */
#include "device/apfs/ApfsVolumeRows.h"

#include <algorithm>

#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/apfs/ApfsContainer.h"

namespace corvello {

namespace {

// The container of a row: from its first sector, its length long.
std::unique_ptr<apfs::Container> containerOf(const ByteSource& medium, const VolumeRecord& row, std::string& why) {
    // The medium holds sourceBytes / 512 whole sectors: on a 512000-byte medium, sectors 0 to 999
    // are accepted and 1000 is refused.
    if (row.startSector < 0 || static_cast<std::uint64_t>(row.startSector) >= medium.sourceBytes() / 512) {
        why = "the container lies past the end of the medium";
        return nullptr;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(row.startSector) * 512;
    // A length of zero or less becomes 0, which open takes as reaching to the medium's end.
    const std::uint64_t length = row.byteLength > 0 ? static_cast<std::uint64_t>(row.byteLength) : 0;
    return apfs::Container::open(medium, start, length, why);
}

}  // namespace

bool isApfsContainerRow(const VolumeRecord& row) { return row.containerVolume == 0 && row.fileSystem == kApfsName; }
// Only containerVolume is checked here, not the file system name.
bool isApfsVolumeRow(const VolumeRecord& row) { return row.containerVolume > 0; }

std::vector<VolumeRecord> apfsVolumeRows(const ByteSource& medium, const std::vector<VolumeRecord>& rows,
                                         std::vector<std::string>* statuses) {
    std::vector<VolumeRecord> out;
    for (const VolumeRecord& row : rows) {
        if (!isApfsContainerRow(row)) continue;
        std::string why;
        const auto container = containerOf(medium, row, why);
        if (!container) {
            if (statuses != nullptr) statuses->push_back("The APFS container at sector " + std::to_string(row.startSector) +
                                                         " cannot be read: " + why + ".");
            continue;
        }
        const std::vector<apfs::VolumeInfo> volumes = container->volumes();
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            VolumeRecord v = row;
            v.containerVolume = static_cast<std::uint32_t>(i + 1);
            // An unnamed volume at index 0 is shown as "volume 1".
            v.displayName = volumes[i].name.empty() ? fromUtf8(format("volume %zu", i + 1)) : volumes[i].name;
            out.push_back(std::move(v));
        }
    }
    return out;
}

std::string apfsRowState(const ByteSource& medium, const VolumeRecord& row) {
    std::string why;
    const auto container = containerOf(medium, row, why);
    if (!container) return why;
    const std::vector<apfs::VolumeInfo> volumes = container->volumes();
    if (!isApfsVolumeRow(row)) return format("APFS container, %zu volume(s)", volumes.size());
    // containerVolume counts from 1, so a value of 3 needs at least three volumes and reads
    // volumes[2].
    if (row.containerVolume > volumes.size()) return "the container has no such volume";
    const apfs::VolumeInfo& v = volumes[row.containerVolume - 1];
    std::string text = toUtf8(v.name);
    if (v.locked) text += ", encrypted (locked)";
    if (!v.snapshots.empty()) {
        text += format(", %zu snapshot(s):", v.snapshots.size());
        for (const std::u16string& s : v.snapshots) text += " " + toUtf8(s);
    }
    return text;
}

}  // namespace corvello
