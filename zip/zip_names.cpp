/*
 * Turns entry names into stored bytes and back. The system's rule chooses between UTF-8 and the
 * ANSI code page, and encodeEntryName applies that rule with a round-trip check. The Unicode Path
 * extra field is built by unicodePathData and read by unicodePathName, and the CRC-32 of the
 * header's stored name bytes ties the field to that name. readersTakeFlaggedNamesAsOem lets the
 * caller see when such a field matters even though the name carries the UTF-8 flag.
 */
#include "zip/zip_names.h"

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "platform/process.h"
#include "zip/crc32.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillon::zip {

namespace {

// The ANSI code pages that are also their system's OEM code page.
constexpr std::array<std::uint32_t, 5> kAnsiIsOemCodePages{932, 936, 949, 950, 874};

// The version byte every Unicode Path field is written with, and the only version unicodePathName
// accepts.
constexpr std::uint8_t kUnicodePathVersion = 1;

} // namespace

NameRule nameRuleOfThisSystem() {
    // The variable is checked first, so "1" gives the code-page rule even where the ANSI and OEM
    // pages differ or no OEM page exists.
    if (platform::environmentVariable(kAnsiNamesVariable) == "1")
        return NameRule::ansiCodePage;
    const std::uint32_t ansi = platform::activeAnsiCodePage().number();
    const auto oem = platform::oemCodePage();
    // Both tests must hold: equal pages outside the list give UTF-8, and so does a listed ANSI
    // page whose OEM page differs or is absent.
    const bool ansiIsOem =
        oem && *oem == ansi &&
        std::find(kAnsiIsOemCodePages.begin(), kAnsiIsOemCodePages.end(), ansi) != kAnsiIsOemCodePages.end();
    return ansiIsOem ? NameRule::ansiCodePage : NameRule::utf8;
}

bool isPlainAscii(std::u16string_view name) {
    // An empty name counts as ASCII, so encodeEntryName stores it as empty bytes without the flag.
    return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; });
}

StoredName encodeEntryName(std::u16string_view name, NameRule rule, const platform::CodePage &codePage) {
    if (isPlainAscii(name)) {
        // ASCII is itself in every code page and in UTF-8.
        std::string ascii(name.size(), '\0');
        std::transform(name.begin(), name.end(), ascii.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return {ascii, false};
    }
    std::string utf8 = platform::utf16ToUtf8(name);
    if (rule == NameRule::utf8)
        return {std::move(utf8), true};
    std::string ansi = codePage.fromUtf16(name);
    // A code page whose bytes for the name are its UTF-8 (65001) stores it flagged: readers need
    // not guess.
    if (ansi == utf8 || platform::utf16ToUtf8(codePage.toUtf16(ansi)) != utf8)
        return {std::move(utf8), true};
    return {std::move(ansi), false};
}

std::string unicodePathData(std::u16string_view name, std::string_view storedBytes) {
    std::vector<std::byte> out;
    ByteWriter writer(out);
    writer.u8(kUnicodePathVersion);
    // The data is one version byte, four CRC bytes, then the name, so a name of 3 UTF-8 bytes
    // gives 8 bytes of data.
    writer.u32le(crc32(storedBytes));
    writer.bytes(platform::utf16ToUtf8(name));
    return std::string(reinterpret_cast<const char *>(out.data()), out.size());
}

std::optional<std::u16string> unicodePathName(std::span<const std::byte> extra,
                                              std::span<const std::byte> storedBytes) {
    ByteReader fields(extra);
    // Each field is a 2-byte id and a 2-byte size followed by its data. Fewer than 4 bytes left
    // ends the walk, and a size running past the end gives no name at all.
    while (fields.remaining() >= 4) {
        const std::uint16_t id = fields.u16le();
        const std::uint16_t size = fields.u16le();
        if (fields.remaining() < size)
            return std::nullopt;
        const auto data = fields.bytes(size);
        if (id != kUnicodePathExtraId)
            continue;
        // Data of 5 bytes or fewer holds no name after the version and CRC. Only the first Unicode
        // Path field is examined, since every path from here returns.
        if (size <= 5 || data[0] != std::byte{kUnicodePathVersion})
            return std::nullopt;
        ByteReader field(data.subspan(1, 4));
        // Readers take the stored name to its first zero byte, and check the field against that.
        std::string_view stored(reinterpret_cast<const char *>(storedBytes.data()), storedBytes.size());
        stored = stored.substr(0, stored.find('\0'));
        if (field.u32le() != crc32(stored))
            return std::nullopt;
        const std::string_view utf8(reinterpret_cast<const char *>(data.data()) + 5, size - 5u);
        if (utf8.find('\0') != std::string_view::npos)
            return std::nullopt;
        std::u16string name = platform::utf8ToUtf16(utf8);
        // A name that does not convert back to the very same bytes is rejected.
        if (platform::utf16ToUtf8(name) != utf8)
            return std::nullopt; // not valid UTF-8
        return name;
    }
    return std::nullopt;
}

bool readersTakeFlaggedNamesAsOem(std::uint16_t versionMadeBy) {
    // The high byte names the system and the low byte the version. For example, 0x0B32 splits into
    // 11 and 50 and gives true, while 0x0B3F splits into 11 and 63 and gives false.
    const unsigned system = versionMadeBy >> 8;
    const unsigned version = versionMadeBy & 0xFF;
    return system == 0 || system == 6 || (system == 11 && version == 50);
}

} // namespace quillon::zip
