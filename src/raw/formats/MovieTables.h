#pragma once
// What the movie box (`moov`) of ISO base media (MP4, MOV, M4A, 3GP) says about where its media
// data lie: the sample tables of every track (stsd, stsc, stsz/stz2, stco/co64) give each
// sample's offset and size from the file's first byte, and the sample description says how a
// sample begins (H.264 and HEVC NAL units with their length prefixes, MPEG-4 Visual and H.263
// start codes, JPEG frames, AAC raw data blocks, MP3 and AMR frame headers). A file's bytes are
// read by their offset in the file, whether it lies in one piece or in several, so that the same
// tables tell where a file found whole stops fitting them (it was cut there) and whether a
// candidate continuation of a cut one puts every sample where they say.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/Bytes.h"

namespace corvello {
class CarveSource;
}

namespace corvello::formats {

// Where a file's bytes lie on the volume: piece k holds the file's bytes from pieceStart[k] up to
// the next piece's start (or the file's end), at volume offset volumeStart[k]. A file in one piece
// has one entry, pieceStart 0.
class FilePieces {
public:
    static constexpr std::size_t kMaxPieces = 4;
    explicit FilePieces(std::int64_t first, std::int64_t size) : size_(size) { add(0, first); }
    // A piece from file offset at on, at volume offset volume; false when there are enough already
    // or it does not begin after the last one.
    bool add(std::int64_t at, std::int64_t volume);
    std::int64_t size() const { return size_; }
    void setSize(std::int64_t size) { size_ = size; }
    std::size_t count() const { return count_; }
    std::int64_t pieceStart(std::size_t k) const { return at_[k]; }
    std::int64_t volumeStart(std::size_t k) const { return volume_[k]; }
    // The file offset where piece k ends (the next one's start, or the file's size).
    std::int64_t pieceEnd(std::size_t k) const { return k + 1 < count_ ? at_[k + 1] : size_; }
    // The piece that holds file offset at.
    std::size_t pieceOf(std::int64_t at) const;
    std::int64_t volumeOffset(std::int64_t at) const {
        const std::size_t k = pieceOf(at);
        return volume_[k] + (at - at_[k]);
    }

private:
    std::array<std::int64_t, kMaxPieces> at_{};
    std::array<std::int64_t, kMaxPieces> volume_{};
    std::size_t count_ = 0;
    std::int64_t size_ = 0;
};

// A file's bytes by their offset in the file, through its pieces.
class FileBytes {
public:
    // direct: each read goes to the medium for just the bytes asked (at most 64), not through the
    // source's window: for a few bytes at many places far apart.
    FileBytes(CarveSource& source, const FilePieces& pieces, bool direct = false)
        : source_(source), pieces_(pieces), direct_(direct) {}
    // Up to n bytes at file offset at that lie in one piece: what the medium's read window holds
    // already (at least one byte, unless at is past the end): for walks over many bytes.
    ByteSpan some(std::int64_t at, std::size_t n);
    // n bytes at file offset at (fewer at the file's end or where the medium cannot be read).
    // Bytes that straddle two pieces are copied together, up to 64 of them; the span lasts until
    // the next read.
    ByteSpan at(std::int64_t at, std::size_t n);
    bool get(std::int64_t at, std::size_t n, ByteSpan& out) {
        out = this->at(at, n);
        return out.size() == n;
    }
    // n bytes at file offset at, appended to out; false when they cannot all be read.
    bool read(std::int64_t at, std::int64_t n, std::vector<std::uint8_t>& out);
    const FilePieces& pieces() const { return pieces_; }
    CarveSource& source() { return source_; }

private:
    // Up to n bytes at volume offset volume, through the window or straight from the medium
    // into buffer.
    ByteSpan fetch(std::int64_t volume, std::size_t n, std::uint8_t* buffer);

    CarveSource& source_;
    FilePieces pieces_;
    bool direct_ = false;
    std::array<std::uint8_t, 64> direct_buffer_{};
    std::array<std::uint8_t, 64> joined_{};
};

// One top-level box of the file.
struct TopBox {
    std::string_view type;  // empty: none
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::int64_t end() const { return offset + size; }
};

// The type of a top-level box (static text), or empty when the four bytes name none.
std::string_view topLevelBoxType(ByteSpan type);

// The chain of top-level boxes from the file's start, ftyp first, up to the first bytes that are
// no box, a second ftyp (the next file's), or the file's size.
struct TopLevelBoxes {
    std::int64_t end = 0;   // the end of the last whole box
    bool runsOn = false;    // the last box runs past the file's size (or says it runs to its end)
    TopBox moov, mdat;      // the first of each
    bool meta = false;      // an image's meta box
    bool fragments = false;  // movie fragments (moof)
};
TopLevelBoxes walkTopLevel(FileBytes& file);

// How a track's samples begin.
enum class SampleCoding : std::uint8_t { Unchecked, AvcNal, HevcNal, Mpeg4Visual, H263, Jpeg, Aac, Mp3, Amr };

struct MovieTrack {
    SampleCoding coding = SampleCoding::Unchecked;
    std::uint8_t nalLengthSize = 4;    // AvcNal, HevcNal: bytes of each NAL unit's length prefix
    std::uint8_t aacFirstElement = 0;  // Aac: the syntax element a frame opens with (SCE 0, CPE 1)
};

// A sample of a track whose samples can be checked; for the other tracks, one chunk (all its
// samples together).
struct MovieSample {
    std::int64_t offset = 0;  // from the file's first byte
    std::int64_t size = 0;
    std::uint32_t track = 0;  // in MovieTables::tracks
};

struct MovieTables {
    std::vector<MovieTrack> tracks;
    std::vector<MovieSample> samples;  // by offset
    bool checkable(const MovieSample& s) const { return tracks[s.track].coding != SampleCoding::Unchecked; }
};

// Reads the movie box held in moov (its whole box, header included): its boxes must nest exactly
// down to the sample tables, and each track's tables must agree (sample counts, chunk numbers).
// False for anything else, and for tables past the bounds (maxEntries samples and chunks in all).
bool readMovieTables(ByteSpan moov, MovieTables& out, std::size_t maxEntries = std::size_t{1} << 22);

enum class SampleFit : std::uint8_t { Fits, DoesNot, Unchecked };

// Whether the sample's first bytes begin as its track's coding begins (a few bytes are read).
SampleFit sampleBeginsRight(const MovieTables& tables, const MovieSample& sample, FileBytes& file);
// Whether the whole sample keeps to its coding's framing: every NAL unit's length prefix lands on
// the next and the last ends with the sample; a JPEG frame's segments and entropy-coded data run
// to its EOI at the sample's end. For the other codings, as sampleBeginsRight.
SampleFit sampleFitsWhole(const MovieTables& tables, const MovieSample& sample, FileBytes& file);

// The offset of the first sample that does not begin as its track's coding does, among the tracks
// whose first sample does (one whose first sample already does not is a track this check does not
// understand); -1 when every sample fits or none can be checked. With a stride, a sample is looked
// at about once every stride bytes (and the last few always), and where one does not begin right
// those since the last one looked at are all looked at: a cut shows at the next sample looked at,
// as every sample after it is another file's bytes.
std::int64_t firstMisfit(const MovieTables& tables, FileBytes& file, std::int64_t stride = 0);

}  // namespace corvello::formats
