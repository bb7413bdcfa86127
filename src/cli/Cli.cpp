/*
 * Keeps one static table of the commands, and that table drives everything else here: the general
 * usage text, each command's own help, the names and options given out to other code, and the
 * dispatch in runCli. Each command row holds its handler, synopsis, summary, options and an
 * example. The options shared by several commands come from unlockOptions, mapOption and
 * volumeOptions. runCli first removes the quiet flags and answers help and version itself. It then
 * finds the command by its first word and runs it with the remaining words, turning four exception
 * kinds into a message prefixed with the command's name and an exit status.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <functional>
#include <ostream>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Unlocking.h"
#include "common/Text.h"
#include "platform/ProgramPath.h"

namespace corvello::cli {

namespace {

// The first word of name is the option itself and the rest is its value placeholder;
// documentedOptions cuts at the first space, so the option word must come first and hold no space.
struct Option {
    const char* name;  // as typed, with its value ("--volume N")
    const char* text;  // one line
};

// run gets the words after the command name and returns the exit status; runCli passes it standard
// output and the error stream in that order. An empty synopsis (as for drives) makes
// printCommandHelp drop the space after the name.
struct Command {
    const char* name;
    int (*run)(const CommandArgs&, std::ostream&, std::ostream&);
    const char* synopsis;  // after "corvello-cli NAME"
    const char* summary;
    std::vector<Option> options;
    const char* example;
};

// How an encrypted volume (BitLocker, LUKS) is unlocked; without either, a locked volume asks
// for its password on the terminal.
const std::vector<Option> unlockOptions = {
    {"--password-file FILE", "an encrypted volume's password, passphrase or BitLocker recovery password: the file's first line"},
    {"--key-file FILE", "an encrypted volume's key file: a BitLocker startup key (.BEK) or a LUKS key file"},
    {"--lv NAME", "an unlocked volume that holds LVM 2: its logical volume NAME (without it, the only one with a file system)"},
};

// The rescue map an image is read with (IMAGE.map or IMAGE.mapfile beside it is found without it).
const Option mapOption = {"--map FILE", "read IMAGE with this GNU ddrescue map: bytes it does not mark rescued are "
                                        "unread (default: IMAGE.map or IMAGE.mapfile, if there)"};

// The volume options of the commands that parse a file system (list, save, mft-copies, fat-tables).
std::vector<Option> volumeOptions(std::vector<Option> more = {}) {
    // The order here is the order in the help text: these come first, then the unlock options,
    // then a command's own extra options, so for list its --long and --format are printed last.
    std::vector<Option> options = {
        {"--volume N", "the volume in row N of `corvello-cli partitions IMAGE`"},
        {"--gpt", "with --volume: number the rows as `partitions IMAGE --gpt` does (GPT disks)"},
        {"--start SECTOR", "the volume that starts at this sector (512-byte sectors); needs --fs"},
        {"--fs NAME", "treat the volume as ntfs, fat12, fat16, fat32, fat64 (exFAT), extX, HFS+ or APFS"},
        {"--mode MODE", "standard (default), advanced (an MFT copy or FAT table of your choice) or deep (NTFS)"},
        {"--copy K", "with --mode advanced on NTFS: the MFT copy K that `mft-copies` lists"},
        {"--fat K", "with --mode advanced on FAT/exFAT: the FAT table K that `fat-tables` lists"},
        {"--heap K", "with --mode advanced on exFAT: the cluster heap K that `fat-tables` lists"},
        {"--sectors-per-cluster N", "with --mode advanced: the cluster size in sectors (1 to 65536)"},
        {"--max N", "with --mode advanced: search for at most N copies or tables"},
        {"--formatted", "FAT and exFAT: read files as contiguous runs (for a drive that was formatted)"},
        {"--codepage N", "FAT short names: their OEM code page (437 by default; 850, 852, 866 and the like)"},
        mapOption,
    };
    options.insert(options.end(), unlockOptions.begin(), unlockOptions.end());
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const std::vector<Command>& commands() {
    // Built once, on the first call, as a function-local static; the reference returned stays
    // valid for the rest of the program. The order of the rows is the order of the usage summary,
    // of the examples and of commandNames.
    static const std::vector<Command> table = {
        {"drives", cmdDrives, "",
         "Lists the machine's physical drives and mounted volumes, one tab-separated line each.",
         {},
         "corvello-cli drives"},
        {"partitions", cmdPartitions, "IMAGE [options]",
         "Lists the volumes of a disk: VOLUME, FILE_SYSTEM, VOLUME_SIZE, START_SECTOR, tab-separated; "
         "a BitLocker or LUKS volume adds STATE (locked, or unlocked and its file system); an LVM2 PV adds its "
         "volume group and each LVM logical volume, listed after them, its name GROUP/VOLUME.",
         {{"--gpt", "read the GPT partition table instead of the MBR"},
          {"--advanced", "scan the disk for boot records instead of trusting the partition table"},
          {"--start N", "with --advanced: the first sector to scan (default 0)"},
          {"--end N", "with --advanced: the last sector to scan (default: the end of the disk)"},
          {"--no-skip", "with --advanced: do not jump over the volumes already found"},
          {"--password-file FILE", "try this password on the encrypted volumes (the STATE column)"},
          {"--key-file FILE", "try this key file on the encrypted volumes (the STATE column)"},
          mapOption},
         "corvello-cli partitions disk.img"},
        {"list", cmdList, "IMAGE [volume options]",
         "Lists every entry of a volume: KIND (d or f), STATE (live or deleted), SIZE, PATH, tab-separated.",
         volumeOptions({{"--long", "add DATA before PATH: whether a deleted file's data are still there (intact, "
                                   "partly overwritten (N%), overwritten, unknown; - when live)"},
                        {"--format FORMAT", "tsv (default), csv (with a header), json (one object a line), dfxml or "
                                            "body (a bodyfile for mactime), with the times in UTC"}}),
         "corvello-cli list disk.img --volume 0"},
        {"save", cmdSave, "IMAGE [volume options] --out DIR [--path FOLDER]",
         "Recovers the files of a volume, with their folders and times, into DIR (never over an existing file).",
         volumeOptions({{"--out DIR", "the folder the files are written into (required)"},
                        {"--path FOLDER", "only the files below this folder of the volume (default: all of them)"},
                        {"--allow-same-device", "write even when DIR lies on the device being recovered"},
                        {"--intact-only", "leave out the deleted files whose data are not all there"}}),
         "corvello-cli save disk.img --volume 0 --path Photos --out ~/recovered"},
        {"cat", cmdCat, "IMAGE [volume options] PATH",
         "Writes the bytes of one file (its PATH as list prints it) to standard output, as save would write them.",
         volumeOptions(),
         "corvello-cli cat disk.img --volume 0 Photos/beach.jpg > beach.jpg"},
        {"mount", cmdMount, "IMAGE [volume options] MOUNTPOINT",
         "Shows the volume's files as a read-only folder at MOUNTPOINT (FUSE), deleted ones under \"[deleted]\", "
         "until fusermount3 -u MOUNTPOINT or Ctrl-C.",
         volumeOptions(),
         "corvello-cli mount disk.img --volume 0 ~/volume"},
        {"carve", cmdCarve, "IMAGE [--volume N [--gpt] | --start SECTOR] --out DIR",
         "Finds files by their byte signatures and writes them into DIR, one folder per category.",
         {{"--volume N", "carve only the volume in row N of `corvello-cli partitions IMAGE`"},
          {"--gpt", "with --volume: number the rows as `partitions IMAGE --gpt` does"},
          {"--start SECTOR", "carve from this sector to the end of the image"},
          {"--settings FILE", "signature definitions of your own, besides the default set"},
          {"--no-defaults", "with --settings: leave out the default set FileSetting.txt"},
          {"--out DIR", "the folder the files are written into (required)"},
          {"--allow-same-device", "write even when DIR lies on the device being recovered"},
          unlockOptions[0], unlockOptions[1], unlockOptions[2], mapOption},
         "corvello-cli carve /dev/sdb --volume 1 --out ~/carved"},
        {"image", cmdImage, "IMAGE [volume options] --out FILE [--map MAP] [--retries N]",
         "Rescues the bytes of a disk or of one volume, unlocked where it is encrypted, into a new raw image FILE: "
         "good areas first in large reads, then the areas around read errors a sector at a time, with a GNU "
         "ddrescue map of what could not be read; run again, it resumes from the map.",
         {{"--volume N", "the volume in row N of `corvello-cli partitions IMAGE`"},
          {"--gpt", "with --volume: number the rows as `partitions IMAGE --gpt` does"},
          {"--start SECTOR", "the volume that starts at this sector; needs --fs"},
          {"--fs NAME", "the file system of the volume at --start"},
          unlockOptions[0], unlockOptions[1], unlockOptions[2],
          {"--out FILE", "the new image file (required; an existing file is only ever resumed, through its map)"},
          {"--map MAP", "the rescue map written beside it (default: FILE.map); with an existing one, the rescue "
                        "resumes"},
          {"--retries N", "read the bad sectors again N more times at the end (default 1)"},
          {"--source-map FILE", "read IMAGE itself with this GNU ddrescue map (default: IMAGE.map, if there)"},
          {"--allow-same-device", "write even when FILE lies on the device being read"}},
         "corvello-cli image /dev/sdb --out disk.img --retries 2"},
        {"mft-copies", cmdMftCopies, "IMAGE [volume options]",
         "Searches an NTFS volume for copies of its MFT, for list/save --mode advanced --copy K.",
         {{"--volume N", "the volume in row N of `corvello-cli partitions IMAGE`"},
          {"--gpt", "with --volume: number the rows as `partitions IMAGE --gpt` does"},
          {"--start SECTOR", "the volume that starts at this sector; needs --fs ntfs"},
          {"--fs NAME", "treat the volume as NAME (ntfs)"},
          {"--max N", "list at most N copies (default 3)"},
          mapOption},
         "corvello-cli mft-copies disk.img --volume 0 --max 5"},
        {"fat-tables", cmdFatTables, "IMAGE [volume options]",
         "Searches a FAT or exFAT volume for FAT tables (and exFAT cluster heaps) for --mode advanced.",
         {{"--volume N", "the volume in row N of `corvello-cli partitions IMAGE`"},
          {"--gpt", "with --volume: number the rows as `partitions IMAGE --gpt` does"},
          {"--start SECTOR", "the volume that starts at this sector; needs --fs"},
          {"--fs NAME", "treat the volume as fat12, fat16, fat32 or fat64 (exFAT)"},
          {"--max N", "list at most N tables"},
          {"--formatted", "the drive was formatted: read files as contiguous runs"},
          mapOption},
         "corvello-cli fat-tables stick.img --fs fat32 --start 2048"},
    };
    return table;
}

// Appended to both the general usage and every command's help, so it is written once here and not
// in each summary.
const char kCommon[] =
    "IMAGE is a disk image, a volume image or a device such as /dev/sdb (reading a device needs root:\n"
    "run corvello-cli with sudo). It is only ever opened for reading.\n"
    "Every command also takes --quiet (-q): no progress line on stderr; and --help (-h).\n"
    "Exit status: 0 done, 1 the input cannot be read or the output cannot be written, 2 usage error,\n"
    "3 every file was written but some are incomplete (the unreadable bytes are zeros),\n"
    "4 the password or key given does not unlock the encrypted volume.\n";

// Pads every name to the longest one plus two spaces, so all the texts start in one column. For
// example, with "--gpt" (5 characters) and "--volume N" (10), the width is 10 and "--gpt" gets 7
// spaces before its text.
void printOptions(std::ostream& out, const std::vector<Option>& options) {
    std::size_t width = 0;
    for (const Option& o : options) width = std::max(width, std::string(o.name).size());
    for (const Option& o : options) {
        const std::string name = o.name;
        out << "  " << name << std::string(width - name.size() + 2, ' ') << o.text << '\n';
    }
}

void printUsage(std::ostream& out) {
    out << "usage: corvello-cli COMMAND [IMAGE] [options]\n"
           "       corvello-cli [COMMAND] --help\n"
           "       corvello-cli --version\n\n"
           "Corvello recovers files from disks, memory cards, USB sticks and disk images.\n\n"
           "Commands:\n";
    // Names are padded to a 12-character column; the longest names (partitions, mft-copies,
    // fat-tables) have 10 characters, which still leaves two spaces.
    for (const Command& c : commands()) out << "  " << c.name << std::string(12 - std::string(c.name).size(), ' ') << c.summary << '\n';
    out << "\n" << kCommon << "\nExamples:\n";
    for (const Command& c : commands()) out << "  " << c.example << '\n';
    out << "\n`corvello-cli COMMAND --help` lists the options of a command; `man corvello-cli` tells more.\n";
}

// For drives, whose synopsis is empty, this prints "usage: corvello-cli drives" with no trailing
// space and leaves out the Options block, since its option list is empty.
void printCommandHelp(std::ostream& out, const Command& c) {
    out << "usage: corvello-cli " << c.name << (c.synopsis[0] != '\0' ? " " : "") << c.synopsis << "\n\n"
        << c.summary << "\n\n";
    if (!c.options.empty()) {
        out << "Options:\n";
        printOptions(out, c.options);
        out << '\n';
    }
    out << "Example:\n  " << c.example << "\n\n" << kCommon;
}

// Used both for the first word and, as a predicate in any_of, for any later word.
bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

}  // namespace

// In table order; each name is copied out of the table's string literal.
std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const Command& c : commands()) names.emplace_back(c.name);
    return names;
}

// Gives the bare option words of one command, in table order: "--volume N" becomes "--volume", and
// "--gpt", which has no space, stays whole because find returns npos. An unknown command gives an
// empty list.
std::vector<std::string> documentedOptions(const std::string& command) {
    std::vector<std::string> names;
    for (const Command& c : commands()) {
        if (command != c.name) continue;
        for (const Option& o : c.options) {
            const std::string text = o.name;
            names.push_back(text.substr(0, text.find(' ')));
        }
    }
    return names;
}

// givenArgs holds the words after the program's name, since args[0] is read as the command. Every
// path that finds a command returns from inside the loop.
int runCli(const std::vector<std::string>& givenArgs, std::ostream& out, std::ostream& err) {
    // --quiet may stand anywhere: it silences the progress line of every command.
    std::vector<std::string> args;
    bool quiet = false;
    for (const std::string& a : givenArgs) {
        if (a == "--quiet" || a == "-q")
            quiet = true;
        else
            args.push_back(a);
    }
    // Set before any command runs, so a quiet flag given after the image still reaches the
    // command's progress output.
    setQuiet(quiet);
    // This also covers a call whose only words were quiet flags. Usage goes to the error stream
    // with the usage status, unlike an explicit help request.
    if (args.empty()) {
        printUsage(err);
        return kExitUsage;
    }
    // "help" on its own is the general help; "help NAME" falls through to the per-command lookup
    // below.
    if (isHelp(args[0]) || (args[0] == "help" && args.size() == 1)) {
        printUsage(out);
        return kExitOk;
    }
    // Only as the first word; "list --version" goes to list as one of its arguments.
    if (args[0] == "--version" || args[0] == "-V") {
        out << "corvello-cli " << platform::programVersion() << '\n';
        return kExitOk;
    }
    // "help COMMAND" is "COMMAND --help".
    const bool helpWord = args[0] == "help";
    // args[1] exists here because a lone "help" already returned above.
    const std::string name = helpWord ? args[1] : args[0];
    for (const Command& command : commands()) {
        if (name != command.name) continue;
        // A help flag anywhere after the name wins over running the command: "save disk.img --out
        // d --help" prints save's help and reads nothing.
        if (helpWord || std::any_of(args.begin() + 1, args.end(), isHelp)) {
            printCommandHelp(out, command);
            return kExitOk;
        }
        try {
            // The command sees only the words after its name.
            return command.run(CommandArgs(args.begin() + 1, args.end()), out, err);
        } catch (const UsageError& e) {
            err << "corvello-cli " << command.name << ": " << terminalSafe(e.message) << "\n";
            return kExitUsage;
        } catch (const InputError& e) {
            err << "corvello-cli " << command.name << ": " << terminalSafe(e.message) << "\n";
            return kExitInput;
        } catch (const WrongKey& e) {
            err << "corvello-cli " << command.name << ": " << terminalSafe(e.message) << "\n";
            return kExitWrongKey;
        } catch (const Interrupted& e) {
            err << "corvello-cli " << command.name << ": " << terminalSafe(e.message) << "\n";
            return kExitInterrupted;
        }
    }
    // Reached only when no row's name matches, including "help NAME" for an unknown NAME.
    err << "corvello-cli: unknown command \"" << terminalSafe(name) << "\".\n";
    printUsage(err);
    return kExitUsage;
}

}  // namespace corvello::cli
