/*
 * Scans one volume of an image into a result tree, then either lists its files or saves them into
 * a folder. scanVolume opens the image, chooses the volume, runs and completes the scan, and
 * leaves the session, tree and host in the ScannedVolume; cmdList and cmdSave both call it before
 * they read v.session. cmdList writes a report of the top-level records to standard output and
 * names the files with unread bytes on standard error. cmdSave gathers the records under --path,
 * counts them for the progress range, saves them through an optional intact-only filter and turns
 * the result into an exit code through reportSaveProblems. checkOutputFolder keeps the output off
 * the image and its device.
 */
#include <array>

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/ScannedVolume.h"
#include "common/MemoryResultTree.h"
#include "common/Bytes.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "scan/Reports.h"
#include "scan/SaveWalk.h"
#include "scan/Scan.h"
#include "scan/Volumes.h"

namespace corvello::cli {

namespace {

// A sentence to go inside another one: its final stops and spaces removed.
std::string withoutFinalStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// positionals is the number of positional arguments the command takes. It is checked first: 1
// means IMAGE alone, and any other number is reported as IMAGE plus one PATH.
void scanVolume(ScannedVolume& v, const Args& args, std::size_t positionals) {
    if (args.positionals().size() != positionals)
        throw UsageError{positionals == 1 ? "give exactly one IMAGE." : "give the IMAGE and one PATH."};
    openImage(args.positionals()[0], v.image, v.host, args.value("--map"));
    v.volume = chooseVolume(v.image, args, v.host);
    const VolumeRecord& volume = v.volume;
    // A volume whose file system belongs to no family is refused before any scan, with --fs or
    // carving offered instead.
    if (familyOf(volume.fileSystemKind()) == Family::None)
        throw InputError{"the volume holds no file system corvello-cli reads (it is listed as \"" +
                         toUtf8(volume.fileSystem) + "\"); read it as one with --fs NAME, or carve it."};
    const ScanRequest request = makeRequest(v.image, args, volume);
    ScanOutcome outcome = runVolumeScan(request, v.host, v.tree);
    // The session is moved into v, so outcome.session is empty after this; only outcome.refusal is
    // read from outcome below.
    v.session = std::move(outcome.session);
    v.host.finishLine();
    stopIfInterrupted();
    if (!v.session) {
        // A notice has been printed already; the reason the parser gave, or the family's status
        // text (which only the progress line showed), says why.
        std::string why;
        // A detail is added only when the refusal has a reason or was shown as status text. Its
        // final stops are trimmed so it fits before this sentence's own stop: a detail "bad
        // superblock." gives ": bad superblock" and then ".".
        if (outcome.refusal && (outcome.refusal->reason || outcome.refusal->shownAs == ShownAs::Status))
            why = ": " + withoutFinalStop(outcome.refusal->detail());
        throw InputError{"the volume could not be read as " + toUtf8(volume.fileSystem) + why + "."};
    }
    // A session that opened but carries a refusal is reported as a usage error, not an input
    // error.
    if (!v.session->refusal().empty()) throw UsageError{v.session->refusal()};
    // completeScan has to finish before topLevelRecords and hasFiles read the tree.
    completeScan(*v.session, v.tree, v.host);
    // Not one file found on a volume whose start does not look like the file system asked for:
    // the wrong file system was forced, or none is there. That is no listing of an empty volume.
    if (!hasFiles(*v.session, topLevelRecords(*v.session, v.tree))) {
        // The volume start is read again only when no file was found. A detected file system of
        // the same family means a truly empty volume, which passes and lists nothing.
        const std::u16string seen = fileSystemAt(*v.image.source(), volume);
        if (seen.empty() || familyOf(seen) != familyOf(volume.fileSystemKind()))
            throw InputError{"no " + toUtf8(volume.fileSystem) + " file system was found on the volume" +
                             (seen.empty() ? std::string(".") : " (it looks like " + toUtf8(seen) + ").")};
    }
}

// The folder is refused when it is the image file itself, whatever the flag. When allowSameDevice
// is false, it is also refused when folderOnSourceDevice returns a device name; an empty result
// means the folder lies elsewhere.
void checkOutputFolder(const std::string& source, const std::string& outDir, bool allowSameDevice) {
    if (platform::sameFile(source, outDir))
        throw UsageError{"the output folder " + outDir + " is the image itself; choose another folder."};
    if (!allowSameDevice) {
        const std::string device = platform::folderOnSourceDevice(source, outDir);
        if (!device.empty())
            throw UsageError{"the output folder " + outDir + " lies on " + device +
                             ", the device being recovered: writing there can overwrite the very files being "
                             "recovered. Choose a folder on another disk, or give --allow-same-device."};
    }
}

// A full output folder ends the report at once with kExitInput. The beyond-volume line is only a
// warning. Problems with no error text are files with unread bytes, and problems with one are
// write failures; each group is listed under its own heading. A failure outranks incompleteness in
// the exit code.
int reportSaveProblems(const SaveResult& result, std::ostream& err) {
    if (!result.outputFull.empty()) {
        err << "corvello-cli save: the output folder is full: " << terminalSafe(result.outputFull)
            << " could not be completed and was removed; " << result.written << " file(s) were written before it.\n";
        return kExitInput;
    }
    if (result.beyondVolume)
        err << "corvello-cli save: the saved files hold more bytes than the volume (" << result.mediumBytes
            << " bytes): some of them share their data, or come from damaged records.\n";
    const std::uint64_t incomplete = result.incomplete();
    if (incomplete > 0) {
        err << "corvello-cli save: " << incomplete << " file(s) could not be written completely:\n";
        for (const SaveProblem& p : result.problems)
            if (p.error.empty())
                err << "  " << terminalSafe(p.path) << "\t" << p.missingBytes << " byte(s) could not be read\n";
    }
    if (result.failed > 0) {
        err << "corvello-cli save: " << result.failed << " file(s) could not be written:\n";
        for (const SaveProblem& p : result.problems)
            if (!p.error.empty()) err << "  " << terminalSafe(p.path) << "\t" << p.error << "\n";
    }
    if (result.failed > 0) return kExitInput;
    return incomplete > 0 ? kExitIncomplete : kExitOk;
}

int cmdList(const CommandArgs& argv, std::ostream& out, std::ostream& err) {
    std::set<std::string> options = kVolumeOptions;
    options.insert("--format");
    std::set<std::string> flags = kVolumeFlags;
    flags.insert("--long");
    const Args args(argv, options, flags);
    const bool longForm = args.has("--long");
    // The format defaults to tsv, and an unknown name gives an empty optional.
    const auto format = listFormatNamed(args.value("--format").value_or("tsv"));
    if (!format) throw UsageError{std::string("--format takes ") + kListFormatNames + "."};
    ScannedVolume v(err);
    scanVolume(v, args);
    std::vector<DamagedFile> damaged;
    // The report gets the image path, made terminal-safe, and the volume's byte offset (start
    // sector times kSectorSize, so sector 2048 gives 1048576). It fills damaged with the files
    // that have unread bytes.
    writeReport(*v.session, topLevelRecords(*v.session, v.tree), *format, out, longForm,
                {terminalSafe(args.positionals()[0]), static_cast<std::uint64_t>(v.volume.startSector) * kSectorSize},
                &damaged);
    // Flushing and then testing the stream brings out a write failure that buffered output would
    // otherwise hide until later.
    out.flush();
    if (!out) throw InputError{"the listing could not be written to standard output."};
    // Files with bytes in areas the map leaves unread (or that failed to read): named, as save
    // will write them damaged.
    if (!damaged.empty()) {
        err << "corvello-cli list: " << damaged.size()
            << " file(s) have bytes that could not be read (save writes them as damaged" << (longForm ? "" : "; --long shows how many")
            << "):\n";
        for (const DamagedFile& d : damaged) err << "  " << d.path << "\t" << d.unreadBytes << " byte(s) unread\n";
    }
    // Damaged files are only named; they do not change the exit status of list.
    return kExitOk;
}

int cmdSave(const CommandArgs& argv, std::ostream& out, std::ostream& err) {
    std::set<std::string> options = kVolumeOptions;
    options.insert({"--out", "--path"});
    std::set<std::string> flags = kVolumeFlags;
    flags.insert({"--allow-same-device", "--intact-only"});
    const Args args(argv, options, flags);
    const auto outDir = args.value("--out");
    if (!outDir || outDir->empty()) throw UsageError{"give the output folder with --out DIR."};
    // The folder is checked only when exactly one positional is given; scanVolume refuses any
    // other count.
    if (args.positionals().size() == 1) checkOutputFolder(args.positionals()[0], *outDir, args.has("--allow-same-device"));
    ScannedVolume v(err);
    scanVolume(v, args);

    std::vector<ItemData> children;
    const std::string folder = args.value("--path").value_or("");
    // recordsAtPath fills children with the records at folder and returns false when no such
    // folder is found.
    if (!recordsAtPath(*v.session, v.tree, folder, children))
        throw UsageError{"there is no folder \"" + folder + "\" on the volume."};

    // --intact-only: live files and the deleted files whose data nothing has taken since.
    const FileFilter filter = args.has("--intact-only") ? intactFilesOnly(*v.session) : FileFilter{};
    // The range is the number of files that the filter lets through, counted before saving so that
    // progress runs to that total.
    v.host.setProgressRange(0, static_cast<std::int64_t>(countFiles(*v.session, children, filter)));
    const SaveResult result = saveRecords(*v.session, children, *outDir, v.host, filter);
    v.host.finishLine();
    // An error for the whole save is thrown before any per-file report.
    if (!result.error.empty()) throw InputError{result.error};
    out << "saved " << result.written << " of " << result.files << " file(s) into " << *outDir << "\n";
    // Problems are reported before the interrupt check, so they are printed even on an interrupted
    // save; the interrupt then overrides this status.
    const int status = reportSaveProblems(result, err);
    if (workInterrupted())
        throw Interrupted{"interrupted; the save stopped after " + std::to_string(result.written) + " file(s)" +
                          (result.interrupted.empty()
                               ? std::string(".")
                               : ": " + result.interrupted + " was cut by the interrupt and was removed.")};
    return status;
}

}  // namespace corvello::cli
