/*
 * Finds the sample data of an ISO media (MP4 or QuickTime) file and checks it on disk. FilePieces
 * lists where each stretch of the file's logical bytes lies on the volume, and FileBytes reads
 * through that mapping. walkTopLevel follows the top-level boxes to the file's end.
 * readMovieTables turns the moov box into per-track codings and into samples sorted by file
 * offset. sampleBeginsRight, sampleFitsWhole and firstMisfit then test whether the bytes at those
 * offsets start the way each track's coding requires. The spans that FileBytes returns point into
 * its own buffers, so a later read can overwrite them.
 */
#include "raw/formats/MovieTables.h"

#include <algorithm>
#include <cstring>

#include "raw/CarveSource.h"

namespace corvello::formats {

namespace {

using i64 = std::int64_t;

// Chunk offsets above this are rejected, which keeps offset plus sample-size sums well inside i64.
constexpr i64 kLargest = i64{1} << 62;  // an offset or size beyond this is no real one

}  // namespace

// --- Pieces and bytes -------------------------------------------------------------------------

bool FilePieces::add(i64 at, i64 volume) {
    // Pieces must arrive in strictly rising logical order, and there can be at most kMaxPieces of
    // them. A rejected piece returns false and leaves the list unchanged.
    if (count_ >= kMaxPieces || at < 0 || volume < 0 || (count_ > 0 && at <= at_[count_ - 1])) return false;
    at_[count_] = at;
    volume_[count_] = volume;
    ++count_;
    return true;
}

// A linear scan for the last piece whose start is at or before at; an offset before every start
// falls to piece 0. Example: with starts 0, 100 and 250, at 120 gives 1 and at 250 gives 2.
std::size_t FilePieces::pieceOf(i64 at) const {
    std::size_t k = 0;
    while (k + 1 < count_ && at >= at_[k + 1]) ++k;
    return k;
}

// Without direct_ the source serves the bytes. With direct_, at most 64 bytes are read from the
// source's view into buffer, clamped to the source's end, and the span is as long as readAt
// reports.
ByteSpan FileBytes::fetch(i64 volume, std::size_t n, std::uint8_t* buffer) {
    if (!direct_) return source_.bytes(volume, n);
    if (volume < 0 || volume >= source_.end()) return {};
    n = static_cast<std::size_t>(std::min<i64>({static_cast<i64>(n), 64, source_.end() - volume}));
    return ByteSpan(buffer, source_.view().readAt(static_cast<std::uint64_t>(volume), buffer, n));
}

// Returns no more than what is left of the piece holding at, never running into the next one.
// Example: a piece covering logical 100 to 250 that starts at volume 9000, asked for 500 bytes at
// 120, yields up to 130 bytes from volume 9020.
ByteSpan FileBytes::some(i64 at, std::size_t n) {
    if (at < 0 || at >= pieces_.size() || n == 0) return {};
    const std::size_t k = pieces_.pieceOf(at);
    const i64 room = pieces_.pieceEnd(k) - at;
    n = static_cast<std::size_t>(std::min<i64>(static_cast<i64>(n), room));
    const i64 volume = pieces_.volumeStart(k) + (at - pieces_.pieceStart(k));
    return direct_ ? fetch(volume, n, direct_buffer_.data()) : source_.some(volume, n, 1);
}

// Asks are clamped to the logical size first. A range inside one piece is returned straight from
// fetch; one that crosses a piece end is assembled in joined_, so it is capped at joined_'s size
// and may come back shorter than n.
ByteSpan FileBytes::at(i64 at, std::size_t n) {
    if (at < 0 || at >= pieces_.size() || n == 0) return {};
    n = static_cast<std::size_t>(std::min<i64>(static_cast<i64>(n), pieces_.size() - at));
    const std::size_t k = pieces_.pieceOf(at);
    const i64 room = pieces_.pieceEnd(k) - at;
    if (static_cast<i64>(n) <= room) return fetch(pieces_.volumeStart(k) + (at - pieces_.pieceStart(k)), n, direct_buffer_.data());
    // Across the end of a piece: the parts are copied together.
    n = std::min(n, joined_.size());
    std::size_t got = 0;
    // Each round takes whatever is left of the current piece, or the rest of n if that is smaller.
    while (got < n) {
        const i64 from = at + static_cast<i64>(got);
        const std::size_t piece = pieces_.pieceOf(from);
        const auto take = static_cast<std::size_t>(
            std::min<i64>(static_cast<i64>(n - got), pieces_.pieceEnd(piece) - from));
        const ByteSpan part = fetch(pieces_.volumeStart(piece) + (from - pieces_.pieceStart(piece)), take, direct_buffer_.data());
        std::memmove(joined_.data() + got, part.data(), part.size());
        got += part.size();
        // A short part means the bytes ran out there, so got stays a count of contiguous bytes.
        if (part.size() < take) break;
    }
    return ByteSpan(joined_.data(), got);
}

// Ranges past the logical size are refused before anything is read. Bytes are appended in parts of
// at most 1 MiB, and a failed part returns false with the earlier parts already in out.
bool FileBytes::read(i64 at, i64 n, std::vector<std::uint8_t>& out) {
    if (at < 0 || n < 0 || n > pieces_.size() - at) return false;
    while (n > 0) {
        const ByteSpan part = some(at, static_cast<std::size_t>(std::min<i64>(n, i64{1} << 20)));
        if (part.empty()) return false;
        out.insert(out.end(), part.begin(), part.end());
        at += static_cast<i64>(part.size());
        n -= static_cast<i64>(part.size());
    }
    return true;
}

// --- Top-level boxes --------------------------------------------------------------------------

std::string_view topLevelBoxType(ByteSpan type) {
    // The only box types accepted at the top level. Any other four bytes end the walk and are
    // taken as the file's end.
    static constexpr std::string_view kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                                  "pdin", "moof", "mfra", "styp", "sidx", "ssix", "prft", "udta",
                                                  "pnot", "junk", "emsg", "jumb", "PICT", "idat"};
    if (type.size() < 4) return {};
    const std::string_view text(reinterpret_cast<const char*>(type.data()), 4);
    for (const std::string_view t : kTypes)
        if (t == text) return t;
    return {};
}

// Follows the box lengths, advancing walk.end past each whole box. The walk stops at an unknown
// type, at a first box that is not ftyp, at a second ftyp, at a bad length, or at a box that runs
// past the data. Example: ftyp of 32 bytes, moov of 1000 and mdat of 5000 in 6100 bytes leave end
// at 6032.
TopLevelBoxes walkTopLevel(FileBytes& file) {
    TopLevelBoxes walk;
    const i64 size = file.pieces().size();
    bool first = true;
    while (walk.end < size) {
        ByteSpan b;
        // Sixteen bytes make room for a 64-bit length; near the end of the data, eight bytes must
        // do.
        if (!file.get(walk.end, 16, b) && !file.get(walk.end, 8, b)) break;
        const std::string_view type = topLevelBoxType(b.subspan(4, 4));
        // ftyp opens the file; another one opens the next file.
        if (type.empty() || (type == "ftyp") != first) break;
        i64 length = be32(b, 0);
        if (length == 1) {
            if (b.size() < 16) break;
            // Masking the top bit keeps the length a non-negative i64.
            length = static_cast<i64>(be64(b, 8) & 0x7FFFFFFFFFFFFFFF);
            if (length < 16) break;
        } else if (length == 0) {
            walk.runsOn = true;  // the box runs to the end of the file, which nothing else tells
            break;
        } else if (length < 8) {
            break;
        }
        first = false;
        // The box is recorded before the fit test, so a moov or mdat that runs past the data is
        // still known, with runsOn set.
        const TopBox box{type, walk.end, length};
        if (type == "moov" && walk.moov.type.empty()) walk.moov = box;
        if (type == "mdat" && walk.mdat.type.empty()) walk.mdat = box;
        walk.meta = walk.meta || type == "meta";
        walk.fragments = walk.fragments || type == "moof";
        // Written as a subtraction so that end plus length cannot overflow.
        if (length > size - walk.end) {
            walk.runsOn = true;
            break;
        }
        walk.end += length;
    }
    return walk;
}

// --- The movie box ----------------------------------------------------------------------------

namespace {

// Both views point into the moov bytes given to readMovieTables, so a Box must not outlive them.
struct Box {
    std::string_view type;
    ByteSpan payload;  // after the header
};

// The boxes that make up a container's payload. False unless they fill it exactly (a few zero
// bytes may close it, as QuickTime ends some lists).
bool childrenOf(ByteSpan payload, std::vector<Box>& out) {
    // A size of 1 means a 64-bit size follows the type, and a size of 0 means the rest of the
    // payload. At most 65536 children are taken. Fewer than eight bytes left over must all be
    // zero. Example: a 20-byte payload holding a 16-byte box and four zero bytes passes, while
    // four non-zero bytes fail it.
    out.clear();
    std::size_t pos = 0;
    while (payload.size() - pos >= 8) {
        std::uint64_t size = be32(payload, pos);
        std::size_t header = 8;
        if (size == 1) {
            if (!fits(payload, pos, 16)) return false;
            size = be64(payload, pos + 8);
            header = 16;
        } else if (size == 0) {
            size = payload.size() - pos;
        }
        // The size is compared with the bytes remaining before it is narrowed to size_t, so a huge
        // 64-bit size is rejected.
        if (size < header || size > payload.size() - pos || out.size() >= 65536) return false;
        out.push_back(Box{std::string_view(reinterpret_cast<const char*>(payload.data() + pos + 4), 4),
                          payload.subspan(pos + header, static_cast<std::size_t>(size) - header)});
        pos += static_cast<std::size_t>(size);
    }
    return std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(pos), payload.end(), [](std::uint8_t b) { return b == 0; });
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// A box of the given type somewhere inside a sample description entry (after its first 8 bytes),
// as codecs keep their configuration in child boxes, or in a QuickTime 'wave' box below them.
ByteSpan childPayload(ByteSpan entry, std::string_view type) {
    // Scans byte by byte for the four-character type, starting at 12 so that its size field falls
    // at entry offset 8 or later. The first match whose size fits between its own header and the
    // entry's end is taken, even if the match lies inside other data.
    for (std::size_t at = 12; at + 4 <= entry.size(); ++at) {
        if (std::memcmp(entry.data() + at, type.data(), 4) != 0) continue;
        const std::uint32_t size = be32(entry, at - 4);
        if (size >= 8 && size <= entry.size() - (at - 4)) return entry.subspan(at + 4, size - 8);
    }
    return {};
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits.
bool descriptorLength(ByteSpan b, std::size_t& at, std::size_t& length) {
    // Each byte adds seven bits, most significant first, and a set top bit means another byte
    // follows. Example: 0x80 0x80 0x80 0x22 gives 34. The length must also fit in the bytes after
    // it, and at ends up past the length bytes.
    length = 0;
    for (int k = 0; k < 4; ++k) {
        if (at >= b.size()) return false;
        const std::uint8_t v = b[at++];
        length = (length << 7) | (v & 0x7F);
        if (!(v & 0x80)) return length <= b.size() - at;
    }
    return false;
}

// Reads bits most significant first. take fails once the bytes run out, leaving out partly filled.
class Bits {
public:
    explicit Bits(ByteSpan b) : b_(b) {}
    bool take(int n, std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (pos_ >= b_.size() * 8) return false;
            out = (out << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return true;
    }

private:
    ByteSpan b_;
    std::size_t pos_ = 0;
};

// The coding of an 'mp4a' entry from its elementary stream descriptor: AAC (with the element its
// frames open with, from the channel configuration) or MP3; anything else goes unchecked.
MovieTrack audioFromDescriptor(ByteSpan esds) {
    // Walks the ES descriptor (tag 3). Its flags decide whether a 2-byte dependency ID, a
    // length-prefixed URL or a 2-byte OCR ID must be skipped. It then reads the decoder config
    // (tag 4), whose first byte names the object type, and skips that descriptor's 13 fixed bytes
    // to reach the decoder-specific info (tag 5).
    MovieTrack track;
    std::size_t at = 4;  // version and flags
    std::size_t length = 0;
    if (at >= esds.size() || esds[at++] != 0x03 || !descriptorLength(esds, at, length) || length < 3) return track;
    const std::uint8_t flags = esds[at + 2];
    at += 3;
    if (flags & 0x80) at += 2;
    if (flags & 0x40) {
        if (at >= esds.size()) return track;
        at += 1 + esds[at];
    }
    if (flags & 0x20) at += 2;
    if (at >= esds.size() || esds[at++] != 0x04 || !descriptorLength(esds, at, length) || length < 13) return track;
    const std::uint8_t objectType = esds[at];
    // Object types 0x69 and 0x6B are treated as MP3, and 0x40 and 0x66 to 0x68 as AAC.
    if (objectType == 0x69 || objectType == 0x6B) {
        track.coding = SampleCoding::Mp3;
        return track;
    }
    if (objectType != 0x40 && objectType != 0x66 && objectType != 0x67 && objectType != 0x68) return track;
    at += 13;
    if (at >= esds.size() || esds[at++] != 0x05 || !descriptorLength(esds, at, length) || length < 2) return track;
    Bits bits(esds.subspan(at, length));
    std::uint32_t objectKind = 0, rate = 0, channels = 0;
    if (!bits.take(5, objectKind)) return track;
    // An object kind of 31 escapes to a longer field, which this does not follow.
    if (objectKind == 31) return track;
    // A rate index of 15 means a 24-bit explicit rate follows, and the 4-bit channel configuration
    // comes after it.
    if (!bits.take(4, rate) || (rate == 15 && !bits.take(24, rate)) || !bits.take(4, channels)) return track;
    // Main, LC, SSR, LTP, and SBR or PS over them: frames are raw data blocks of syntax elements.
    static constexpr std::uint32_t kBlockKinds[] = {1, 2, 3, 4, 5, 6, 29};
    if (std::find(std::begin(kBlockKinds), std::end(kBlockKinds), objectKind) == std::end(kBlockKinds)) return track;
    if (channels < 1 || channels > 7) return track;
    track.coding = SampleCoding::Aac;
    // Element 1 is a channel pair and 0 a single channel. Example: channel configuration 6 (5.1)
    // opens with the centre's single channel, so the first element is 0.
    track.aacFirstElement = channels == 2 ? 1 : 0;  // a channel pair, else the (centre) single channel
    return track;
}

// Only a sample description table with exactly one entry is decided. The entry's size sits at
// payload byte 8 and its format four bytes into the entry.
MovieTrack trackCoding(ByteSpan stsd) {
    MovieTrack track;
    if (stsd.size() < 16 || be32(stsd, 4) != 1) return track;  // one sample description, or unchecked
    const std::uint32_t size = be32(stsd, 8);
    if (size < 16 || size > stsd.size() - 8) return track;
    const ByteSpan entry = stsd.subspan(8, size);
    const std::string_view format(reinterpret_cast<const char*>(entry.data() + 4), 4);
    if (format == "avc1" || format == "avc2" || format == "avc3" || format == "avc4") {
        const ByteSpan config = childPayload(entry, "avcC");
        // The low two bits of avcC byte 4, or of hvcC byte 21, hold the NAL length size minus one.
        // Example: 0xFF gives 4. A result of 3 is left unchecked.
        const int lengthSize = config.size() >= 5 && config[0] == 1 ? (config[4] & 3) + 1 : 0;
        if (lengthSize == 1 || lengthSize == 2 || lengthSize == 4) {
            track.coding = SampleCoding::AvcNal;
            track.nalLengthSize = static_cast<std::uint8_t>(lengthSize);
        }
    } else if (format == "hvc1" || format == "hev1") {
        const ByteSpan config = childPayload(entry, "hvcC");
        const int lengthSize = config.size() >= 23 && config[0] == 1 ? (config[21] & 3) + 1 : 0;
        if (lengthSize == 1 || lengthSize == 2 || lengthSize == 4) {
            track.coding = SampleCoding::HevcNal;
            track.nalLengthSize = static_cast<std::uint8_t>(lengthSize);
        }
    } else if (format == "mp4v") {
        track.coding = SampleCoding::Mpeg4Visual;
    } else if (format == "s263" || format == "h263" || format == "H263") {
        track.coding = SampleCoding::H263;
    } else if (format == "jpeg" || format == "mjpa") {
        track.coding = SampleCoding::Jpeg;
    } else if (format == "samr") {
        track.coding = SampleCoding::Amr;
    } else if (format == ".mp3") {
        track.coding = SampleCoding::Mp3;
    } else if (format == "mp4a") {
        const ByteSpan esds = childPayload(entry, "esds");
        if (!esds.empty()) track = audioFromDescriptor(esds);
    }
    return track;
}

// A full box's entries: version and flags, a count, then count entries of width bytes.
bool tableOf(const Box* box, std::size_t headerExtra, std::size_t width, std::uint32_t& count) {
    // The count follows the four bytes of version and flags, plus headerExtra. A width of 0 skips
    // the room check. Example: an stco payload of 20 bytes leaves 12 bytes, so at most 3 four-byte
    // offsets.
    if (box == nullptr || box->payload.size() < 8 + headerExtra) return false;
    count = be32(box->payload, 4 + headerExtra);
    return width == 0 || count <= (box->payload.size() - 8 - headerExtra) / width;
}

// Descends trak, mdia, minf and stbl, and each level must fill its payload exactly. For a
// checkable coding every sample becomes its own entry; otherwise each chunk becomes one entry
// spanning all its samples. The track is appended only on success, and samples pushed before a
// failure stay in out.
bool readTrack(ByteSpan trak, std::uint32_t trackIndex, MovieTables& out, std::size_t maxEntries) {
    std::vector<Box> level, mdia, minf, stbl;
    if (!childrenOf(trak, level)) return false;
    const Box* m = find(level, "mdia");
    if (m == nullptr || !childrenOf(m->payload, mdia)) return false;
    const Box* i = find(mdia, "minf");
    if (i == nullptr || !childrenOf(i->payload, minf)) return false;
    const Box* s = find(minf, "stbl");
    if (s == nullptr || !childrenOf(s->payload, stbl)) return false;
    const Box* stsd = find(stbl, "stsd");
    const Box* stsc = find(stbl, "stsc");
    const Box* stsz = find(stbl, "stsz");
    const Box* stz2 = find(stbl, "stz2");
    const Box* stco = find(stbl, "stco");
    const Box* co64 = find(stbl, "co64");
    if (stsd == nullptr) return false;
    const MovieTrack track = trackCoding(stsd->payload);
    const bool checkable = track.coding != SampleCoding::Unchecked;

    // Sample sizes.
    std::uint32_t samples = 0, uniform = 0, fieldBits = 32;
    ByteSpan sizes;
    if (stsz != nullptr) {
        if (stsz->payload.size() < 12) return false;
        uniform = be32(stsz->payload, 4);
        samples = be32(stsz->payload, 8);
        // A non-zero uniform size means there is no per-sample table, so only uniform 0 needs room
        // for samples entries.
        if (uniform == 0 && samples > (stsz->payload.size() - 12) / 4) return false;
        sizes = stsz->payload.subspan(12);
    } else if (stz2 != nullptr) {
        if (stz2->payload.size() < 12) return false;
        fieldBits = stz2->payload[7];
        samples = be32(stz2->payload, 8);
        // Example: 5 samples of 4 bits need (20 + 7) / 8 = 3 bytes.
        if ((fieldBits != 4 && fieldBits != 8 && fieldBits != 16) ||
            (static_cast<std::uint64_t>(samples) * fieldBits + 7) / 8 > stz2->payload.size() - 12)
            return false;
        sizes = stz2->payload.subspan(12);
    } else {
        return false;
    }
    const auto sizeOf = [&](std::uint32_t k) -> i64 {
        if (uniform != 0) return uniform;
        if (fieldBits == 32) return be32(sizes, std::size_t{k} * 4);
        if (fieldBits == 16) return be16(sizes, std::size_t{k} * 2);
        if (fieldBits == 8) return sizes[k];
        // With 4-bit fields, an even index takes the high nibble. Example: byte 0x3A gives sample
        // 0 a size of 3 and sample 1 a size of 10.
        return (k & 1) ? sizes[k / 2] & 0x0F : sizes[k / 2] >> 4;
    };

    // Chunk offsets and samples per chunk.
    std::uint32_t chunks = 0, runs = 0;
    const bool wide = co64 != nullptr;
    if (!tableOf(wide ? co64 : stco, 0, wide ? 8 : 4, chunks) || !tableOf(stsc, 0, 12, runs)) return false;
    const ByteSpan offsets = (wide ? co64 : stco)->payload.subspan(8);
    const ByteSpan perChunk = stsc->payload.subspan(8);
    // The first run must start at chunk 1, and runs must rise strictly, so the chunk walk below
    // only ever moves run forward.
    if (chunks > 0 && (runs == 0 || be32(perChunk, 0) != 1)) return false;
    for (std::uint32_t r = 1; r < runs; ++r)
        if (be32(perChunk, std::size_t{r} * 12) <= be32(perChunk, std::size_t{r - 1} * 12)) return false;

    std::uint32_t run = 0, sample = 0;
    // Example: runs (first chunk 1, 4 samples) and (3, 2) over 4 chunks give 4, 4, 2 and 2
    // samples, 12 in all, which must equal the sample count from the size table.
    for (std::uint32_t chunk = 1; chunk <= chunks; ++chunk) {
        while (run + 1 < runs && be32(perChunk, std::size_t{run + 1} * 12) <= chunk) ++run;
        const std::uint32_t count = be32(perChunk, std::size_t{run} * 12 + 4);
        // Because sample never exceeds samples, the unsigned subtraction cannot wrap, and a chunk
        // cannot claim more samples than remain.
        if (count == 0 || count > samples - sample) return false;
        const std::uint64_t start = wide ? be64(offsets, std::size_t{chunk - 1} * 8) : be32(offsets, std::size_t{chunk - 1} * 4);
        if (start > static_cast<std::uint64_t>(kLargest)) return false;
        i64 at = static_cast<i64>(start);
        if (checkable) {
            for (std::uint32_t k = 0; k < count; ++k) {
                // maxEntries caps out.samples across all tracks, since every track appends to the
                // same vector.
                if (out.samples.size() >= maxEntries) return false;
                const i64 size = sizeOf(sample + k);
                out.samples.push_back(MovieSample{at, size, trackIndex});
                at += size;
            }
        } else {
            i64 size = 0;
            if (uniform != 0) {
                size = static_cast<i64>(uniform) * count;
            } else {
                for (std::uint32_t k = 0; k < count; ++k) size += sizeOf(sample + k);
            }
            if (out.samples.size() >= maxEntries) return false;
            out.samples.push_back(MovieSample{at, size, trackIndex});
        }
        sample += count;
    }
    // Chunks that hold fewer samples than the size table lists make the whole track fail.
    if (sample != samples) return false;
    out.tracks.push_back(track);
    return true;
}

}  // namespace

// out is reset first, and moov must be exactly one whole moov box. Each trak is indexed by its
// position among the tracks, with at most 1024. At least one track must be read, and a failure in
// any track fails the whole call.
bool readMovieTables(ByteSpan moov, MovieTables& out, std::size_t maxEntries) {
    out = MovieTables{};
    if (moov.size() < 8 || !hasBytes(moov, 4, "moov")) return false;
    std::size_t header = 8;
    std::uint64_t size = be32(moov, 0);
    if (size == 1) {
        header = 16;
        size = be64(moov, 8);
    }
    if (size != moov.size() || size < header) return false;
    std::vector<Box> boxes;
    if (!childrenOf(moov.subspan(header), boxes)) return false;
    for (const Box& b : boxes) {
        if (b.type != "trak") continue;
        if (out.tracks.size() >= 1024 || !readTrack(b.payload, static_cast<std::uint32_t>(out.tracks.size()), out, maxEntries))
            return false;
    }
    if (out.tracks.empty()) return false;
    // The sort is stable, so samples at equal offsets keep their track order.
    std::stable_sort(out.samples.begin(), out.samples.end(),
                     [](const MovieSample& a, const MovieSample& b) { return a.offset < b.offset; });
    return true;
}

// --- How samples begin ------------------------------------------------------------------------

namespace {

// h holds two bytes. For AVC, nal_unit_type must be 1 to 23. SEI and types 9 to 12 must carry
// nal_ref_idc 0. Example: 0x65 (reference 3, type 5) fits. For HEVC, types above 47 are refused.
bool nalHeaderFits(SampleCoding coding, ByteSpan h) {
    if (h[0] & 0x80) return false;  // the forbidden bit
    if (coding == SampleCoding::AvcNal) {
        const int type = h[0] & 0x1F, reference = (h[0] >> 5) & 3;
        if (type == 0 || type > 23) return false;
        if (type == 5 && reference == 0) return false;  // an IDR picture is always a reference
        if ((type == 6 || (type >= 9 && type <= 12)) && reference != 0) return false;
        return true;
    }
    const int type = (h[0] >> 1) & 0x3F;
    return type <= 47 && (h[1] & 7) != 0;  // the temporal layer is numbered from 1
}

// One NAL unit at offset at of a sample of size bytes: its length (after the prefix), or -1.
i64 nalAt(const MovieTrack& track, FileBytes& file, const MovieSample& s, i64 at) {
    const std::size_t prefix = track.nalLengthSize;
    ByteSpan b;
    if (s.size - at < static_cast<i64>(prefix) + 2 || !file.get(s.offset + at, prefix + 2, b)) return -1;
    i64 length = 0;
    for (std::size_t k = 0; k < prefix; ++k) length = (length << 8) | b[k];
    if (length < 2 || length > s.size - at - static_cast<i64>(prefix)) return -1;
    return nalHeaderFits(track.coding, b.subspan(prefix, 2)) ? length : -1;
}

// Checks the frame sync and refuses the reserved version, the reserved layer, bitrate index 15 and
// sampling rate index 3.
bool mp3Header(ByteSpan b) {
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 3) & 3) != 1 && ((b[1] >> 1) & 3) != 0 &&
           (b[2] >> 4) != 0x0F && ((b[2] >> 2) & 3) != 3;
}

// A JPEG frame (or a field pair) that fills the sample: segments, then entropy-coded data whose
// 0xFF bytes are all stuffed or restart markers, up to an EOI at the sample's end (a few bytes of
// padding may follow it).
bool jpegFills(FileBytes& file, const MovieSample& s) {
    // Steps over segments by their lengths and scans entropy-coded data after each SOS, for at
    // most 65536 marker rounds. An EOI exactly at the sample's end fits; so does an EOI followed
    // by a second SOI, or by at most 64 bytes of 0x00 or 0xFF padding.
    const i64 end = s.offset + s.size;
    i64 pos = s.offset;
    ByteSpan m;
    if (!file.get(pos, 2, m) || m[0] != 0xFF || m[1] != 0xD8) return false;
    pos += 2;
    for (int markers = 0; markers < 65536; ++markers) {
        if (!file.get(pos, 2, m) || m[0] != 0xFF) return false;
        const std::uint8_t marker = m[1];
        // 0xFF fill bytes before a marker are skipped one at a time.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9) {
            pos += 2;
            if (pos == end) return true;
            // A second field, or padding up to the sample's end.
            if (file.get(pos, 2, m) && m[0] == 0xFF && m[1] == 0xD8) {
                pos += 2;
                continue;
            }
            if (end - pos > 64) return false;
            for (; pos < end; ++pos) {
                if (!file.get(pos, 1, m) || (m[0] != 0 && m[0] != 0xFF)) return false;
            }
            return true;
        }
        // SOI, a stuffed zero or a restart marker is refused outside the entropy-coded data.
        if (marker == 0xD8 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) return false;
        ByteSpan length;
        if (!file.get(pos + 2, 2, length) || be16(length, 0) < 2) return false;
        // The length counts its own two bytes, so the marker's two bytes are added. Example: a DQT
        // with length 67 at offset 2 moves pos to 71.
        pos += 2 + be16(length, 0);
        if (pos >= end) return false;
        if (marker != 0xDA) continue;
        // Entropy-coded data up to the next marker.
        while (true) {
            // some may return less than asked, for instance at a piece end, so the loop goes on
            // until a 0xFF turns up.
            const ByteSpan piece = file.some(pos, static_cast<std::size_t>(std::min<i64>(end - pos, 1 << 16)));
            if (piece.empty()) return false;
            const void* ff = std::memchr(piece.data(), 0xFF, piece.size());
            if (ff == nullptr) {
                pos += static_cast<i64>(piece.size());
                if (pos >= end) return false;
                continue;
            }
            pos += static_cast<const std::uint8_t*>(ff) - piece.data();
            ByteSpan next;
            if (!file.get(pos + 1, 1, next)) return false;
            // FF 00 is stuffing and FF D0 to D7 are restart markers; both stay within the scan.
            if (next[0] == 0x00 || (next[0] >= 0xD0 && next[0] <= 0xD7)) {
                pos += 2;
            } else if (next[0] == 0xFF) {
                pos += 1;
            } else {
                break;  // a marker
            }
        }
    }
    return false;
}

}  // namespace

// Only the first bytes of the sample are tested against its track's coding. MPEG-4 Visual needs a
// start code for a video object or layer, or B0, B3, B5 or B6. H.263 needs a picture start code.
// AMR needs zero padding bits and a frame type of 0 to 8 or 15.
SampleFit sampleBeginsRight(const MovieTables& tables, const MovieSample& s, FileBytes& file) {
    const MovieTrack& track = tables.tracks[s.track];
    if (track.coding == SampleCoding::Unchecked || s.size <= 0) return SampleFit::Unchecked;
    ByteSpan b;
    const auto fit = [](bool yes) { return yes ? SampleFit::Fits : SampleFit::DoesNot; };
    switch (track.coding) {
        case SampleCoding::AvcNal:
        case SampleCoding::HevcNal:
            return fit(nalAt(track, file, s, 0) >= 0);
        case SampleCoding::Mpeg4Visual:
            if (s.size < 4 || !file.get(s.offset, 4, b)) return SampleFit::DoesNot;
            return fit(b[0] == 0 && b[1] == 0 && b[2] == 1 &&
                       (b[3] <= 0x2F || b[3] == 0xB0 || b[3] == 0xB3 || b[3] == 0xB5 || b[3] == 0xB6));
        case SampleCoding::H263:
            if (s.size < 3 || !file.get(s.offset, 3, b)) return SampleFit::DoesNot;
            return fit(b[0] == 0 && b[1] == 0 && (b[2] & 0xFC) == 0x80);
        case SampleCoding::Jpeg:
            if (s.size < 4 || !file.get(s.offset, 3, b)) return SampleFit::DoesNot;
            return fit(b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF);
        case SampleCoding::Aac: {
            if (!file.get(s.offset, 1, b)) return SampleFit::DoesNot;
            const int element = b[0] >> 5;
            // The top three bits name the first syntax element. A data element (4) or a fill
            // element (6) may come before the audio.
            return fit(element == track.aacFirstElement || element == 4 || element == 6);  // or data, or fill
        }
        case SampleCoding::Mp3:
            if (s.size < 4 || !file.get(s.offset, 3, b)) return SampleFit::DoesNot;
            return fit(mp3Header(b));
        case SampleCoding::Amr: {
            if (!file.get(s.offset, 1, b)) return SampleFit::DoesNot;
            const int type = (b[0] >> 3) & 0x0F;
            return fit((b[0] & 0x83) == 0 && (type <= 8 || type == 15));
        }
        case SampleCoding::Unchecked:
            break;
    }
    return SampleFit::Unchecked;
}

// For NAL codings the units must chain exactly to the sample's end. Example: a 30-byte sample with
// 4-byte prefixes and units of 16 and 6 bytes uses 20 plus 10 bytes. JPEG gets the full walk, and
// every other coding only the beginning test.
SampleFit sampleFitsWhole(const MovieTables& tables, const MovieSample& s, FileBytes& file) {
    const MovieTrack& track = tables.tracks[s.track];
    if (track.coding == SampleCoding::AvcNal || track.coding == SampleCoding::HevcNal) {
        if (s.size <= 0) return SampleFit::Unchecked;
        i64 at = 0;
        for (int units = 0; at < s.size; ++units) {
            const i64 length = units < 65536 ? nalAt(track, file, s, at) : -1;
            if (length < 0) return SampleFit::DoesNot;
            at += track.nalLengthSize + length;
        }
        return at == s.size ? SampleFit::Fits : SampleFit::DoesNot;
    }
    if (track.coding == SampleCoding::Jpeg && s.size > 0) return jpegFills(file, s) ? SampleFit::Fits : SampleFit::DoesNot;
    return sampleBeginsRight(tables, s, file);
}

// A track's first tested sample decides its fate: a fit makes it trusted, a misfit makes it
// ignored for the rest. After a fit, a trusted track's samples before that offset plus stride are
// skipped, and a stride of 0 or less tests every one. On a misfit, the samples since the last fit
// are retested, and the earliest misfit's offset is returned; -1 means none was found.
i64 firstMisfit(const MovieTables& tables, FileBytes& file, i64 stride) {
    enum : std::int8_t { Untried, Trusted, Ignored };
    std::vector<std::int8_t> state(tables.tracks.size(), Untried);
    const std::vector<MovieSample>& samples = tables.samples;
    // The last samples are always looked at: a cut after the last stride shows there.
    std::size_t tail = samples.size();
    // Example: with 20 samples that are all checkable, tail ends at 12, so samples 12 to 19 are
    // never skipped.
    for (int left = 8; tail > 0 && left > 0; --tail)
        if (tables.checkable(samples[tail - 1])) --left;
    std::size_t lastGood = 0;  // samples before it began right where they were looked at
    i64 next = 0;              // the next offset a sample is looked at from
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const MovieSample& s = samples[i];
        if (!tables.checkable(s) || state[s.track] == Ignored) continue;
        if (state[s.track] == Trusted && s.offset < next && i < tail) continue;
        const SampleFit fit = sampleBeginsRight(tables, s, file);
        if (fit == SampleFit::Unchecked) continue;
        if (state[s.track] == Untried) {
            state[s.track] = fit == SampleFit::Fits ? Trusted : Ignored;
            continue;
        }
        if (fit == SampleFit::Fits) {
            lastGood = i + 1;
            // Example: with a stride of 1 MiB and a fit at offset 0, trusted samples at 0.2 and
            // 0.5 MiB are skipped, and one at 1.1 MiB is tested.
            next = stride > 0 ? s.offset + stride : 0;
            continue;
        }
        // The first that does not, between the last one looked at and this one.
        for (std::size_t k = lastGood; k < i; ++k)
            if (tables.checkable(samples[k]) && state[samples[k].track] == Trusted &&
                sampleBeginsRight(tables, samples[k], file) == SampleFit::DoesNot)
                return samples[k].offset;
        return s.offset;
    }
    return -1;
}

}  // namespace corvello::formats
