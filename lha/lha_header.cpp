#include "lha/lha_header.h"

#include "frame/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace quillon::lha {

namespace {

// Level 0:
//   0     1     2..20    21     22        22+n   24+n
//   +-----+-----+--------+------+---------+------+-------------------+
//   |size |csum | common | n    | name (n)| crc  | extra area ...    |   size = whole header - 2
//   +-----+-----+--------+------+---------+------+-------------------+
inline constexpr std::size_t kL0HeaderSizeOffset = 0;
inline constexpr std::size_t kL0NameLengthOffset = 21;
inline constexpr std::size_t kL0NameOffset = 22;
inline constexpr std::size_t kL0MinHeader = 24; // with an empty name

// Level 1 (base header; the extended headers follow it in the file, counted by packedSize):
//   0     1     2..20    21     22        22+n   24+n   25+n      27+n
//   +-----+-----+--------+------+---------+------+------+---------+
//   |size |csum | common | n    | name (n)| crc  | osId |nextSize |   size = 25 + n
//   +-----+-----+--------+------+---------+------+------+---------+
inline constexpr std::size_t kL1NameLengthOffset = 21;
inline constexpr std::size_t kL1NameOffset = 22;
inline constexpr std::size_t kL1FixedAfterName = 5; // crc, osId, nextSize

// Level 2 (the extended headers lie inside the header, whose size counts everything):
//   0        2..20    21     23     24         26
//   +--------+--------+------+------+----------+---------------------+--------+
//   | size16 | common | crc  | osId | nextSize | extended headers... | [pad]  |
//   +--------+--------+------+------+----------+---------------------+--------+
inline constexpr std::size_t kL2BaseSize = 26;
inline constexpr std::size_t kL2CrcOffset = 21;
inline constexpr std::size_t kL2OsIdOffset = 23;
inline constexpr std::size_t kL2NextSizeOffset = 24;

// Level 3 (as level 2, with 32-bit sizes):
//   0        2..20    21     23     24          28           32
//   +--------+--------+------+------+-----------+------------+---------------------+
//   | word=4 | common | crc  | osId | size32    | nextSize32 | extended headers... |
//   +--------+--------+------+------+-----------+------------+---------------------+
inline constexpr std::size_t kL3BaseSize = 32;
inline constexpr std::size_t kL3HeaderSizeOffset = 24;
inline constexpr std::size_t kL3NextSizeOffset = 28;

static_assert(kL2BaseSize == kHeaderWindowSize);
static_assert(kL1NameOffset + kL1FixedAfterName == 27);

Status damaged(std::uint64_t offset, const std::string &what) {
    return {Errc::damaged, "damaged LHA header at offset " + std::to_string(offset) + ": " + what};
}

std::uint8_t byteAt(std::span<const std::byte> bytes, std::size_t offset) {
    ByteReader reader(bytes);
    reader.seek(offset);
    return reader.u8();
}

std::string bytesToString(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::u16string unitsToString(std::span<const std::byte> bytes) {
    ByteReader reader(bytes);
    std::u16string units;
    while (reader.has(2)) // an odd last byte is dropped
        units.push_back(static_cast<char16_t>(reader.u16le()));
    return units;
}

// Fields at offsets 2..20, shared by every level.
void decodeCommon(ByteReader &window, LhaHeader &header) {
    window.seek(kMethodOffset);
    auto method = window.bytes(kMethodSize);
    if (method.size() == kMethodSize)
        std::memcpy(header.method.data(), method.data(), kMethodSize);
    header.storedPackedSize = window.u32le();
    header.packedSize = header.storedPackedSize;
    header.originalSize = window.u32le();
    header.timeStamp = window.u32le();
    header.attribute = window.u8();
    header.level = window.u8();
}

// ---- extended headers ------------------------------------------------------------------------

using ExtHandler = void (*)(LhaHeader &header, std::span<const std::byte> data);

void onFileName(LhaHeader &header, std::span<const std::byte> data) {
    header.nameBytes += bytesToString(data);
}
// Each directory-name header goes before those read earlier. So that thousands of them cost time
// in proportion to their bytes, each is appended backwards and the whole is turned around once the
// chain is read (finishDirectoryNames).
void onDirectoryName(LhaHeader &header, std::span<const std::byte> data) {
    for (auto b = data.rbegin(); b != data.rend(); ++b)
        header.directoryBytes.push_back(static_cast<char>(*b));
}
void onUtf16FileName(LhaHeader &header, std::span<const std::byte> data) {
    header.utf16Name += unitsToString(data);
}
void onUtf16DirectoryName(LhaHeader &header, std::span<const std::byte> data) {
    const std::u16string units = unitsToString(data);
    header.utf16Directory.append(units.rbegin(), units.rend());
}
void finishDirectoryNames(LhaHeader &header) {
    std::reverse(header.directoryBytes.begin(), header.directoryBytes.end());
    std::reverse(header.utf16Directory.begin(), header.utf16Directory.end());
}
// The attribute is the first byte; a one-byte header has no second one to keep.
void onAttribute(LhaHeader &header, std::span<const std::byte> data) {
    ByteReader reader(data);
    header.attributeExt = data.size() >= 2 ? reader.u16le() : reader.u8();
}
void onLargeSizes(LhaHeader &header, std::span<const std::byte> data) {
    ByteReader reader(data);
    const std::uint64_t packed = reader.u64le();
    header.largeSizes = {{packed, reader.u64le()}};
}
void onWindowsTime(LhaHeader &header, std::span<const std::byte> data) {
    std::array<std::byte, kWindowsTimeSize> times{};
    std::memcpy(times.data(), data.data(), kWindowsTimeSize);
    header.windowsTime = times;
}

inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

struct ExtRule {
    std::uint8_t type;
    std::size_t minData; // data of another length make the header one of an unknown type
    std::size_t maxData;
    ExtHandler handler;
};

// Types not in the table (the common header's CRC among them) are stepped over, and so are headers
// whose data the handler cannot use: an empty attribute header, and Windows times of any other
// size than three FILETIMEs. Neither makes the entry damaged; readers list such entries.
constexpr std::array kExtRules{
    ExtRule{kExtFileName, 0, kAnyLength, onFileName},
    ExtRule{kExtDirectoryName, 0, kAnyLength, onDirectoryName},
    ExtRule{kExtUtf16FileName, 0, kAnyLength, onUtf16FileName},
    ExtRule{kExtUtf16DirectoryName, 0, kAnyLength, onUtf16DirectoryName},
    ExtRule{kExtAttribute, 1, kAnyLength, onAttribute},
    ExtRule{kExtWindowsTime, kWindowsTimeSize, kWindowsTimeSize, onWindowsTime},
    ExtRule{kExtLargeSizes, 16, 16, onLargeSizes},
};

// Applies one extended header: type byte, data, and a trailing next-size field of sizeWidth bytes.
// Returns the size of the following one, or an error.
Result<std::uint32_t> applyExtHeader(LhaHeader &header, std::span<const std::byte> ext, std::size_t sizeWidth,
                                     std::uint64_t fileOffset) {
    ByteReader reader(ext);
    if (!reader.has(1 + sizeWidth))
        return damaged(fileOffset,
                       "extended header of " + std::to_string(ext.size()) + " bytes is too short");
    const std::uint8_t type = reader.u8();
    auto data = reader.bytes(ext.size() - 1 - sizeWidth);
    const std::uint32_t nextSize = sizeWidth == 2 ? reader.u16le() : reader.u32le();
    for (const ExtRule &rule : kExtRules) {
        if (rule.type == type && data.size() >= rule.minData && data.size() <= rule.maxData)
            rule.handler(header, data);
    }
    return nextSize;
}

// ---- levels ----------------------------------------------------------------------------------

Result<std::span<const std::byte>> viewWhole(HeaderBytes &source, std::uint64_t offset, std::size_t n,
                                             std::uint64_t fileOffset, const char *what) {
    auto bytes = source.view(offset, n);
    if (!bytes)
        return bytes.status();
    if (bytes->size() < n)
        return damaged(fileOffset, std::string(what) + " runs past the end of the file");
    return bytes;
}

Status decodeLevel0(HeaderBytes &source, LhaHeader &header) {
    auto first = source.view(0, 1);
    if (!first)
        return first.status();
    ByteReader sizeField(*first);
    const std::size_t length = std::size_t{sizeField.u8()} + 2;
    if (length < kL0MinHeader)
        return damaged(header.headerOffset, "level-0 header shorter than its fixed fields");
    auto bytes = viewWhole(source, 0, length, header.headerOffset, "header");
    if (!bytes)
        return bytes.status();
    ByteReader reader(*bytes);
    decodeCommon(reader, header);
    reader.seek(kL0NameLengthOffset);
    const std::size_t nameLength = reader.u8();
    if (kL0NameOffset + nameLength + 2 > length)
        return damaged(header.headerOffset, "level-0 name runs past the header");
    header.nameBytes = bytesToString(reader.bytes(nameLength));
    header.dataCrc = reader.u16le();
    header.headerLength = length;
    (void)kL0HeaderSizeOffset;
    return reader.ok() ? Status::ok() : damaged(header.headerOffset, "level-0 header cut short");
}

Status decodeLevel1(HeaderBytes &source, LhaHeader &header) {
    auto first = source.view(0, 1);
    if (!first)
        return first.status();
    ByteReader sizeField(*first);
    const std::size_t baseLength = std::size_t{sizeField.u8()} + 2;
    auto bytes = viewWhole(source, 0, std::max(baseLength, kHeaderWindowSize), header.headerOffset, "header");
    if (!bytes)
        return bytes.status();
    ByteReader reader(*bytes);
    decodeCommon(reader, header);
    reader.seek(kL1NameLengthOffset);
    const std::size_t nameLength = reader.u8();
    if (kL1NameOffset + nameLength + kL1FixedAfterName > baseLength)
        return damaged(header.headerOffset, "level-1 name runs past the base header");
    header.nameBytes = bytesToString(reader.bytes(nameLength));
    header.dataCrc = reader.u16le();
    header.osId = reader.u8();
    // The first extended header's size closes the base header.
    std::uint32_t size = reader.u16leAt(baseLength - 2);
    if (!reader.ok())
        return damaged(header.headerOffset, "level-1 base header cut short");

    // The extended headers follow in the file; packedSize counts them with the data.
    // A file-name header names the file in full; the base name is then its short form.
    const std::string baseName = std::move(header.nameBytes);
    header.nameBytes.clear();
    std::uint64_t position = baseLength;
    std::uint64_t extTotal = 0;
    while (size != 0) {
        const std::uint64_t at = header.headerOffset + position;
        if (size < 3)
            return damaged(at, "extended header size " + std::to_string(size) + " is below 3");
        if (extTotal + size > header.storedPackedSize)
            return damaged(at, "extended headers run past the member");
        // Memory follows the entries, not what a chain claims: a member built of thousands of
        // chained name headers would otherwise make one name of hundreds of megabytes.
        if (position + size > kMaxHeaderPiece)
            return damaged(header.headerOffset,
                           "extended headers run past " + std::to_string(kMaxHeaderPiece) + " bytes");
        auto ext = viewWhole(source, position, size, at, "extended header");
        if (!ext)
            return ext.status();
        auto next = applyExtHeader(header, *ext, 2, at);
        if (!next)
            return next.status();
        position += size;
        extTotal += size;
        size = *next;
    }
    if (header.nameBytes.empty())
        header.nameBytes = baseName;
    header.headerLength = position;
    header.packedSize = header.storedPackedSize - extTotal;
    return Status::ok();
}

// A member of 4 GiB or more at level 2 or 3: the sizes of its 0x42 header, not the 32-bit fields.
// (A level-1 member's stored size also counts its extended headers; no writer gives one 0x42.)
void takeLargeSizes(LhaHeader &header) {
    if (header.largeSizes) {
        header.packedSize = header.largeSizes->first;
        header.originalSize = header.largeSizes->second;
    }
}

// Walks an extended-header chain held in memory, from chainStart; returns where it ended.
Result<std::size_t> walkChain(LhaHeader &header, std::span<const std::byte> bytes, std::size_t chainStart,
                              std::uint32_t firstSize, std::size_t sizeWidth) {
    std::size_t position = chainStart;
    std::uint32_t size = firstSize;
    while (size != 0) {
        const std::uint64_t at = header.headerOffset + position;
        if (size < 1 + sizeWidth)
            return damaged(at, "extended header size " + std::to_string(size) + " is too small");
        if (size > bytes.size() - position)
            return damaged(at, "extended header runs past the header");
        auto next = applyExtHeader(header, bytes.subspan(position, size), sizeWidth, at);
        if (!next)
            return next.status();
        position += size;
        size = *next;
    }
    return position;
}

Status decodeLevel2(HeaderBytes &source, LhaHeader &header) {
    auto window = viewWhole(source, 0, kL2BaseSize, header.headerOffset, "header");
    if (!window)
        return window.status();
    ByteReader base(*window);
    const std::size_t headerSize = base.u16le();
    const std::uint8_t osId = byteAt(*window, kL2OsIdOffset);
    if (headerSize < kL2BaseSize)
        return damaged(header.headerOffset,
                       "level-2 header size " + std::to_string(headerSize) + " is below 26");
    // Room for the OS-9/68k quirk: its chain may end two bytes past the size field.
    const std::size_t reach = headerSize + (osId == kOsIdOs9_68k ? std::size_t{kOs9ShortBy} : 0);
    auto fetched = source.view(0, reach);
    if (!fetched)
        return fetched.status();
    if (fetched->size() < headerSize)
        return damaged(header.headerOffset, "header runs past the end of the file");
    ByteReader reader(*fetched);
    decodeCommon(reader, header);
    reader.seek(kL2CrcOffset);
    header.dataCrc = reader.u16le();
    header.osId = reader.u8();
    const std::uint32_t firstSize = reader.u16le();
    auto chainEnd = walkChain(header, *fetched, kL2BaseSize, firstSize, 2);
    if (!chainEnd)
        return chainEnd.status();
    header.headerLength = headerSize;
    takeLargeSizes(header);
    if (*chainEnd > headerSize) {
        if (osId != kOsIdOs9_68k || *chainEnd != headerSize + kOs9ShortBy)
            return damaged(header.headerOffset, "extended headers run past the header");
        header.headerLength = *chainEnd;
    }
    // Bytes between the chain's end and the header's end: the padding byte, or nothing we read.
    (void)kL2NextSizeOffset;
    return Status::ok();
}

Status decodeLevel3(HeaderBytes &source, LhaHeader &header) {
    auto base = viewWhole(source, 0, kL3BaseSize, header.headerOffset, "header");
    if (!base)
        return base.status();
    ByteReader baseReader(*base);
    const std::uint32_t headerSize = baseReader.u32leAt(kL3HeaderSizeOffset);
    if (headerSize < kL3BaseSize)
        return damaged(header.headerOffset,
                       "level-3 header size " + std::to_string(headerSize) + " is below 32");
    if (headerSize > kMaxHeaderPiece)
        return damaged(header.headerOffset,
                       "level-3 header of " + std::to_string(headerSize) + " bytes is too long");
    auto bytes = viewWhole(source, 0, headerSize, header.headerOffset, "header");
    if (!bytes)
        return bytes.status();
    ByteReader reader(*bytes);
    decodeCommon(reader, header);
    reader.seek(kL2CrcOffset);
    header.dataCrc = reader.u16le();
    header.osId = reader.u8();
    reader.seek(kL3NextSizeOffset);
    const std::uint32_t firstSize = reader.u32le();
    auto chainEnd = walkChain(header, *bytes, kL3BaseSize, firstSize, 4);
    if (!chainEnd)
        return chainEnd.status();
    header.headerLength = headerSize;
    takeLargeSizes(header);
    return Status::ok();
}

// Replaces every single-byte `from` with '/', leaving lead and trail bytes of double-byte
// characters alone.
std::string withSlashes(std::string bytes, char from, const platform::CodePage &codePage) {
    if (auto zero = bytes.find('\0'); zero != std::string::npos) // a name ends at a zero byte
        bytes.resize(zero);
    const bool doubleByte = codePage.hasLeadBytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (doubleByte && codePage.isLeadByte(b)) {
            ++i; // the trail byte, whatever it is
            continue;
        }
        if (bytes[i] == from)
            bytes[i] = '/';
    }
    return bytes;
}

} // namespace

bool passesMethodTest(std::span<const std::byte> window) {
    ByteReader reader(window);
    reader.seek(kMethodOffset);
    const std::uint8_t b2 = reader.u8(), b3 = reader.u8(), b4 = reader.u8();
    reader.skip(1);
    const std::uint8_t b6 = reader.u8();
    return reader.ok() && b2 == '-' && b3 == 'l' && b4 == 'h' && b6 == '-';
}

std::uint8_t LhaHeader::attributeBits() const {
    if (level == 0)
        return attribute;
    return attributeExt ? static_cast<std::uint8_t>(*attributeExt & 0xFF) : 0;
}

Result<std::span<const std::byte>> SpanHeaderBytes::view(std::uint64_t offset, std::size_t n) {
    if (offset >= bytes_.size())
        return std::span<const std::byte>{};
    const auto start = static_cast<std::size_t>(offset);
    return bytes_.subspan(start, std::min(n, bytes_.size() - start));
}

Result<LhaHeader> decodeLhaHeader(HeaderBytes &source, std::uint64_t headerOffset) {
    auto window = source.view(0, kLevelOffset + 1);
    if (!window)
        return window.status();
    if (window->size() <= kLevelOffset)
        return damaged(headerOffset, "header runs past the end of the file");
    if (!passesMethodTest(*window))
        return damaged(headerOffset, "no -lh?- method");
    LhaHeader header;
    header.headerOffset = headerOffset;
    header.level = byteAt(*window, kLevelOffset);
    Status status;
    switch (header.level) {
    case 0:
        status = decodeLevel0(source, header);
        break;
    case 1:
        status = decodeLevel1(source, header);
        break;
    case 2:
        status = decodeLevel2(source, header);
        break;
    case 3:
        status = decodeLevel3(source, header);
        break;
    default:
        return damaged(headerOffset, "unknown header level " + std::to_string(header.level));
    }
    if (!status)
        return status;
    finishDirectoryNames(header);
    header.dataOffset = headerOffset + header.headerLength;
    return header;
}

namespace {

// True when every byte is ASCII other than NUL, or (in a directory) the 0xFF separator: such bytes
// read the same in every code page.
bool plainBytes(std::string_view bytes, bool separators) {
    return std::all_of(bytes.begin(), bytes.end(), [separators](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return (b != 0 && b < 0x80) || (separators && b == kAnsiSeparator);
    });
}

} // namespace

std::u16string listedName(const LhaHeader &header, const platform::CodePage &codePage) {
    // The usual member of level 1 or more: ANSI names in plain ASCII, built in one pass.
    if (header.level != 0 && header.utf16Directory.empty() && header.utf16Name.empty() &&
        plainBytes(header.directoryBytes, true) && plainBytes(header.nameBytes, false)) {
        std::u16string name;
        name.reserve(header.directoryBytes.size() + 1 + header.nameBytes.size());
        for (char c : header.directoryBytes)
            name += static_cast<std::uint8_t>(c) == kAnsiSeparator ? u'/' : static_cast<char16_t>(c);
        if (!name.empty() && name.back() != u'/')
            name += u'/';
        name.append(header.nameBytes.begin(), header.nameBytes.end());
        return name;
    }
    std::u16string name;
    if (header.level == 0) {
        name = codePage.toUtf16(withSlashes(header.nameBytes, '\\', codePage));
    } else {
        std::u16string directory = header.utf16Directory;
        if (directory.empty())
            directory = codePage.toUtf16(
                withSlashes(header.directoryBytes, static_cast<char>(kAnsiSeparator), codePage));
        else
            std::replace(directory.begin(), directory.end(), kUtf16Separator, u'/');
        std::u16string file = header.utf16Name;
        if (file.empty())
            file = codePage.toUtf16(withSlashes(header.nameBytes, '\0', codePage));
        // Some tools store the last directory without its closing separator.
        if (!directory.empty() && directory.back() != u'/')
            directory += u'/';
        name = directory + file;
    }
    if (auto zero = name.find(u'\0'); zero != std::u16string::npos)
        name.resize(zero);
    return name;
}

std::string codePageNameBytes(const LhaHeader &header) {
    const auto upToZero = [](const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); };
    // A level-0 name's "\\" may be the second byte of a double-byte character, in a code page that
    // the name alone cannot tell: its bytes stay as they are.
    if (header.level == 0)
        return upToZero(header.nameBytes);
    // 0xFF is no byte of a double-byte character in any code page: in a directory header it is
    // always a separator.
    std::string name = upToZero(header.directoryBytes);
    const bool cut = name.size() < header.directoryBytes.size();
    std::replace(name.begin(), name.end(), static_cast<char>(kAnsiSeparator), '/');
    if (!name.empty() && name.back() != '/')
        name += '/';
    if (!cut)
        name += upToZero(header.nameBytes);
    return name;
}

} // namespace quillon::lha
