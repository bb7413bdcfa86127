// corvello-cli carve on encrypted volumes: with a key, the unlocked bytes are carved and the files
// found are those found on the same volume written out plain; without one, the volume is named
// as locked and nothing is carved.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/Cli.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

using test::fixture;

// Returns the text after the tab on the first row of NAME.keys that begins with kind and a tab,
// since rfind(prefix, 0) == 0 is a prefix test: for kind "passphrase", a row "passphrase\tX" gives
// "X" (substr from 10 + 1). With no such row, or no file, the result is empty.
std::string keyOf(const std::string& image, const std::string& kind) {
    std::ifstream in(fixture(image + ".keys"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(kind + "\t", 0) == 0) return line.substr(kind.size() + 1);
    return {};
}

// Takes a by value so the caller's list is left as it was, then appends b after it: the command's
// own arguments come first and the unlock options last.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The manifest's files (by their bytes) that a carving run wrote into dir.
std::set<std::string> manifestFilesCarved(const std::string& dir, const std::string& image) {
    // Only files with bytes are wanted, because an empty file's hash is the hash of no bytes,
    // which any empty file the carver wrote would match.
    std::set<std::string> wanted;
    for (const test::ManifestEntry& m : test::readManifest(image))
        if (m.kind == "f" && m.size > 0) wanted.insert(m.sha256);
    std::set<std::string> found;
    // Matching is by content alone, over every folder the run wrote, so the names and layout of
    // the carved files do not matter. The set keeps one hash however many copies were carved.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string hash = test::sha256File(e.path().string());
        if (wanted.count(hash)) found.insert(hash);
    }
    return found;
}

struct CarveCase {
    const char* image;
    const char* secret;  // the row of NAME.keys given with --password-file
    bool byVolume;       // --volume 0, else the image as a bare volume
    bool carvable;       // its files are of kinds the carver finds (else random bytes)
};

// GoogleTest prints a parameter through this overload, so a failure names its case, e.g.
// "luks2-carve --volume 0 passphrase".
void PrintTo(const CarveCase& c, std::ostream* os) { *os << c.image << (c.byVolume ? " --volume 0 " : " ") << c.secret; }

class EncryptedCarve : public testing::TestWithParam<CarveCase> {};

TEST_P(EncryptedCarve, FindsWhatCarvingThePlainVolumeFinds) {
    const CarveCase& c = GetParam();
    test::ScratchDir dir;
    const std::string text = keyOf(c.image, c.secret) + "\n";
    test::writeFile(dir.file("password"), std::vector<std::uint8_t>(text.begin(), text.end()));
    const std::vector<std::string> unlock = {"--password-file", dir.file("password")};
    const std::string image = fixture(std::string(c.image) + ".img");

    // The same volume, plain: its unlocked bytes written out by `image`.
    const test::CliResult plainImage = test::runCli(with({"image", image, "--out", dir.file("plain.img")}, unlock));
    ASSERT_EQ(plainImage.status, cli::kExitOk) << plainImage.err;
    // The baseline: the written plain image is carved with no unlock option at all.
    const test::CliResult plain = test::runCli({"carve", dir.file("plain.img"), "--out", dir.file("plain")});
    ASSERT_EQ(plain.status, cli::kExitOk) << plain.err;

    // The encrypted image itself is carved, with --volume 0 or as a bare volume, and the unlock
    // options are appended last.
    std::vector<std::string> args = {"carve", image, "--out", dir.file("unlocked")};
    if (c.byVolume) args.insert(args.end(), {"--volume", "0"});
    const test::CliResult unlocked = test::runCli(with(args, unlock));
    ASSERT_EQ(unlocked.status, cli::kExitOk) << unlocked.err;

    // Both runs must print the same report byte for byte, not just find the same files.
    EXPECT_EQ(unlocked.out, plain.out);
    const std::set<std::string> fromPlain = manifestFilesCarved(dir.file("plain"), c.image);
    // A fixture of random bytes may give an empty set here. Then the check below only demands that
    // the unlocked run finds none either.
    if (c.carvable) {
        EXPECT_FALSE(fromPlain.empty()) << "the carver finds none of the manifest's files on the plain volume";
    }
    EXPECT_EQ(manifestFilesCarved(dir.file("unlocked"), c.image), fromPlain);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EncryptedCarve,
                         testing::Values(CarveCase{"luks2-carve", "passphrase", true, true},
                                         CarveCase{"luks2-carve", "passphrase", false, true},
                                         CarveCase{"luks2-ext4", "passphrase", true, false},
                                         CarveCase{"bitlocker-ntfs", "password", true, false},
                                         CarveCase{"bitlocker-ntfs", "recovery-password", false, false}));

TEST(EncryptedCarve, ALockedVolumeIsNamedAndNothingIsCarved) {
    // Only when standard input is not a terminal does a run with no unlock option fail at once.
    if (isatty(0) != 0) GTEST_SKIP() << "standard input is a terminal: the command would ask for the password";
    test::ScratchDir dir;
    const std::string wrong = "not the password\n";
    test::writeFile(dir.file("wrong"), std::vector<std::uint8_t>(wrong.begin(), wrong.end()));
    // Each locked image is tried through --volume 0 and as a bare volume. Both the locked run and
    // the wrong-key run name the same --out folder, which must still not exist after both.
    for (const char* image : {"luks2-ext4", "bitlocker-ntfs"}) {
        for (const bool byVolume : {true, false}) {
            std::vector<std::string> args = {"carve", fixture(std::string(image) + ".img"), "--out", dir.file(image)};
            if (byVolume) args.insert(args.end(), {"--volume", "0"});
            const test::CliResult locked = test::runCli(args);
            EXPECT_EQ(locked.status, cli::kExitInput) << image << ": " << locked.err;
            EXPECT_NE(locked.err.find("is locked"), std::string::npos) << locked.err;
            EXPECT_NE(locked.err.find("--password-file FILE"), std::string::npos) << locked.err;
            // The wrong password file is appended to the same arguments, so only the key differs
            // from the locked run.
            const test::CliResult wrongKey = test::runCli(with(args, {"--password-file", dir.file("wrong")}));
            EXPECT_EQ(wrongKey.status, cli::kExitWrongKey) << image << ": " << wrongKey.err;
            EXPECT_TRUE(wrongKey.out.empty());
            EXPECT_FALSE(std::filesystem::exists(dir.file(image)));
        }
    }
}

}  // namespace
}  // namespace corvello
