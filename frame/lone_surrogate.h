// Whether a text of UTF-16 units holds a surrogate without its partner: such a text stands for no
// characters, and no archive stores it as a name.
#pragma once

#include <string>
#include <string_view>

namespace quillon::frame {

// The position of the first surrogate without its partner at or after from; npos for none.
inline std::size_t findLoneSurrogate(std::u16string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return i;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return i;
    }
    return std::u16string_view::npos;
}

inline bool hasLoneSurrogate(std::u16string_view text) {
    return findLoneSurrogate(text) != std::u16string_view::npos;
}

// The text with U+FFFD for each lone surrogate, as it is shown.
inline std::u16string withLoneSurrogatesShown(std::u16string_view text) {
    std::u16string shown(text);
    for (std::size_t at = findLoneSurrogate(text); at != std::u16string_view::npos;
         at = findLoneSurrogate(text, at + 1))
        shown[at] = u'\uFFFD';
    return shown;
}

} // namespace quillon::frame
