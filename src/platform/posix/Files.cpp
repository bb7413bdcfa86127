/*
 * Creates folders and output files on POSIX systems. OutputFile sends bytes to a new or replaced
 * file, to a memory buffer or to a sink callback, and drops and counts whatever passes its limit
 * so the writer's bookkeeping is unchanged. OutputFolder holds a folder descriptor, so children
 * are made and opened relative to it without following links. folderOnSourceDevice tells whether a
 * destination would land on the disk being read. ImageFile and replaceFileWith write a rescue's
 * image by position and swap its map in whole with a rename.
 */
#include "platform/Files.h"
#include "platform/ImageFile.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvello::platform {

// An existing entry is accepted only when it is a folder. stat follows links, so a link to a
// folder counts; a file of that name fails with errno EEXIST.
bool makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && isDirectory(path);
}

// Builds each parent in turn. The search starts at index 1 so the leading slash of an absolute
// path gives no empty prefix: "/a/b/c" checks or makes "/a", then "/a/b", then "/a/b/c". An empty
// path fails without touching errno.
bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && !isDirectory(prefix) && !makeDirectory(prefix)) return false;
    }
    return makeDirectory(path);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

OutputFile::~OutputFile() { close(); }

// close() runs first, so stored times are applied and a discarded file is unlinked before the
// state is cleared. The limit then goes back to UINT64_MAX, which means no cut.
void OutputFile::reset() {
    close();
    sink_ = nullptr;
    buffer_.clear();
    length_ = 0;
    limit_ = UINT64_MAX;
    cut_ = 0;
    stopAtLimit_ = false;
    hasTimes_ = false;
    discard_ = false;
    error_ = 0;
}

bool OutputFile::create(const std::string& path) { return createAt(AT_FDCWD, path); }

// O_EXCL with O_NOFOLLOW refuses any existing name, a link included. The folder descriptor is
// duplicated so close() can still unlink the name relative to it after the caller has closed its
// own; AT_FDCWD is kept as it is.
bool OutputFile::createAt(int dirFd, const std::string& name) {
    reset();
    fd_ = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
        dirFd_ = dirFd == AT_FDCWD ? AT_FDCWD : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        name_ = name;
    }
    return fd_ >= 0;
}

// Unlike create, this follows links and truncates whatever file is already there.
bool OutputFile::replace(const std::string& path) {
    reset();
    dirFd_ = AT_FDCWD;
    name_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

// Memory mode has no descriptor; limit caps the size of the buffer.
void OutputFile::openMemory(std::size_t limit) {
    reset();
    memory_ = true;
    limit_ = limit;
}

void OutputFile::openSink(Sink sink) {
    reset();
    sink_ = std::move(sink);
}

bool OutputFile::write(const void* data, std::size_t count) {
    if (!isOpen()) return false;
    // Bytes past the limit are dropped and counted; the writer goes on as if they were written,
    // so its own bookkeeping stays whole.
    const std::uint64_t room = length_ < limit_ ? limit_ - length_ : 0;
    // Example: limit 100, length_ 90 and count 30 give room 10, keep 10 and cut_ 20. The call
    // returns false only when stopAtLimit_ is set.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
    cut_ += count - keep;
    const bool stop = stopAtLimit_ && keep < count;
    if (memory_) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + keep);
        length_ += keep;
        return !stop;
    }
    if (sink_) {
        // A zero-byte keep never reaches the sink, so the sink is not called once the limit is
        // reached. A sink failure is reported as EIO because the sink gives no code.
        if (keep > 0 && !sink_(data, keep)) {
            error_ = EIO;
            return false;
        }
        length_ += keep;
        return !stop;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = keep;
    // write may take fewer bytes than asked, so the loop resumes after short writes and retries on
    // EINTR.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    length_ += keep;
    return !stop;
}

bool OutputFile::truncate(std::uint64_t length) {
    if (!isOpen()) return false;
    // A length past the limit is clamped and the excess counted. With limit 100, length_ 90 and
    // length 150, cut_ grows by 150 - 100 = 50 and the length becomes 100.
    const bool past = length > limit_;
    if (past) {
        cut_ += length - std::max(limit_, length_);
        length = limit_;
    }
    if (memory_) {
        // Growing fills the new bytes with zeros; shrinking drops the tail.
        buffer_.resize(static_cast<std::size_t>(length), 0);
        length_ = length;
        return !(stopAtLimit_ && past);
    }
    if (sink_) {
        // A stream cannot be cut back or skipped ahead: the tail is written as zeros.
        if (length < length_) {
            error_ = ESPIPE;
            return false;
        }
        // Example: growing from length_ 0 to 100000 sends the sink 65536 zero bytes, then 34464.
        static const std::uint8_t zeros[65536] = {};
        while (length_ < length) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, length - length_));
            if (!sink_(zeros, n)) {
                error_ = EIO;
                return false;
            }
            length_ += n;
        }
        return true;
    }
    // The seek moves the write position to the new end so the next write continues there, whether
    // the file was cut or grown.
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
        error_ = errno;
        return false;
    }
    length_ = length;
    return true;
}

void OutputFile::setTimes(UnixTime access, UnixTime modification) {
    hasTimes_ = true;
    access_ = access;
    modification_ = modification;
}

// Always leaves memory and sink mode. For a file it applies any stored times just before closing,
// and the result of futimens is ignored; the return value reflects only close(). With discard_
// set, the file's name is removed afterwards.
bool OutputFile::close() {
    memory_ = false;
    sink_ = nullptr;
    if (fd_ < 0) return true;
    if (hasTimes_) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(access_.seconds);
        times[0].tv_nsec = static_cast<long>(access_.nanoseconds % 1'000'000'000U);
        times[1].tv_sec = static_cast<time_t>(modification_.seconds);
        times[1].tv_nsec = static_cast<long>(modification_.nanoseconds % 1'000'000'000U);
        ::futimens(fd_, times);
    }
    const bool ok = ::close(fd_) == 0;
    if (!ok) error_ = errno;
    fd_ = -1;
    if (discard_ && (dirFd_ >= 0 || dirFd_ == AT_FDCWD)) ::unlinkat(dirFd_, name_.c_str(), 0);
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    return ok;
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from folder gives up its descriptor so only one destructor closes it.
OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

// Any folder already held is closed first, even if the new path then fails. Missing folders along
// path are created before the open.
bool OutputFolder::open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!makeDirectories(path)) {
        // Keeps errno from the failed step, or ENOTDIR when nothing set it.
        error_ = errno != 0 ? errno : ENOTDIR;
        return false;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

bool OutputFolder::openChild(const std::string& name, OutputFolder& child) const {
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    // An existing entry of that name is fine here; the openat below decides whether it is a usable
    // folder.
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        error_ = errno;
        return false;
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link (ELOOP) or a file (ENOTDIR) of that name: the name is taken.
        error_ = (errno == ELOOP || errno == ENOTDIR) ? EEXIST : errno;
        return false;
    }
    // Assigning a fresh folder closes any descriptor the child held before.
    child = OutputFolder();
    child.fd_ = fd;
    child.error_ = 0;
    error_ = 0;
    return true;
}

// Both codes mean the output has no room, by disk space or by quota.
bool isOutputFull(int error) { return error == ENOSPC || error == EDQUOT; }

// Device and inode are compared after following links, so two paths to one file match. The result
// is false if either stat fails.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

// The whole disk a block device number belongs to: itself, or the parent of a partition
// (/sys/dev/block/MAJ:MIN/partition exists for partitions, and ../dev holds the disk's number).
dev_t wholeDisk(dev_t device) {
    // Example: device 8:2 is looked up under /sys/dev/block/8:2.
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat st {};
    if (::stat((base + "/partition").c_str(), &st) != 0) return device;
    std::ifstream parent(base + "/../dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    // Keeps the given device when ../dev cannot be read or is not in MAJ:MIN form.
    if (parent >> maj >> colon >> min && colon == ':') return makedev(maj, min);
    return device;
}

}  // namespace

// Returns source when folder would be written on the block device being read, or on another
// partition of the same disk. Otherwise it returns an empty string, including when source is not a
// block device.
std::string folderOnSourceDevice(const std::string& source, const std::string& folder) {
    struct stat src {}, dir {};
    if (::stat(source.c_str(), &src) != 0 || !S_ISBLK(src.st_mode)) return {};
    // The folder may not exist yet: its nearest existing parent decides.
    std::string probe = folder.empty() ? "." : folder;
    // Example: if "out/new/dir", "out/new" and "out" are all missing, the probe goes "out/new",
    // then "out", then "." and stops. An absolute path ends at "/".
    while (::stat(probe.c_str(), &dir) != 0) {
        const auto slash = probe.find_last_of('/');
        if (slash == std::string::npos) {
            probe = ".";
        } else if (slash == 0) {
            probe = "/";
        } else {
            probe.resize(slash);
        }
        if (probe == "." || probe == "/") {
            if (::stat(probe.c_str(), &dir) != 0) return {};
            break;
        }
    }
    // st_rdev is the device the source node stands for. Comparing whole disks also matches source
    // /dev/sda against a folder on one of its partitions.
    if (dir.st_dev == src.st_rdev || wholeDisk(dir.st_dev) == wholeDisk(src.st_rdev)) return source;
    return {};
}

// The image a rescue writes, and the map replaced whole beside it (platform/ImageFile.h).
ImageFile::~ImageFile() { close(); }

// O_EXCL with O_NOFOLLOW refuses any existing entry, so a new rescue never writes into an old
// file.
bool ImageFile::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

bool ImageFile::openExisting(const std::string& path) {
    close();
    // O_NONBLOCK keeps the open from waiting when path is a FIFO. The S_ISREG check then rejects
    // it, and the flag is cleared before the real writes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    const bool statted = ::fstat(fd_, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // EINVAL marks a file that is not regular; otherwise fstat's own code is kept.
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
        // off_t is signed, so positions above LLONG_MAX cannot be passed to pwrite. The check runs
        // on every pass because offset + done grows.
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
        // A pwrite that makes no progress would loop forever, so it is reported as EIO.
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
    // Never shrinks: a file already this long or longer is left alone.
    if (static_cast<std::uint64_t>(st.st_size) >= length) return true;
    if (length > static_cast<std::uint64_t>(LLONG_MAX) || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        error_ = length > static_cast<std::uint64_t>(LLONG_MAX) ? EFBIG : errno;
        return false;
    }
    return true;
}

bool ImageFile::sync() {
    if (fd_ < 0) return false;
    // EINVAL and EROFS mean the file cannot be synced at all, and they are not treated as
    // failures.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error_ = errno;
        return false;
    }
    return true;
}

bool ImageFile::close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // fd_ is cleared before close so that a failed close is not attempted again by the destructor.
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
    // Tries path.new, then path.new1 up to path.new99, moving on only while the name is taken. Any
    // other error ends the search with that errno.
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
        // A write that returns 0 is reported as EIO instead of looping.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before the rename, so the new name never points at data that exists only in
    // memory. EINVAL and EROFS are tolerated.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename replaces path in one step; a link at path is replaced, not followed. If the close
    // or the rename fails, the temporary file is deleted and path is left as it was.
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
    // lstat does not follow links, so a dangling link still counts.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace corvello::platform
