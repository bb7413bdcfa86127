#include "device/apfs/ApfsContainer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include <libbfio.h>
// libfsapfs declares its functions that take libbfio handles only when told that libbfio is there.
#define HAVE_LIBBFIO 1
#include <libfsapfs.h>
#undef HAVE_LIBBFIO

namespace corvello::apfs {

namespace {

// ---- A libbfio handle over a stretch of a ByteSource: the library reads the container through
// it and never opens a file of its own. Read-only.

struct MediumIo {
    const ByteSource* medium = nullptr;
    std::uint64_t start = 0;   // the container's first byte on the medium
    std::uint64_t length = 0;  // its bytes
    std::uint64_t offset = 0;  // the handle's position
    bool open = false;
};

MediumIo* mediumIo(intptr_t* io) { return reinterpret_cast<MediumIo*>(io); }

int ioFree(intptr_t** io, libbfio_error_t**) {
    if (io == nullptr) return -1;
    delete mediumIo(*io);
    *io = nullptr;
    return 1;
}

int ioClone(intptr_t** to, intptr_t* from, libbfio_error_t**) {
    if (to == nullptr) return -1;
    *to = nullptr;
    if (from == nullptr) return 1;
    auto* copy = new (std::nothrow) MediumIo(*mediumIo(from));
    if (copy == nullptr) return -1;
    copy->open = false;
    copy->offset = 0;
    *to = reinterpret_cast<intptr_t*>(copy);
    return 1;
}

int ioOpen(intptr_t* io, int flags, libbfio_error_t**) {
    if (io == nullptr || (flags & LIBBFIO_ACCESS_FLAG_WRITE) != 0) return -1;
    mediumIo(io)->open = true;
    mediumIo(io)->offset = 0;
    return 1;
}

int ioClose(intptr_t* io, libbfio_error_t**) {
    if (io == nullptr) return -1;
    mediumIo(io)->open = false;
    return 0;
}

// A read that comes up short before the container's end is a failed read: the library then
// refuses the structure or the file it was reading, instead of taking stale buffer bytes.
ssize_t ioRead(intptr_t* io, std::uint8_t* buffer, std::size_t size, libbfio_error_t**) {
    MediumIo* m = mediumIo(io);
    if (m == nullptr || buffer == nullptr || !m->open) return -1;
    if (m->offset >= m->length) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>({size, m->length - m->offset, SSIZE_MAX}));
    const std::size_t got = m->medium->readBytes(m->start + m->offset, std::span<std::uint8_t>(buffer, size));
    if (got < size) {
        m->medium->countUnread(size - got);
        return -1;
    }
    m->offset += got;
    return static_cast<ssize_t>(got);
}

ssize_t ioWrite(intptr_t*, const std::uint8_t*, std::size_t, libbfio_error_t**) { return -1; }

off64_t ioSeek(intptr_t* io, off64_t offset, int whence, libbfio_error_t**) {
    MediumIo* m = mediumIo(io);
    if (m == nullptr) return -1;
    const auto clamp = [](std::uint64_t v) { return static_cast<off64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = clamp(m->offset);
    else if (whence == SEEK_END)
        base = clamp(m->length);
    else if (whence != SEEK_SET)
        return -1;
    off64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    m->offset = static_cast<std::uint64_t>(target);
    return target;
}

int ioExists(intptr_t* io, libbfio_error_t**) { return io != nullptr ? 1 : -1; }

int ioIsOpen(intptr_t* io, libbfio_error_t**) {
    if (io == nullptr) return -1;
    return mediumIo(io)->open ? 1 : 0;
}

int ioSize(intptr_t* io, size64_t* size, libbfio_error_t**) {
    if (io == nullptr || size == nullptr) return -1;
    *size = mediumIo(io)->length;
    return 1;
}

libbfio_handle_t* mediumHandle(const ByteSource& medium, std::uint64_t start, std::uint64_t length) {
    auto* io = new (std::nothrow) MediumIo{&medium, start, length, 0, false};
    if (io == nullptr) return nullptr;
    libbfio_handle_t* handle = nullptr;
    if (libbfio_handle_initialize(&handle, reinterpret_cast<intptr_t*>(io), ioFree, ioClone, ioOpen, ioClose, ioRead,
                                  ioWrite, ioSeek, ioExists, ioIsOpen, ioSize,
                                  LIBBFIO_FLAG_IO_HANDLE_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION,
                                  nullptr) != 1) {
        delete io;
        return nullptr;
    }
    return handle;
}

// ---- libfsapfs's errors as text, and its objects freed on every path.

// The library's nearest cause of error (the first message of its backtrace, without the name of
// the function that gave it), then frees it.
std::string takeError(libfsapfs_error_t*& error, const char* fallback) {
    std::string text = fallback;
    if (error != nullptr) {
        char buffer[2048] = {};
        if (libfsapfs_error_backtrace_sprint(error, buffer, sizeof buffer) > 0) {
            std::string first(buffer);
            first = first.substr(0, first.find('\n'));
            if (const auto colon = first.find(": "); colon != std::string::npos) first = first.substr(colon + 2);
            while (!first.empty() && (first.back() == '.' || first.back() == ' ')) first.pop_back();
            if (!first.empty()) text = first;
        }
        libfsapfs_error_free(&error);
    }
    return text;
}

void drop(libfsapfs_error_t*& error) {
    if (error != nullptr) libfsapfs_error_free(&error);
}

struct FileEntry {
    libfsapfs_file_entry_t* handle = nullptr;
    FileEntry() = default;
    FileEntry(const FileEntry&) = delete;
    FileEntry& operator=(const FileEntry&) = delete;
    FileEntry(FileEntry&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    FileEntry& operator=(FileEntry&& other) noexcept {
        if (this != &other) {
            reset();
            handle = std::exchange(other.handle, nullptr);
        }
        return *this;
    }
    ~FileEntry() { reset(); }
    void reset() {
        if (handle != nullptr) libfsapfs_file_entry_free(&handle, nullptr);
    }
};

std::u16string utf16Of(int (*sizeOf)(libfsapfs_file_entry_t*, size_t*, libfsapfs_error_t**),
                       int (*get)(libfsapfs_file_entry_t*, uint16_t*, size_t, libfsapfs_error_t**),
                       libfsapfs_file_entry_t* entry) {
    std::size_t size = 0;
    if (sizeOf(entry, &size, nullptr) != 1 || size == 0 || size > 65536) return {};
    std::vector<std::uint16_t> units(size, 0);
    if (get(entry, units.data(), units.size(), nullptr) != 1) return {};
    std::u16string out(units.begin(), units.end());
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

constexpr std::uint16_t kTypeMask = 0170000;

EntryKind kindOf(std::uint16_t mode) {
    switch (mode & kTypeMask) {
        case 0040000: return EntryKind::Folder;
        case 0100000: return EntryKind::File;
        case 0120000: return EntryKind::Link;
        default: return EntryKind::Other;
    }
}

std::optional<std::int64_t> timeOf(int (*get)(libfsapfs_file_entry_t*, int64_t*, libfsapfs_error_t**),
                                   libfsapfs_file_entry_t* entry) {
    std::int64_t value = 0;
    if (get(entry, &value, nullptr) != 1) return std::nullopt;
    return value;
}

// The entry's fields as the walk lists them.
Entry describe(libfsapfs_file_entry_t* handle, std::uint64_t parent) {
    Entry e;
    e.parent = parent;
    std::uint64_t id = 0;
    if (libfsapfs_file_entry_get_identifier(handle, &id, nullptr) == 1) e.id = id;
    e.name = utf16Of(libfsapfs_file_entry_get_utf16_name_size, libfsapfs_file_entry_get_utf16_name, handle);
    std::uint16_t mode = 0;
    if (libfsapfs_file_entry_get_file_mode(handle, &mode, nullptr) == 1) {
        e.mode = mode;
        e.kind = kindOf(mode);
    }
    size64_t size = 0;
    if (e.kind == EntryKind::File && libfsapfs_file_entry_get_size(handle, &size, nullptr) == 1) e.size = size;
    e.modification = timeOf(libfsapfs_file_entry_get_modification_time, handle);
    e.access = timeOf(libfsapfs_file_entry_get_access_time, handle);
    e.change = timeOf(libfsapfs_file_entry_get_inode_change_time, handle);
    e.creation = timeOf(libfsapfs_file_entry_get_creation_time, handle);
    return e;
}

}  // namespace

struct Container::Impl {
    libbfio_handle_t* io = nullptr;
    libfsapfs_container_t* container = nullptr;
    std::vector<libfsapfs_volume_t*> volumes;
    // The library keeps caches in its objects: one caller at a time.
    mutable std::mutex mutex;
    // The file entry read last (reads of one file come in a row).
    mutable int cachedVolume = -1;
    mutable std::uint64_t cachedId = 0;
    mutable FileEntry cached;

    ~Impl() {
        cached.reset();
        for (libfsapfs_volume_t*& v : volumes) libfsapfs_volume_free(&v, nullptr);
        if (container != nullptr) {
            libfsapfs_container_close(container, nullptr);
            libfsapfs_container_free(&container, nullptr);
        }
        if (io != nullptr) libbfio_handle_free(&io, nullptr);
    }

    libfsapfs_volume_t* volume(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < volumes.size() ? volumes[static_cast<std::size_t>(index)]
                                                                              : nullptr;
    }

    // The file entry of id on the volume (the cached one when it is that); null when there is none.
    libfsapfs_file_entry_t* entry(int index, std::uint64_t id) const {
        if (cached.handle != nullptr && cachedVolume == index && cachedId == id) return cached.handle;
        cached.reset();
        libfsapfs_volume_t* v = volume(index);
        if (v == nullptr) return nullptr;
        libfsapfs_error_t* error = nullptr;
        if (libfsapfs_volume_get_file_entry_by_identifier(v, id, &cached.handle, &error) != 1) {
            drop(error);
            cached.handle = nullptr;
            return nullptr;
        }
        cachedVolume = index;
        cachedId = id;
        return cached.handle;
    }
};

Container::Container(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Container::~Container() = default;

std::unique_ptr<Container> Container::open(const ByteSource& medium, std::uint64_t offset, std::uint64_t length,
                                           std::string& why) {
    const std::uint64_t size = medium.sourceBytes();
    if (offset >= size) {
        why = "the APFS container lies past the end of the medium";
        return nullptr;
    }
    if (length == 0 || length > size - offset) length = size - offset;
    auto impl = std::make_unique<Impl>();
    impl->io = mediumHandle(medium, offset, length);
    libfsapfs_error_t* error = nullptr;
    if (impl->io == nullptr || libfsapfs_container_initialize(&impl->container, &error) != 1) {
        why = takeError(error, "out of memory");
        return nullptr;
    }
    if (libfsapfs_container_open_file_io_handle(impl->container, impl->io, LIBFSAPFS_OPEN_READ, &error) != 1) {
        why = takeError(error, "libfsapfs refused it");
        libfsapfs_container_free(&impl->container, nullptr);
        return nullptr;
    }
    int count = 0;
    if (libfsapfs_container_get_number_of_volumes(impl->container, &count, &error) != 1) {
        why = "its volumes cannot be read: " + takeError(error, "libfsapfs refused them");
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        libfsapfs_volume_t* v = nullptr;
        if (libfsapfs_container_get_volume_by_index(impl->container, i, &v, &error) != 1) {
            why = "its volume " + std::to_string(i + 1) + " cannot be read: " + takeError(error, "libfsapfs refused it");
            return nullptr;
        }
        impl->volumes.push_back(v);
    }
    return std::unique_ptr<Container>(new Container(std::move(impl)));
}

std::vector<VolumeInfo> Container::volumes() const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<VolumeInfo> out;
    for (libfsapfs_volume_t* v : impl_->volumes) {
        VolumeInfo info;
        std::size_t nameSize = 0;
        if (libfsapfs_volume_get_utf16_name_size(v, &nameSize, nullptr) == 1 && nameSize > 0 && nameSize <= 1024) {
            std::vector<std::uint16_t> units(nameSize, 0);
            if (libfsapfs_volume_get_utf16_name(v, units.data(), units.size(), nullptr) == 1)
                info.name.assign(units.begin(), std::find(units.begin(), units.end(), 0));
        }
        info.locked = libfsapfs_volume_is_locked(v, nullptr) == 1;
        int snapshots = 0;
        if (libfsapfs_volume_get_number_of_snapshots(v, &snapshots, nullptr) == 1) {
            for (int s = 0; s < snapshots && s < 4096; ++s) {
                libfsapfs_snapshot_t* snapshot = nullptr;
                if (libfsapfs_volume_get_snapshot_by_index(v, s, &snapshot, nullptr) != 1) continue;
                std::size_t size16 = 0;
                std::u16string name;
                if (libfsapfs_snapshot_get_utf16_name_size(snapshot, &size16, nullptr) == 1 && size16 > 0 &&
                    size16 <= 1024) {
                    std::vector<std::uint16_t> units(size16, 0);
                    if (libfsapfs_snapshot_get_utf16_name(snapshot, units.data(), units.size(), nullptr) == 1)
                        name.assign(units.begin(), std::find(units.begin(), units.end(), 0));
                }
                libfsapfs_snapshot_free(&snapshot, nullptr);
                info.snapshots.push_back(std::move(name));
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

std::string Container::walk(int volume, const std::function<bool(const Entry&)>& visit, std::uint64_t maxEntries) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    libfsapfs_volume_t* v = impl_->volume(volume);
    if (v == nullptr) return "the container has no volume " + std::to_string(volume + 1);
    if (libfsapfs_volume_is_locked(v, nullptr) == 1) return "the volume is encrypted and locked";
    impl_->cached.reset();
    libfsapfs_error_t* error = nullptr;
    FileEntry root;
    if (libfsapfs_volume_get_root_directory(v, &root.handle, &error) != 1)
        return "its root folder cannot be read: " + takeError(error, "libfsapfs refused it");

    // Depth first, the folders still to read on a stack; a folder is entered once, whatever
    // the records say.
    std::vector<FileEntry> folders;
    folders.push_back(std::move(root));
    std::set<std::uint64_t> entered{kRootFolderId};
    std::uint64_t visited = 0;
    std::string shortOf;
    while (!folders.empty()) {
        FileEntry folder = std::move(folders.back());
        folders.pop_back();
        std::uint64_t folderId = 0;
        libfsapfs_file_entry_get_identifier(folder.handle, &folderId, nullptr);
        int count = 0;
        if (libfsapfs_file_entry_get_number_of_sub_file_entries(folder.handle, &count, &error) != 1) {
            if (shortOf.empty())
                shortOf = "the folder of inode " + std::to_string(folderId) +
                          " cannot be read: " + takeError(error, "libfsapfs refused it");
            drop(error);
            continue;
        }
        std::vector<FileEntry> subfolders;
        for (int i = 0; i < count; ++i) {
            FileEntry child;
            if (libfsapfs_file_entry_get_sub_file_entry_by_index(folder.handle, i, &child.handle, &error) != 1) {
                if (shortOf.empty())
                    shortOf = "an entry of the folder of inode " + std::to_string(folderId) +
                              " cannot be read: " + takeError(error, "libfsapfs refused it");
                drop(error);
                continue;
            }
            const Entry e = describe(child.handle, folderId);
            if (visited++ >= maxEntries) return "the volume holds more entries than can be listed";
            if (!visit(e)) return shortOf;
            if (e.kind == EntryKind::Folder && entered.insert(e.id).second) subfolders.push_back(std::move(child));
        }
        // Pushed in reverse, so the folders are read in their listed order.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders.push_back(std::move(*it));
    }
    return shortOf;
}

std::optional<std::size_t> Container::read(int volume, std::uint64_t id, std::uint64_t offset,
                                           std::span<std::uint8_t> buffer) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    libfsapfs_file_entry_t* entry = impl_->entry(volume, id);
    if (entry == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    size64_t size = 0;
    if (libfsapfs_file_entry_get_size(entry, &size, nullptr) != 1) return std::nullopt;
    if (offset >= size || buffer.empty()) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    std::size_t got = 0;
    while (got < want) {
        libfsapfs_error_t* error = nullptr;
        const ssize_t n = libfsapfs_file_entry_read_buffer_at_offset(
            entry, buffer.data() + got, want - got, static_cast<off64_t>(offset + got), &error);
        drop(error);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return std::nullopt;
    return got;
}

}  // namespace corvello::apfs
