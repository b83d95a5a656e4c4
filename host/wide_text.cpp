/*
 * Converts between UTF-16 text and wide strings, joining surrogate pairs into single code points
 * only where wchar_t has at least 32 bits and copying units one by one otherwise. fromWide splits
 * code points above 0xFFFF back into pairs, and foldCase folds a copy through the platform's case
 * folding of names.
 */
#include "host/wide_text.h"

#include "platform/text_locale.h"

namespace quillon::host {
namespace {

constexpr bool kWideHoldsCodePoints = sizeof(wchar_t) >= 4;

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::wstring toWide(std::u16string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an unpaired
        // surrogate takes the else branch unchanged.
        if (kWideHoldsCodePoints && isHighSurrogate(unit) && i + 1 < text.size() &&
            isLowSurrogate(text[i + 1])) {
            const char32_t low = text[++i];
            wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        } else {
            wide.push_back(static_cast<wchar_t>(unit));
        }
    }
    return wide;
}

std::u16string fromWide(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (const wchar_t character : text) {
        const auto codePoint = static_cast<char32_t>(character);
        // 0x1F600 becomes 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
        if (codePoint >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return units;
}

std::wstring foldCase(std::wstring_view text) {
    std::wstring folded(text);
    platform::foldCaseOfNames(folded);
    return folded;
}

} // namespace quillon::host
