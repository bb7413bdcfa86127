// JPEGs in two pieces. On a used card a photo written into a gap between older files breaks off
// at the end of a cluster and goes on a few clusters later. When a carved JPEG is cut and the
// volume's clusters are known, its first piece (its clusters up to the cut) is tried with each
// cluster after the cut that no other carved file claims, nearest first: a candidate whose bytes
// run on as entropy-coded data to an EOI is decoded with libjpeg-turbo together with the first
// piece, and the first candidate that decodes to the end of the picture without a warning makes
// the file whole. Bounded by maxGapClusters candidates and maxJoinAttempts decodes per file; a
// second piece is read at most up to the definition's approximate size (64 MiB without one),
// and a cluster of zeros is no candidate.

#include "raw/CarvingEngine.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "raw/ClaimedRanges.h"
#include "raw/CarveSource.h"
#include "raw/formats/FormatChecks.h"

namespace corvello {

namespace {

using formats::Walk;
using i64 = std::int64_t;

constexpr i64 kMaxSecondPiece = i64{64} << 20;

bool isRestart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Entropy-coded data from pos: stuffed zeros, restart markers and fill bytes belong to it. The
// position of the marker that ends it, or -1 when the bytes run out first. With nextRestart, the
// restart markers must come in their sequence (RST0, RST1, ... RST7, RST0) from *nextRestart, and
// one out of it ends the data: there another picture's data has begun.
i64 entropyEnd(const Walk& w, i64 pos, int* nextRestart = nullptr) {
    while (true) {
        const i64 ff = w.findByte(pos, w.limit, 0xFF);
        ByteSpan next;
        if (ff < 0 || !w.get(ff + 1, 1, next)) return -1;
        if (isRestart(next[0]) && nextRestart != nullptr) {
            if (next[0] - 0xD0 != *nextRestart) return ff;
            *nextRestart = (*nextRestart + 1) & 7;
        }
        if (next[0] == 0x00 || isRestart(next[0])) {
            pos = ff + 2;
        } else if (next[0] == 0xFF) {
            pos = ff + 1;
        } else {
            return ff;
        }
    }
}

// Where a JPEG's structure goes wrong past its first scan: the first marker that may not
// follow a scan (only tables, restart intervals, further scans and the EOI may), or a restart
// marker out of its sequence. -1 when it runs
// whole to its EOI or never reaches a scan.
i64 jpegBreak(const Walk& w, i64 start) {
    i64 pos = start + 2;
    bool scan = false;
    while (true) {
        ByteSpan m;
        if (!w.get(pos, 2, m) || m[0] != 0xFF) return scan ? pos : -1;
        const std::uint8_t marker = m[1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9) return -1;
        const bool afterScan = marker == 0xC4 || marker == 0xDB || marker == 0xDD || marker == 0xDA;
        const bool segment = (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDF) ||
                             (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!segment || (scan && !afterScan)) return scan ? pos : -1;
        ByteSpan length;
        if (!w.get(pos + 2, 2, length) || be16(length, 0) < 2) return scan ? pos : -1;
        pos += 2 + be16(length, 0);
        if (marker != 0xDA) continue;
        scan = true;
        // Each scan numbers its restart markers from RST0.
        int nextRestart = 0;
        const i64 end = entropyEnd(w, pos, &nextRestart);
        if (end < 0) return w.limit;
        pos = end;
    }
}

// A second piece that begins inside entropy-coded data: where its EOI ends, or -1 when it meets
// anything else before the limit.
i64 tailEnd(const Walk& w, i64 pos) {
    while (true) {
        pos = entropyEnd(w, pos);
        if (pos < 0) return -1;
        ByteSpan m;
        if (!w.get(pos, 4, m) && !w.get(pos, 2, m)) return -1;
        const std::uint8_t marker = m[1];
        if (marker == 0xD9) return pos + 2;
        if (marker != 0xC4 && marker != 0xDB && marker != 0xDD && marker != 0xDA) return -1;
        if (m.size() < 4 || be16(m, 2) < 2) return -1;
        pos += 2 + be16(m, 2);
        // Tables and restart intervals are followed by another marker, a scan by its data.
        while (marker != 0xDA) {
            ByteSpan n;
            if (!w.get(pos, 4, n) || n[0] != 0xFF) return -1;
            if (n[1] == 0xD9) return pos + 2;
            if (n[1] != 0xC4 && n[1] != 0xDB && n[1] != 0xDD && n[1] != 0xDA) return -1;
            if (be16(n, 2) < 2) return -1;
            pos += 2 + be16(n, 2);
            if (n[1] == 0xDA) break;
        }
    }
}

// Whether the bytes decode to the end of the picture without a warning (pixels at an eighth of
// the size: every coefficient is still decoded).
class JpegDecoder {
public:
    JpegDecoder() : handle_(tjInitDecompress()) {}
    ~JpegDecoder() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool decodesWhole(const std::vector<std::uint8_t>& bytes) {
        if (handle_ == nullptr || bytes.size() > 0x7FFFFFFF) return false;
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(handle_, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                                &subsampling, &colorspace) != 0)
            return false;
        const tjscalingfactor eighth{1, 8};
        const int w = TJSCALED(width, eighth), h = TJSCALED(height, eighth);
        const int format = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_GRAY;
        try {
            pixels_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(tjPixelSize[format]));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return tjDecompress2(handle_, bytes.data(), static_cast<unsigned long>(bytes.size()), pixels_.data(), w, 0, h,
                             format, TJFLAG_STOPONWARNING | TJFLAG_FASTDCT) == 0;
    }

private:
    tjhandle handle_;
    std::vector<std::uint8_t> pixels_;
};

bool readInto(CarveSource& source, i64 from, i64 to, std::vector<std::uint8_t>& out) {
    while (from < to) {
        const ByteSpan piece = source.bytes(from, static_cast<std::size_t>(std::min<i64>(to - from, source.windowSize())));
        if (piece.empty()) return false;
        out.insert(out.end(), piece.begin(), piece.end());
        from += static_cast<i64>(piece.size());
    }
    return true;
}

}  // namespace

std::int64_t CarvingEngine::jpegSplit(const CarvedFile& f, CarveSource& source) const {
    const Walk w{source, 0, end_};
    const i64 brk = jpegBreak(w, f.offset);
    return brk < 0 ? f.offset : clusters.floor(std::min(brk, f.offset + f.size));
}

bool CarvingEngine::joinCutPicture(CarvedFile& f, std::int64_t split, ClaimedRanges& claims, CarveSource& source) {
    // The first piece ends at the split or, as noise may run on a little before its structure
    // fails, at the boundary before.
    const i64 approximate = signatureParams[f.signatureIndex].approximateSize;
    const i64 maxSecond = approximate > 0 ? approximate - (split - f.offset) : kMaxSecondPiece;
    if (maxSecond <= 0) return false;
    std::vector<i64> splits{split};
    if (split - clusters.size > f.offset) splits.push_back(split - clusters.size);
    JpegDecoder decoder;
    std::vector<std::uint8_t> joined;
    int attempts = 0;
    for (i64 k = 1; k <= maxGapClusters && attempts < maxJoinAttempts; ++k) {
        const i64 c = splits.front() + k * clusters.size;
        if (c >= end_) break;
        if (claims.meets(c, c + 1)) continue;
        // A cluster of zeros (never written, or wiped) starts nothing.
        if (allZero(source, c, std::min(c + clusters.size, end_))) continue;
        const Walk tail{source, 0, std::min({end_, claims.nextFrom(c), c + maxSecond})};
        const i64 end = tailEnd(tail, c);
        if (end < 0) continue;
        for (const i64 b : splits) {
            if (c <= b || attempts >= maxJoinAttempts) continue;
            ++attempts;
            joined.clear();
            if (!readInto(source, f.offset, b, joined) || !readInto(source, c, end, joined)) continue;
            if (!decoder.decodesWhole(joined)) continue;
            f.laterPieces = {CarvedFile::LaterPiece{b - f.offset, c}};
            f.size = (b - f.offset) + (end - c);
            f.partial = false;
            claims.add(c, end);
            claims.merge();
            return true;
        }
    }
    return false;
}

}  // namespace corvello
