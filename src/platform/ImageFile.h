#pragma once
// The image a rescue writes: written by position, never truncated, and reopened (never
// recreated) when a rescue is resumed; and the map beside it, replaced whole at each save so that
// an interrupted save leaves the previous map, never half of one. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvello::platform {

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Creates a new file at path; fails when anything (a file, a folder, a link) is there.
    bool create(const std::string& path);
    // Opens an existing regular file at path for writing, without following a link and without
    // changing its length.
    bool openExisting(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }

    // Writes count bytes at offset (the file grows as needed).
    bool writeAt(std::uint64_t offset, const void* data, std::size_t count);
    // Makes the file at least length bytes long (the rest reads as zeros, without being written).
    bool extendTo(std::uint64_t length);
    // Hands what was written to the disk (before a map that counts it is saved).
    bool sync();
    bool close();
    int errorCode() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Replaces the file at path by one holding text: written beside it under a name of its own,
// flushed, then renamed over it, so that the file at path is always either the old text or the
// new one. A link at path is replaced, never followed. error receives the system's code.
bool replaceFileWith(const std::string& path, const std::string& text, int& error);

// Whether something (a file, a folder, a link) is at path.
bool somethingAt(const std::string& path);

}  // namespace corvello::platform
