// Windows code pages: the active ANSI code page and conversions between it (or UTF-8) and UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::platform {

// One Windows code page (932, 936, 949, 950, 874, 1250 to 1258, 65001 for UTF-8, ...).
// Copyable; converters are created once and shared.
class CodePage {
  public:
    explicit CodePage(std::uint32_t number);
    std::uint32_t number() const { return number_; }

    // True for the double-byte code pages (932, 936, 949, 950).
    bool hasLeadBytes() const;
    // True when b lies in one of the code page's lead-byte ranges (all of them start at 0x81 or above).
    bool isLeadByte(std::uint8_t b) const { return b >= 0x81 && isLeadByteAbove80(b); }

    // Bytes in this code page to UTF-16. A byte sequence the code page does not define becomes
    // U+FFFD (one per offending byte); never fails.
    std::u16string toUtf16(std::span<const std::byte> bytes) const;
    std::u16string toUtf16(std::string_view bytes) const;
    // UTF-16 to bytes in this code page. A unit the code page cannot represent (a lone surrogate
    // included) becomes "?", never a look-alike. Never fails.
    std::string fromUtf16(std::u16string_view text) const;

    struct Converter;

  private:
    bool isLeadByteAbove80(std::uint8_t b) const;
    std::uint32_t number_;
    std::shared_ptr<Converter> converter_;
};

// The code page the operating system calls the active ANSI code page: QUILLON_ACP when it names one
// (parseAnsiCodePage), else on POSIX derived from the locale's language as Windows would (ja: 932,
// ..., otherwise 1252), on Windows the system's. Read once, when first asked.
const CodePage &activeAnsiCodePage();
// Tests pin the code page with this (0 restores the environment's).
void overrideActiveAnsiCodePage(std::uint32_t number);

// The OEM code page: the one MS-DOS programs, the console and most ZIP readers take text in when
// nothing says otherwise. Windows: GetOEMCP(). POSIX systems have no such setting: none.
std::optional<std::uint32_t> oemCodePage();
// Tests pin the OEM code page with this, to act out a Windows system (0 restores the system's).
void overrideOemCodePage(std::uint32_t number);

// The variable that chooses the ANSI code page in place of the system's.
inline constexpr const char *kAnsiCodePageVariable = "QUILLON_ACP";

// A code page that may be the ANSI code page, as a user names it: its number ("932", "65001") or a
// name ("cp932", "Shift_JIS", "sjis", "windows-31j", "utf-8", "windows-1252", "cp1251", "gbk",
// "big5", "euc-kr", "tis-620", ...); case, "-", "_" and spaces are ignored. nullopt for anything
// else.
std::optional<std::uint32_t> parseAnsiCodePage(std::string_view text);
// The accepted forms, one line for messages and help texts.
std::string acceptedAnsiCodePages();

// The Windows code page for a POSIX locale name such as "ja_JP.UTF-8" (1252 for anything unknown).
std::uint32_t codePageForLocale(std::string_view localeName);

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD per offending byte; a lone surrogate becomes
// U+FFFD in UTF-8 output.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// The number of bytes utf16ToUtf8 gives for the text, without making them.
std::size_t utf8LengthOf(std::u16string_view utf16);

// The same without loss, for bytes that are mostly but not always UTF-8 (POSIX file names): a byte
// that starts no valid sequence becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which
// turns back into that byte. Unescaping fails on any other lone surrogate, which stands for no byte.
std::u16string utf8ToUtf16Escaped(std::string_view bytes);
std::optional<std::string> utf16ToUtf8Unescaped(std::u16string_view text);

} // namespace quillon::platform
