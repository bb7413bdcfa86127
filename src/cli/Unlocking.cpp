/*
 * Turns the secret options into an UnlockSecret and unlocks encrypted volumes of an opened image
 * for the commands. unlockIfEncrypted tries the given secret and, on a terminal, prompts for a
 * password when none was given. It stores the decrypting source in image.unlocked, which later
 * reads go through. When the unlocked bytes hold an LVM 2 physical volume, openInnerLogicalVolume
 * puts the chosen logical volume in image.unlocked and keeps the unlocked volume in image.below.
 * encryptionState runs the same unlock without a prompt to describe a volume in a listing.
 */
#include "cli/Unlocking.h"

#include <fstream>
#include <iterator>

#include "common/DisplayFormat.h"
#include "common/Text.h"
#include "device/lvm/VolumeRows.h"
#include "platform/HiddenInput.h"
#include "platform/SystemInfo.h"
#include "scan/UnlockTexts.h"
#include "scan/Volumes.h"

namespace corvello::cli {

namespace {

// A key file larger than this is no key file (a .BEK file is 124 bytes; LUKS allows 8 MiB).
constexpr std::size_t kMaxKeyFileBytes = 8 * 1048576;

// The size limit is checked before each byte is added, so a file of exactly 8 MiB is accepted and
// one byte more throws. The buffer is zero-filled before that throw and after its copy into
// SecretBytes. substr(2) drops the leading "--" for the message, giving for example "key-file".
SecretBytes readSecretFile(const std::string& option, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError{"cannot read the " + option.substr(2) + " " + path + "."};
    std::string text;
    text.reserve(4096);
    char c = 0;
    while (in.get(c)) {
        if (text.size() >= kMaxKeyFileBytes) {
            std::fill(text.begin(), text.end(), '\0');
            throw InputError{path + " is too large for a key file (more than 8 MiB)."};
        }
        text.push_back(c);
    }
    SecretBytes bytes(text);
    std::fill(text.begin(), text.end(), '\0');
    return bytes;
}

// The first line of a password file, its line end left out.
UnlockSecret passwordSecret(SecretBytes bytes) {
    // n stops at the first '\n', or at the end, and then trailing '\r' bytes are dropped:
    // "pass\r\nrest" gives "pass". A file with no line end is used whole, and an empty first line
    // gives an empty password.
    std::size_t n = 0;
    while (n < bytes.size() && bytes.data()[n] != '\n') ++n;
    while (n > 0 && bytes.data()[n - 1] == '\r') --n;
    UnlockSecret s;
    s.bytes = SecretBytes(bytes.first(n));
    const std::string_view text(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
    s.kind = isRecoveryPassword(text) ? UnlockSecret::Kind::RecoveryPassword : UnlockSecret::Kind::Password;
    return s;
}

// The result is 0 when the volume starts past the medium. A size of 0 or less means the volume
// runs to the medium's end; any other size is capped there, so a 4 MiB volume starting at 8 MiB of
// a 10 MiB medium gives 2 MiB.
std::uint64_t volumeBytes(const OpenedImage& image, const VolumeRecord& volume) {
    const std::uint64_t medium = image.reader->sourceBytes();
    const auto start = static_cast<std::uint64_t>(volume.startSector) * 512;
    if (start >= medium) return 0;
    const std::uint64_t size = volume.sizeBytes() > 0 ? static_cast<std::uint64_t>(volume.sizeBytes()) : medium - start;
    return std::min(size, medium - start);
}

// The list is comma-separated entries of the form name (file system, size), with "Unknown" for an
// empty file system.
std::string logicalVolumeList(const std::vector<VolumeRecord>& volumes) {
    std::string text;
    for (const VolumeRecord& v : volumes)
        text += (text.empty() ? "" : ", ") + toUtf8(v.displayName) + " (" +
                (v.fileSystem.empty() ? std::string("Unknown") : toUtf8(v.fileSystem)) + ", " + toUtf8(v.sizeText) + ")";
    return text;
}

// An unlocked volume that holds an LVM 2 physical volume (an encrypted Linux install's disk):
// the logical volume that --lv names, or the only one holding a file system Corvello reads, read
// through its extents in place of the unlocked volume (kept below it).
VolumeRecord openInnerLogicalVolume(OpenedImage& image, const VolumeRecord& outer, const Args& args) {
    std::vector<VolumeRecord> rows;
    const std::vector<VolumeRecord> volumes = logicalVolumesInside(*image.unlocked, rows);
    const std::string where = "the unlocked " + encryptedVolumeName(outer);
    if (volumes.empty()) throw InputError{where + " holds an LVM 2 physical volume whose volume group cannot be read."};
    const VolumeRecord* chosen = nullptr;
    if (const auto name = args.value("--lv")) {
        for (const VolumeRecord& v : volumes) {
            const std::string full = toUtf8(v.displayName);
            // A name matches the full display name or the part after its first '/'. With no slash,
            // find gives npos and npos + 1 wraps to 0, so the whole name is compared. When several
            // match, the last one wins.
            if (full == *name || full.substr(full.find('/') + 1) == *name) chosen = &v;
        }
        if (chosen == nullptr)
            throw UsageError{where + " holds no logical volume " + *name + "; it holds " + logicalVolumeList(volumes) + "."};
    } else {
        std::vector<const VolumeRecord*> readable;
        for (const VolumeRecord& v : volumes)
            if (v.fileSystemKind() != FileSystemKind::None) readable.push_back(&v);
        // Without --lv there has to be exactly one logical volume with a known file system; with
        // none or several, the user must choose.
        if (readable.size() != 1)
            throw UsageError{where + " holds the LVM 2 logical volumes " + logicalVolumeList(volumes) +
                             ": choose one with --lv NAME."};
        chosen = readable.front();
    }
    std::string why;
    std::unique_ptr<ByteSource> volume = openLogicalVolume(*image.unlocked, rows, *chosen, why);
    if (!volume) throw InputError{"the logical volume " + toUtf8(chosen->displayName) + " cannot be read: " + why + "."};
    // The unlocked volume is moved to below instead of dropped, which keeps it alive under the
    // logical volume opened on it.
    image.below = std::move(image.unlocked);
    image.unlocked = std::move(volume);
    VolumeRecord inner = volumeAtStart(*image.unlocked);
    inner.displayName = chosen->displayName;
    return inner;
}

}  // namespace

// Giving both options is refused. Giving neither returns a default-constructed secret with no
// bytes, which is still passed to unlockVolume.
UnlockSecret secretFromOptions(const Args& args) {
    const auto passwordFile = args.value("--password-file");
    const auto keyFile = args.value("--key-file");
    if (passwordFile && keyFile) throw UsageError{"give either --password-file or --key-file, not both."};
    if (passwordFile) return passwordSecret(readSecretFile("--password-file", *passwordFile));
    UnlockSecret s;
    if (keyFile) {
        s.kind = UnlockSecret::Kind::KeyFile;
        s.bytes = readSecretFile("--key-file", *keyFile);
    }
    return s;
}

VolumeRecord unlockIfEncrypted(OpenedImage& image, const VolumeRecord& volume, const Args& args) {
    const EncryptionKind kind = encryptionNamed(volume.fileSystem);
    if (kind == EncryptionKind::None) return volume;
    const std::uint64_t length = volumeBytes(image, volume);
    const std::uint64_t start = static_cast<std::uint64_t>(volume.startSector) * 512;
    UnlockSecret secret = secretFromOptions(args);
    UnlockResult result = unlockVolume(*image.reader, start, length, secret);
    // The prompt is offered only when descriptor 0 is a terminal. If reading the line fails, the
    // first result stands, and the typed text is zero-filled once it has been copied.
    if (result.status == UnlockStatus::NeedsSecret && platform::isTerminal(0)) {
        std::string typed;
        const std::string prompt = (kind == EncryptionKind::Luks ? "Passphrase for the " : "Password or recovery password for the ") +
                                   encryptedVolumeName(volume) + ": ";
        if (platform::readHiddenLine(prompt, typed)) {
            secret = passwordSecret(SecretBytes(typed));
            std::fill(typed.begin(), typed.end(), '\0');
            result = unlockVolume(*image.reader, start, length, secret);
        }
    }
    // Only Unlocked goes on. A missing secret and any other failure become InputError, with
    // protector advice for the missing secret, while a wrong secret becomes WrongKey.
    switch (result.status) {
        case UnlockStatus::Unlocked: break;
        case UnlockStatus::NeedsSecret: {
            std::string message = "the " + encryptedVolumeName(volume) + " is locked" + protectorsClause(result.protectors) +
                                  "; give its password or recovery password with --password-file FILE, or its key "
                                  "file with --key-file FILE.";
            if (hasUnusableProtector(result.protectors)) message += " " + unusableProtectorText();
            throw InputError{message};
        }
        case UnlockStatus::WrongSecret: throw WrongKey{wrongSecretText(secret.kind, kind, volume, result.protectors)};
        default: throw InputError{cannotUnlockText(volume, result.text)};
    }
    image.unlocked = std::move(result.volume);
    VolumeRecord inner = volumeAtStart(*image.unlocked);
    // An unlocked volume with no known file system but an LVM physical volume at byte 0 is read
    // through a logical volume instead. The outer locator is then copied so that the inner record
    // is addressed like the encrypted volume.
    if (inner.fileSystem.empty() && isPhysicalVolumeAt(*image.unlocked, 0)) inner = openInnerLogicalVolume(image, volume, args);
    inner.locator = volume.locator;
    return inner;
}

// The byte range is worked out as in volumeBytes. A start past the medium or any failed unlock
// gives "locked", and logical volumes found inside are reported in place of a file system name.
std::string encryptionState(const ByteSource& medium, const VolumeRecord& volume, const UnlockSecret& secret) {
    const auto start = static_cast<std::uint64_t>(volume.startSector) * 512;
    const std::uint64_t size = medium.sourceBytes();
    if (start >= size) return "locked";
    const std::uint64_t length =
        std::min(volume.sizeBytes() > 0 ? static_cast<std::uint64_t>(volume.sizeBytes()) : size - start, size - start);
    const UnlockResult result = unlockVolume(medium, start, length, secret);
    if (result.status != UnlockStatus::Unlocked) return "locked";
    const std::u16string inner = volumeAtStart(*result.volume).fileSystem;
    std::vector<VolumeRecord> rows;
    if (const std::vector<VolumeRecord> volumes = logicalVolumesInside(*result.volume, rows); !volumes.empty())
        return "unlocked, LVM 2 logical volumes " + logicalVolumeList(volumes);
    return "unlocked" + (inner.empty() ? std::string() : " " + toUtf8(inner));
}

}  // namespace corvello::cli
