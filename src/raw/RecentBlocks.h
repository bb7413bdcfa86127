#pragma once
// The carved volume read through the last few MiB it gave, kept in memory. The joins of files in
// pieces look at a few bytes at each of many places within some MiB after each cut file, and the
// places of the next cut file are mostly the same ones: through this, each MiB is read from the
// medium about once instead of once for every place (the reader below reads whole MiB).

#include <cstdint>
#include <vector>

#include "device/VolumeView.h"

namespace corvello {

class RecentBlocks : public ByteSource {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    explicit RecentBlocks(const VolumeView& volume, std::size_t keep = 16) : volume_(volume), keep_(keep) {}

    // Offsets count from the volume's first byte.
    std::size_t readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    std::uint64_t sourceBytes() const override { return volume_.length(); }

private:
    struct Block {
        std::uint64_t index = 0;
        std::uint64_t used = 0;  // when last read from, to let the oldest go
        std::vector<std::uint8_t> bytes;  // as many as arrived
    };
    const Block& block(std::uint64_t index) const;

    VolumeView volume_;
    std::size_t keep_;
    mutable std::vector<Block> blocks_;
    mutable std::uint64_t clock_ = 0;
};

}  // namespace corvello
