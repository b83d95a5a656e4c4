// Names as text: reading stored name bytes in a legacy encoding, guessing that encoding, and the
// Unicode normal forms. Every conversion quillon makes itself lives behind this interface (iconv,
// uchardet and utf8proc); builds without those libraries get a version that reports them missing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::host {

// False in builds made without iconv, uchardet and utf8proc: fix-names, --normalize and the
// normal-form warning are then unavailable.
bool nameEncodingAvailable();

// The encodings fix-names tries, in the order it prefers them when readings tie: the DOS and
// Windows code pages ("CP437", ..., "CP1258"), "EUC-JP" and "ISO-8859-1".
std::span<const std::string_view> legacyEncodings();

// The name under which fix-names shows an encoding given by the user or by uchardet ("cp932",
// "Shift_JIS", "windows-1251", "latin1", ...), one of legacyEncodings(); nullopt when it is none.
std::optional<std::string_view> legacyEncodingNamed(std::string_view name);
// An encoding the user names to read the names in: one of legacyEncodings(), or "GB18030", which
// holds CP936 and characters in four bytes besides, and which fix-names never guesses (a name in
// CP936 reads the same in both).
std::optional<std::string_view> encodingToReadFrom(std::string_view name);

// Whether names can be converted from and to the encoding here: the C library loads the table of
// each code page when first asked for it, and a table it cannot load (missing, unreadable) makes
// every conversion in that encoding fail as though no name were text in it.
bool encodingAvailable(std::string_view encoding);

// The bytes read in the encoding; nullopt when a byte sequence is not defined in it or the text
// does not turn back into the same bytes.
std::optional<std::u16string> decodeName(std::string_view bytes, std::string_view encoding);
// The text in the encoding (an iconv name such as "CP1252"); nullopt when a character has no
// bytes there.
std::optional<std::string> encodeName(std::u16string_view text, std::string_view encoding);
// Well-formed UTF-8 to UTF-16; nullopt for anything else.
std::optional<std::u16string> decodeUtf8(std::string_view bytes);

// uchardet's guess for the bytes, mapped to one of legacyEncodings() ("UTF-8" stays "UTF-8");
// the raw answer when it maps to none; empty when uchardet has no answer.
std::string detectEncoding(std::string_view bytes);

enum class NormalForm { nfc, nfd };
std::u16string normalized(std::u16string_view name, NormalForm form);

// Broad classes of characters, for judging whether a reading of a name is plausible.
enum class CharacterClass {
    ascii,
    letter,       // a letter or combining mark outside ASCII
    digitOrPunct, // digits, punctuation and spaces outside ASCII
    unlikely,     // controls, private use, unassigned, symbols and box drawing, U+FFFD
};
CharacterClass classify(char32_t character);
// True for an upper-case letter outside ASCII.
bool isUpperCaseLetter(char32_t character);
// The writing system of a letter, for telling a word in one script from mojibake that mixes
// scripts: 0 for ASCII and non-letters; Han, kana and Hangul count as one.
int scriptOf(char32_t character);

} // namespace quillon::host
