// Builds LHA members and archives byte by byte for tests: headers of levels 0 to 3 with any
// extended headers, leading bytes, the end-of-archive byte or not. Sizes are computed from the
// contents unless a test overrides them to make a damaged header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

struct LhaExt {
    std::uint8_t type = 0;
    std::string data; // raw bytes
};

struct LhaMember {
    int level = 2;
    std::string method = "-lh0-";
    std::string name;  // base name (levels 0 and 1), raw bytes
    std::string extra; // level 0: the extra area after the data CRC (a Unix area: 'U', ...)
    std::vector<LhaExt> ext;
    std::string data;                          // compressed data, raw bytes
    std::optional<std::uint32_t> originalSize; // default: data.size()
    std::uint32_t timeStamp = 0;
    std::uint8_t attribute = 0x20;
    std::uint16_t dataCrc = 0x1234;
    std::uint8_t osId = 'M';

    // Overrides for damaged members.
    std::optional<std::uint32_t> packedSize; // the stored field as is
    std::optional<std::uint32_t> headerSize; // the stored field as is
    bool noCommonHeader = false;             // levels 2, 3: no CRC header added at the front
};

// One member: header, extended headers where they lie at its level, data. Levels 2 and 3 get a
// common (CRC) header first unless told not to; level 2 a padding byte when its size ends in 0x00.
std::string buildLhaMember(const LhaMember &member);

struct LhaArchive {
    std::string leading;
    std::vector<LhaMember> members;
    bool endByte = true;
    std::string trailing;
};

std::string buildLhaArchive(const LhaArchive &archive);

// Little-endian helpers for tests that patch bytes.
std::string le16(std::uint16_t value);
std::string le32(std::uint32_t value);
// A directory path with the given separator byte after each component ("a","b" -> "a\xFFb\xFF").
std::string lhaDirectory(const std::vector<std::string> &components, char separator = '\xFF');
// UTF-16LE bytes of text.
std::string utf16le(const std::u16string &text);

} // namespace quillon::test
