// The joins read the volume through the MiB read last: the bytes must be the medium's, wherever
// a read begins and however long it is, with blocks let go and read again.

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "raw/RecentBlocks.h"

namespace corvello::test {
namespace {

TEST(RecentBlocks, ReadsWhatTheMediumHolds) {
    constexpr std::size_t kMiB = RecentBlocks::kBlock;
    std::vector<std::uint8_t> medium(3 * kMiB + kMiB / 2);
    std::mt19937 bytes(9);
    for (auto& b : medium) b = static_cast<std::uint8_t>(bytes());
    const MemorySource source(medium);
    const VolumeView view = VolumeView::toEnd(&source, 0);
    const RecentBlocks recent(view, 2);  // two kept: the third block read lets the oldest go
    struct Case {
        std::uint64_t offset;
        std::size_t size;
    };
    const Case cases[] = {
        {10, 100},                       // inside the first block
        {kMiB - 8, 16},                  // across a boundary
        {2 * kMiB + 5, 64},              // a third block: the first is let go
        {20, 40},                        // the first again, read anew
        {kMiB / 2, 2 * kMiB},            // over three blocks
        {3 * kMiB + kMiB / 2 - 10, 64},  // past the medium's end: the 10 bytes there
        {4 * kMiB, 16},                  // beyond it: nothing
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> got(c.size, 0xEE), want(c.size, 0xEE);
        const std::size_t n = recent.readBytes(c.offset, got);
        ASSERT_EQ(n, view.readAt(c.offset, want.data(), want.size())) << c.offset;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin())) << c.offset;
    }
}

}  // namespace
}  // namespace corvello::test
