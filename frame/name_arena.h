// Names kept side by side in large blocks, for jobs that hold the name of every entry of an archive:
// a few bytes more than the name's own units per name, and no allocation per name. A name stays
// where it was put until the arena goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::frame {

class NameArena {
  public:
    // A copy of name, valid as long as the arena.
    std::u16string_view add(std::u16string_view name) {
        if (name.empty())
            return {};
        if (name.size() > kBlockUnits) { // a name of its own size
            blocks_.push_back(std::make_unique<char16_t[]>(name.size()));
            name.copy(blocks_.back().get(), name.size());
            return {blocks_.back().get(), name.size()};
        }
        if (current_ == nullptr || used_ + name.size() > kBlockUnits) {
            // The large name blocks above stay in the list; the current block is the last one made here.
            blocks_.push_back(std::make_unique<char16_t[]>(kBlockUnits));
            current_ = blocks_.back().get();
            used_ = 0;
        }
        char16_t *at = current_ + used_;
        name.copy(at, name.size());
        used_ += name.size();
        return {at, name.size()};
    }

  private:
    static constexpr std::size_t kBlockUnits = 128 * 1024; // 256 KiB

    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    char16_t *current_ = nullptr;
    std::size_t used_ = 0;
};

} // namespace quillon::frame
