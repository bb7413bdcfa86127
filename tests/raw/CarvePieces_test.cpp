// Carving on a volume's clusters and joining JPEGs found in two pieces.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>

#include "cli/Cli.h"
#include "raw/CarveSource.h"
#include "raw/RawTestSupport.h"
#include "raw/formats/MovieTables.h"
#include "scan/Carving.h"
#include "support/TestSupport.h"

namespace corvello::test {
namespace {

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(CarvePieces, ClusterLayoutComesFromTheBootSector) {
    // The cluster size and the first byte of the cluster area as fsstat (The Sleuth Kit) reports
    // them for each fixture; an image that begins with no boot sector has no layout.
    struct Case {
        const char* image;
        std::int64_t clusterSize;
        std::int64_t clusterAreaSector;
    };
    const Case cases[] = {
        {"carve-pieces.img", 4096, 88},  // FAT16, 4 KiB clusters
        {"carve-fat.img", 1024, 98},     // FAT16, 1 KiB clusters
        {"exfat-4k.img", 4096, 4096},    // exFAT: the cluster heap
        {"ntfs-basic.img", 4096, 0},     // NTFS: cluster 0 at the volume's start
        {"carve.img", 0, 0},             // pictures in noise
    };
    for (const Case& c : cases) {
        Bytes boot(512);
        std::ifstream(fixture(c.image), std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 512);
        const ClusterLayout layout = clusterLayoutOf(boot);
        EXPECT_EQ(layout.size, c.clusterSize) << c.image;
        if (c.clusterSize > 0) {
            EXPECT_EQ(layout.start, c.clusterAreaSector * 512) << c.image;
        }
    }
}

// A fixture's "# piece MODE PATH FIRST_PIECE FIRST_PIECE_SHA256 [PIECES]" lines: "whole" must
// come back byte for byte; "partial" (its second piece gone) must come back as its first piece
// and what follows it, never as the whole file nor joined to anything. PIECES: how many it lies
// in (2 when not given).
struct Piece {
    bool whole = false;
    std::size_t first = 0;
    std::string firstSha256;
    int count = 2;
};

std::map<std::string, Piece> readPieces(const std::string& name) {
    std::map<std::string, Piece> pieces;
    std::ifstream in(fixture(name + ".manifest"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# piece\t", 0) != 0) continue;
        std::istringstream fields(line.substr(8));
        std::string mode, path, first, firstSha256, count;
        std::getline(fields, mode, '\t');
        std::getline(fields, path, '\t');
        std::getline(fields, first, '\t');
        std::getline(fields, firstSha256, '\t');
        std::getline(fields, count);
        pieces[path] = {mode == "whole", std::stoul(first), firstSha256, count.empty() ? 2 : std::stoi(count)};
    }
    return pieces;
}

std::vector<Bytes> savedFiles(const std::string& dir) {
    std::vector<Bytes> saved;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
        if (f.is_regular_file()) saved.push_back(readAll(f.path().string()));
    return saved;
}

// The saved file that begins with the piece's first piece, or end.
std::vector<Bytes>::const_iterator withFirstPiece(const std::vector<Bytes>& saved, const Piece& p) {
    return std::find_if(saved.begin(), saved.end(), [&](const Bytes& b) {
        return b.size() >= p.first && sha256(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(p.first))) == p.firstSha256;
    });
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CarvePieces, JpegsInTwoPiecesComeBackWholeAndLostOnesStayPartial) {
    // carve-pieces: a formatted FAT16 volume where photos lie in two pieces around other
    // clusters; lost.jpg's second piece is gone, a decoy photo's tail and noise after it. A lost
    // one keeps its first piece and whatever follows up to its cut.
    const auto manifest = readManifest("carve-pieces");
    const std::map<std::string, Piece> pieces = readPieces("carve-pieces");
    ASSERT_EQ(pieces.size(), manifest.size());

    ScratchDir out;
    const CliResult r = runCli({"carve", fixture("carve-pieces.img"), "--out", out.path()});
    ASSERT_EQ(r.status, cli::kExitIncomplete) << r.err;  // lost.jpg is cut
    const std::vector<Bytes> saved = savedFiles(out.path() + "/Pictures");
    std::size_t joined = 0;
    for (const ManifestEntry& e : manifest) {
        const Piece& p = pieces.at(e.path);
        const bool exact = std::any_of(saved.begin(), saved.end(), [&](const Bytes& b) { return sha256(b) == e.sha256; });
        if (p.whole) {
            EXPECT_TRUE(exact) << e.path;
            joined += p.first < e.size ? 1 : 0;
            continue;
        }
        EXPECT_FALSE(exact) << e.path;
        // Its first piece, and after it no more than the rest of the cluster its cut lies in.
        const auto cut = withFirstPiece(saved, p);
        ASSERT_NE(cut, saved.end()) << e.path;
        EXPECT_LT(cut->size(), p.first + 4096) << e.path;
        EXPECT_NE(r.err.find("damaged or cut"), std::string::npos) << r.err;
    }
    // Each photo that came back from two pieces is named so.
    EXPECT_EQ(countOf(r.err, " (2 pieces)"), joined) << r.err;
}

TEST(CarvePieces, MediaInPiecesComeBackWholeAndLostOnesStayPartial) {
    // carve-media-pieces: a formatted FAT16 volume where MP4 (movie box last, and first), MOV and
    // M4A files made by ffmpeg lie in two pieces with a photo or noise between them, and an MP4 in
    // three. lost.mp4's
    // second piece is gone; where its movie box would lie after a short gap lies another MP4's
    // movie box, whose tables do not fit it.
    const auto manifest = readManifest("carve-media-pieces");
    const std::map<std::string, Piece> pieces = readPieces("carve-media-pieces");
    ASSERT_EQ(pieces.size(), manifest.size());

    ScratchDir out;
    const CliResult r = runCli({"carve", fixture("carve-media-pieces.img"), "--out", out.path()});
    ASSERT_EQ(r.status, cli::kExitIncomplete) << r.err;  // lost.mp4 is cut
    const std::vector<Bytes> saved = savedFiles(out.path());
    std::map<int, std::size_t> joined;  // by number of pieces
    for (const ManifestEntry& e : manifest) {
        const Piece& p = pieces.at(e.path);
        const bool exact = std::any_of(saved.begin(), saved.end(), [&](const Bytes& b) { return sha256(b) == e.sha256; });
        if (p.whole) {
            EXPECT_TRUE(exact) << e.path;
            ++joined[p.count];
            continue;
        }
        EXPECT_FALSE(exact) << e.path;
        // Its first piece, and after it at most up to where its media data would end.
        const auto cut = withFirstPiece(saved, p);
        ASSERT_NE(cut, saved.end()) << e.path;
        EXPECT_LT(cut->size(), e.size) << e.path;
    }
    for (const auto& [count, files] : joined) EXPECT_EQ(countOf(r.err, " (" + std::to_string(count) + " pieces)"), files) << r.err;
    EXPECT_EQ(countOf(r.err, "damaged or cut"), 1u) << r.err;
}

TEST(CarvePieces, AMovieCutAnywhereIsFoundCutWhereverItsSamplesAreLookedAt) {
    // fast.mp4 of carve-media-pieces (movie box first) as it comes back whole, then cut at
    // cluster boundaries (noise after the cut): looking at a sample only every so many bytes
    // must find the same first sample that does not begin right as looking at every one, and
    // that sample lies after the cut. At 40960 the cut falls inside the first picture.
    const auto manifest = readManifest("carve-media-pieces");
    const auto entry = std::find_if(manifest.begin(), manifest.end(), [](const ManifestEntry& e) { return e.path == "fast.mp4"; });
    ASSERT_NE(entry, manifest.end());
    ScratchDir out;
    runCli({"carve", fixture("carve-media-pieces.img"), "--out", out.path()});
    Bytes whole;
    for (const Bytes& b : savedFiles(out.path()))
        if (sha256(b) == entry->sha256) whole = b;
    ASSERT_EQ(whole.size(), entry->size);

    std::mt19937 noise(5);
    for (const std::size_t cut : {std::size_t{8192}, std::size_t{20480}, std::size_t{40960}, std::size_t{61440}}) {
        Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        while (bytes.size() < whole.size()) bytes.push_back(static_cast<std::uint8_t>(noise()));
        const MemorySource medium(bytes);
        const VolumeView view = VolumeView::toEnd(&medium, 0);
        CarveSource source(view, static_cast<std::int64_t>(bytes.size()));
        formats::FileBytes file(source, formats::FilePieces(0, static_cast<std::int64_t>(bytes.size())));
        const formats::TopLevelBoxes walk = formats::walkTopLevel(file);
        ASSERT_FALSE(walk.moov.type.empty()) << cut;
        std::vector<std::uint8_t> moov;
        formats::MovieTables tables;
        ASSERT_TRUE(file.read(walk.moov.offset, walk.moov.size, moov) && formats::readMovieTables(moov, tables)) << cut;
        const std::int64_t every = formats::firstMisfit(tables, file);
        EXPECT_GE(every, static_cast<std::int64_t>(cut)) << cut;
        for (const std::int64_t stride : {std::int64_t{4096}, std::int64_t{16384}, std::int64_t{1} << 20})
            EXPECT_EQ(formats::firstMisfit(tables, file, stride), every) << cut << " every " << stride;
    }
}

}  // namespace
}  // namespace corvello::test
