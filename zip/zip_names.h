// How a renamed entry's name is stored: the rule this system writes new names by, the encoding
// itself, and the Unicode Path extra field (0x7075) that goes with a name where readers need it.
//
// A ZIP name without the UTF-8 flag (bit 11) is taken by readers on every system in the OEM code
// page (437 where they know no other), whatever the writer meant. A name in the ANSI code page is
// therefore read right only where the ANSI and the OEM code page are one (the East Asian and Thai
// Windows code pages 932, 936, 949, 950 and 874); everywhere else a non-ASCII name is stored as
// UTF-8 with the flag, which every current reader honours. QUILLON_ZIP_ANSI_NAMES=1 asks for the
// code page everywhere (for readers that know neither the flag nor the Unicode Path field).
#pragma once

#include "platform/code_page.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon::zip {

inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// The environment variable that turns the code-page rule on ("1"; anything else leaves it off).
inline constexpr const char *kAnsiNamesVariable = "QUILLON_ZIP_ANSI_NAMES";

enum class NameRule {
    utf8,         // ASCII as it is; anything else UTF-8 with the flag
    ansiCodePage, // the ANSI code page where the name survives the trip through it, else UTF-8
};

// The rule for this system: the code page where the ANSI code page is the OEM code page and is one
// of 932, 936, 949, 950, 874 (Windows only: POSIX systems have no OEM code page), or where
// QUILLON_ZIP_ANSI_NAMES=1; else UTF-8.
NameRule nameRuleOfThisSystem();

// How a name is stored: the bytes and whether the UTF-8 flag goes with them. An ASCII name is
// stored as it is with utf8 false (it reads the same with or without the flag).
struct StoredName {
    std::string bytes;
    bool utf8 = false;
};
StoredName encodeEntryName(std::u16string_view name, NameRule rule, const platform::CodePage &codePage);

bool isPlainAscii(std::u16string_view name);

// The data of a Unicode Path extra field: version 1, the CRC-32 of the name bytes the header stores
// (a reader uses the field only while they match), the name in UTF-8.
std::string unicodePathData(std::u16string_view name, std::string_view storedBytes);

// The name a Unicode Path extra field in extra gives for a header that stores storedBytes without
// the UTF-8 flag: where the field (version 1) holds the CRC-32 of those bytes (to their first zero
// byte, as readers take the stored name) and a name in valid UTF-8 (not empty, no zero byte), as
// readers that honour the field take it; else nothing.
std::optional<std::u16string> unicodePathName(std::span<const std::byte> extra,
                                              std::span<const std::byte> storedBytes);

// Whether Info-ZIP's unzip (and readers following it) takes an entry's name as OEM text even with
// the UTF-8 flag set, going by the system that "version made by" names: MS-DOS (0), OS/2 (6), and
// Windows NT (11) in version 5.0. Such readers honour a Unicode Path field instead.
bool readersTakeFlaggedNamesAsOem(std::uint16_t versionMadeBy);

} // namespace quillon::zip
