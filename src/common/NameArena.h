#pragma once
// Names kept for as long as a parser lives, each in one piece with its closing zero, packed in a
// few large blocks instead of one allocation per name: a volume of a hundred thousand files
// keeps and frees its names in a few dozen allocations. A kept name never moves.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace corvello {

class NameArena {
public:
    const char16_t* keep(std::u16string_view name) {
        const std::size_t need = name.size() + 1;
        if (blocks_.empty() || capacity_ - used_ < need) {
            capacity_ = std::max(kBlockChars, need);
            blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(capacity_));
            used_ = 0;
        }
        char16_t* at = blocks_.back().get() + used_;
        std::copy(name.begin(), name.end(), at);
        at[name.size()] = u'\0';
        used_ += need;
        return at;
    }
    void clear() {
        blocks_.clear();
        used_ = capacity_ = 0;
    }

private:
    static constexpr std::size_t kBlockChars = 32 * 1024;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace corvello
