#pragma once
// What the front ends say about an encrypted volume that stays locked: the command line and the
// wizard's key dialog use the same sentences (each adds how its user gives a key).

#include <string>

#include "common/VolumeRecord.h"
#include "device/crypt/Unlock.h"

namespace corvello {

// "recovery password", "key file", "passphrase" (LUKS) or "password" (BitLocker).
std::string secretName(UnlockSecret::Kind secret, EncryptionKind kind);

// "BitLocker volume at sector 2048", "LUKS volume".
std::string encryptedVolumeName(const VolumeRecord& volume);

// " (its protectors: password, recovery password)", or empty when none are known.
std::string protectorsClause(const std::string& protectors);

// Whether the volume has a protector only Windows can use (a TPM or a smart card).
bool hasUnusableProtector(const std::string& protectors);
// What to do about one: "A TPM or smart card protector cannot be used here: give the recovery
// password instead."
std::string unusableProtectorText();

// "the password given does not unlock the BitLocker volume (its protectors: ...)." and, for a
// BitLocker volume without a password protector, that its recovery password is needed.
std::string wrongSecretText(UnlockSecret::Kind secret, EncryptionKind kind, const VolumeRecord& volume,
                            const std::string& protectors);

// "the LUKS volume cannot be unlocked: <why>."
std::string cannotUnlockText(const VolumeRecord& volume, const std::string& why);

}  // namespace corvello
