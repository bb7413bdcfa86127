/*
 * Lists the volumes of an image, one tab-separated row each, read from its partition tables or,
 * with --advanced, found by scanning sectors for the boot records of lost volumes. Rows for
 * encrypted volumes, LVM physical and logical volumes, and APFS containers get one extra column. A
 * reading error is reported after the rows and gives kExitInput.
 */
#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Unlocking.h"
#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/apfs/ApfsVolumeRows.h"
#include "device/lvm/VolumeRows.h"
#include "scan/Volumes.h"

namespace corvello::cli {

int cmdPartitions(const CommandArgs& argv, std::ostream& out, std::ostream& err) {
    const Args args(argv, {"--start", "--end", "--password-file", "--key-file", "--map"}, {"--gpt", "--advanced", "--no-skip"});
    if (args.positionals().size() != 1) throw UsageError{"give exactly one IMAGE."};
    // --start, --end and --no-skip only shape the boot-record scan, so without --advanced they are
    // refused.
    if (!args.has("--advanced") && (args.has("--start") || args.has("--end") || args.has("--no-skip")))
        throw UsageError{"--start, --end and --no-skip belong to --advanced."};

    ConsoleHost host(err, args.has("--advanced"));
    OpenedImage image;
    openImage(args.positionals()[0], image, host, args.value("--map"));

    VolumeList list;
    int status = 0;
    if (args.has("--advanced")) {
        BootScanRange range;
        range.start = args.number("--start").value_or(0);
        range.end = args.number("--end").value_or(0);
        // An end of 0 means no end was given, so only a positive end is compared: --start 2048
        // --end 1000 is refused, and --end 0 passes with any start.
        if (range.end > 0 && range.end < range.start) throw UsageError{"--end lies before --start."};
        const auto sectors = static_cast<std::int64_t>(image.reader->totalSectors());
        // Only the start is checked against the image's sector count; the end is passed on as
        // given.
        if (range.start < 0 || range.start >= sectors)
            throw UsageError{format("sector %lld lies outside %s, which has %lld sectors.",
                                    static_cast<long long>(range.start), image.path.c_str(),
                                    static_cast<long long>(sectors))};
        range.skipVolumeSize = !args.has("--no-skip");
        status = scanBootRecords(*image.reader, list, host, range);
        // A result of 1 from scanBootRecords counts as success here, the same as 0.
        status = status == 1 ? 0 : status;
    } else {
        status = readVolumeTables(*image.reader, args.has("--gpt"), list.volumes, &host);
    }
    host.finishLine();

    // An encrypted volume's row tells whether it opens: with the secret given, or with none
    // (a BitLocker key stored in the clear).
    const UnlockSecret secret = secretFromOptions(args);
    for (const VolumeRecord& v : list.volumes) {
        out << fieldSafe(toUtf8(v.locator)) << '\t' << fieldSafe(toUtf8(v.fileSystem)) << '\t'
            << fieldSafe(toUtf8(v.sizeText)) << '\t' << v.startSector;
        if (encryptionNamed(v.fileSystem) != EncryptionKind::None)
            out << '\t' << encryptionState(*image.reader, v, secret);
        // An LVM physical volume adds its volume group; a logical volume its name.
        if (isPhysicalVolumeRow(v)) out << '\t' << fieldSafe(physicalVolumeState(*image.reader, list.volumes, v));
        else if (isLogicalVolumeRow(v)) out << '\t' << fieldSafe(toUtf8(v.displayName));
        // An APFS container counts its volumes; each volume's row names it.
        else if (v.fileSystem == kApfsName) out << '\t' << fieldSafe(apfsRowState(*image.reader, v));
        out << '\n';
    }
    if (status != 0) {
        err << "corvello-cli partitions: reading " << terminalSafe(image.path) << " stopped: " << volumeTablesErrorText(status)
            << ".\n";
        return kExitInput;
    }
    // The hint is skipped for an empty --advanced scan, since it points the user to --advanced.
    if (list.volumes.empty() && !args.has("--advanced"))
        err << "corvello-cli partitions: " << terminalSafe(image.path)
            << " holds no partition table and no file system at its start; 'partitions --advanced' scans it for the "
               "boot records of lost volumes.\n";
    return kExitOk;
}

}  // namespace corvello::cli
