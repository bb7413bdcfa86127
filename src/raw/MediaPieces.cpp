// ISO media (MP4, MOV, M4A, 3GP) in pieces. A video or a voice memo written into the gaps
// between older files on a used card breaks off at the end of a cluster and goes on some clusters
// later, perhaps more than once. Its movie box (`moov`) says where every sample of every track
// lies from the file's first byte (the sample tables, MovieTables.h), and each sample begins as
// its coding does (a NAL unit length prefix, a start code, a JPEG SOI, an AAC element): so the
// place where the samples stop beginning right shows where a piece ends, and a candidate next
// piece is one that puts the samples after it where the tables say.
//
// When a carved ISO media file is cut and the volume's clusters are known:
// - movie box before the media data: the tables are read from the first piece; a piece ends at a
//   cluster boundary at or before the first sample that does not begin right (the largest
//   first); the next piece begins at a cluster after it that no other carved file claims, nearest
//   first, whose next samples begin right; and so on for up to four pieces;
// - movie box after the media data: it lies in the last piece, exactly as many clusters after the
//   end of the media data as the gaps between the pieces are long together, so those clusters are
//   looked at for a movie box, nearest first; the tables of one found there place the pieces as
//   above, the last one where the movie box lies.
// A candidate is taken when the top-level boxes run through the pieces to the file's end, every
// sample fits its coding whole (every NAL unit's length lands on the next, a JPEG frame's data run
// to its EOI), each later piece holds a sample that fits or the movie box, and no piece meets
// another carved file. Bounded by maxGapClusters clusters of gap and maxJoinAttempts candidates per
// file that pass the first look. A track whose first sample does not begin as its coding says is
// not used as evidence, and a file with no track to check is left as it is: partial. Where a cut
// falls inside one sample larger than a cluster (a large key frame), the samples cannot tell which
// of its clusters still belong to the file: the largest first piece that meets no other carved
// file is taken.

#include <algorithm>
#include <vector>

#include "raw/CarveSource.h"
#include "raw/CarvingEngine.h"
#include "raw/ClaimedRanges.h"
#include "raw/formats/MovieTables.h"

namespace corvello {

namespace {

using namespace formats;
using i64 = std::int64_t;

constexpr i64 kMaxMovieBox = i64{64} << 20;  // the largest movie box read
constexpr std::size_t kMaxSplits = 16;       // cluster boundaries tried as the end of a piece
constexpr int kProbeSamples = 8;             // samples a candidate's first look checks

// The search for the pieces of one cut file.
class MediaSearch {
public:
    MediaSearch(CarveSource& source, const ClaimedRanges& claims, i64 origin, i64 cluster, i64 rangeEnd, i64 maxGap,
                int attempts)
        : source_(source), claims_(claims), origin_(origin), cluster_(cluster), rangeEnd_(rangeEnd), maxGap_(maxGap),
          attemptsLeft_(attempts) {}

    // Sets the movie's tables; false when none of its tracks can be checked. Tracks are used as
    // evidence only when their first sample begins right in the file's first cluster run.
    bool useTables(const MovieTables& tables) {
        tables_ = &tables;
        trusted_.assign(tables.tracks.size(), 0);
        std::vector<bool> seen(tables.tracks.size(), false);
        FilePieces one(origin_, rangeEnd_ - origin_);
        FileBytes bytes(source_, one);
        bool any = false;
        for (const MovieSample& s : tables.samples) {
            if (seen[s.track] || !tables.checkable(s)) continue;
            seen[s.track] = true;
            trusted_[s.track] = sampleBeginsRight(tables, s, bytes) == SampleFit::Fits;
            any = any || trusted_[s.track];
        }
        return any;
    }
    // The movie box lies in the last piece at volume offset at; the pieces together are shifted by
    // shift there, and a piece must begin by file offset breakBy.
    void movieAfterData(i64 at, i64 shift, i64 breakBy) {
        movieAt_ = at;
        fixedShift_ = shift;
        breakBy_ = breakBy;
    }
    // No piece may end at or before file offset: the part the first piece must hold.
    void firstPieceHolds(i64 offset) { minSplit_ = offset; }
    bool attemptsLeft() const { return attemptsLeft_ > 0; }

    // Places the pieces after the first; true with pieces set to the whole file.
    bool run(FilePieces& pieces) {
        pieces = FilePieces(origin_, rangeEnd_ - origin_);
        return place(pieces);
    }

private:
    bool isTrusted(const MovieSample& s) const { return tables_->checkable(s) && trusted_[s.track] != 0; }

    std::vector<MovieSample>::const_iterator samplesFrom(i64 offset) const {
        return std::lower_bound(tables_->samples.begin(), tables_->samples.end(), offset,
                                [](const MovieSample& s, i64 at) { return s.offset < at; });
    }

    // The first trusted sample from file offset from on that does not begin right through pieces
    // (-1: none).
    i64 firstBreak(const FilePieces& pieces, i64 from) {
        FileBytes bytes(source_, pieces);
        for (auto s = samplesFrom(from); s != tables_->samples.end(); ++s) {
            if (!isTrusted(*s)) continue;
            if (s->offset + s->size > pieces.size() || sampleBeginsRight(*tables_, *s, bytes) == SampleFit::DoesNot)
                return s->offset;
        }
        return -1;
    }

    // The file's bytes that can be read through pieces: its last piece ends with the range.
    i64 readable(const FilePieces& pieces) const {
        const std::size_t last = pieces.count() - 1;
        return rangeEnd_ - pieces.volumeStart(last) + pieces.pieceStart(last);
    }

    // The first samples of a new piece from file offset at begin right; with none there, only a
    // last piece that brings the movie box counts.
    bool probe(const FilePieces& pieces, i64 at, bool bringsMovie) {
        FileBytes bytes(source_, pieces, true);  // a few bytes at each of many candidates
        int checked = 0;
        for (auto s = samplesFrom(at); s != tables_->samples.end() && checked < kProbeSamples; ++s) {
            if (!isTrusted(*s)) continue;
            const SampleFit fit = sampleBeginsRight(*tables_, *s, bytes);
            if (fit == SampleFit::DoesNot) return false;
            if (fit == SampleFit::Fits) ++checked;
        }
        return checked > 0 || bringsMovie;
    }

    bool place(FilePieces& pieces) {
        const std::size_t last = pieces.count() - 1;
        const i64 from = pieces.pieceStart(last);
        const i64 shift = pieces.volumeStart(last) - origin_ - from;
        i64 cut = firstBreak(pieces, from);
        if (cut < 0) {
            if (fixedShift_ < 0 || shift == fixedShift_) return verify(pieces);
            cut = breakBy_;  // the movie box lies further on than the pieces so far reach
        }
        if (pieces.count() >= FilePieces::kMaxPieces || cut <= from) return false;
        // The piece ends at a cluster boundary at or before the first sample that does not begin
        // right, the largest first: samples after the cut may still begin right by chance (an AAC
        // frame's first bits), so those before it bound nothing.
        std::vector<i64> splits;
        for (i64 b = cut / cluster_ * cluster_; b > from && b > minSplit_ && splits.size() < kMaxSplits; b -= cluster_)
            splits.push_back(b);
        for (i64 k = 1; k <= maxGap_; ++k) {
            const i64 next = shift + k * cluster_;
            // With the movie box placed, the last piece lies where it does, and one before it
            // leaves room for that.
            if (fixedShift_ >= 0 && (next > fixedShift_ || (next < fixedShift_ && pieces.count() + 1 >= FilePieces::kMaxPieces)))
                break;
            for (const i64 b : splits) {
                const i64 c = origin_ + b + next;
                if (c >= rangeEnd_ || claims_.meets(c, c + cluster_)) continue;
                FilePieces candidate = pieces;
                if (!candidate.add(b, c)) continue;
                candidate.setSize(readable(candidate));
                if (!probe(candidate, b, movieAt_ >= 0 && next == fixedShift_)) continue;
                // A cluster of zeros (never written, or wiped) starts nothing.
                if (allZero(source_, c, std::min(c + cluster_, rangeEnd_))) continue;
                if (attemptsLeft_-- <= 0) return false;
                if (place(candidate)) {
                    pieces = candidate;
                    return true;
                }
            }
        }
        return false;
    }

    // The whole file through pieces: its boxes run to its end, the movie box is the one the
    // tables came from, every sample lies in the media data and fits its coding, the later pieces
    // hold some of the evidence, and no piece meets another carved file.
    bool verify(FilePieces& pieces) {
        pieces.setSize(readable(pieces));
        FileBytes bytes(source_, pieces);
        const TopLevelBoxes walk = walkTopLevel(bytes);
        if (walk.runsOn || walk.moov.type.empty() || walk.mdat.type.empty()) return false;
        const std::size_t last = pieces.count() - 1;
        if (walk.end <= pieces.pieceStart(last)) return false;
        pieces.setSize(walk.end);
        if (movieAt_ >= 0 && pieces.volumeOffset(walk.moov.offset) != movieAt_) return false;
        ByteSpan header;
        if (!bytes.get(walk.mdat.offset, 8, header)) return false;
        const i64 dataStart = walk.mdat.offset + (be32(header, 0) == 1 ? 16 : 8);
        // Each later piece holds a sample that fits, or the movie box.
        std::vector<bool> evidence(pieces.count(), false);
        if (movieAt_ >= 0) evidence[pieces.pieceOf(walk.moov.offset)] = true;
        for (const MovieSample& s : tables_->samples) {
            const bool checked = isTrusted(s);
            if (s.offset < dataStart || s.offset >= walk.mdat.end() || (checked && s.offset + s.size > walk.mdat.end()))
                return false;
            if (!checked) continue;
            const SampleFit fit = sampleFitsWhole(*tables_, s, bytes);
            if (fit == SampleFit::DoesNot) return false;
            if (fit == SampleFit::Fits) evidence[pieces.pieceOf(s.offset)] = true;
        }
        for (std::size_t k = 1; k < pieces.count(); ++k)
            if (!evidence[k]) return false;
        for (std::size_t k = 0; k < pieces.count(); ++k) {
            const i64 start = pieces.volumeStart(k);
            const i64 end = start + (pieces.pieceEnd(k) - pieces.pieceStart(k));
            // The cut file's own first cluster is claimed by it.
            if (claims_.meets(k == 0 ? start + cluster_ : start, end)) return false;
        }
        return true;
    }

    CarveSource& source_;
    const ClaimedRanges& claims_;
    const i64 origin_, cluster_, rangeEnd_, maxGap_;
    int attemptsLeft_;
    const MovieTables* tables_ = nullptr;
    std::vector<char> trusted_;
    i64 movieAt_ = -1, fixedShift_ = -1, breakBy_ = -1, minSplit_ = 0;
};

}  // namespace

bool CarvingEngine::joinCutMedia(CarvedFile& f, ClaimedRanges& claims, CarveSource& source) {
    const i64 origin = f.offset, cluster = clusters.size;
    if (!clusters.isBoundary(origin) || origin >= end_) return false;
    FileBytes first(source, FilePieces(origin, end_ - origin));
    const TopLevelBoxes walk = walkTopLevel(first);
    if (walk.mdat.type.empty()) return false;
    MediaSearch search(source, claims, origin, cluster, end_, maxGapClusters, maxJoinAttempts);
    MovieTables tables;
    std::vector<std::uint8_t> moov;
    FilePieces pieces(origin, 0);
    bool joined = false;
    if (!walk.moov.type.empty()) {
        // The movie box comes first: its tables are read from the first piece, which holds it.
        if (walk.moov.offset > walk.mdat.offset || walk.moov.size > kMaxMovieBox ||
            !first.read(walk.moov.offset, walk.moov.size, moov) || !readMovieTables(moov, tables) || !search.useTables(tables))
            return false;
        search.firstPieceHolds(walk.moov.end() - 1);
        joined = search.run(pieces);
    } else {
        // The movie box follows the media data in the second piece: as many clusters after the end
        // of the media data as the gap between the pieces is long.
        const i64 dataEnd = walk.mdat.end();
        ByteSpan header;
        if (!first.get(walk.mdat.offset, 8, header)) return false;
        const i64 dataStart = walk.mdat.offset + (be32(header, 0) == 1 ? 16 : 8);
        for (i64 k = 1; k <= maxGapClusters && !joined && search.attemptsLeft(); ++k) {
            const i64 at = origin + dataEnd + k * cluster;
            if (at < origin || at >= end_ - 8) break;
            std::uint8_t head[16];
            const ByteSpan h(head, source.view().readAt(static_cast<std::uint64_t>(at), head, sizeof head));
            if (h.size() < 8 || !hasBytes(h, 4, "moov")) continue;
            i64 size = be32(h, 0);
            if (size == 1) size = h.size() == 16 ? static_cast<i64>(be64(h, 8) & 0x7FFFFFFFFFFFFFFF) : 0;
            if (size < 8 || size > kMaxMovieBox || size > end_ - at || claims.meets(at, at + size)) continue;
            moov.clear();
            FileBytes box(source, FilePieces(at, size));
            if (!box.read(0, size, moov) || !readMovieTables(moov, tables) || !search.useTables(tables)) continue;
            search.movieAfterData(at, k * cluster, dataEnd);
            search.firstPieceHolds(dataStart);
            joined = search.run(pieces);
        }
    }
    if (!joined || pieces.count() < 2) return false;
    f.laterPieces.clear();
    for (std::size_t k = 1; k < pieces.count(); ++k)
        f.laterPieces.push_back(CarvedFile::LaterPiece{pieces.pieceStart(k), pieces.volumeStart(k)});
    f.size = pieces.size();
    f.partial = false;
    for (std::size_t k = 0; k < pieces.count(); ++k)
        claims.add(pieces.volumeStart(k), pieces.volumeStart(k) + (pieces.pieceEnd(k) - pieces.pieceStart(k)));
    claims.merge();
    return true;
}

}  // namespace corvello
