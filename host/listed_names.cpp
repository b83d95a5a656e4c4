/*
 * Packs every name into shared blocks. add writes a flags byte, the length in base 128, and the
 * units (one byte each, or two bytes low byte first), and remembers where the name starts; every
 * reader decodes through packed. Blocks never move once made, so starts_ and the views narrowName
 * gives stay valid while the list lives.
 */
#include "host/listed_names.h"

#include <algorithm>

namespace quillon::host {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{256} * 1024;

} // namespace

unsigned char *ListedNames::room(std::size_t bytes) {
    // kBlockBytes / 4 is 64 KiB. A larger name leaves next_ and free_ as they were, so the shared
    // block keeps filling.
    if (bytes > kBlockBytes / 4) { // a long name gets a block of its own; the current one goes on
        blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(bytes));
        return blocks_.back().get();
    }
    // When the name does not fit, the rest of the current block is left unused.
    if (free_ < bytes) {
        blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes));
        next_ = blocks_.back().get();
        free_ = kBlockBytes;
    }
    unsigned char *at = next_;
    next_ += bytes;
    free_ -= bytes;
    return at;
}

void ListedNames::add(std::u16string_view name, bool truncated) {
    // One unit above U+00FF makes the whole name take two bytes per unit.
    const bool wide = std::any_of(name.begin(), name.end(), [](char16_t unit) { return unit > 0xFF; });
    unsigned char length[10];
    std::size_t lengthBytes = 0;
    // Seven bits per byte, lowest first, with the high bit set while more follow: 300 units give
    // 0xAC, then 0x02. Ten bytes cover any 64-bit length.
    for (std::size_t rest = name.size();; rest >>= 7) {
        length[lengthBytes++] = static_cast<unsigned char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
        if (rest <= 0x7F) {
            break;
        }
    }
    const std::size_t payload = name.size() * (wide ? 2 : 1);
    unsigned char *at = room(1 + lengthBytes + payload);
    starts_.push_back(at);
    *at++ = static_cast<unsigned char>((wide ? kWide : 0) | (truncated ? kTruncated : 0));
    at = std::copy_n(length, lengthBytes, at);
    for (const char16_t unit : name) {
        *at++ = static_cast<unsigned char>(unit & 0xFF);
        if (wide) {
            *at++ = static_cast<unsigned char>(unit >> 8);
        }
    }
}

ListedName ListedNames::operator[](std::size_t index) const {
    ListedName entry;
    name(index, entry.name);
    entry.truncated = truncated(index);
    return entry;
}

ListedNames::Packed ListedNames::packed(std::size_t index) const {
    const unsigned char *at = starts_[index];
    const bool wide = (*at++ & kWide) != 0;
    std::size_t units = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = *at++;
        units |= std::size_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    return {at, units, wide};
}

std::optional<std::string_view> ListedNames::narrowName(std::size_t index) const {
    const Packed name = packed(index);
    if (name.wide) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char *>(name.units), name.count);
}

char16_t ListedNames::firstUnit(std::size_t index) const {
    const Packed name = packed(index);
    if (name.count == 0) {
        return 0;
    }
    // Wide units are read low byte first, as add wrote them.
    return static_cast<char16_t>(name.wide ? name.units[0] | (name.units[1] << 8) : name.units[0]);
}

std::u16string_view ListedNames::name(std::size_t index, std::u16string &buffer) const {
    const Packed name = packed(index);
    buffer.resize(name.count);
    if (name.wide) {
        const unsigned char *at = name.units;
        for (char16_t &unit : buffer) {
            unit = static_cast<char16_t>(at[0] | (at[1] << 8));
            at += 2;
        }
    } else {
        std::copy_n(name.units, name.count, buffer.begin());
    }
    return buffer;
}

} // namespace quillon::host
