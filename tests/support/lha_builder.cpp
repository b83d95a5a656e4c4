/*
 * Serializes LhaMember descriptions into LHA headers of levels 0 to 3, each followed by its data,
 * and joins members into an archive. common writes the 19 bytes all levels share, chain and
 * firstSize lay out extended headers so that each one ends with the next one's size, and the seal
 * helpers run last, once every other header byte is in place. Overridden sizes are written as
 * given, so a header's fields can disagree with its contents.
 */
#include "support/lha_builder.h"

#include "lha/crc16.h"

#include <algorithm>

namespace quillon::test {

// Low byte first: 0x1234 gives "\x34\x12".
std::string le16(std::uint16_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(std::uint32_t value) {
    return le16(static_cast<std::uint16_t>(value)) + le16(static_cast<std::uint16_t>(value >> 16));
}

// The last component gets a separator too; an empty list gives an empty string.
std::string lhaDirectory(const std::vector<std::string> &components, char separator) {
    std::string out;
    for (const auto &c : components)
        out += c + separator;
    return out;
}

std::string utf16le(const std::u16string &text) {
    std::string out;
    for (char16_t unit : text)
        out += le16(static_cast<std::uint16_t>(unit));
    return out;
}

namespace {

// Bytes 2..20: method, sizes, stamp, attribute, level.
std::string common(const LhaMember &m, std::uint32_t packed) {
    std::string out = m.method;
    // Padded with '-' or cut to five bytes, so the fields after it keep their offsets: 5 + 4 + 4 +
    // 4 + 1 + 1 = 19 bytes.
    out.resize(5, '-');
    out += le32(packed);
    out += le32(m.originalSize.value_or(static_cast<std::uint32_t>(m.data.size())));
    out += le32(m.timeStamp);
    out += static_cast<char>(m.attribute);
    out += static_cast<char>(m.level);
    return out;
}

// The chain as it is stored after the first size field: each header, then the next one's size.
std::string chain(const std::vector<LhaExt> &ext, bool wide) {
    std::string out;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        out += static_cast<char>(ext[i].type);
        out += ext[i].data;
        // A header's size counts its type byte, its data and its own next-size field, so one data
        // byte gives 4 (16-bit) or 6 (32-bit); the last header gets 0, which ends the chain.
        const std::size_t nextSize = i + 1 < ext.size() ? ext[i + 1].data.size() + (wide ? 5 : 3) : 0;
        out += wide ? le32(static_cast<std::uint32_t>(nextSize)) : le16(static_cast<std::uint16_t>(nextSize));
    }
    return out;
}

std::size_t firstSize(const std::vector<LhaExt> &ext, bool wide) {
    return ext.empty() ? 0 : ext.front().data.size() + (wide ? 5 : 3);
}

// Level 0 and 1: the byte sum of the base header after its first two bytes, as readers check it.
void sealWithChecksum(std::string &header) {
    // The size byte counts the bytes after the first two; clamping to the header's length keeps an
    // overridden, larger size from reading past it. The sum is kept modulo 256.
    const std::size_t end = std::min<std::size_t>(header.size(), 2 + static_cast<unsigned char>(header[0]));
    unsigned sum = 0;
    for (std::size_t i = 2; i < end; ++i)
        sum += static_cast<unsigned char>(header[i]);
    header[1] = static_cast<char>(sum & 0xFF);
}

// Level 2 and 3: the CRC-16 of the whole header, stored in the common header's two bytes at crcAt.
void sealWithCrc(std::string &header, std::size_t crcAt) {
    const std::uint16_t crc = lha::crc16(reinterpret_cast<const std::byte *>(header.data()),
                                         static_cast<std::uint32_t>(header.size()));
    header[crcAt] = static_cast<char>(crc & 0xFF);
    header[crcAt + 1] = static_cast<char>(crc >> 8);
}

} // namespace

std::string buildLhaMember(const LhaMember &m) {
    std::string header;
    if (m.level == 0) {
        // 19 common bytes, the name-length byte, the name, the 2-byte data CRC and the extra area;
        // a 5-byte name and no extra give 27. Only the low byte is stored.
        const std::size_t size = 22 + m.name.size() + m.extra.size();
        header += static_cast<char>(m.headerSize.value_or(static_cast<std::uint32_t>(size)));
        header += '\0'; // checksum, below
        header += common(m, m.packedSize.value_or(static_cast<std::uint32_t>(m.data.size())));
        header += static_cast<char>(m.name.size());
        header += m.name;
        header += le16(m.dataCrc);
        header += m.extra;
        sealWithChecksum(header);
        return header + m.data;
    }
    if (m.level == 1) {
        const std::string ext = chain(m.ext, false);
        // Level 0's count plus the system id and the 2-byte first-extension size, 25 + name
        // length; the extended headers are not counted here.
        const std::size_t size = 25 + m.name.size();
        header += static_cast<char>(m.headerSize.value_or(static_cast<std::uint32_t>(size)));
        header += '\0';
        // At level 1 the packed size covers the extended headers as well as the data, which is why
        // they lie between the base header and the data.
        header += common(m, m.packedSize.value_or(static_cast<std::uint32_t>(ext.size() + m.data.size())));
        header += static_cast<char>(m.name.size());
        header += m.name;
        header += le16(m.dataCrc);
        header += static_cast<char>(m.osId);
        header += le16(static_cast<std::uint16_t>(firstSize(m.ext, false)));
        sealWithChecksum(header);
        return header + ext + m.data;
    }
    // Any level other than 0, 1 and 3 gets the level-2 layout; only level 3 uses 32-bit sizes.
    const bool wide = m.level == 3;
    std::vector<LhaExt> ext = m.ext;
    if (!m.noCommonHeader)
        ext.insert(ext.begin(), LhaExt{0x00, std::string(2, '\0')});
    const std::string rest = chain(ext, wide);
    // Level 2: size 2, common 19, data CRC 2, system id 1, first-extension size 2 = 26; level 3
    // adds a 4-byte header size and widens the last field to 4 = 32.
    const std::size_t base = wide ? 32 : 26;
    std::size_t size = base + rest.size();
    // A size ending in 0x00 puts a zero in the header's first byte, which readLhaFacts takes for
    // the end byte; 26 plus a 230-byte chain makes 256, so one zero byte is added and 257 stored.
    const bool pad = !wide && size % 256 == 0;
    if (pad)
        ++size;
    header += wide
                  ? le16(4)
                  : le16(static_cast<std::uint16_t>(m.headerSize.value_or(static_cast<std::uint32_t>(size))));
    header += common(m, m.packedSize.value_or(static_cast<std::uint32_t>(m.data.size())));
    header += le16(m.dataCrc);
    header += static_cast<char>(m.osId);
    if (wide) {
        header += le32(m.headerSize.value_or(static_cast<std::uint32_t>(size)));
        header += le32(static_cast<std::uint32_t>(firstSize(ext, true)));
    } else {
        header += le16(static_cast<std::uint16_t>(firstSize(ext, false)));
    }
    header += rest;
    if (pad)
        header += '\0';
    // The CRC field is the inserted header's data at base + 1, still zero while the CRC, padding
    // byte included, is taken.
    if (!m.noCommonHeader)
        sealWithCrc(header, base + 1);
    return header + m.data;
}

std::string buildLhaArchive(const LhaArchive &archive) {
    std::string out = archive.leading;
    for (const auto &m : archive.members)
        out += buildLhaMember(m);
    if (archive.endByte)
        out += '\0';
    return out + archive.trailing;
}

} // namespace quillon::test
