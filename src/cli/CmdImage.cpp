// corvello-cli image: one volume's bytes, unlocked where it is encrypted, rescued into a new raw
// image with a map beside it (GNU ddrescue's mapfile), so that a failing disk is read once, good
// areas first, and a run stopped or ended is resumed by running the same command again.

#include <vector>

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Unlocking.h"
#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/ImageRescue.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "scan/Volumes.h"

namespace corvello::cli {

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The command line as the map's heading records it (with the secrets' file names only).
std::string commandLineOf(const CommandArgs& argv) {
    std::string line = "corvello-cli image";
    for (const std::string& a : argv) line += " " + terminalSafe(a);
    return line;
}

}  // namespace

int cmdImage(const CommandArgs& argv, std::ostream& out, std::ostream& err) {
    std::set<std::string> options = kVolumeOptions;
    options.insert({"--out", "--map", "--retries", "--source-map"});
    std::set<std::string> flags = kVolumeFlags;
    flags.insert("--allow-same-device");
    const Args args(argv, options, flags);
    const auto outFile = args.value("--out");
    if (!outFile || outFile->empty()) throw UsageError{"give the new image file with --out FILE."};
    if (args.positionals().size() != 1) throw UsageError{"give exactly one IMAGE."};
    const std::string& source = args.positionals()[0];
    if (platform::sameFile(source, *outFile)) throw UsageError{"the output " + *outFile + " is the image itself."};
    ImageRescueRequest request;
    request.imagePath = *outFile;
    request.settings.retryPasses = 1;
    request.mapPath = args.value("--map").value_or("");
    if (args.has("--map") && request.mapPath.empty()) throw UsageError{"give the map's file with --map FILE."};
    if (const auto retries = args.number("--retries")) {
        if (*retries < 0 || *retries > 1000) throw UsageError{"--retries takes a number from 0 to 1000."};
        request.settings.retryPasses = static_cast<int>(*retries);
    }
    const std::string mapPath = rescueMapPath(request);
    if (platform::sameFile(source, mapPath)) throw UsageError{"the map " + mapPath + " is the image itself."};
    if (!args.has("--allow-same-device")) {
        for (const std::string& written : {*outFile, mapPath}) {
            const std::string device = platform::folderOnSourceDevice(source, folderOf(written));
            if (!device.empty())
                throw UsageError{"the output " + written + " lies on " + device +
                                 ", the device being read: writing there can overwrite the very data being recovered. "
                                 "Choose a file on another disk, or give --allow-same-device."};
        }
    }

    ConsoleHost host(err);
    OpenedImage image;
    openImage(source, image, host, args.value("--source-map"));
    // Without a volume option the whole disk is rescued, unless it is one encrypted volume: that
    // is written unlocked.
    const bool wholeDisk = !args.has("--volume") && !args.has("--start") &&
                           encryptionNamed(volumeAtStart(*image.reader).fileSystem) == EncryptionKind::None;
    const VolumeRecord volume = wholeDisk ? VolumeRecord{} : chooseVolume(image, args, host);
    // The unlocked volume from its byte 0; a plain volume where it lies on the image, read as a
    // rescue reads: every read goes to the medium, without read-ahead.
    std::uint64_t start = 0;
    const ByteSource* medium = image.unlocked ? image.unlocked.get() : &image.reader->rescueSource();
    std::uint64_t length = medium->sourceBytes();
    if (!image.unlocked && !wholeDisk) {
        start = static_cast<std::uint64_t>(volume.startSector) * kSectorSize;
        length = start < length ? length - start : 0;
        if (volume.sizeBytes() > 0) length = std::min(length, static_cast<std::uint64_t>(volume.sizeBytes()));
    }
    if (length == 0) throw InputError{"the volume holds no bytes to write."};
    const SourceSlice slice(*medium, start, length);
    // An unlocked volume is decrypted a read at a time, on two threads from a quarter of a MiB: it
    // is read in larger pieces (its medium below still gives up only the sector that fails).
    if (image.unlocked) request.settings.clusterBytes = 1 << 20;
    request.commandLine = commandLineOf(argv);

    host.setStatus("Rescuing the volume's bytes...");
    const ImageRescueResult result = rescueToImage(slice, request, &host);
    host.finishLine();
    if (!result.refusal.empty()) throw InputError{result.refusal};
    const RescueOutcome& o = result.outcome;
    const RescueStatus& st = o.status;
    if (o.end == RescueEnd::TargetFailed) throw InputError{o.failure + "; " + result.mapPath + " tells what was rescued."};
    const std::uint64_t unread = st.size - std::min(st.size, st.rescued);
    if (o.end == RescueEnd::Stopped)
        throw Interrupted{format("interrupted; %s holds the %llu bytes rescued so far, as %s says: run the same "
                                 "command again to go on",
                                 outFile->c_str(), static_cast<unsigned long long>(st.rescued), result.mapPath.c_str())};
    out << (result.resumed ? "resumed: " : "") << "wrote " << st.rescued << " of " << st.size << " bytes into "
        << *outFile << ", map " << result.mapPath << "\n";
    if (unread > 0) {
        err << "corvello-cli image: " << unread << " byte(s) could not be read (" << st.badAreas << " area(s), "
            << st.readErrors << " failed read(s) in this run); " << result.mapPath
            << " marks them, and every command reads " << *outFile
            << " with it, so they count as unread, never as zeros. Run the same command again (with --retries N) "
               "to try them again.\n";
        return kExitIncomplete;
    }
    return kExitOk;
}

}  // namespace corvello::cli
