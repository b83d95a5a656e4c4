// The names of an archive's entries as a command lists them before it renames. An archive may hold
// millions of entries: the names are kept side by side in blocks of a quarter of a MiB, each as one
// byte per unit where every unit is below U+0100 (most names) and two bytes per unit otherwise, so
// that an entry costs its name's bytes and a pointer, not an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// An entry as the rename needs it from the listing (a copy: the list keeps its names packed).
struct ListedName {
    std::u16string name;
    bool truncated = false; // the name filled the plug-in's buffer and may have been cut
};

class ListedNames {
  public:
    void add(std::u16string_view name, bool truncated);

    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    ListedName operator[](std::size_t index) const;
    // The name of an entry unpacked into buffer, which it reuses: no allocation per name.
    std::u16string_view name(std::size_t index, std::u16string &buffer) const;
    bool truncated(std::size_t index) const { return (*starts_[index] & kTruncated) != 0; }
    // The first unit of an entry's name (0 for an empty name), without unpacking the name.
    char16_t firstUnit(std::size_t index) const;
    // An entry's name as packed where it takes one byte per unit, each byte the unit's value (valid
    // as long as the list); nothing where it takes two.
    std::optional<std::string_view> narrowName(std::size_t index) const;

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
    const_iterator end() const { return {this, starts_.size()}; }

  private:
    static constexpr unsigned char kWide = 1;
    static constexpr unsigned char kTruncated = 2;

    unsigned char *room(std::size_t bytes);
    // An entry's packed name read up to its units: where they start, how many, and their width.
    struct Packed {
        const unsigned char *units;
        std::size_t count;
        bool wide;
    };
    Packed packed(std::size_t index) const;

    // Each name: a flags byte (wide, truncated), its length in units as a base-128 number, then its
    // units.
    std::vector<const unsigned char *> starts_;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    unsigned char *next_ = nullptr; // where the current block's free room starts
    std::size_t free_ = 0;
};

} // namespace quillon::host
