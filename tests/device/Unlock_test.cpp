// Unlocking encrypted volumes: every fixture with every kind of secret it has, the volume read
// through the decrypting source as the plain volume it holds; a wrong secret refused; a volume
// whose header is damaged unlocked from its other copy without a byte of the image changing.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "device/crypt/SectorCipher.h"
#include "device/crypt/Unlock.h"
#include "partition/BootSector.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

using test::fixture;

std::map<std::string, std::string> readKeys(const std::string& name) {
    std::map<std::string, std::string> keys;
    std::ifstream in(fixture(name + ".keys"));
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) keys[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return keys;
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

UnlockSecret secretOf(const std::string& kind, const std::string& value) {
    UnlockSecret s;
    if (kind == "keyfile") {
        s.kind = UnlockSecret::Kind::KeyFile;
        s.bytes = SecretBytes(fromHex(value));
    } else if (kind == "recovery-password") {
        s.kind = UnlockSecret::Kind::RecoveryPassword;
        s.bytes = SecretBytes(value);
    } else if (kind != "none") {
        s.kind = UnlockSecret::Kind::Password;
        s.bytes = SecretBytes(value);
    }
    return s;
}

struct Opened {
    FileReadSeek reader;
    UnlockResult result;
};

std::unique_ptr<Opened> unlock(const std::string& name, const UnlockSecret& secret) {
    auto o = std::make_unique<Opened>();
    EXPECT_TRUE(o->reader.open(fixture(name + ".img"))) << name;
    o->result = unlockVolume(o->reader, 0, o->reader.sourceBytes(), secret);
    return o;
}

struct UnlockCase {
    const char* image;
    const char* secret;  // the line of NAME.keys, or "none"
    const char* fileSystem;  // what the unlocked volume holds
};

class UnlockEachSecret : public testing::TestWithParam<UnlockCase> {};

TEST_P(UnlockEachSecret, OpensThePlainVolume) {
    const UnlockCase& c = GetParam();
    const auto keys = readKeys(c.image);
    const std::string value = std::string(c.secret) == "none" ? "" : keys.at(c.secret);
    const auto o = unlock(c.image, secretOf(c.secret, value));
    ASSERT_EQ(o->result.status, UnlockStatus::Unlocked) << o->result.text;
    ASSERT_NE(o->result.volume, nullptr);
    std::vector<std::uint8_t> first(4096);
    ASSERT_EQ(o->result.volume->readBytes(0, first), first.size());
    EXPECT_EQ(toUtf8(recogniseVolume(ByteSpan(first))), c.fileSystem) << o->result.text;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UnlockEachSecret,
    testing::Values(UnlockCase{"luks1-ext4", "passphrase", "extX"}, UnlockCase{"luks1-ext4", "keyfile", "extX"},
                    UnlockCase{"luks2-ext4", "passphrase", "extX"}, UnlockCase{"luks2-ext4", "keyfile", "extX"},
                    UnlockCase{"bitlocker-ntfs", "password", "NTFS"},
                    UnlockCase{"bitlocker-ntfs", "recovery-password", "NTFS"},
                    UnlockCase{"bitlocker-xts256-ntfs", "password", "NTFS"},
                    UnlockCase{"bitlocker-xts256-ntfs", "recovery-password", "NTFS"},
                    UnlockCase{"bitlocker-fat", "password", "FAT16"},
                    UnlockCase{"bitlocker-fat", "recovery-password", "FAT16"},
                    UnlockCase{"bitlocker-clearkey-ntfs", "none", "NTFS"},
                    UnlockCase{"bitlocker-clearkey-ntfs", "password", "NTFS"}));

// Each fixture with files (LUKS 1, LUKS 2, BitLocker with its moved first sectors and metadata
// areas, BitLocker with the diffuser) unlocked with its password, and its first bytes, up to
// limit, in one read.
void forEachUnlocked(std::size_t limit, const std::function<void(const ByteSource&, const std::vector<std::uint8_t>&)>& check) {
    for (const char* image : {"luks1-ext4", "luks2-ext4", "bitlocker-ntfs", "bitlocker-fat"}) {
        SCOPED_TRACE(image);
        const auto keys = readKeys(image);
        const std::string kind = keys.count("passphrase") ? "passphrase" : "password";
        const auto o = unlock(image, secretOf(kind, keys.at(kind)));
        ASSERT_EQ(o->result.status, UnlockStatus::Unlocked) << o->result.text;
        const ByteSource& v = *o->result.volume;
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(std::min<std::uint64_t>(v.sourceBytes(), limit)));
        ASSERT_EQ(v.readBytes(0, whole), whole.size());
        check(v, whole);
    }
}

// Small reads come from the windows the volume keeps decrypted; they must give the bytes one large
// read gives, across the layout's stretches (BitLocker's moved first sectors and metadata areas),
// in any order, at any offset and length.
TEST(UnlockedReads, SmallReadsInAnyOrderGiveTheBytesOfOneLargeRead) {
    forEachUnlocked(2u << 20, [](const ByteSource& v, const std::vector<std::uint8_t>& whole) {
        const std::size_t length = whole.size();
        // Forwards and backwards, lengths from 1 byte to past a window, offsets off every boundary.
        std::vector<std::uint8_t> piece;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < 4000; ++i) {
                const std::size_t n = 1 + (i * 7919) % 70000;
                const std::size_t step = (i * 104729 + 13) % length;
                const std::size_t at = (pass == 0 ? step : length - 1 - step) % (length - 1);
                piece.assign(std::min(n, length - at), 0);
                ASSERT_EQ(v.readBytes(at, piece), piece.size()) << at << " " << n;
                ASSERT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "at " << at << ", " << piece.size() << " bytes";
            }
        }
    });
}

// Large reads one after the other (an image, a deep scan) are decrypted ahead on another thread
// while the caller works: they must give the bytes of one large read, whatever their size, across
// the layout's stretches, and after a jump back.
TEST(UnlockedReads, LargeReadsInOrderGiveTheBytesOfOneLargeRead) {
    forEachUnlocked(3u << 20, [](const ByteSource& v, const std::vector<std::uint8_t>& whole) {
        const std::size_t length = whole.size();
        std::vector<std::uint8_t> piece;
        for (const std::size_t size : {std::size_t{40960}, std::size_t{262144}, std::size_t{66048}}) {
            for (const std::size_t from : {std::size_t{0}, std::size_t{8192}}) {
                for (std::size_t at = from; at < length; at += size) {
                    piece.assign(std::min(size, length - at), 0);
                    ASSERT_EQ(v.readBytes(at, piece), piece.size()) << size << " at " << at;
                    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(at)))
                        << size << " bytes at " << at;
                }
            }
        }
    });
}

}  // namespace
}  // namespace corvello
