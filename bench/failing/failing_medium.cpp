// A failing medium for the rescue benchmark: a FUSE file system holding one read-only file,
// "medium", whose chosen 512-byte sectors cannot be read. A read that touches one of them waits
// (as a disk retrying would) and fails whole with EIO, as a disk's read does; other reads are
// served at once (or after a delay of their own, to play a slow disk). Reads go straight through
// (direct_io), so every read of a program reaches the medium as it was asked.
//
// A second file, "stats", tells the failed reads so far and how often the most-read bad sector
// was asked for; reading it starts the count again.
//
//   failing_medium MOUNTPOINT --size BYTES --bad FILE [--fail-ms N] [--read-us N] [--backing IMAGE]
//                  [fuse options]
// FILE lists the bad sectors, one number a line. With --backing the medium holds IMAGE's bytes
// (its size unless --size is given; zeros past its end), else a pattern.

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Medium {
    std::uint64_t size = 0;
    std::set<std::uint64_t> bad;
    int failMs = 100;
    int readUs = 0;
    std::mutex mutex;
    std::map<std::uint64_t, int> asked;  // reads of each bad sector
    std::uint64_t failed = 0;
    std::uint64_t reads = 0;
    std::vector<char> backing;  // the bytes of --backing IMAGE
    bool backed = false;
} medium;

// The medium's bytes: each 8-byte word holds its own offset, mixed, so that any misplaced copy shows.
void fill(std::uint64_t offset, char* out, std::size_t count) {
    if (medium.backed) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = offset + i < medium.backing.size() ? medium.backing[static_cast<std::size_t>(offset + i)] : 0;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        const std::uint64_t word = (at / 8) * 0x9E3779B97F4A7C15ull;
        out[i] = static_cast<char>(word >> (8 * (at % 8)));
    }
}

std::string statsText() {
    const std::lock_guard<std::mutex> lock(medium.mutex);
    int most = 0;
    for (const auto& [sector, n] : medium.asked) most = std::max(most, n);
    return "reads " + std::to_string(medium.reads) + "\nfailed_reads " + std::to_string(medium.failed) +
           "\nmost_reads_of_a_bad_sector " + std::to_string(most) + "\n";
}

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/medium") == 0 || std::strcmp(path, "/stats") == 0) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = std::strcmp(path, "/medium") == 0 ? static_cast<off_t>(medium.size) : 4096;
        return 0;
    }
    return -ENOENT;
}

int readdirOp(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    for (const char* name : {".", "..", "medium", "stats"}) filler(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, "/medium") != 0 && std::strcmp(path, "/stats") != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    return 0;
}

int readOp(const char* path, char* out, size_t count, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, "/stats") == 0) {
        const std::string text = statsText();
        if (offset != 0) return 0;
        const std::lock_guard<std::mutex> lock(medium.mutex);
        medium.asked.clear();
        medium.failed = 0;
        medium.reads = 0;
        const std::size_t n = std::min(count, text.size());
        std::memcpy(out, text.data(), n);
        return static_cast<int>(n);
    }
    const auto at = static_cast<std::uint64_t>(offset);
    if (at >= medium.size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, medium.size - at));
    bool fails = false;
    {
        const std::lock_guard<std::mutex> lock(medium.mutex);
        ++medium.reads;
        for (auto it = medium.bad.lower_bound(at / 512); it != medium.bad.end() && *it * 512 < at + n; ++it) {
            ++medium.asked[*it];
            fails = true;
        }
        if (fails) ++medium.failed;
    }
    if (fails) {
        std::this_thread::sleep_for(std::chrono::milliseconds(medium.failMs));
        return -EIO;
    }
    if (medium.readUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(medium.readUs));
    fill(at, out, n);
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> fuseArgs = {argv[0]};
    std::string badFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) medium.size = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "--bad" && i + 1 < argc) badFile = argv[++i];
        else if (a == "--fail-ms" && i + 1 < argc) medium.failMs = std::atoi(argv[++i]);
        else if (a == "--read-us" && i + 1 < argc) medium.readUs = std::atoi(argv[++i]);
        else if (a == "--backing" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            medium.backing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            medium.backed = true;
            if (medium.size == 0) medium.size = medium.backing.size();
        } else fuseArgs.push_back(argv[i]);
    }
    if (medium.size == 0) {
        std::fprintf(stderr, "usage: failing_medium MOUNTPOINT --size BYTES --bad FILE [--fail-ms N] [--read-us N] "
                             "[--backing IMAGE]\n");
        return 2;
    }
    if (!badFile.empty()) {
        std::ifstream in(badFile);
        for (std::uint64_t s = 0; in >> s;) medium.bad.insert(s);
    }
    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &ops, nullptr);
}
