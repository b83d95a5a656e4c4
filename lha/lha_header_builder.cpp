#include "lha/lha_header_builder.h"

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "frame/lone_surrogate.h"
#include "lha/crc16.h"
#include "lha/lha_header.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quillon::lha {

namespace {

// Where each level keeps its size fields (the common fields 2..20 are shared, lha_header.h).
inline constexpr std::size_t kChecksumOffset = 1;    // levels 0, 1: sum of the base header's bytes 2..
inline constexpr std::size_t kNameLengthOffset = 21; // levels 0, 1
inline constexpr std::size_t kNameOffset = 22;       // levels 0, 1
inline constexpr std::size_t kL1EmptyBaseSize = 27;  // level 1 with an empty base name
inline constexpr std::size_t kL2BaseSize = 26;
inline constexpr std::size_t kL2CrcOffset = 21; // levels 2, 3
inline constexpr std::size_t kL2NextSizeOffset = 24;
inline constexpr std::size_t kL3BaseSize = 32;
inline constexpr std::size_t kL3NextSizeOffset = 28;
inline constexpr std::size_t kMaxLevel0Size = 255 + 2; // the one-byte size counts all but two bytes
// The longest name field of a level-0 header that every reader takes: libarchive (bsdtar) refuses
// the header of a longer one, and every member after it.
inline constexpr std::size_t kMaxReadLevel0Name = 221;
inline constexpr std::uint8_t kLevel1AttributeByte = 0x20;

// Level-0 Unix extra area, after the data CRC:
//   0     1       2         6      8     10    12
//   +-----+-------+---------+------+-----+-----+
//   | 'U' | minor | time(4) | mode | uid | gid |
//   +-----+-------+---------+------+-----+-----+
inline constexpr std::size_t kUnixAreaSize = 12;
inline constexpr std::size_t kUnixAreaTime = 2;
inline constexpr std::size_t kUnixAreaMode = 6;
inline constexpr std::size_t kUnixAreaUid = 8;
inline constexpr std::size_t kUnixAreaGid = 10;

inline constexpr std::uint8_t kOsIdNone = 0x00;
inline constexpr std::uint8_t kOsIdMsDos = 0x4D; // 'M'
inline constexpr std::uint8_t kOsIdUnix = 0x55;  // 'U'

inline constexpr std::uint8_t kExtComment = 0x3F;
inline constexpr std::uint8_t kExtUnixMode = 0x50;
inline constexpr std::uint8_t kExtUnixGidUid = 0x51;
inline constexpr std::uint8_t kExtUnixTime = 0x54;

static_assert(kL2BaseSize == kHeaderWindowSize);

struct Ext {
    std::uint8_t type = 0;
    std::vector<std::byte> data;
};

bool isNameHeader(std::uint8_t type) {
    return type == kExtFileName || type == kExtDirectoryName || type == kExtUtf16FileName ||
           type == kExtUtf16DirectoryName;
}

std::vector<std::byte> copyOf(std::span<const std::byte> bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::byte> utf16le(std::u16string_view text, bool separatorsToFFFF) {
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        if (separatorsToFFFF && unit == u'/')
            unit = kUtf16Separator;
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    return bytes;
}

// Replaces every single-byte "/" by `separator`; the bytes of double-byte characters stay, a trail
// byte 0x5C included. A single byte that is the separator but stands for a letter (0xFF: ÿ in code
// page 1252, я in 1251) would read as one: it becomes "_", as characters the code page lacks do,
// and the UTF-16 header written beside it holds the exact name.
std::string withSeparators(std::string ansi, char separator, const platform::CodePage &codePage) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(ansi[i]);
        if (codePage.isLeadByte(byte) && i + 1 < ansi.size()) {
            ++i; // the trail byte belongs to the character
            continue;
        }
        if (ansi[i] == '/')
            ansi[i] = separator;
        else if (ansi[i] == separator)
            ansi[i] = '_';
    }
    return ansi;
}

// True when a single-byte 0xFF stands in the ANSI text: read back, it would be a separator.
bool holdsSingleByteSeparator(const std::string &ansi, const platform::CodePage &codePage) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(ansi[i]);
        if (codePage.isLeadByte(byte) && i + 1 < ansi.size()) {
            ++i;
            continue;
        }
        if (byte == kAnsiSeparator)
            return true;
    }
    return false;
}

// True when a double-byte character's second byte is 0x5C.
bool holdsTrailBackslash(const std::string &ansi, const platform::CodePage &codePage) {
    for (std::size_t i = 0; i + 1 < ansi.size(); ++i) {
        if (!codePage.isLeadByte(static_cast<std::uint8_t>(ansi[i])))
            continue;
        if (ansi[++i] == '\\')
            return true;
    }
    return false;
}

bool plainAscii(std::u16string_view name) {
    return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80 && unit != u'?'; });
}

// The name headers of a name: see the header file for which are written. `hadUtf16Name`: the old
// header carried a UTF-16 name header, so a reader that read its name exactly still does.
std::vector<Ext> nameHeaders(std::u16string_view name, const platform::CodePage &codePage,
                             bool hadUtf16Name) {
    const std::size_t lastSeparator = name.find_last_of(u'/');
    const std::size_t split = lastSeparator == std::u16string_view::npos ? 0 : lastSeparator + 1;
    const std::u16string_view directoryPart = name.substr(0, split);
    const std::u16string_view filePart = name.substr(split);
    const std::string ansiFile = toAnsiName(filePart, codePage);
    const std::string ansiDirectory = toAnsiName(directoryPart, codePage);
    // ASCII other than "?" is itself in every code page and holds no 0xFF: no UTF-16 form needed.
    const bool utf16File = !plainAscii(filePart) && (hadUtf16Name || codePage.toUtf16(ansiFile) != filePart);
    const bool utf16Directory =
        !plainAscii(directoryPart) && (hadUtf16Name || codePage.toUtf16(ansiDirectory) != directoryPart ||
                                       holdsSingleByteSeparator(ansiDirectory, codePage));
    std::vector<Ext> headers;
    headers.push_back({kExtFileName, copyOf(asBytes(ansiFile))});
    if (!ansiDirectory.empty())
        headers.push_back(
            {kExtDirectoryName,
             copyOf(asBytes(withSeparators(ansiDirectory, static_cast<char>(kAnsiSeparator), codePage)))});
    if (utf16File)
        headers.push_back({kExtUtf16FileName, utf16le(filePart, false)});
    if (utf16Directory)
        headers.push_back({kExtUtf16DirectoryName, utf16le(directoryPart, true)});
    return headers;
}

// The old chain's headers other than name headers, in order, and whether a UTF-16 name header was
// among them.
struct KeptHeaders {
    std::vector<Ext> headers;
    bool hadUtf16Name = false;
};

KeptHeaders keptHeaders(std::span<const std::byte> old, std::size_t chainStart, std::uint32_t firstSize,
                        std::size_t sizeWidth) {
    KeptHeaders kept;
    ByteReader reader(old);
    reader.seek(chainStart);
    std::uint32_t size = firstSize;
    // The chain was walked by the decoder already; the reader's bounds still guard every read.
    while (size != 0 && reader.has(size)) {
        ByteReader ext = reader.sub(size);
        const std::uint8_t type = ext.u8();
        auto data = ext.bytes(size - 1 - sizeWidth);
        size = sizeWidth == 2 ? ext.u16le() : ext.u32le();
        if (type == kExtUtf16FileName || type == kExtUtf16DirectoryName)
            kept.hadUtf16Name = true;
        if (!isNameHeader(type))
            kept.headers.push_back({type, copyOf(data)});
    }
    return kept;
}

// The new chain: the new name headers, then the old chain's others in their order.
std::vector<Ext> renamedChain(std::u16string_view name, const platform::CodePage &codePage,
                              std::span<const std::byte> old, std::size_t chainStart, std::uint32_t firstSize,
                              std::size_t sizeWidth) {
    KeptHeaders kept = keptHeaders(old, chainStart, firstSize, sizeWidth);
    std::vector<Ext> chain = nameHeaders(name, codePage, kept.hadUtf16Name);
    for (Ext &ext : kept.headers)
        chain.push_back(std::move(ext));
    return chain;
}

std::uint8_t checksum(std::span<const std::byte> bytes) {
    unsigned sum = 0;
    for (std::byte b : bytes)
        sum += static_cast<unsigned>(b);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// Writes the chain; returns the offsets of the common headers' CRC fields. Readers check the CRC
// of the header with every such field zeroed, so a header that holds more than one common header
// is sealed with all of them zeroed and each given the result.
Result<std::vector<std::size_t>> writeChain(ByteWriter &out, const std::vector<Ext> &chain,
                                            std::size_t sizeWidth) {
    const std::uint64_t limit = sizeWidth == 2 ? 0xFFFF : kMaxHeaderPiece;
    std::vector<std::size_t> crcFields;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::uint64_t next = i + 1 < chain.size() ? chain[i + 1].data.size() + 1 + sizeWidth : 0;
        if (next > limit)
            return Status(Errc::unsupported,
                          "an extended header of " + std::to_string(next) +
                              " bytes exceeds what an LHA header can hold (the name is too long)");
        if (chain[i].type == kExtCommon && chain[i].data.size() >= 2)
            crcFields.push_back(out.position() + 1);
        out.u8(chain[i].type);
        out.bytes(chain[i].data);
        if (sizeWidth == 2)
            out.u16le(static_cast<std::uint16_t>(next));
        else
            out.u32le(static_cast<std::uint32_t>(next));
    }
    return crcFields;
}

std::uint64_t chainSize(const std::vector<Ext> &chain, std::size_t sizeWidth) {
    std::uint64_t total = 0;
    for (const Ext &ext : chain)
        total += ext.data.size() + 1 + sizeWidth;
    return total;
}

std::uint64_t firstSize(const std::vector<Ext> &chain, std::size_t sizeWidth) {
    return chain.empty() ? 0 : chain.front().data.size() + 1 + sizeWidth;
}

void sealCrc(std::vector<std::byte> &header, const std::vector<std::size_t> &crcFields) {
    if (crcFields.empty())
        return;
    ByteWriter out(header);
    for (const std::size_t field : crcFields)
        out.patchU16le(field, 0);
    const std::uint16_t crc = crc16(header.data(), static_cast<std::uint32_t>(header.size()));
    for (const std::size_t field : crcFields)
        out.patchU16le(field, crc);
}

Status tooLong(std::uint64_t headerOffset, const char *what) {
    return {Errc::unsupported, "the header of the entry at offset " + std::to_string(headerOffset) +
                                   " would exceed " + what + " (the name is too long)"};
}

// What follows the name's zero byte in a level-0 or level-1 name field, the zero byte included: a
// comment (Amiga tools), or nothing.
std::span<const std::byte> afterTheName(std::span<const std::byte> nameField) {
    const auto zero = std::find(nameField.begin(), nameField.end(), std::byte{0});
    return {zero, nameField.end()};
}

// Level 1 with an empty base name, followed by rest (what followed the old name's zero byte, or
// nothing): fields 2..20 from `common` (packedSize and level set here).
Result<std::vector<std::byte>> writeLevel1(std::span<const std::byte> common, std::span<const std::byte> rest,
                                           std::uint16_t dataCrc, std::uint8_t osId, std::uint64_t dataSize,
                                           const std::vector<Ext> &chain, std::uint64_t headerOffset) {
    const std::size_t baseSize = kL1EmptyBaseSize + rest.size();
    const std::uint64_t extTotal = chainSize(chain, 2);
    if (baseSize - 2 > 0xFF || baseSize + extTotal > kMaxHeaderPiece || dataSize + extTotal > 0xFFFFFFFFu)
        return tooLong(headerOffset, "what a level-1 member can hold");
    if (firstSize(chain, 2) > 0xFFFF)
        return tooLong(headerOffset, "65535 bytes in one extended header");
    std::vector<std::byte> header;
    header.reserve(static_cast<std::size_t>(baseSize + extTotal));
    ByteWriter out(header);
    out.u8(static_cast<std::uint8_t>(baseSize - 2));
    out.u8(0); // checksum, below
    out.bytes(common);
    out.patchU32le(kPackedSizeOffset, static_cast<std::uint32_t>(dataSize + extTotal));
    header[kLevelOffset] = std::byte{1};
    // An empty base name: the file-name header names the file.
    out.u8(static_cast<std::uint8_t>(rest.size()));
    out.bytes(rest);
    out.u16le(dataCrc);
    out.u8(osId);
    out.u16le(static_cast<std::uint16_t>(firstSize(chain, 2)));
    header[kChecksumOffset] = std::byte{checksum(std::span(header).subspan(kMethodOffset, baseSize - 2))};
    auto crcFields = writeChain(out, chain, 2);
    if (!crcFields)
        return crcFields.status();
    sealCrc(header, *crcFields);
    return header;
}

Result<std::vector<std::byte>> rebuildLevel0(std::span<const std::byte> old, const LhaHeader &decoded,
                                             std::u16string_view name, const platform::CodePage &codePage) {
    ByteReader reader(old);
    reader.seek(kNameLengthOffset);
    const std::size_t nameLength = reader.u8();
    auto nameField = reader.bytes(nameLength);
    reader.skip(2); // data CRC
    const std::size_t headerLength = std::size_t{std::to_integer<std::uint8_t>(old[0])} + 2;
    auto extra = reader.bytes(headerLength - std::min(headerLength, reader.position()));
    if (!reader.ok())
        return Status(Errc::damaged, "damaged LHA header at offset " + std::to_string(decoded.headerOffset));
    // A comment (Amiga tools) follows the name's zero byte in the same field.
    const std::span<const std::byte> comment = afterTheName(nameField);

    // Level 0 when its one-byte fields hold the name as every reader reads them, the code page holds
    // it exactly, and no double-byte character ends in 0x5C (which readers outside that code page
    // take for a "\").
    const std::string ansi = toAnsiName(name, codePage);
    const std::size_t newLength = ansi.size() + comment.size();
    if (codePage.toUtf16(ansi) == name && !holdsTrailBackslash(ansi, codePage) &&
        newLength <= kMaxReadLevel0Name && kNameOffset + newLength + 2 + extra.size() <= kMaxLevel0Size) {
        std::vector<std::byte> header;
        header.reserve(kNameOffset + newLength + 2 + extra.size());
        ByteWriter out(header);
        out.u8(static_cast<std::uint8_t>(kNameOffset + newLength + extra.size()));
        out.u8(0);
        out.bytes(old.subspan(kMethodOffset, kNameLengthOffset - kMethodOffset));
        out.u8(static_cast<std::uint8_t>(newLength));
        out.bytes(withSeparators(ansi, '\\', codePage));
        out.bytes(comment);
        out.u16le(decoded.dataCrc);
        out.bytes(extra);
        header[kChecksumOffset] = std::byte{checksum(std::span(header).subspan(kMethodOffset))};
        return header;
    }

    // Level 1 keeps the MS-DOS stamp; the attribute byte, the Unix area and the comment move into
    // the extended headers that mean the same.
    std::vector<Ext> chain = nameHeaders(name, codePage, false);
    chain.push_back({kExtAttribute, {std::byte{decoded.attribute}, std::byte{0}}});
    // Level 0 names no system; readers take that as the system id 0 (MS-DOS to some, generic to
    // others), which the level-1 header names in turn.
    std::uint8_t osId = kOsIdNone;
    if (!extra.empty()) {
        if (extra.size() != kUnixAreaSize || std::to_integer<std::uint8_t>(extra[0]) != kOsIdUnix)
            return Status(Errc::unsupported, "the new name does not fit the level-0 header at offset " +
                                                 std::to_string(decoded.headerOffset) +
                                                 ", and its extra area has no form in a longer header");
        osId = kOsIdUnix;
        chain.push_back({kExtUnixTime, copyOf(extra.subspan(kUnixAreaTime, 4))});
        chain.push_back({kExtUnixMode, copyOf(extra.subspan(kUnixAreaMode, 2))});
        std::vector<std::byte> gidUid = copyOf(extra.subspan(kUnixAreaGid, 2));
        gidUid.insert(gidUid.end(), extra.begin() + kUnixAreaUid, extra.begin() + kUnixAreaUid + 2);
        chain.push_back({kExtUnixGidUid, std::move(gidUid)});
    }
    if (comment.size() > 1)
        chain.push_back({kExtComment, copyOf(comment.subspan(1))});
    // A level-1 header's attribute byte is the reserved 0x20 (readers refuse a header without it);
    // the attribute itself now lives in the attribute header.
    std::vector<std::byte> common = copyOf(old.subspan(kMethodOffset, kNameLengthOffset - kMethodOffset));
    common[kAttributeOffset - kMethodOffset] = std::byte{kLevel1AttributeByte};
    return writeLevel1(common, {}, decoded.dataCrc, osId, decoded.packedSize, chain, decoded.headerOffset);
}

Result<std::vector<std::byte>> rebuildLevel1(std::span<const std::byte> old, const LhaHeader &decoded,
                                             std::u16string_view name, const platform::CodePage &codePage) {
    const std::size_t baseLength = std::size_t{std::to_integer<std::uint8_t>(old[0])} + 2;
    ByteReader reader(old);
    const std::vector<Ext> chain =
        renamedChain(name, codePage, old, baseLength, reader.u16leAt(baseLength - 2), 2);
    // A comment after the base name's zero byte stays where it was, behind the now empty name.
    reader.seek(kNameLengthOffset);
    const std::size_t nameLength = reader.u8();
    const std::span<const std::byte> comment = afterTheName(reader.bytes(nameLength));
    if (!reader.ok())
        return Status(Errc::damaged, "damaged LHA header at offset " + std::to_string(decoded.headerOffset));
    return writeLevel1(old.subspan(kMethodOffset, kNameLengthOffset - kMethodOffset),
                       comment.size() > 1 ? comment : std::span<const std::byte>(), decoded.dataCrc,
                       decoded.osId, decoded.packedSize, chain, decoded.headerOffset);
}

Result<std::vector<std::byte>> rebuildLevel2(std::span<const std::byte> old, const LhaHeader &decoded,
                                             std::u16string_view name, const platform::CodePage &codePage) {
    ByteReader reader(old);
    const std::vector<Ext> chain =
        renamedChain(name, codePage, old, kL2BaseSize, reader.u16leAt(kL2NextSizeOffset), 2);
    std::uint64_t size = kL2BaseSize + chainSize(chain, 2);
    std::uint8_t osId = decoded.osId;
    // OS-9/68k writes a size field two bytes short of its header, and readers that know the system
    // add those two bytes: such a header keeps that form. Readers find the data where the chain
    // ends, so the form takes no padding byte; where its size field would end in 0x00 (the end of
    // the archive to some readers) the header takes the right size and names MS-DOS instead.
    const bool shortBy2 = osId == kOsIdOs9_68k && decoded.headerLength > reader.u16leAt(0);
    const std::uint64_t shortBy = shortBy2 && ((size - kOs9ShortBy) & 0xFF) != 0 ? kOs9ShortBy : 0;
    if (shortBy2 && shortBy == 0)
        osId = kOsIdMsDos;
    const bool padded = ((size - shortBy) & 0xFF) == 0;
    size += padded ? 1 : 0;
    if (size > 0xFFFF || firstSize(chain, 2) > 0xFFFF)
        return tooLong(decoded.headerOffset, "65535 bytes");
    std::vector<std::byte> header;
    header.reserve(static_cast<std::size_t>(size));
    ByteWriter out(header);
    out.u16le(static_cast<std::uint16_t>(size - shortBy));
    out.bytes(old.subspan(kMethodOffset, kL2CrcOffset - kMethodOffset));
    out.u16le(decoded.dataCrc);
    out.u8(osId);
    out.u16le(static_cast<std::uint16_t>(firstSize(chain, 2)));
    auto crcFields = writeChain(out, chain, 2);
    if (!crcFields)
        return crcFields.status();
    if (padded)
        out.u8(0);
    sealCrc(header, *crcFields);
    return header;
}

Result<std::vector<std::byte>> rebuildLevel3(std::span<const std::byte> old, const LhaHeader &decoded,
                                             std::u16string_view name, const platform::CodePage &codePage) {
    ByteReader reader(old);
    const std::vector<Ext> chain =
        renamedChain(name, codePage, old, kL3BaseSize, reader.u32leAt(kL3NextSizeOffset), 4);
    const std::uint64_t size = kL3BaseSize + chainSize(chain, 4);
    if (size > kMaxHeaderPiece)
        return tooLong(decoded.headerOffset, std::to_string(kMaxHeaderPiece).append(" bytes").c_str());
    std::vector<std::byte> header;
    header.reserve(static_cast<std::size_t>(size));
    ByteWriter out(header);
    out.bytes(old.subspan(0, kL2CrcOffset)); // the word 4 and the common fields
    out.u16le(decoded.dataCrc);
    out.u8(decoded.osId);
    out.u32le(static_cast<std::uint32_t>(size)); // at kL3HeaderSizeOffset
    out.u32le(static_cast<std::uint32_t>(firstSize(chain, 4)));
    auto crcFields = writeChain(out, chain, 4);
    if (!crcFields)
        return crcFields.status();
    sealCrc(header, *crcFields);
    return header;
}

} // namespace

std::string toAnsiName(std::u16string_view name, const platform::CodePage &codePage) {
    std::string ansi;
    ansi.reserve(name.size());
    if (plainAscii(name)) {
        ansi.resize(name.size());
        std::transform(name.begin(), name.end(), ansi.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return ansi;
    }
    for (char16_t unit : name) {
        const std::string one = codePage.fromUtf16(std::u16string_view(&unit, 1));
        ansi += one == "?" ? std::string("_") : one;
    }
    return ansi;
}

Result<std::vector<std::byte>> buildRenamedHeader(std::span<const std::byte> old, std::uint64_t headerOffset,
                                                  std::u16string_view name,
                                                  const platform::CodePage &codePage) {
    if (name.find(u'\0') != std::u16string_view::npos ||
        name.find(char16_t{0xFFFF}) != std::u16string_view::npos)
        return Status(Errc::invalidArgument, "a name cannot hold the characters U+0000 or U+FFFF");
    if (frame::hasLoneSurrogate(name))
        return Status(Errc::invalidArgument, "a name cannot hold a lone surrogate");
    SpanHeaderBytes source(old);
    auto decoded = decodeLhaHeader(source, headerOffset);
    if (!decoded)
        return decoded.status();
    switch (decoded->level) {
    case 0:
        return rebuildLevel0(old, *decoded, name, codePage);
    case 1:
        return rebuildLevel1(old, *decoded, name, codePage);
    case 2:
        return rebuildLevel2(old, *decoded, name, codePage);
    default:
        return rebuildLevel3(old, *decoded, name, codePage);
    }
}

} // namespace quillon::lha
