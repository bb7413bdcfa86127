/*
 * Builds the sentences shown when an encrypted volume stays locked, from a volume record, the
 * encryption kind, the kind of secret given and a text listing the volume's protectors. The small
 * helpers (secret name, volume name, protectors clause) are combined by wrongSecretText and
 * cannotUnlockText. No function keeps state, so they may be called in any order.
 */
#include "scan/UnlockTexts.h"

#include "common/DisplayFormat.h"
#include "common/Text.h"

namespace corvello {

std::string secretName(UnlockSecret::Kind secret, EncryptionKind kind) {
    switch (secret) {
        case UnlockSecret::Kind::RecoveryPassword: return "recovery password";
        case UnlockSecret::Kind::KeyFile: return "key file";
        // Any other secret kind is named by the encryption: LUKS asks for a "passphrase", every
        // other kind for a "password".
        default: return kind == EncryptionKind::Luks ? "passphrase" : "password";
    }
}

std::string encryptedVolumeName(const VolumeRecord& volume) {
    return toUtf8(volume.fileSystem) + " volume" +
           (volume.startSector > 0 ? format(" at sector %lld", static_cast<long long>(volume.startSector)) : std::string());
}

std::string protectorsClause(const std::string& protectors) {
    return protectors.empty() ? std::string() : " (its protectors: " + protectors + ")";
}

bool hasUnusableProtector(const std::string& protectors) {
    // A plain substring test, so "TPM, recovery password" counts as unusable.
    return protectors.find("TPM") != std::string::npos || protectors.find("smart card") != std::string::npos;
}

std::string unusableProtectorText() {
    return "A TPM or smart card protector cannot be used here: give the recovery password instead.";
}

std::string wrongSecretText(UnlockSecret::Kind secret, EncryptionKind kind, const VolumeRecord& volume,
                            const std::string& protectors) {
    std::string text = "the " + secretName(secret, kind) + " given does not unlock the " + encryptedVolumeName(volume) +
                       protectorsClause(protectors) + ".";
    // "recovery password" contains "password", so a list naming a recovery password gets no hint;
    // an empty protectors text does get it.
    if (kind == EncryptionKind::BitLocker && protectors.find("password") == std::string::npos)
        text += " It has no password protector that corvello can use; give the recovery password.";
    return text;
}

std::string cannotUnlockText(const VolumeRecord& volume, const std::string& why) {
    return "the " + encryptedVolumeName(volume) + " cannot be unlocked: " + why + ".";
}

}  // namespace corvello
