/*
 * Parses a command's arguments, opens an image for reading (optionally through a rescue map),
 * picks the volume to scan and builds the scan request, turning bad input into UsageError or
 * InputError. Interrupt state is shared through a file-local atomic flag and the static
 * ConsoleHost::active_ pointer, so interruptWork reaches the console host made most recently. The
 * usual order is openImage, then chooseVolume (openVolume does both), then makeRequest, which
 * reads from image.source() so it sees any unlocked volume. OpenedImage's destructor reports
 * failed reads on the console stream that openImage recorded.
 */
#include "cli/CliSupport.h"

#include <array>
#include <charconv>
#include <chrono>
#include <iostream>

#include "cli/Unlocking.h"
#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/lvm/VolumeRows.h"
#include "platform/SystemInfo.h"
#include "scan/Scan.h"
#include "scan/Volumes.h"

namespace corvello::cli {

// An argument longer than two characters that starts with "--" is an option; anything else,
// including a lone "--" or "-x", is a positional. "--name=value" splits at the first '='. A
// repeated value option keeps its last value.
Args::Args(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
           const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a;
            std::optional<std::string> inlineValue;
            if (const auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                inlineValue = a.substr(eq + 1);
            }
            // A flag is only taken without "=value": "--gpt=1", where --gpt is only a flag, falls
            // through to the value-option check and then throws as an unknown option.
            if (flags.count(name) != 0 && !inlineValue) {
                flags_.insert(name);
            } else if (valueOptions.count(name) != 0) {
                if (inlineValue) {
                    values_[name] = *inlineValue;
                } else {
                    // The next argument is taken as the value even when it starts with "--", so
                    // "--fs --gpt" sets --fs to "--gpt".
                    if (i + 1 >= args.size()) throw UsageError{"option " + name + " needs a value."};
                    values_[name] = args[++i];
                }
            } else {
                throw UsageError{"unknown option " + name + "."};
            }
        } else {
            positionals_.push_back(a);
        }
    }
}

// True for flags and value options alike, so has("--volume") tells whether the option was given,
// whatever its value.
bool Args::has(const std::string& name) const { return flags_.count(name) != 0 || values_.count(name) != 0; }

std::optional<std::string> Args::value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// from_chars must consume the whole text: "12x" fails on ptr != end, "" and "+5" fail on ec, and a
// value beyond int64 fails with result_out_of_range; each becomes a UsageError naming the option.
std::optional<std::int64_t> Args::number(const std::string& name) const {
    const auto text = value(name);
    if (!text) return std::nullopt;
    std::int64_t v = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, v);
    if (ec != std::errc() || ptr != end) throw UsageError{"option " + name + " needs a whole number, not \"" + *text + "\"."};
    return v;
}

namespace {
bool quietMode = false;
// Atomic because the signal handler sets it; nothing shown clears it again.
std::atomic<bool> interrupted{false};
}

std::atomic<ConsoleHost*> ConsoleHost::active_{nullptr};

// The flag is set first, so a host made after this call still sees it in its constructor and stops
// at once.
void interruptWork() {
    interrupted.store(true);
    if (ConsoleHost* host = ConsoleHost::active_.load()) host->requestStop();
}

bool workInterrupted() { return interrupted.load(); }

void stopIfInterrupted(const std::string& leftBehind) {
    if (workInterrupted()) throw Interrupted{"interrupted; " + leftBehind + "."};
}

void setQuiet(bool quiet) { quietMode = quiet; }

ProgressStyle progressStyleFor(const std::ostream& err) {
    // The check compares the stream's address with std::cerr, so another stream writing to the
    // same descriptor gets no progress line; descriptor 2 must also be a terminal.
    if (quietMode || &err != &std::cerr || !platform::isTerminal(2)) return ProgressStyle::None;
    return ProgressStyle::Terminal;
}

// With showProgress false the style is None whatever the stream is.
ConsoleHost::ConsoleHost(std::ostream& err, bool showProgress)
    : ConsoleHost(err, showProgress ? progressStyleFor(err) : ProgressStyle::None) {}

ConsoleHost::ConsoleHost(std::ostream& err, ProgressStyle style)
    : err_(err), showProgress_(style == ProgressStyle::Terminal) {
    // The observer fires on every host update; draw throttles it to one redraw per 250 ms.
    setObserver([this](const MemoryScanHost&) { draw(false); });
    active_.store(this);
    // Covers an interrupt that came before this host existed, when interruptWork found no active
    // host to stop.
    if (workInterrupted()) requestStop();
}

ConsoleHost::~ConsoleHost() {
    ConsoleHost* self = this;
    // Clears active_ only if it still points at this host, so destroying an older host leaves a
    // newer one registered.
    active_.compare_exchange_strong(self, nullptr);
    finishLine();
}

void ConsoleHost::draw(bool force) {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    // A forced draw (from finishLine) ignores the throttle so the final state is always shown.
    if (!force && now - lastDraw_ < std::chrono::milliseconds(250)) return;
    lastDraw_ = now;
    // The percentage is the position within [low, high], clamped to 0..100: low 0, high 2000, pos
    // 500 gives "[ 25.0%] ". With a span of 0 or less only the status is shown.
    const std::int64_t span = progressHigh() - progressLow();
    std::string line;
    if (span > 0) {
        const double pct = 100.0 * static_cast<double>(progressPos() - progressLow()) / static_cast<double>(span);
        line = format("[%5.1f%%] ", pct < 0 ? 0.0 : pct > 100 ? 100.0 : pct);
    }
    std::string status = terminalSafe(lastStatus());
    // Statuses over 100 characters are cut with fitName to 97 and followed by "...".
    if (status.size() > 100) status = fitName(status, 97) + "...";
    line += status;
    // "\r\033[K" returns to the start of the line and clears it, so each draw overwrites the last
    // in place.
    err_ << "\r\033[K" << line << std::flush;
    lineOpen_ = true;
}

// Redraws once more before the newline so the finished line keeps the latest status and
// percentage.
void ConsoleHost::finishLine() {
    if (lineOpen_) {
        draw(true);
        err_ << "\n";
        lineOpen_ = false;
    }
}

void ConsoleHost::notice(const std::string& text) {
    MemoryScanHost::notice(text);
    // The open progress line is ended first, so the notice starts on a line of its own instead of
    // overwriting it.
    finishLine();
    err_ << terminalSafe(text) << "\n";
}

bool ConsoleHost::question(const std::string& text) {
    // The command line answers Yes: the user asked for the work on the command line.
    return MemoryScanHost::question(text);
}

OpenedImage::~OpenedImage() {
    // Reports only when openImage recorded a console stream and a reader exists; other hosts get
    // no report.
    if (failureReport != nullptr && reader != nullptr) reportReadFailures(*this, *failureReport);
}

void reportReadFailures(const OpenedImage& image, std::ostream& err) {
    const UnreadAreas& areas = image.reader->unreadAreas();
    const std::uint64_t reads = areas.failedReads();
    // No failed reads means no output at all.
    if (reads == 0) return;
    const std::vector<MapArea> failed = areas.failedAreas();
    std::uint64_t bytes = 0;
    for (const MapArea& a : failed) bytes += a.size;
    const double seconds = std::chrono::duration<double>(areas.failedTime()).count();
    err << "corvello-cli: " << reads << " read(s) of " << terminalSafe(image.path) << " failed ("
        << format("%.1f", seconds) << " s in all); " << bytes << " byte(s) in " << failed.size()
        << " area(s) were read once and not again:";
    // At most 10 areas are listed, as sector ranges: with 512-byte sectors, pos 4096 and size 1536
    // print "sector 8-10"; a one-sector area prints only its sector.
    const std::size_t shown = std::min<std::size_t>(failed.size(), 10);
    for (std::size_t i = 0; i < shown; ++i)
        err << (i == 0 ? " " : ", ") << "sector " << failed[i].pos / kSectorSize
            << (failed[i].size > kSectorSize ? "-" + std::to_string((failed[i].end() - 1) / kSectorSize) : std::string());
    if (shown < failed.size()) err << ", ...";
    err << ".\n";
    // When the time budget for failing reads is spent, reading stopped, so the advice differs from
    // the one for a disk that may be failing.
    if (areas.budgetSpent())
        err << "corvello-cli: reads that fail took the run's " << format("%.0f", seconds)
            << " s for them, so nothing more was read from " << terminalSafe(image.path)
            << " (to spare a failing disk): rescue it into an image first with `corvello-cli image "
            << terminalSafe(image.path) << " --out FILE`, and read that.\n";
    else
        err << "corvello-cli: the disk may be failing: `corvello-cli image " << terminalSafe(image.path)
            << " --out FILE` rescues it into an image once, good areas first, with a map of what could not be read.\n";
}

void openImage(const std::string& path, OpenedImage& image, ScanHost& host, const std::optional<std::string>& mapPath) {
    // The reader is owned by the selection record; image.reader is a borrowed pointer to it.
    image.selection.currentReader = std::make_unique<FileReadSeek>(&image.selection, nullptr);
    image.reader = image.selection.currentReader.get();
    image.path = path;
    if (auto* console = dynamic_cast<ConsoleHost*>(&host)) image.failureReport = &console->stream();
    if (!image.reader->open(path)) {
        // A problem with the rescue map takes precedence over the system error from the open.
        if (!image.reader->mapProblem().empty()) throw InputError{image.reader->mapProblem() + "."};
        const int error = image.reader->lastError();
        std::string message = "cannot open " + path + " for reading: " + platform::errorText(error) + ".";
        if (platform::isPermissionError(error))
            message += " Reading it needs administrator rights: run the command again with sudo.";
        throw InputError{message};
    }
    if (mapPath) {
        std::string why;
        // An empty map name is a usage error; it is only checked once the image itself is open.
        if (mapPath->empty()) throw UsageError{"give the rescue map's file with --map FILE."};
        if (!image.reader->useMap(*mapPath, why)) throw InputError{"the rescue map " + *mapPath + " cannot be read: " + why + "."};
    }
    // An image is empty only when it has no sectors and its device length is below one sector.
    if (image.reader->totalSectors() == 0 && image.reader->deviceLength < static_cast<std::int64_t>(kSectorSize))
        throw InputError{path + " is empty: it holds not one sector to read."};
    const UnreadAreas& areas = image.reader->unreadAreas();
    if (areas.hasMap()) {
        const std::uint64_t size = image.reader->sourceBytes();
        const std::uint64_t unread = areas.unreadableIn(0, size);
        // The notice is given only when the map actually leaves bytes of the source unread.
        if (unread > 0)
            host.notice("corvello-cli: " + terminalSafe(path) + " is read with its rescue map " + terminalSafe(areas.mapPath()) +
                        ": " + std::to_string(unread) + " byte(s) were not rescued and count as unread, never as zeros.");
    }
}

namespace {

// A logical volume's row: the volume is read through its own source from its byte 0 (kept in
// image.unlocked, as an unlocked volume is). Without reading through it (carving reads the image
// itself) only a volume stored in one run on the disk can be given, by its row.
VolumeRecord openLogicalVolumeRow(OpenedImage& image, const std::vector<VolumeRecord>& rows, const VolumeRecord& row,
                                  bool through) {
    std::string why;
    bool contiguous = false;
    std::unique_ptr<ByteSource> source = openLogicalVolume(*image.reader, rows, row, why, &contiguous);
    if (!source) throw InputError{why + "."};
    // Without reading through, the row itself is returned, which only works for a volume stored in
    // one contiguous run.
    if (!through) {
        if (!contiguous)
            throw UsageError{"the logical volume " + toUtf8(row.displayName) +
                             " is not stored in one run on the disk: write its bytes with `corvello-cli image IMAGE "
                             "--volume " + toUtf8(row.locator) + " --out FILE`, then carve FILE."};
        return row;
    }
    image.unlocked = std::move(source);
    VolumeRecord inner = volumeAtStart(*image.unlocked);
    // The inner record keeps what it found at its start, but falls back to the row's file system
    // and always takes the row's locator and name so the volume is shown as the user chose it.
    if (inner.fileSystem.empty()) inner.setFileSystem(row.fileSystem);
    inner.locator = row.locator;
    inner.displayName = row.displayName;
    return inner;
}

}  // namespace

VolumeRecord chooseVolume(OpenedImage& image, const Args& args, ScanHost& host, bool unlock) {
    VolumeRecord volume;
    const std::uint64_t totalSectors = image.reader->totalSectors();
    if (const auto n = args.number("--volume")) {
        if (args.has("--start")) throw UsageError{"give either --volume or --start, not both."};
        std::vector<VolumeRecord> volumes;
        // A read error is tolerated as long as some volumes were still found.
        if (const int error = readVolumeTables(*image.reader, args.has("--gpt"), volumes); error != 0 && volumes.empty())
            throw InputError{"cannot read the partition table of " + image.path + ": " + volumeTablesErrorText(error) + "."};
        if (*n < 0 || static_cast<std::uint64_t>(*n) >= volumes.size())
            throw UsageError{format("there is no volume %lld: %s lists %zu volume(s).", static_cast<long long>(*n),
                                    image.path.c_str(), volumes.size())};
        volume = volumes[static_cast<std::size_t>(*n)];
        // Logical volumes are read through their own source only when unlock is true.
        if (isLogicalVolumeRow(volume)) volume = openLogicalVolumeRow(image, volumes, volume, unlock);
    } else if (const auto start = args.number("--start")) {
        if (!args.has("--fs")) throw UsageError{"--start needs --fs NAME."};
        if (*start < 0 || static_cast<std::uint64_t>(*start) >= totalSectors)
            throw UsageError{format("sector %lld lies outside %s.", static_cast<long long>(*start), image.path.c_str())};
        volume.startSector = *start;
        volume.locator = std::u16string(1, u'0');
        // Sizes assume 512-byte sectors, so 2048 sectors make one MB: 4,194,304 sectors with
        // --start 2048 give (4194304 - 2048) / 2048 = 2047 MB.
        volume.sizeText = fromUtf8(format("%lld  MB", static_cast<long long>((totalSectors - static_cast<std::uint64_t>(*start)) / 2048)));
        volume.byteLength = static_cast<std::int64_t>((totalSectors - static_cast<std::uint64_t>(*start)) * 512);
    } else {
        volume = volumeAtStart(*image.reader);
        // An unreadable start (a damaged or cut container image) is no unknown file system.
        std::uint8_t first[512];
        // When nothing is recognised, one sector is read to tell an unreadable start from an
        // unknown file system.
        if (volume.fileSystem.empty() && !args.has("--fs") && !image.reader->readAt(0, first, sizeof first))
            throw InputError{"reading " + image.path + " stopped: " + platform::errorText(image.reader->lastError()) + "."};
        if (volume.fileSystem.empty() && !args.has("--fs"))
            throw InputError{"no file system recognised at the start of " + image.path +
                             "; choose one with --volume N or --start SECTOR --fs NAME."};
    }
    // Unlocking comes before the --fs override, so --fs applies to the record of the volume
    // inside.
    if (unlock) volume = unlockIfEncrypted(image, volume, args);
    if (const auto fs = args.value("--fs")) {
        if (fileSystemKindOf(fromUtf8(*fs)) == FileSystemKind::None)
            throw UsageError{"--fs takes ntfs, fat12, fat16, fat32, fat64 (exFAT), extX, HFS+ or APFS, not \"" + *fs + "\"."};
        volume.setFileSystem(fromUtf8(*fs));
    }
    (void)host;
    return volume;
}

VolumeRecord openVolume(const Args& args, OpenedImage& image, ScanHost& host) {
    // Exactly one positional is required; extra positionals are not ignored.
    if (args.positionals().size() != 1) throw UsageError{"give exactly one IMAGE."};
    openImage(args.positionals()[0], image, host, args.value("--map"));
    return chooseVolume(image, args, host);
}

ScanRequest makeRequest(OpenedImage& image, const Args& args, const VolumeRecord& volume) {
    ScanRequest request;
    // source() is the unlocked volume when there is one, so the scan reads the decrypted or
    // logical volume rather than the raw image.
    request.reader = image.source();
    request.volume = volume;
    request.driveFormatted = args.has("--formatted");
    // The drive-formatted choice is also stored in the selection record, kept with the image.
    image.selection.driveFormatted = request.driveFormatted;
    request.rootLabel = image.selection.rootLabel;
    const std::string mode = args.value("--mode").value_or("standard");
    if (mode == "standard")
        request.mode = RecoveryMode::Standard;
    else if (mode == "advanced")
        request.mode = RecoveryMode::Advanced;
    else if (mode == "deep")
        request.mode = RecoveryMode::Deep;
    else
        throw UsageError{"--mode takes standard, advanced or deep, not \"" + mode + "\"."};
    if (const auto k = args.number("--copy")) request.candidateIndex = *k;
    // --copy and --fat set the same index; given both, --fat wins because it is applied last.
    if (const auto k = args.number("--fat")) request.candidateIndex = *k;
    if (const auto k = args.number("--heap")) request.heapIndex = *k;
    if (const auto n = args.number("--sectors-per-cluster")) {
        if (*n <= 0 || *n > 65536) throw UsageError{"--sectors-per-cluster takes a number from 1 to 65536."};
        request.sectorsPerCluster = static_cast<std::uint32_t>(*n);
    }
    if (const auto page = args.number("--codepage")) {
        // The code page must lie in 1..65535 before the narrowing cast and must also be a known
        // OEM code page.
        if (*page <= 0 || *page > 65535 || !isOemCodePage(static_cast<int>(*page)))
            throw UsageError{"--codepage takes an OEM code page: " + oemCodePageList() + "."};
        request.codePage = static_cast<int>(*page);
    }
    if (const auto n = args.number("--max")) {
        if (*n <= 0) throw UsageError{"--max takes a number above 0."};
        request.maxCandidates = *n;
    }
    return request;
}

}  // namespace corvello::cli
