/*
 * Writes a rescue's image and its map on POSIX. ImageFile holds one write descriptor, opened fresh
 * with create or reopened with openExisting, and each call stores the system code in error_ when
 * it fails. writeAt places bytes by position with pwrite, extendTo only grows the file, and sync
 * pushes written data to the disk before a map is saved. replaceFileWith swaps the map in through
 * a temporary file and a rename.
 */
#include "platform/ImageFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvello::platform {

ImageFile::~ImageFile() { close(); }

bool ImageFile::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

// Opening non-blocking keeps a FIFO at path from holding up the call. fstat then rejects anything
// but a regular file, and the flag is dropped before writing.
bool ImageFile::openExisting(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    const bool statted = ::fstat(fd_, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        error_ = statted ? EINVAL : errno;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    error_ = 0;
    return true;
}

bool ImageFile::writeAt(std::uint64_t offset, const void* data, std::size_t count) {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        // off_t is signed, so any position past LLONG_MAX fails with EFBIG before pwrite is
        // reached.
        if (offset + done > static_cast<std::uint64_t>(LLONG_MAX)) {
            error_ = EFBIG;
            return false;
        }
        const ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        // A pwrite that makes no progress would loop forever, so it counts as EIO.
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ImageFile::extendTo(std::uint64_t length) {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        return false;
    }
    // A file that is already long enough is left alone; ftruncate grows the file without writing
    // the new bytes.
    if (static_cast<std::uint64_t>(st.st_size) >= length) return true;
    if (length > static_cast<std::uint64_t>(LLONG_MAX) || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        error_ = length > static_cast<std::uint64_t>(LLONG_MAX) ? EFBIG : errno;
        return false;
    }
    return true;
}

bool ImageFile::sync() {
    if (fd_ < 0) return false;
    // Files that cannot be synced (EINVAL, EROFS) do not count as failures.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error_ = errno;
        return false;
    }
    return true;
}

bool ImageFile::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool replaceFileWith(const std::string& path, const std::string& text, int& error) {
    // A name of its own beside the file, so that the rename stays on its file system.
    std::string temp;
    int fd = -1;
    // Tries path.new, then path.new1 to path.new99 while the names are taken; any other open error
    // stops the search at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".new" + (attempt == 0 ? std::string() : std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename swaps path in one step and replaces even a link there. On failure the temporary
    // file is removed and path keeps its old text.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    error = 0;
    return true;
}

bool somethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace corvello::platform
