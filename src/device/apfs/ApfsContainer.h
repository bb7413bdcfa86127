#pragma once
// An APFS container read through libfsapfs: its volumes (name, size, whether they are locked,
// their snapshots' names), each volume's folders and files as a flat list of entries, and a
// file's bytes by offset. The library reads the container through the medium it lies on (a
// libbfio handle over the ByteSource), never by a file name of its own; nothing is written.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/VolumeView.h"

namespace corvello::apfs {

struct VolumeInfo {
    std::u16string name;
    bool locked = false;          // encrypted, and no key given
    std::vector<std::u16string> snapshots;
};

enum class EntryKind : std::uint8_t { Folder, File, Link, Other };

// One folder, file or other entry of a volume, as its inode and directory record tell it.
struct Entry {
    std::uint64_t id = 0;      // the inode number
    std::uint64_t parent = 0;  // the folder's inode number (the root's is 2)
    std::u16string name;
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;   // a file's data size (decompressed, for a compressed file)
    std::uint16_t mode = 0;   // the POSIX file mode
    // Nanoseconds since 1970-01-01 UTC; none where the library gives none.
    std::optional<std::int64_t> modification, access, change, creation;
};

inline constexpr std::uint64_t kRootFolderId = 2;

class Container {
public:
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The container whose block 0 lies at offset of medium, length bytes long (0: to the
    // medium's end); null with why when libfsapfs cannot open it. The medium must outlive it.
    static std::unique_ptr<Container> open(const ByteSource& medium, std::uint64_t offset, std::uint64_t length,
                                           std::string& why);

    std::vector<VolumeInfo> volumes() const;

    // Calls visit for every entry below the root of the volume (its index from 0), a folder
    // before what it holds; visit returns false to stop the walk. Empty when the walk went
    // through; else why it stopped short (the entries visited before are still good). The walk
    // visits at most maxEntries entries and never enters a folder twice.
    std::string walk(int volume, const std::function<bool(const Entry&)>& visit,
                     std::uint64_t maxEntries = UINT64_MAX) const;

    // Reads the bytes of the volume's file id from offset into buffer: how many arrived (fewer
    // only at the file's end), or none when the library cannot read them.
    std::optional<std::size_t> read(int volume, std::uint64_t id, std::uint64_t offset,
                                    std::span<std::uint8_t> buffer) const;

private:
    struct Impl;
    explicit Container(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvello::apfs
