/*
 * Serves reads of the volume from up to keep_ whole 1 MiB blocks held in memory. readBytes splits
 * a range by block and block finds or loads each one. A shared counter stamps every use, so once
 * all slots are full the least recently used block is reloaded.
 */
#include "raw/RecentBlocks.h"

#include <algorithm>
#include <cstring>

namespace corvello {

const RecentBlocks::Block& RecentBlocks::block(std::uint64_t index) const {
    ++clock_;
    for (Block& b : blocks_) {
        if (b.index != index) continue;
        b.used = clock_;
        return b;
    }
    Block* slot = nullptr;
    if (blocks_.size() < keep_) {
        slot = &blocks_.emplace_back();
    } else {
        slot = &*std::min_element(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.used < b.used; });
    }
    slot->index = index;
    slot->used = clock_;
    slot->bytes.resize(kBlock);
    // A read that stops at the end of the medium returns fewer than kBlock bytes, and the vector
    // is shrunk to the count that arrived.
    slot->bytes.resize(volume_.readAt(index * kBlock, slot->bytes.data(), kBlock));
    return *slot;
}

std::size_t RecentBlocks::readBytes(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        const Block& b = block(at / kBlock);
        const auto inside = static_cast<std::size_t>(at % kBlock);
        if (inside >= b.bytes.size()) break;  // the medium gave no more here
        const std::size_t n = std::min(buffer.size() - done, b.bytes.size() - inside);
        std::memcpy(buffer.data() + done, b.bytes.data() + inside, n);
        done += n;
        // A short block means the medium ended, so the blocks after it would give nothing.
        if (b.bytes.size() < kBlock) break;
    }
    return done;
}

}  // namespace corvello
