#pragma once
// APFS parser: the container read through libfsapfs (device/apfs/ApfsContainer.h), the folders
// and files of one volume, or of every volume of the container, as a flat table of entries
// linked into a tree, the display texts and a file's bytes. A container's row shows each volume
// as a folder of its name at the top; a volume's row shows the volume's own top level.
// Deleted files are not listed: APFS keeps no record of them that the library reads (carving
// finds their data).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ParseFailure.h"
#include "common/ResultTree.h"
#include "device/apfs/ApfsContainer.h"
#include "fs/ParserInputs.h"
#include "platform/Time.h"

namespace corvello {

class ApfsParser {
public:
    explicit ApfsParser(const ParserInputs& inputs);

    // Opens the container of the volume's row.
    ParseStep openContainer();
    // Lists the entries of the row's volume (or of every volume of a container's row). Entries
    // listed before a damaged folder stay; its reason goes to the host's status line.
    ParseStep readEntries();
    void fillTreeTopLevel();

    struct Record {
        int volume = -1;                 // the volume's index in the container
        apfs::Entry entry;
        std::uint32_t firstChild = 0;   // indexes into records() + 1; 0 for none
        std::uint32_t nextSibling = 0;
    };
    // The record of item data (its index + 1), or null.
    const Record* find(std::uint64_t data) const;
    std::vector<std::uint64_t> childrenOf(std::uint64_t data) const;
    const std::vector<Record>& records() const { return records_; }
    TreeItem rootItem() const { return rootItem_; }

    std::optional<std::size_t> read(const Record& file, std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // Creation, access and modification time and the permission text.
    std::array<std::string, 4> rowTexts(const Record& record) const;

    // A time of the library as a point in time.
    static std::optional<platform::UnixTime> timeOf(const std::optional<std::int64_t>& nanoseconds);

private:
    // Appends a record under parent (an index + 1, 0 for the top level).
    std::uint32_t add(Record record, std::uint32_t parent);
    // Lists one volume below parent.
    std::string walkVolume(int volume, std::uint32_t parent);

    ParserInputs in_;
    std::unique_ptr<apfs::Container> container_;
    std::vector<Record> records_;
    std::uint32_t topFirst_ = 0;  // the first record of the top level
    std::vector<std::uint32_t> lastChild_;  // per record + top level (index 0): its last child, for appending
    TreeItem rootItem_ = 0;
};

}  // namespace corvello
