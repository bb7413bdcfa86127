// Archives and compressed streams: ZIP (and the formats built on it), 7z, RAR, gzip,
// bzip2 and xz.

#include "raw/formats/FormatChecks.h"

#include <cstring>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

namespace corvello::formats {

namespace {

// Decoding a compressed stream to find its end stops after this many bytes of output, so that
// a stream built to expand without end cannot hold the scan.
constexpr std::uint64_t kMaxDecoded = std::uint64_t{1} << 30;

// The kind a ZIP's entry shows the archive to be: an Office Open XML document by the folder of
// its parts, an OpenDocument or EPUB by its first entry "mimetype", stored; empty for none.
std::string_view zipContentKind(const Walk& w, i64 nameAt, i64 nameLength, i64 data, i64 packed, std::uint32_t method) {
    ByteSpan name;
    // An empty, unreadable or longer than 1024 bytes name gives no kind rather than failing the
    // archive.
    if (nameLength <= 0 || nameLength > 1024 || !w.get(nameAt, static_cast<std::size_t>(nameLength), name)) return {};
    const std::string_view n(reinterpret_cast<const char*>(name.data()), name.size());
    if (n.starts_with("word/")) return "docx";
    if (n.starts_with("xl/")) return "xlsx";
    if (n.starts_with("ppt/")) return "pptx";
    ByteSpan type;
    // Only an entry named "mimetype" that is stored (method 0) and at most 128 bytes long is read,
    // since its content is then the plain type text.
    if (n != "mimetype" || method != 0 || packed <= 0 || packed > 128 || !w.get(data, static_cast<std::size_t>(packed), type))
        return {};
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"application/vnd.oasis.opendocument.graphics", "odg"},
        {"application/epub+zip", "epub"},
    };
    const std::string_view t(reinterpret_cast<const char*>(type.data()), type.size());
    // The match is exact, so a type followed by any further byte, such as a newline, gives no
    // kind.
    for (const auto& [mime, kind] : kTypes)
        if (t == mime) return kind;
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZIP and the formats built on it: local entries, the central directory and the end record
// with its comment; the Zip64 end records where the archive has them. The entries name the
// kind: a workbook's parts lie in "xl/", an OpenDocument's type is in its entry "mimetype".

namespace {

// Walks the local entries from offset 0 until the first central directory header, then the
// directory records and the end records. The kind comes from the first of the first 64 entries
// that shows one. The result is whole up to the end of the comment, or partial up to the last
// point where the chain of entries still held.
FormatVerdict checkZipEntries(const Walk& w, std::string_view& kind) {
    i64 pos = 0;
    int entries = 0;
    i64 sound = 0;
    // Where the last entry begins: when no header follows it, its sizes led nowhere, so the
    // archive is sound up to it.
    i64 lastEntry = 0;
    ByteSpan h;
    while (true) {
        if (!w.get(pos, 30, h)) return entries > 0 ? partial(lastEntry) : notAFile();
        const std::uint32_t sig = le32(h, 0);
        if (sig == 0x02014B50) break;
        // The version needed at offset 4 must be at most 100, and the method at offset 8 must be 0
        // to 20 or 93 and above; anything else is not taken for a local header.
        if (sig != 0x04034B50 || le16(h, 4) > 100 || (le16(h, 8) > 20 && le16(h, 8) < 93 && le16(h, 8) != 98))
            return entries > 0 ? partial(lastEntry) : notAFile();
        const std::uint32_t flags = le16(h, 6);
        i64 packed = le32(h, 18);
        const i64 nameLength = le16(h, 26), extraLength = le16(h, 28);
        const i64 data = pos + 30 + nameLength + extraLength;
        bool zip64 = false;
        // 0xFFFFFFFF marks a size held in the Zip64 extra record (tag 1). Its compressed size sits
        // at offset 12, after the 4-byte record header and the 8-byte uncompressed size. It is
        // masked to 62 bits so it stays positive as an i64.
        if (packed == 0xFFFFFFFF) {
            ByteSpan extra;
            if (!w.get(pos + 30 + nameLength, static_cast<std::size_t>(extraLength), extra))
                return entries > 0 ? partial(sound) : notAFile();
            // Each extra record is a 2-byte tag and a 2-byte length, and the walk steps over the
            // record's data by that length.
            for (std::size_t e = 0; e + 4 <= extra.size();) {
                const std::size_t len = le16(extra, e + 2);
                if (le16(extra, e) == 1 && len >= 16) {
                    packed = static_cast<i64>(le64(extra, e + 12) & 0x3FFFFFFFFFFFFFFF);
                    zip64 = true;
                }
                e += 4 + len;
            }
        }
        // Once a kind is found it stays, and entries after the 64th are not looked at.
        if (kind.empty() && entries < 64) kind = zipContentKind(w, pos + 30, nameLength, data, packed, le16(h, 8));
        i64 next = data + packed;
        // With flag bit 3 set, a data descriptor follows the data. It is 16 bytes, or 24 with
        // Zip64 sizes, counting its optional 4-byte signature.
        if (flags & 8) {
            const i64 descriptor = zip64 ? 24 : 16;
            ByteSpan d;
            if (packed == 0) {
                // The size is only in the descriptor: find it by its signature and size.
                i64 at = data;
                next = -1;
                // Each signature found is tried as a 32-bit descriptor whose compressed size
                // equals the distance from the data, then as a 64-bit one. For example, data at
                // 100 and a signature at 1100 need a stored size of 1000, and the entry then ends
                // at 1116.
                while ((at = w.find(at, w.limit, "PK\x07\x08")) >= 0) {
                    if (w.get(at, 16, d) && static_cast<i64>(le32(d, 8)) == at - data) {
                        next = at + 16;
                        break;
                    }
                    if (w.get(at, 24, d) && static_cast<i64>(le64(d, 8)) == at - data) {
                        next = at + 24;
                        break;
                    }
                    ++at;
                }
                if (next < 0) return entries > 0 ? partial(sound) : notAFile();
            } else if (w.get(next, 4, d) && le32(d, 0) == 0x08074B50) {
                next += descriptor;
            } else {
                next += descriptor - 4;
            }
        }
        // An entry that runs past the walk's limit is cut, so the archive is sound only to the end
        // of the entry before it.
        if (next > w.limit) return entries > 0 ? partial(sound) : notAFile();
        ++entries;
        lastEntry = pos;
        pos = sound = next;
    }
    // The central directory, then the end records.
    const i64 directory = pos;
    i64 records = 0;
    // Each directory record is 46 fixed bytes plus the name, extra field and comment lengths
    // stored at offsets 28, 30 and 32.
    while (w.get(pos, 46, h) && le32(h, 0) == 0x02014B50) {
        pos += 46 + le16(h, 28) + le16(h, 30) + le16(h, 32);
        ++records;
    }
    // A Zip64 end record is skipped by its 8-byte size at offset 4, which counts the bytes after
    // its first 12. A Zip64 locator of 20 bytes is skipped after it.
    if (w.get(pos, 4, h) && le32(h, 0) == 0x06064B50 && w.get(pos, 12, h)) pos += 12 + static_cast<i64>(le64(h, 4) & 0xFFFFFFFF);
    if (w.get(pos, 4, h) && le32(h, 0) == 0x07064B50) pos += 20;
    // Without a classic end record, the archive is kept only up to the last sound entry.
    if (!w.get(pos, 22, h) || le32(h, 0) != 0x06054B50) return partial(sound);
    const std::uint32_t total = le16(h, 10), size = le32(h, 12);
    // The end record's entry count must equal the records walked, modulo 65536, and its directory
    // size must not exceed the bytes walked since the directory began. Either check is skipped
    // when the field holds its all-ones Zip64 value.
    if ((total != 0xFFFF && total != (records & 0xFFFF)) || (size != 0xFFFFFFFF && size > pos - directory))
        return partial(sound);
    // The archive ends after the 22-byte record and the comment whose length is at offset 20.
    const i64 end = pos + 22 + le16(h, 20);
    // A cut comment keeps the archive only up to the start of the end record.
    if (end > w.limit) return partial(pos);
    return whole(end, pos);
}

}  // namespace

FormatVerdict checkZip(const Walk& w) {
    std::string_view kind;
    const FormatVerdict v = checkZipEntries(w, kind);
    return named(v, kind);
}

// ---------------------------------------------------------------------------------------------
// 7z: the start header's CRC, then the next header it points to with its own CRC.

FormatVerdict checkSevenZip(const Walk& w) {
    ByteSpan h;
    static constexpr std::uint8_t kSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    // The byte after the six signature bytes must be 0.
    if (!w.get(0, 32, h) || std::memcmp(h.data(), kSig, 6) != 0 || h[6] != 0) return notAFile();
    // The start header's CRC at offset 8 covers the 20 bytes after it, which hold the next
    // header's offset, size and CRC.
    if (static_cast<std::uint32_t>(crc32(0L, h.data() + 12, 20)) != le32(h, 8)) return notAFile();
    const std::uint64_t offset = le64(h, 12), size = le64(h, 20);
    // A next header beyond 1 TiB, or one larger than 4 GiB, is taken as not a 7z.
    if (offset > (std::uint64_t{1} << 40) || size > (std::uint64_t{1} << 32)) return notAFile();
    // The next header lies offset bytes past the 32-byte start header, and the archive ends with
    // it.
    const i64 end = 32 + static_cast<i64>(offset + size);
    // When the next header lies beyond the limit, the data up to its start is kept, capped at the
    // limit.
    if (end > w.limit) return partial(std::min<i64>(32 + static_cast<i64>(offset), w.limit));
    std::uint32_t crc = 0;
    if (!w.crc(32 + static_cast<i64>(offset), static_cast<i64>(size), crc) || crc != le32(h, 28))
        return partial(32 + static_cast<i64>(offset));
    return whole(end);
}

// ---------------------------------------------------------------------------------------------
// gzip: each member's header, its deflate stream decoded to its end, and the CRC and length
// of the trailer; members that follow one another make one file.

FormatVerdict checkGzip(const Walk& w) {
    i64 pos = 0;
    int members = 0;
    // The output only feeds the CRC and the length check, so one buffer is reused for every
    // inflate call.
    std::vector<std::uint8_t> out(64 * 1024);
    while (true) {
        ByteSpan h;
        // Magic 1F 8B, method 8 and no reserved flag bits. Any other bytes end the chain of
        // members.
        if (!w.get(pos, 10, h) || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) != 0) break;
        // Only in the first member must the extra flags byte have no bits other than 1 and 2,
        // which lowers false hits on a lone magic.
        if (members == 0 && (h[8] & ~6) != 0) return notAFile();
        const std::uint8_t flags = h[3];
        i64 at = pos + 10;
        // The extra field is a 2-byte length followed by that many bytes.
        if (flags & 4) {
            ByteSpan x;
            if (!w.get(at, 2, x)) break;
            at += 2 + le16(x, 0);
        }
        // The name (flag 8) and the comment (flag 16) each end at a zero byte, which must be found
        // within 64 KiB.
        for (const std::uint8_t text : {std::uint8_t{8}, std::uint8_t{16}}) {
            if (!(flags & text)) continue;
            const i64 zero = w.findByte(at, at + 65536, 0);
            if (zero < 0) return members > 0 ? partial(pos) : notAFile();
            at = zero + 1;
        }
        // The 2-byte header CRC is skipped without being checked.
        if (flags & 2) at += 2;
        z_stream z{};
        // Window bits of -15 decode raw deflate, since the header and the trailer are read here.
        if (inflateInit2(&z, -15) != Z_OK) return notAFile();
        uLong crc = crc32(0L, Z_NULL, 0);
        int rc = Z_OK;
        i64 in = at;
        // Input arrives in pieces of up to kPiece bytes. Z_BUF_ERROR only means no progress could
        // be made with the bytes at hand, so it is treated as OK to fetch more.
        while (rc == Z_OK) {
            const ByteSpan piece = w.some(in, kPiece);
            if (piece.empty()) break;
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            while (z.avail_in > 0 && rc == Z_OK) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = inflate(&z, Z_NO_FLUSH);
                crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
                if (rc == Z_BUF_ERROR) rc = Z_OK;
                if (z.total_out > kMaxDecoded) rc = Z_DATA_ERROR;
            }
            in += static_cast<i64>(piece.size()) - z.avail_in;
        }
        // The trailer holds the length modulo 2^32, so the total is cut to 32 bits before the
        // comparison.
        const auto produced = static_cast<std::uint32_t>(z.total_out);
        inflateEnd(&z);
        ByteSpan t;
        if (rc != Z_STREAM_END || !w.get(in, 8, t) || le32(t, 0) != static_cast<std::uint32_t>(crc) || le32(t, 4) != produced)
            return members > 0 || in - at > 1024 ? partial(members > 0 ? pos : in) : notAFile();
        pos = in + 8;
        ++members;
    }
    return members > 0 ? whole(pos) : notAFile();
}

// ---------------------------------------------------------------------------------------------
// bzip2 and xz: the stream decoded to its end by the format's own library (xz with its
// padding); the decoder's checks tell a damaged stream.

namespace {

// Feeds the stream from offset 0 to step in pieces. step reports the bytes it consumed and returns
// 1 at the stream's end, 0 to go on, or a negative value on error. Running out of input keeps what
// was consumed as partial, and an error before 4 KiB of input means not this format.
template <typename Step>
FormatVerdict decodeToEnd(const Walk& w, Step step) {
    i64 in = 0;
    while (true) {
        const ByteSpan piece = w.some(in, kPiece);
        if (piece.empty()) return in > 0 ? partial(in) : notAFile();
        std::size_t used = 0;
        const int rc = step(piece, used);
        in += static_cast<i64>(used);
        if (rc > 0) return whole(in);
        if (rc < 0) return in > 4096 ? partial(in) : notAFile();
    }
}

}  // namespace


FormatVerdict checkBzip2(const Walk& w) {
    ByteSpan h;
    // "BZh" and a block size digit from 1 to 9, with 10 bytes readable.
    if (!w.get(0, 10, h) || h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') return notAFile();
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return notAFile();
    std::vector<char> out(256 * 1024);
    const FormatVerdict v = decodeToEnd(w, [&](ByteSpan piece, std::size_t& used) {
        z.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
        z.avail_in = static_cast<unsigned>(piece.size());
        int rc = BZ_OK;
        while (z.avail_in > 0 && rc == BZ_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<unsigned>(out.size());
            rc = BZ2_bzDecompress(&z);
            // The 64-bit output total is built from the library's two 32-bit halves.
            if (((std::uint64_t{z.total_out_hi32} << 32) | z.total_out_lo32) > kMaxDecoded) rc = BZ_DATA_ERROR;
        }
        used = piece.size() - z.avail_in;
        return rc == BZ_STREAM_END ? 1 : rc == BZ_OK ? 0 : -1;
    });
    BZ2_bzDecompressEnd(&z);
    return v;
}

FormatVerdict checkXz(const Walk& w) {
    ByteSpan h;
    static constexpr std::uint8_t kSig[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
    // After the magic, the two stream flag bytes, the first of which must be 0, are checked
    // against the CRC32 at offset 8.
    if (!w.get(0, 12, h) || std::memcmp(h.data(), kSig, 6) != 0 || h[6] != 0 ||
        static_cast<std::uint32_t>(crc32(0L, h.data() + 6, 2)) != le32(h, 8))
        return notAFile();
    lzma_stream z = LZMA_STREAM_INIT;
    // Decoder memory is capped at 256 MiB. A stream that needs more fails like a damaged one.
    if (lzma_stream_decoder(&z, std::uint64_t{256} << 20, 0) != LZMA_OK) return notAFile();
    std::vector<std::uint8_t> out(256 * 1024);
    const FormatVerdict v = decodeToEnd(w, [&](ByteSpan piece, std::size_t& used) {
        z.next_in = piece.data();
        z.avail_in = piece.size();
        lzma_ret rc = LZMA_OK;
        while (z.avail_in > 0 && rc == LZMA_OK) {
            z.next_out = out.data();
            z.avail_out = out.size();
            rc = lzma_code(&z, LZMA_RUN);
            if (z.total_out > kMaxDecoded) rc = LZMA_DATA_ERROR;
        }
        used = piece.size() - z.avail_in;
        return rc == LZMA_STREAM_END ? 1 : rc == LZMA_OK ? 0 : -1;
    });
    lzma_end(&z);
    return v;
}

// ---------------------------------------------------------------------------------------------
// RAR 4 and 5: the chain of block headers with their CRCs up to the end-of-archive block.

namespace {

// Reads a RAR 5 variable-length integer, 7 bits per byte with the low group first and the high bit
// meaning more follow. For example, 0x85 0x01 gives 5 + (1 << 7) = 133. It returns false if the
// bytes end, or after ten bytes that all ask for more.
bool readVint(ByteSpan b, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at < b.size(); shift += 7) {
        const std::uint8_t c = b[at++];
        value |= std::uint64_t{c & 0x7Fu} << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

}  // namespace

FormatVerdict checkRar(const Walk& w) {
    ByteSpan h;
    // Both versions share these six bytes. RAR 5 follows them with 01 00, RAR 4 with a single 00.
    if (!w.get(0, 8, h) || std::memcmp(h.data(), "Rar!\x1A\x07", 6) != 0) return notAFile();
    const bool five = h[6] == 1 && h[7] == 0;
    if (!five && h[6] != 0) return notAFile();
    i64 pos = five ? 8 : 7;
    int blocks = 0;
    while (true) {
        const auto damaged = [&] { return blocks > 0 ? partial(pos) : notAFile(); };
        ByteSpan b;
        if (five) {
            // Sixteen bytes cover the CRC and the size's vint; seven are accepted where fewer than
            // sixteen remain.
            if (!w.get(pos, 16, b) && !w.get(pos, 7, b)) return damaged();
            std::size_t at = 4;
            std::uint64_t headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
            // The header size counts the bytes after its own field. For example, a one-byte size
            // of 33 read at offset 4 leaves at 5 and gives a headerEnd of 38.
            if (!readVint(b, at, headerSize) || headerSize == 0 || headerSize > (2u << 20)) return damaged();
            const i64 headerEnd = static_cast<i64>(at + headerSize);
            ByteSpan header;
            if (!w.get(pos, static_cast<std::size_t>(headerEnd), header)) return damaged();
            // The CRC at offset 0 covers the header from offset 4 to its end.
            if (static_cast<std::uint32_t>(crc32(0L, header.data() + 4, static_cast<uInt>(headerEnd - 4))) != le32(header, 0))
                return damaged();
            // Type and flags follow. An extra area size comes only with flag 1 and a data size
            // only with flag 2, in that order.
            if (!readVint(header, at, type) || !readVint(header, at, flags)) return damaged();
            if ((flags & 1) && !readVint(header, at, extra)) return damaged();
            if ((flags & 2) && !readVint(header, at, data)) return damaged();
            // Types 1 to 5 are accepted, and type 5 ends the archive.
            if (type < 1 || type > 5 || data > (std::uint64_t{1} << 40)) return damaged();
            const i64 next = pos + headerEnd + static_cast<i64>(data);
            if (next > w.limit) return damaged();
            ++blocks;
            if (type == 5) return whole(next, pos);
            pos = next;
        } else {
            if (!w.get(pos, 7, b)) return damaged();
            // Each RAR 4 header starts with a 2-byte CRC, the type, 2-byte flags and a 2-byte
            // header size.
            const std::uint32_t type = b[2], flags = le16(b, 3), size = le16(b, 5);
            if (type < 0x72 || type > 0x7B || size < 7) return damaged();
            ByteSpan header;
            if (!w.get(pos, size, header)) return damaged();
            // The check is the low 16 bits of the CRC32 of the header after its CRC field. The
            // 0x72 block is not checked.
            if (type != 0x72 && (crc32(0L, header.data() + 2, size - 2u) & 0xFFFF) != le16(header, 0)) return damaged();
            i64 next = pos + size;
            // For these headers a 32-bit data size follows the 7-byte base. For type 0x74 with
            // flag 0x100, its high 32 bits are at offset 32.
            if ((flags & 0x8000) || type == 0x74 || type == 0x7A) {
                if (size < 11) return damaged();
                i64 add = le32(header, 7);
                if (type == 0x74 && (flags & 0x100) && size >= 36) add |= i64{le32(header, 32)} << 32;
                next += add;
            }
            if (next > w.limit) return damaged();
            ++blocks;
            if (type == 0x7B) return whole(next, pos);
            pos = next;
        }
    }
}

}  // namespace corvello::formats
