// Whether a text of UTF-16 units holds a surrogate without its partner: such a text stands for no
// characters, and no archive stores it as a name.
#pragma once

#include <string_view>

namespace quillon::frame {

inline bool hasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return true;
    }
    return false;
}

} // namespace quillon::frame
