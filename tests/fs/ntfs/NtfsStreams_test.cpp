// Named data streams of NTFS files: each listed as "file:stream" beside its file, saved as
// "file_stream" byte for byte, on a volume made by mkntfs and ntfs-3g; and streams whose names
// or runs a damaged record gets wrong.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NtfsImage.h"
#include "NtfsScanned.h"
#include "support/TestSupport.h"

namespace corvello {
namespace {

constexpr long kStamp = 1614834367;  // every file of the fixture: 2021-03-04 05:06:07 UTC

// "list" lines of a volume by path: kind, state and size.
std::map<std::string, std::string> listVolume(const std::string& image) {
    const test::CliResult r = test::runCli({"list", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    for (const std::string& line : test::lines(r.out)) {
        const std::size_t t = line.rfind('\t');
        EXPECT_TRUE(out.emplace(line.substr(t + 1), line.substr(0, t)).second) << "listed twice: " << line;
    }
    return out;
}

std::string savedPath(const std::string& manifestPath) {
    std::string p = manifestPath;
    const std::size_t colon = p.find(':');
    if (colon != std::string::npos) p[colon] = '_';
    return p;
}

// The user's files and their streams are listed exactly as the manifest has them (nothing more,
// nothing less); the system files' streams as fls lists them.
TEST(NtfsStreams, ListsEveryStreamBesideItsFile) {
    const auto listed = listVolume(test::fixture("ntfs-streams.img"));
    std::map<std::string, std::string> user;
    for (const auto& [path, line] : listed)
        if (path[0] != '$' && path.rfind("ORPHAN_ENTRY", 0) != 0) user.emplace(path, line);
    std::map<std::string, std::string> expected;
    for (const test::ManifestEntry& m : test::readManifest("ntfs-streams"))
        expected.emplace(m.path, m.kind + "\t" + m.state + "\t" + std::to_string(m.size));
    EXPECT_EQ(user, expected);
    for (const std::string system : {"$UpCase:$Info", "$Secure:$SDS", "$BadClus:$Bad"}) {
        ASSERT_TRUE(listed.count(system)) << system;
        EXPECT_EQ(listed.at(system).substr(0, 7), "f\tlive\t") << system;
    }
}

TEST(NtfsStreams, SavesEveryStreamAsFileUnderscoreStream) {
    test::ScratchDir dir;
    const test::CliResult r = test::runCli({"save", test::fixture("ntfs-streams.img"), "--out", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    int streams = 0;
    for (const test::ManifestEntry& m : test::readManifest("ntfs-streams")) {
        if (m.kind != "f") continue;
        const std::string path = dir.file(savedPath(m.path));
        EXPECT_EQ(test::sha256File(path), m.sha256) << m.path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << m.path;
        EXPECT_EQ(st.st_mtim.tv_sec, kStamp) << m.path;
        streams += m.path.find(':') != std::string::npos;
    }
    EXPECT_EQ(streams, 7);  // six live streams and the deleted file's
    EXPECT_TRUE(std::ifstream(dir.file("$UpCase_$Info")).good());
    // "$BadClus" and its volume-long stream are not written; no name holds a ':'.
    EXPECT_FALSE(std::ifstream(dir.file("$BadClus_$Bad")).good());
    DIR* top = ::opendir(dir.path().c_str());
    ASSERT_NE(top, nullptr);
    while (const dirent* d = ::readdir(top)) EXPECT_EQ(std::string(d->d_name).find(':'), std::string::npos) << d->d_name;
    ::closedir(top);
}

// A named $DATA attribute built by hand: the name right after the header, then the value or
// the run list. nameLength and nameOffset may be overridden to point elsewhere.
test::NtfsImage::Bytes namedData(const std::u16string& name, const test::NtfsImage::Bytes& body, bool nonResident,
                                 std::uint64_t clusters = 0, std::uint64_t real = 0) {
    using test::NtfsImage;
    const std::size_t header = nonResident ? 64 : 24;
    const std::size_t bodyAt = (header + 2 * name.size() + 7) & ~std::size_t{7};
    NtfsImage::Bytes a(((bodyAt + body.size() + 8) & ~std::size_t{7}), 0);
    test::put32(&a[0], 0x80);
    test::put32(&a[4], static_cast<std::uint32_t>(a.size()));
    a[8] = nonResident ? 1 : 0;
    a[9] = static_cast<std::uint8_t>(name.size());
    test::put16(&a[10], static_cast<std::uint16_t>(header));
    for (std::size_t k = 0; k < name.size(); ++k) test::put16(&a[header + 2 * k], name[k]);
    if (nonResident) {
        test::put64(&a[24], clusters - 1);
        test::put16(&a[32], static_cast<std::uint16_t>(bodyAt));
        test::put64(&a[40], clusters * NtfsImage::kCluster);
        test::put64(&a[48], real);
        test::put64(&a[56], real);
    } else {
        test::put32(&a[16], static_cast<std::uint32_t>(body.size()));
        test::put16(&a[20], static_cast<std::uint16_t>(bodyAt));
    }
    std::memcpy(&a[bodyAt], body.data(), body.size());
    return a;
}

// Damaged streams: a name that lies outside its attribute lists no stream (and leaves the file
// and its other streams alone); a run list past the volume's end gives zeros, told as damaged,
// never bytes from outside the volume.
TEST(NtfsStreams, DamagedStreamsGiveNothingFromOutside) {
    using test::NtfsImage;
    NtfsImage image;
    const NtfsImage::Bytes text = {'m', 'a', 'i', 'n'};
    const NtfsImage::Bytes note = {'n', 'o', 't', 'e'};
    struct Case {
        const char* what;
        std::uint8_t nameLength;
        std::uint16_t nameOffset;
    };
    const Case cases[] = {{"name past the attribute", 8, 0x3F0}, {"name longer than the attribute", 200, 24}};
    std::uint64_t record = 16;
    for (const Case& c : cases) {
        NtfsImage::Bytes bad = namedData(u"bad", note, false);
        bad[9] = c.nameLength;
        test::put16(&bad[10], c.nameOffset);
        image.record(record, 1,
                     {NtfsImage::standardInfo(0), NtfsImage::fileName(5, record == 16 ? u"file0" : u"file1"),
                      NtfsImage::resident(0x80, text), bad, namedData(u"good", note, false)});
        ++record;
    }
    // Two clusters at LCN 5000 of a 512-cluster volume.
    image.record(record, 1,
                 {NtfsImage::standardInfo(0), NtfsImage::fileName(5, u"far"), NtfsImage::resident(0x80, text),
                  namedData(u"outside", NtfsImage::runs({{5000, 2}}), true, 2, 8000)});

    test::ScannedNtfs scanned(image.bytes);
    ASSERT_TRUE(scanned.session);
    for (const std::string file : {"file0", "file1"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(scanned.listed.count(file));
        EXPECT_EQ(scanned.listed.at(file).size, 4u);
        ASSERT_TRUE(scanned.listed.count(file + ":good"));
        EXPECT_EQ(scanned.listed.at(file + ":good").size, 4u);
        std::size_t streams = 0;
        for (const auto& entry : scanned.listed) streams += entry.first.rfind(file + ":", 0) == 0;
        EXPECT_EQ(streams, 1u);
    }
    ASSERT_TRUE(scanned.listed.count("far:outside"));
    const ItemData outside = scanned.listed.at("far:outside").data;
    EXPECT_EQ(scanned.session->size(outside), 8000u);
    std::vector<std::uint8_t> buffer(8000, 0xEE);
    ReadNotes notes;
    const auto got = scanned.session->read(outside, 0, buffer, notes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 8000u);
    EXPECT_TRUE(notes.damaged);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 8000);
    EXPECT_TRUE(scanned.session->byteRuns(outside).empty());
}

// A real file of the name a stream is saved under keeps it when it comes first; the stream is
// numbered as any duplicate, and nothing is overwritten.
TEST(NtfsStreams, ASavedStreamNeverTakesARealFilesName) {
    using test::NtfsImage;
    NtfsImage image;
    image.record(16, 1, {NtfsImage::standardInfo(0), NtfsImage::fileName(5, u"a.txt_s"),
                         NtfsImage::resident(0x80, {'r', 'e', 'a', 'l'})});
    image.record(17, 1, {NtfsImage::standardInfo(0), NtfsImage::fileName(5, u"a.txt"),
                         NtfsImage::resident(0x80, {'m', 'a', 'i', 'n'}), namedData(u"s", {'s', 't', 'r', 'm'}, false)});
    test::ScannedNtfs scanned(image.bytes);
    ASSERT_TRUE(scanned.session);
    ASSERT_TRUE(scanned.listed.count("a.txt:s"));
    test::ScratchDir dir;
    const SaveResult r =
        saveRecords(*scanned.session, topLevelRecords(*scanned.session, scanned.tree), dir.path(), scanned.host);
    EXPECT_EQ(r.failed, 0u);
    auto text = [&](const std::string& name) {
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text("a.txt_s"), "real");
    EXPECT_EQ(text("a.txt"), "main");
    EXPECT_EQ(text("a (2).txt_s"), "strm");
}

// A stream spread over two extension records, which the attribute list names (out of VCN order),
// reads whole; a list entry whose name runs past it names nothing.
TEST(NtfsStreams, AStreamInExtensionRecordsIsJoined) {
    using test::NtfsImage;
    NtfsImage image;
    constexpr std::size_t cs = NtfsImage::kCluster;
    NtfsImage::Bytes data(4 * cs);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + k / 4096);
    image.put(100, NtfsImage::Bytes(data.begin(), data.begin() + 2 * cs));
    image.put(200, NtfsImage::Bytes(data.begin() + 2 * cs, data.end()));
    NtfsImage::Bytes list;
    auto entry = [&](std::uint32_t type, const std::u16string& name, std::uint64_t vcn, std::uint64_t record,
                     std::uint8_t claimedLength) {
        NtfsImage::Bytes e((26 + 2 * name.size() + 7) & ~std::size_t{7}, 0);
        test::put32(&e[0], type);
        test::put16(&e[4], e.size());
        e[6] = claimedLength;
        e[7] = 26;
        test::put64(&e[8], vcn);
        test::put64(&e[16], record | (1ull << 48));
        for (std::size_t k = 0; k < name.size(); ++k) test::put16(&e[26 + 2 * k], name[k]);
        list.insert(list.end(), e.begin(), e.end());
    };
    entry(0x10, u"", 0, 20, 0);
    entry(0x30, u"", 0, 20, 0);
    entry(0x80, u"", 0, 20, 0);
    entry(0x80, u"big", 2, 22, 3);
    entry(0x80, u"big", 0, 21, 3);
    entry(0x80, u"bad", 0, 23, 90);  // its name would run past the entry and the list
    image.record(20, 1, {NtfsImage::standardInfo(0), NtfsImage::resident(0x20, list), NtfsImage::fileName(5, u"f.bin"),
                         NtfsImage::resident(0x80, {'b', 'a', 's', 'e'})});
    const std::uint64_t size = data.size() - 100;
    image.record(21, 1, {namedData(u"big", NtfsImage::runs({{100, 2}}), true, 2, size)}, 20);
    test::put64(image.at(NtfsImage::recordOffset(21) + 56 + 24), 1);  // last VCN 1
    image.record(22, 1, {namedData(u"big", NtfsImage::runs({{200, 2}}), true, 2, 0)}, 20);
    test::put64(image.at(NtfsImage::recordOffset(22) + 56 + 16), 2);  // VCNs 2 to 3
    test::put64(image.at(NtfsImage::recordOffset(22) + 56 + 24), 3);
    image.record(23, 1, {namedData(u"bad", {'x'}, false)}, 20);

    test::ScannedNtfs scanned(image.bytes);
    ASSERT_TRUE(scanned.session);
    ASSERT_TRUE(scanned.listed.count("f.bin:big"));
    EXPECT_EQ(scanned.listed.at("f.bin").size, 4u);
    const ItemData big = scanned.listed.at("f.bin:big").data;
    EXPECT_EQ(scanned.session->size(big), size);
    std::vector<std::uint8_t> read(size);
    ReadNotes notes;
    ASSERT_EQ(scanned.session->read(big, 0, read, notes), size);
    EXPECT_FALSE(notes.damaged);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin()));
}

// A file in the recycle bin takes back its original name, and its stream with it; the
// index file's own stream is no index file.
TEST(NtfsStreams, ARecycledFilesStreamTakesItsOriginalName) {
    using test::NtfsImage;
    NtfsImage image;
    NtfsImage::Bytes index(28, 0);
    test::put64(&index[0], 2);
    for (const char16_t c : std::u16string(u"C:\\Users\\me\\setup.exe")) {
        index.push_back(static_cast<std::uint8_t>(c));
        index.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    index.insert(index.end(), {0, 0});
    const NtfsImage::Bytes zone = {'Z', 'o', 'n', 'e', 'I', 'd', '=', '3'};
    image.record(16, 3, {NtfsImage::standardInfo(0), NtfsImage::fileName(5, u"$RECYCLE.BIN", true)});
    image.record(17, 3, {NtfsImage::standardInfo(0), NtfsImage::fileName(16, u"S-1-5-21-7", true)});
    image.record(18, 1, {NtfsImage::standardInfo(0), NtfsImage::fileName(17, u"$IAB12CD.exe"),
                         NtfsImage::resident(0x80, index), namedData(u"x", zone, false)});
    image.record(19, 1, {NtfsImage::standardInfo(0), NtfsImage::fileName(17, u"$RAB12CD.exe"),
                         NtfsImage::resident(0x80, {'M', 'Z'}), namedData(u"Zone.Identifier", zone, false)});
    test::ScannedNtfs scanned(image.bytes);
    ASSERT_TRUE(scanned.session);
    const std::string folder = "$RECYCLE.BIN/S-1-5-21-7/";
    EXPECT_TRUE(scanned.listed.count(folder + "setup.exe"));
    EXPECT_TRUE(scanned.listed.count(folder + "setup.exe:Zone.Identifier"));
    EXPECT_TRUE(scanned.listed.count(folder + "$IAB12CD.exe:x"));
}

}  // namespace
}  // namespace corvello
