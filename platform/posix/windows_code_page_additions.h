// What Windows' code page tables hold beyond iconv's: characters for sequences that iconv leaves
// undefined (the user-defined areas of the double-byte code pages, the C1 controls of the
// single-byte ones, a Hebrew point of 1255), and the sequence Windows writes where a character has
// two. The POSIX converter consults them only where iconv has no answer (or, for the second kind,
// a different one), so that names decode and encode as on Windows.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::platform {

// A sequence of a code page as one number: a single byte (0x00XX), or a lead byte and its trail
// (0xLLTT).
using CodePageSequence = std::uint16_t;

// The character Windows gives the sequence where iconv defines none; 0 if Windows defines none
// either.
char16_t windowsOnlyCharacter(std::uint32_t codePage, CodePageSequence sequence);

// The sequence Windows writes the unit as where iconv writes none or another one; nullopt for the
// units iconv encodes as Windows does. The caller still checks that the sequence decodes back to
// the unit: a C1 control of code page 1252, say, has a byte here that stands for another character.
std::optional<CodePageSequence> windowsSequenceOf(std::uint32_t codePage, char16_t unit);

} // namespace quillon::platform
