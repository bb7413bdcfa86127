// Camera RAW files. Most are TIFF underneath (CR2, NEF, ARW, DNG, ORF, RW2, PEF): the TIFF walk
// in Pictures.cpp finds their end from the IFD chain, the strips and tiles, the SubIFDs, and
// with the help below, the previews their maker notes point to; what the walk saw names the
// kind. Fujifilm's RAF is a header of its own with the offsets and lengths of its three parts.

#include "raw/formats/FormatChecks.h"

#include <array>
#include <cstring>

namespace corvello::formats {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        char c = text[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[k]) return false;
    }
    return true;
}

struct IfdReader {
    const Walk& w;
    bool little;
    i64 base;  // offsets inside the maker note count from here
    std::uint32_t u16(ByteSpan b, std::size_t at) const { return little ? le16(b, at) : be16(b, at); }
    std::uint32_t u32(ByteSpan b, std::size_t at) const { return little ? le32(b, at) : be32(b, at); }

    // The entries of the IFD at offset (relative to base) as tag -> first value (SHORT or LONG,
    // inline), at most 512 of them; false when it cannot be read.
    bool read(i64 offset, std::vector<std::pair<std::uint32_t, i64>>& out) const {
        ByteSpan n;
        if (offset <= 0 || !w.get(base + offset, 2, n)) return false;
        const i64 count = u16(n, 0);
        ByteSpan e;
        if (count == 0 || count > 512 || !w.get(base + offset + 2, static_cast<std::size_t>(12 * count), e)) return false;
        for (i64 k = 0; k < count; ++k) {
            const auto at = static_cast<std::size_t>(12 * k);
            const std::uint32_t type = u16(e, at + 2);
            const i64 value = type == 3 ? u16(e, at + 8) : (type == 4 || type == 13 || type == 7) ? u32(e, at + 8) : -1;
            out.emplace_back(u16(e, at), value);
        }
        return true;
    }
};

i64 valueOf(const std::vector<std::pair<std::uint32_t, i64>>& entries, std::uint32_t tag) {
    for (const auto& [t, v] : entries)
        if (t == tag) return v;
    return -1;
}

}  // namespace

void CameraRawTraits::noteCompression(std::uint32_t compression) {
    // Nikon's packed samples, Pentax's, Sony's, Panasonic's, Kodak's; 7 with a colour filter array.
    static constexpr std::uint32_t kCamera[] = {34713, 65535, 32767, 32769, 32770, 34316, 65000, 34892};
    sensorData = sensorData || std::find(std::begin(kCamera), std::end(kCamera), compression) != std::end(kCamera);
}

void CameraRawTraits::notePhotometric(std::uint32_t photometric) {
    // Colour filter array or linear raw samples: a sensor's own data.
    sensorData = sensorData || photometric == 32803 || photometric == 34892;
}

std::string_view CameraRawTraits::kind() const {
    if (dng) return "dng";
    if (!headerKind.empty()) return headerKind;
    if (!sensorData) return {};
    if (startsWith(make, "NIKON")) return "nef";
    if (startsWith(make, "SONY")) return "arw";
    if (startsWith(make, "PENTAX") || startsWith(make, "RICOH")) return "pef";
    if (startsWith(make, "CANON")) return "cr2";
    if (startsWith(make, "OLYMPUS") || startsWith(make, "OM DIGITAL")) return "orf";
    if (startsWith(make, "PANASONIC") || startsWith(make, "LEICA")) return "rw2";
    return {};
}

i64 makerNotePreviewsEnd(const Walk& w, i64 makerNote, i64 size, bool little) {
    ByteSpan h;
    if (makerNote <= 0 || size < 16 || !w.get(makerNote, 16, h)) return 0;
    const auto text = [&](std::string_view s) { return std::memcmp(h.data(), s.data(), s.size()) == 0; };
    i64 end = 0;
    const auto extent = [&](i64 at, i64 length) {
        // Only a preview that lies inside the range counts: a maker note may hold stale offsets.
        if (at > 0 && length > 0 && at + length <= w.limit) end = std::max(end, at + length);
    };
    std::vector<std::pair<std::uint32_t, i64>> entries;
    if (text("Nikon\0\x02")) {
        // A TIFF header of its own at byte 10; its offsets count from there. The preview IFD
        // (tag 0x11) gives the JPEG's start and length.
        const bool ownLittle = h[10] == 'I';
        const IfdReader r{w, ownLittle, makerNote + 10};
        if (!r.read(static_cast<i64>(r.u32(h, 14)), entries)) return 0;
        const i64 preview = valueOf(entries, 0x11);
        std::vector<std::pair<std::uint32_t, i64>> previewEntries;
        if (preview > 0 && r.read(preview, previewEntries))
            extent(r.base + valueOf(previewEntries, 0x201), valueOf(previewEntries, 0x202));
    } else if (text("OLYMPUS\0") || text("OM SYSTEM\0")) {
        // An IFD at byte 12 (16 for OM SYSTEM), offsets from the maker note; the camera
        // settings sub-IFD (0x2020) gives the preview's start and length.
        const i64 first = text("OLYMPUS\0") ? 12 : 16;
        const IfdReader r{w, h[8] == 'I', makerNote};
        if (!r.read(first, entries)) return 0;
        const i64 settings = valueOf(entries, 0x2020);
        std::vector<std::pair<std::uint32_t, i64>> settingsEntries;
        if (settings > 0 && r.read(settings, settingsEntries))
            extent(makerNote + valueOf(settingsEntries, 0x101), valueOf(settingsEntries, 0x102));
    } else if (text("AOC\0")) {
        // Pentax: an IFD at byte 6 in the file's byte order ("II" or "MM" at byte 4); the
        // preview's length (tag 3) and start (tag 4) count from the file's start.
        const IfdReader r{w, h[4] == 'I' || (h[4] != 'M' && little), 0};
        if (!r.read(makerNote + 6, entries)) return 0;
        extent(valueOf(entries, 4), valueOf(entries, 3));
    }
    return end;
}

// ---------------------------------------------------------------------------------------------
// RAF: "FUJIFILMCCD-RAW ", a format version of four digits, the camera's ID and name, then from
// byte 84 three big-endian (offset, length) pairs: the JPEG preview, the CFA header and the
// CFA samples. The file ends with the last of them.

FormatVerdict checkRaf(const Walk& w) {
    ByteSpan h;
    if (!w.get(0, 108, h) || std::memcmp(h.data(), "FUJIFILMCCD-RAW ", 16) != 0) return notAFile();
    for (std::size_t k = 16; k < 20; ++k)
        if (!isDigit(h[k])) return notAFile();
    i64 end = 108;
    bool beyond = false;
    for (std::size_t pair = 0; pair < 3; ++pair) {
        const i64 at = be32(h, 84 + 8 * pair), length = be32(h, 88 + 8 * pair);
        if (at == 0 && length == 0) continue;
        if (at < 108 || length <= 0) return notAFile();
        if (at + length > w.limit) beyond = true;
        end = std::max(end, at + length);
    }
    ByteSpan jpeg;
    if (!w.get(be32(h, 84), 3, jpeg) || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) return notAFile();
    return beyond ? partial(w.limit) : whole(end);
}

}  // namespace corvello::formats
