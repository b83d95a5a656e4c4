// Equality of two texts of UTF-16 units, compared as memory: the standard comparison of char16_t
// texts goes a unit at a time, which the checks of millions of names feel.
#pragma once

#include <cstring>
#include <string_view>

namespace quillon::frame {

inline bool sameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

} // namespace quillon::frame
