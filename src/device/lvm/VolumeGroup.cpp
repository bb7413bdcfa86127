/*
 * Turns a metadata text into a VolumeGroup. The text is parsed, and the first top-level section
 * holding an id and physical_volumes is taken as the group. Its extent size and each physical
 * volume's extent start, count and device size are converted to bytes, then each logical volume's
 * segments are checked against those physical volumes. A bad group or physical-volume number fails
 * the whole read. A bad logical volume only records its problem and is kept with no segments.
 * Every product of counts goes through mul, which caps results at 2^62.
 */
#include "device/lvm/VolumeGroup.h"

#include <algorithm>

#include "common/DisplayFormat.h"

namespace corvello::lvm {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Far beyond any real disk (2^62 bytes), so that no product of checked numbers overflows.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 62;
constexpr std::size_t kMaxStripes = 128;

// A count or size of the metadata: a whole number from 0 up; empty when absent or negative.
std::optional<std::uint64_t> count(const TextSection& s, std::string_view key) {
    const auto n = s.number(key);
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

// Rejects both a 64-bit overflow and any result above kMaxBytes, so a sum of two accepted products
// still fits in 64 bits.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out) && out <= kMaxBytes;
}

// A missing key or a value that is not a list counts as the flag being unset.
bool hasFlag(const TextSection& s, std::string_view key, std::string_view flag) {
    const TextValue* v = s.value(key);
    if (v == nullptr || v->kind != TextValue::Kind::List) return false;
    return std::any_of(v->items.begin(), v->items.end(), [&](const TextValue& i) { return i.text == flag; });
}

// Reads one segment; an empty text when it is sound.
std::string readSegment(const VolumeGroup& vg, const TextSection& s, Segment& seg) {
    const auto start = count(s, "start_extent"), extents = count(s, "extent_count");
    // A segment with zero extents is treated as missing.
    if (!start || !extents || *extents == 0) return "its start or extent count is missing";
    seg.startExtent = *start;
    seg.extentCount = *extents;
    std::uint64_t bytes = 0;
    // The whole segment's byte length is checked here, so the smaller per-stripe product below
    // cannot fail.
    if (!mul(seg.extentCount, vg.extentBytes, bytes)) return "its extent count is absurd";
    const auto type = s.string("type");
    // The type is only checked here: linear and striped are mapped alike, by their stripe count.
    if (!type || (*type != "striped" && *type != "linear")) return "its type \"" + type.value_or("") + "\" is not read";
    const auto stripes = count(s, "stripe_count");
    if (!stripes || *stripes == 0 || *stripes > kMaxStripes) return "its stripe count is not from 1 to 128";
    const TextValue* list = s.value("stripes");
    // The list alternates a physical volume's key and its first extent, so 3 stripes need 6 items.
    if (list == nullptr || list->kind != TextValue::Kind::List || list->items.size() != *stripes * 2)
        return "its list of stripes does not match its stripe count";
    // Each stripe takes an equal share: 12 extents over 3 stripes gives areaExtents = 4.
    if (seg.extentCount % *stripes != 0) return "its extents do not divide among its stripes";
    const std::uint64_t areaExtents = seg.extentCount / *stripes;
    std::uint64_t areaBytes = 0;
    (void)mul(areaExtents, vg.extentBytes, areaBytes);  // no more than bytes
    if (*stripes > 1) {
        const auto sectors = count(s, "stripe_size");
        // stripe_size is in sectors: 128 sectors gives stripeBytes = 65536, which must divide each
        // stripe's bytes. With a single stripe, stripeBytes stays 0.
        if (!sectors || *sectors == 0 || !mul(*sectors, kSectorBytes, seg.stripeBytes) || areaBytes % seg.stripeBytes != 0)
            return "its stripe size does not divide its stripes";
    }
    for (std::size_t i = 0; i < *stripes; ++i) {
        const TextValue& name = list->items[2 * i];
        const TextValue& first = list->items[2 * i + 1];
        if (name.kind != TextValue::Kind::String || first.kind != TextValue::Kind::Number || first.number < 0)
            return "its list of stripes is not of names and extents";
        // The key is matched against the physical volumes' metadata names, not their ids, and the
        // first match is used.
        const auto pv = std::find_if(vg.physicalVolumes.begin(), vg.physicalVolumes.end(),
                                     [&](const PhysicalVolumeEntry& p) { return p.key == name.text; });
        if (pv == vg.physicalVolumes.end()) return "it names a physical volume \"" + name.text + "\" the group does not hold";
        const auto firstExtent = static_cast<std::uint64_t>(first.number);
        std::uint64_t endExtent = 0, endBytes = 0, endOnDevice = 0;
        // The stripe's end must lie within pe_count. When a device size is given, pe_start plus
        // the end's byte offset must also lie within it.
        if (__builtin_add_overflow(firstExtent, areaExtents, &endExtent) || endExtent > pv->peCount ||
            !mul(endExtent, vg.extentBytes, endBytes) || __builtin_add_overflow(pv->peStart, endBytes, &endOnDevice) ||
            (pv->deviceBytes != 0 && endOnDevice > pv->deviceBytes))
            return "it lies past the end of " + pv->key;
        seg.stripes.push_back({static_cast<std::size_t>(pv - vg.physicalVolumes.begin()), firstExtent});
    }
    return {};
}

void readLogicalVolume(const VolumeGroup& vg, const TextSection& s, LogicalVolumeEntry& lv) {
    lv.name = s.name;
    // A volume is visible only when its status list names VISIBLE, so a missing status hides it.
    lv.visible = hasFlag(s, "status", "VISIBLE");
    std::vector<const TextSection*> segments;
    for (const TextSection& inner : s.sections)
        if (inner.name.rfind("segment", 0) == 0) segments.push_back(&inner);
    if (segments.empty()) {
        lv.problem = "it has no segments";
        return;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Segment seg;
        const std::string problem = readSegment(vg, *segments[i], seg);
        // The first bad segment discards all segments, so a volume with a problem never keeps a
        // partial map.
        if (!problem.empty()) {
            lv.problem = "its " + segments[i]->name + ": " + problem;
            lv.segments.clear();
            return;
        }
        lv.segments.push_back(std::move(seg));
    }
    // The segments follow each other from extent 0, without gaps or overlaps.
    std::sort(lv.segments.begin(), lv.segments.end(),
              [](const Segment& a, const Segment& b) { return a.startExtent < b.startExtent; });
    // next is one past the extents mapped so far. Segments at 0 (10 extents) and 10 (5 extents)
    // give next = 15; a segment at 12 instead would fail as a gap.
    std::uint64_t next = 0;
    for (const Segment& seg : lv.segments) {
        std::uint64_t bytes = 0;
        // The total's byte size is also checked against kMaxBytes, which lets bytesOf multiply
        // without overflow.
        if (seg.startExtent != next || __builtin_add_overflow(next, seg.extentCount, &next) || !mul(next, vg.extentBytes, bytes)) {
            lv.problem = "its segments do not follow each other from its first extent";
            lv.segments.clear();
            return;
        }
    }
    // Set only when every segment passed; after a problem it stays 0.
    lv.extentCount = next;
}

}  // namespace

std::string plainId(std::string_view id) {
    std::string out;
    for (char c : id)
        if (c != '-') out.push_back(c);
    return out;
}

VolumeGroupText readVolumeGroup(std::string_view text, const TextLimits& limits) {
    VolumeGroupText result;
    const ParsedText parsed = parseMetadataText(text, limits);
    if (!parsed.ok) {
        result.status = "its metadata text cannot be read: " + parsed.status;
        return result;
    }
    const TextSection* section = nullptr;
    // Any other top-level sections are ignored.
    for (const TextSection& s : parsed.root.sections)
        if (s.value("id") != nullptr && s.section("physical_volumes") != nullptr) {
            section = &s;
            break;
        }
    if (section == nullptr) {
        result.status = "its metadata text holds no volume group";
        return result;
    }
    VolumeGroup& vg = result.group;
    vg.name = section->name;
    // A missing id becomes an empty string, and a missing seqno reads as 0.
    vg.id = plainId(section->string("id").value_or(""));
    vg.seqno = count(*section, "seqno").value_or(0);
    const auto extentSectors = count(*section, "extent_size");
    // extent_size is in sectors: 8192 sectors gives extentBytes = 4194304 (4 MiB).
    if (!extentSectors || *extentSectors == 0 || !mul(*extentSectors, kSectorBytes, vg.extentBytes)) {
        result.status = "its volume group's extent size is missing or absurd";
        return result;
    }
    for (const TextSection& p : section->section("physical_volumes")->sections) {
        PhysicalVolumeEntry pv;
        pv.key = p.name;
        pv.id = plainId(p.string("id").value_or(""));
        const auto peStart = count(p, "pe_start"), peCount = count(p, "pe_count");
        const auto devSize = count(p, "dev_size");
        // dev_size may be absent. deviceBytes then stays 0, and readSegment treats that as no
        // device limit.
        if (!peStart || !peCount || !mul(*peStart, kSectorBytes, pv.peStart) ||
            (devSize && !mul(*devSize, kSectorBytes, pv.deviceBytes))) {
            result.status = "its physical volume " + pv.key + " has no sound extent start or count";
            return result;
        }
        pv.peCount = *peCount;
        vg.physicalVolumes.push_back(std::move(pv));
    }
    // All physical volumes are read before any logical volume, because segments look them up by
    // key.
    if (const TextSection* lvs = section->section("logical_volumes"))
        for (const TextSection& l : lvs->sections) {
            LogicalVolumeEntry lv;
            readLogicalVolume(vg, l, lv);
            vg.logicalVolumes.push_back(std::move(lv));
        }
    // The read succeeds even when some logical volumes carry problems.
    result.ok = true;
    return result;
}

}  // namespace corvello::lvm
