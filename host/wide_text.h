// UTF-16 names as wide strings, for std::wregex and case folding: one wchar_t per code point where
// wchar_t has 32 bits, so that "." and character classes see characters, not halves of them.
#pragma once

#include <string>
#include <string_view>

namespace quillon::host {

// Surrogate pairs become one code point; a lone surrogate is kept as it is.
std::wstring toWide(std::u16string_view text);
// The inverse of toWide.
std::u16string fromWide(std::wstring_view text);

// The text with every character lowered by the Unicode text locale, for case-insensitive
// comparisons.
std::wstring foldCase(std::wstring_view text);

} // namespace quillon::host
