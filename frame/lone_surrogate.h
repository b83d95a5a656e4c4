// Whether a text of UTF-16 units holds a surrogate without its partner: such a text stands for no
// characters, and no archive stores it as a name.
#pragma once

#include <string>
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

// The text with U+FFFD for each lone surrogate, as it is shown.
inline std::u16string withLoneSurrogatesShown(std::u16string_view text) {
    std::u16string shown(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
            shown[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            shown[i] = u'\uFFFD';
        }
    }
    return shown;
}

} // namespace quillon::frame
