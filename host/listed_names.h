// The names of an archive's entries as a command lists them before it renames: kept side by side in
// blocks of a quarter of a MiB, so that an archive of millions of entries costs its names' own
// units and a few words each, not an allocation per name.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace quillon::host {

// An entry as the rename needs it from the listing. The name is a view into the list that holds it.
struct ListedName {
    std::u16string_view name;
    bool truncated = false; // the name filled the plug-in's buffer and may have been cut
};

class ListedNames {
  public:
    void add(std::u16string_view name, bool truncated) {
        names_.push_back(keep(name));
        truncated_.push_back(truncated);
    }

    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    ListedName operator[](std::size_t index) const { return {names_[index], truncated_[index]}; }

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ListedName;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ListedName;

        const_iterator() = default;
        const_iterator(const ListedNames *list, std::size_t index) : list_(list), index_(index) {}
        ListedName operator*() const { return (*list_)[index_]; }
        const_iterator &operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) { return {list_, index_++}; }
        bool operator==(const const_iterator &other) const { return index_ == other.index_; }

      private:
        const ListedNames *list_ = nullptr;
        std::size_t index_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, names_.size()}; }

  private:
    static constexpr std::size_t kBlockUnits = std::size_t{128} * 1024;

    // A copy of name in the current block, or in a block of its own when it is longer than a block.
    std::u16string_view keep(std::u16string_view name) {
        if (name.empty()) {
            return {};
        }
        if (name.size() > kBlockUnits) {
            blocks_.push_back(std::make_unique<char16_t[]>(name.size()));
            name.copy(blocks_.back().get(), name.size());
            return {blocks_.back().get(), name.size()};
        }
        if (free_ < name.size()) {
            blocks_.push_back(std::make_unique<char16_t[]>(kBlockUnits));
            next_ = blocks_.back().get();
            free_ = kBlockUnits;
        }
        char16_t *at = next_;
        name.copy(at, name.size());
        next_ += name.size();
        free_ -= name.size();
        return {at, name.size()};
    }

    std::vector<std::u16string_view> names_;
    std::vector<bool> truncated_;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    char16_t *next_ = nullptr; // where the current block's free room starts
    std::size_t free_ = 0;
};

} // namespace quillon::host
