// LVM 2 logical volumes read from the fixtures' physical volumes: each volume's bytes are where the
// fixture's builder wrote its file system (two linear segments, 64 KiB stripes over two physical
// volumes, a span across both); a missing physical volume reads as unreadable; and metadata
// damaged in each way a disk can damage it gives a status text, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "common/Bytes.h"
#include "device/lvm/LogicalVolume.h"
#include "device/lvm/MetadataText.h"
#include "support/ByteWriters.h"
#include "support/TestSupport.h"

namespace corvello::lvm {
namespace {

// One mebibyte; the offsets and lengths below are written in these units or in 512-byte sectors.
constexpr std::uint64_t kMiB = 1048576;

// Opening at the end makes tellg the file's length, which sizes the buffer before the seek back to
// the start and the one read of the whole fixture.
std::vector<std::uint8_t> imageBytes(const std::string& name) {
    std::ifstream in(test::fixture(name), std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Returns a pointer into the group's own list, so it is valid as long as g is; the first volume
// with the name wins, and nullptr means there is none.
const LogicalVolumeEntry* lvNamed(const FoundVolumeGroup& g, const std::string& name) {
    for (const LogicalVolumeEntry& lv : g.group.logicalVolumes)
        if (lv.name == name) return &lv;
    return nullptr;
}

// Reads the source in one call from offset 0, sized by sourceBytes, and records a failure if fewer
// bytes come back.
std::vector<std::uint8_t> readAll(const ByteSource& source) {
    std::vector<std::uint8_t> bytes(source.sourceBytes());
    EXPECT_EQ(source.readBytes(0, bytes), bytes.size());
    return bytes;
}

// The bytes the builder placed: (medium offset, length) pieces in the volume's order.
std::vector<std::uint8_t> pieces(const std::vector<std::uint8_t>& image, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& at) {
    // Appending in list order matters, because a volume's bytes follow its segments or chunks, not
    // their position on the medium.
    std::vector<std::uint8_t> out;
    for (const auto& [offset, length] : at)
        out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                   image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return out;
}

TEST(LvmVolumes, FixturesReadAsTheirBuilderPlacedThem) {
    const auto linear = imageBytes("lvm-linear.img");
    const MemorySource linearMedium(linear);
    // The whole image is passed as one physical volume: the region list holds one (offset, length)
    // pair starting at 0.
    const LvmVolumes one = findVolumeGroups(linearMedium, {{0, linear.size()}});
    ASSERT_EQ(one.groups.size(), 1u);
    // A physical volume whose group was read has a status that names the group.
    EXPECT_EQ(one.physicalVolumes[0].status, "volume group corvello_linear");
    const FoundVolumeGroup& lg = one.groups[0];
    EXPECT_EQ(lg.group.name, "corvello_linear");

    // Striped: two partitions at sectors 2048 and 18432, 8 MiB each.
    const auto striped = imageBytes("lvm-striped.img");
    const MemorySource stripedMedium(striped);
    // Sectors 2048 and 18432 at 512 bytes each give p1 = 1048576 and p2 = 9437184.
    const std::uint64_t p1 = 2048 * 512, p2 = 18432 * 512;
    // Both partitions are given as regions here; leaving one out is the case of the next test.
    const LvmVolumes two = findVolumeGroups(stripedMedium, {{p1, 8 * kMiB}, {p2, 8 * kMiB}});
    ASSERT_EQ(two.groups.size(), 1u);
    const FoundVolumeGroup& sg = two.groups[0];

    std::vector<std::pair<std::uint64_t, std::uint64_t>> stripes;
    // The 6 MiB striped volume is 96 chunks of 64 KiB taken in turn from p1 and p2, and chunk i
    // lies (i / 2) chunks past the first MiB of its partition. For example, chunk 3 is at p2 + 1
    // MiB + 65536.
    for (std::uint64_t i = 0; i < 6 * kMiB / 65536; ++i) stripes.emplace_back((i % 2 ? p2 : p1) + kMiB + (i / 2) * 65536, 65536);
    // Each case pairs a volume with the medium and group it was found on and the image pieces that
    // should make it up; the references stay valid because all of them outlive the loop.
    struct Case {
        const std::vector<std::uint8_t>& image;
        const FoundVolumeGroup& group;
        const ByteSource& medium;
        std::string name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> at;
    } cases[] = {
        {linear, lg, linearMedium, "home", {{kMiB, 2 * kMiB}, {6 * kMiB, 2 * kMiB}}},
        {linear, lg, linearMedium, "data", {{3 * kMiB, 3 * kMiB}}},
        {striped, sg, stripedMedium, "stripes", stripes},
        {striped, sg, stripedMedium, "span", {{p1 + 4 * kMiB, 2 * kMiB}, {p2 + 4 * kMiB, 2 * kMiB}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogicalVolumeEntry* lv = lvNamed(c.group, c.name);
        ASSERT_NE(lv, nullptr);
        // An empty problem text means nothing was found wrong with the volume, which is needed
        // before its bytes are compared.
        EXPECT_EQ(lv->problem, "");
        const LogicalVolumeSource source(c.medium, c.group, *lv);
        const auto want = pieces(c.image, c.at);
        // The volume's size must equal the sum of its pieces, e.g. 4 MiB for home's two 2 MiB
        // segments.
        EXPECT_EQ(source.sourceBytes(), want.size());
        EXPECT_TRUE(readAll(source) == want);
        // A read that crosses a stripe chunk or segment boundary gets both sides.
        std::vector<std::uint8_t> across(3 * 65536);
        // For stripes, this 196608-byte read starts 100 bytes before the first 64 KiB boundary, so
        // it crosses chunk ends at 65536, 131072 and 196608 and alternates between the two
        // partitions.
        ASSERT_EQ(source.readBytes(65536 - 100, across), across.size());
        EXPECT_EQ(std::memcmp(across.data(), want.data() + 65536 - 100, across.size()), 0);
    }
}

TEST(LvmVolumes, AMissingPhysicalVolumeReadsAsUnreadable) {
    const auto striped = imageBytes("lvm-striped.img");
    const MemorySource medium(striped);
    // Only the first partition is given, and the group is still found from the metadata on it.
    const LvmVolumes found = findVolumeGroups(medium, {{2048 * 512, 8 * kMiB}});  // the second is gone
    ASSERT_EQ(found.groups.size(), 1u);
    const FoundVolumeGroup& g = found.groups[0];
    // lvNamed's result is dereferenced directly, so the fixture must hold both named volumes.
    const LogicalVolumeSource stripes(medium, g, *lvNamed(g, "stripes"));
    // 200000 bytes is more than three chunks, so each count below marks where reading stopped, not
    // the end of the buffer.
    std::vector<std::uint8_t> buffer(200000, 0xEE);
    // Chunk 0 lies on the first partition and reads whole; chunk 1 is on the missing volume, so
    // the read ends after 65536 bytes.
    EXPECT_EQ(stripes.readBytes(0, buffer), 65536u);  // the first chunk, then pv1's
    // A read that starts on the missing volume gets nothing and leaves a nonzero error code.
    EXPECT_EQ(stripes.readBytes(65536, buffer), 0u);
    EXPECT_NE(stripes.lastError(), 0);
    const LogicalVolumeSource span(medium, g, *lvNamed(g, "span"));
    // The first 2 MiB of span are on the present partition and the rest on the missing one, so a
    // read starting 10 bytes before 2 MiB returns just those 10 bytes.
    EXPECT_EQ(span.readBytes(2 * kMiB - 10, buffer), 10u);
}

// A copy of the linear fixture's first 2 MiB with its metadata text changed: the checksums are
// made again so that only the change is wrong.
std::vector<std::uint8_t> withText(const std::function<std::string(std::string)>& change) {
    auto image = imageBytes("lvm-linear.img");
    // The copy is 12 MiB whatever the fixture's length, because resize zero-pads or cuts it;
    // findVolumeGroups is later given this whole size as the region.
    image.resize(12 * kMiB);
    // The metadata area's header is read 4096 bytes into the physical volume.
    const std::size_t mda = 4096;
    // The header holds the text's offset from the header at +40 and its length at +48, both as
    // little-endian 64-bit values.
    const std::uint64_t at = le64(ByteSpan(image), mda + 40), size = le64(ByteSpan(image), mda + 48);
    std::string text(reinterpret_cast<const char*>(image.data() + mda + at), size);
    text = change(text);
    // The old text region is zeroed first, up to 512 bytes short of 1 MiB past the header, so a
    // shorter new text leaves no old bytes after it.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(mda + at), image.begin() + static_cast<std::ptrdiff_t>(mda + 0x100000 - 512), 0);
    // Only what fits before that end is written. The longer-than-its-area case appends 2 MiB of
    // spaces, so fits is less than text.size() while the length field still records the full size.
    const std::size_t fits = std::min<std::size_t>(text.size(), 0x100000 - 512 - at);
    std::memcpy(image.data() + mda + at, text.data(), fits);
    test::put64(image.data() + mda + 48, text.size());
    // The text checksum covers the whole new length, so a truncated or altered text still passes
    // it and only the change itself is wrong.
    test::put32(image.data() + mda + 56, lvmChecksum(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The header checksum is made last because it covers bytes 4 to 511 of the header, which now
    // include the new length and text checksum.
    test::put32(image.data() + mda, lvmChecksum(image.data() + mda + 4, 508));
    return image;
}

// Replaces only the first match. A pattern that is not found fails the test and returns the text
// unchanged, and the message names the missing pattern.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(LvmVolumes, DamagedMetadataGivesAStatus) {
    struct Case {
        // The name is shown by SCOPED_TRACE to tell which case failed.
        const char* name;
        std::function<std::string(std::string)> change;
        const char* pvStatus;   // the physical volume's status, where no group is read
        const char* lvProblem;  // "home"'s problem, where the group is read
    } cases[] = {
        {"truncated", [](std::string t) { return t.substr(0, t.size() / 2); }, "is not closed", nullptr},
        {"absurd extent count",
         [](std::string t) { return replaced(t, "extent_count = 2", "extent_count = 4611686018427387904"); }, nullptr,
         "extent count is absurd"},
        {"extents past the volume",
         [](std::string t) { return replaced(t, "extent_count = 2", "extent_count = 200"); }, nullptr,
         "past the end of pv0"},
        {"segment past the volume's end", [](std::string t) { return replaced(t, "\"pv0\", 5", "\"pv0\", 10"); }, nullptr,
         "past the end of pv0"},
        {"stripe count 0", [](std::string t) { return replaced(t, "stripe_count = 1", "stripe_count = 0"); }, nullptr,
         "stripe count"},
        {"stripes but no size",
         [](std::string t) { return replaced(t, "stripe_count = 1\n\nstripes = [\n\"pv0\", 0\n]", "stripe_count = 2\n\nstripes = [\n\"pv0\", 0, \"pv0\", 7\n]"); },
         nullptr, "stripe size"},
        {"unknown physical volume", [](std::string t) { return replaced(t, "\"pv0\", 0", "\"pv7\", 0"); }, nullptr,
         "does not hold"},
        {"gap between segments", [](std::string t) { return replaced(t, "start_extent = 2", "start_extent = 3"); }, nullptr,
         "do not follow"},
        {"unbalanced braces, one short", [](std::string t) { return replaced(t, "}\n}\n\n}\n", "}\n}\n\n"); }, "is not closed", nullptr},
        {"unbalanced braces, one over", [](std::string t) { return replaced(t, "}\n}\n\n}\n", "}\n}\n\n}\n}\n"); }, "closing brace", nullptr},
        {"deep nesting",
         [](std::string t) { return replaced(t, "max_lv = 0", std::string(10000, 'a').replace(0, 10000, [] {
                                                 std::string s;
                                                 // The 5000 "a{" pairs open 5000 nested sections and
                                                 // close none; the 10000-byte result takes the place
                                                 // of max_lv = 0.
                                                 for (int i = 0; i < 5000; ++i) s += "a{";
                                                 return s;
                                             }())); },
         "nested too deep", nullptr},
        {"number too large", [](std::string t) { return replaced(t, "seqno = 2", "seqno = 99999999999999999999999"); }, "too large", nullptr},
        {"no extent size", [](std::string t) { return replaced(t, "extent_size = 2048", "extent_size = 0"); }, "extent size", nullptr},
        {"text longer than its area",
         [](std::string t) { return t + std::string(2 * kMiB, ' '); }, "outside its metadata area", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = withText(c.change);
        const MemorySource medium(image);
        // The changed image is passed as one physical volume covering all 12 MiB.
        const LvmVolumes found = findVolumeGroups(medium, {{0, image.size()}});
        ASSERT_EQ(found.physicalVolumes.size(), 1u);
        // A case with a pvStatus fails while the text itself is read, so no group exists and only
        // the physical volume's status says why.
        if (c.pvStatus != nullptr) {
            EXPECT_TRUE(found.groups.empty());
            EXPECT_NE(found.physicalVolumes[0].status.find(c.pvStatus), std::string::npos) << found.physicalVolumes[0].status;
            continue;
        }
        ASSERT_EQ(found.groups.size(), 1u);
        const LogicalVolumeEntry* home = lvNamed(found.groups[0], "home");
        ASSERT_NE(home, nullptr);
        // In the other cases the group is read, and the damage falls on home, whose problem text
        // reports it.
        EXPECT_NE(home->problem.find(c.lvProblem), std::string::npos) << home->problem;
        // A volume with a problem reads nothing; the other volume still reads.
        const LogicalVolumeSource source(medium, found.groups[0], *home);
        EXPECT_EQ(source.sourceBytes(), 0u);
        EXPECT_EQ(lvNamed(found.groups[0], "data")->problem, "");
    }
}

TEST(LvmVolumes, ADamagedCopyLeavesTheOtherVolumesCopy) {
    auto image = imageBytes("lvm-striped.img");
    const std::uint64_t p1 = 2048 * 512, p2 = 18432 * 512;
    // A byte of the first volume's text changed: its checksum no longer holds.
    const std::uint64_t text = p1 + 4096 + le64(ByteSpan(image), p1 + 4096 + 40);
    // Flipping bit 0x20 of the eleventh text byte leaves the length and the header checksum
    // intact, so only the text checksum fails.
    image[text + 10] ^= 0x20;
    const MemorySource medium(image);
    const LvmVolumes found = findVolumeGroups(medium, {{p1, 8 * kMiB}, {p2, 8 * kMiB}});
    ASSERT_EQ(found.groups.size(), 1u);
    // The group still comes from the second partition's copy, and the first partition's status
    // still names the group.
    EXPECT_EQ(found.physicalVolumes[0].status, "volume group corvello_striped");
    // Both logical volumes are present, so the whole group was read from the other copy.
    EXPECT_EQ(found.groups[0].group.logicalVolumes.size(), 2u);
    // Both copies gone: the status says why.
    image[p2 + 4096 + le64(ByteSpan(image), p2 + 4096 + 40) + 10] ^= 0x20;
    const LvmVolumes none = findVolumeGroups(medium, {{p1, 8 * kMiB}, {p2, 8 * kMiB}});
    EXPECT_TRUE(none.groups.empty());
    // Each physical volume carries its own status; the second one's gives the checksum failure.
    EXPECT_EQ(none.physicalVolumes[1].status, "its metadata text's checksum is wrong");
}

TEST(LvmVolumes, TextReaderBounds) {
    // Each case gives a text, whether it should parse, and a fragment its status must contain.
    struct Case {
        std::string text;
        bool ok;
        const char* status;
    } cases[] = {
        {"a { b = \"x\\\"y\" c = [1, -2, \"z\"] # note\n d { } }\nversion = 1\n", true, ""},
        {"a = [1, 2", false, "list is not closed"},
        {"a = [1,]", false, "ends with a comma"},
        {"a = \"open", false, "string is not closed"},
        {"a = ", false, "value was expected"},
        {"a b", false, "'=' or '{'"},
        {std::string(100, '[') , false, "name was expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedText parsed = parseMetadataText(c.text);
        EXPECT_EQ(parsed.ok, c.ok);
        // The valid text's fragment is empty, which find matches at 0, so for that case only ok
        // decides.
        EXPECT_NE(parsed.status.find(c.status), std::string::npos) << parsed.status;
    }
    // The valid text is parsed again so its tree can be read: section a with string b, list c and
    // subsection d.
    const ParsedText good = parseMetadataText(cases[0].text);
    const TextSection* a = good.root.section("a");
    ASSERT_NE(a, nullptr);
    // The escaped quote inside the string comes back as a plain quote, giving x"y.
    EXPECT_EQ(a->string("b"), "x\"y");
    ASSERT_NE(a->value("c"), nullptr);
    EXPECT_EQ(a->value("c")->items.size(), 3u);
    // The list keeps its three items in order, the second being -2; the # comment after the list
    // adds no item.
    EXPECT_EQ(a->value("c")->items[1].number, -2);
    // Counts are bounded.
    TextLimits small;
    // Only the node limit is lowered from the defaults; the 20 assignments built next exceed its
    // 10 nodes.
    small.maxNodes = 10;
    std::string many;
    // Builds k0 = 1 through k19 = 1, one per line.
    for (int i = 0; i < 20; ++i) many += "k" + std::to_string(i) + " = 1\n";
    EXPECT_NE(parseMetadataText(many, small).status.find("too many values"), std::string::npos);
}

}  // namespace
}  // namespace corvello::lvm
