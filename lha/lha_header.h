// LHA member headers of levels 0 to 3: their layouts, the decoded form the listing and the rewriter
// share, and the decoder. Every header starts with the same 21 bytes (the size fields aside):
//
//   0      1      2             7            11            15          19     20
//   +------+------+-------------+------------+-------------+-----------+------+-------+
//   | size | csum | method (5)  | packedSize | originalSize| timeStamp | attr | level |
//   +------+------+-------------+------------+-------------+-----------+------+-------+
//   (levels 2 and 3: bytes 0-1 are one 16-bit field)
//
// A header is recognised by its method: bytes 2, 3, 4 and 6 are '-', 'l', 'h', '-'.
#pragma once

#include "platform/code_page.h"
#include "platform/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace quillon::lha {

// The first bytes of every header, enough to recognise it and to learn its level.
inline constexpr std::size_t kHeaderWindowSize = 26;
inline constexpr std::size_t kMethodOffset = 2;
inline constexpr std::size_t kMethodSize = 5;
inline constexpr std::size_t kPackedSizeOffset = 7;
inline constexpr std::size_t kOriginalSizeOffset = 11;
inline constexpr std::size_t kTimeStampOffset = 15;
inline constexpr std::size_t kAttributeOffset = 19;
inline constexpr std::size_t kLevelOffset = 20;
inline constexpr std::uint8_t kHighestLevel = 3;

// OS-9/68k writes level-2 headers whose size field is two bytes short of the extended-header chain.
inline constexpr std::uint8_t kOsIdOs9_68k = 0x4B; // 'K'
inline constexpr std::uint64_t kOs9ShortBy = 2;

// Extended header types.
inline constexpr std::uint8_t kExtCommon = 0x00;
inline constexpr std::uint8_t kExtFileName = 0x01;
inline constexpr std::uint8_t kExtDirectoryName = 0x02;
inline constexpr std::uint8_t kExtAttribute = 0x40;
inline constexpr std::uint8_t kExtWindowsTime = 0x41;
inline constexpr std::uint8_t kExtLargeSizes = 0x42; // 64-bit compressed and original sizes
inline constexpr std::uint8_t kExtUtf16FileName = 0x44;
inline constexpr std::uint8_t kExtUtf16DirectoryName = 0x45;

inline constexpr std::size_t kWindowsTimeSize = 24; // three FILETIME values

// Directory separators as stored in directory-name headers.
inline constexpr std::uint8_t kAnsiSeparator = 0xFF;
inline constexpr char16_t kUtf16Separator = 0xFFFF;

// True when the window's bytes 2, 3, 4 and 6 are "-lh" and "-" (byte 5, the method letter, is free).
bool passesMethodTest(std::span<const std::byte> window);

// One member header as decoded. Names are kept as stored (separators included); listedName()
// turns them into the name the listing shows.
struct LhaHeader {
    std::uint8_t level = 0;
    std::uint64_t headerOffset = 0; // file offset of the header's first byte
    // Bytes from headerOffset to the data: at level 1 the extended headers included.
    std::uint64_t headerLength = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t packedSize = 0;       // the compressed data alone
    std::uint32_t storedPackedSize = 0; // the field as stored (level 1: extended headers included)
    std::uint64_t originalSize = 0;
    std::uint32_t timeStamp = 0; // levels 0, 1: MS-DOS time (low half) and date (high half); 2, 3: Unix
    std::uint8_t attribute = 0;  // byte 19: the MS-DOS attribute bits at level 0, reserved above
    std::uint16_t dataCrc = 0;
    std::uint8_t osId = 0; // levels 1 to 3
    std::array<char, kMethodSize> method{};

    std::string nameBytes;      // base name and file-name headers, ANSI code page
    std::string directoryBytes; // directory-name headers, 0xFF separators as stored
    std::u16string utf16Name;
    std::u16string utf16Directory;                                      // 0xFFFF separators as stored
    std::optional<std::uint16_t> attributeExt;                          // attribute header (0x40)
    std::optional<std::array<std::byte, kWindowsTimeSize>> windowsTime; // Windows time header (0x41)
    // The sizes of a member of 4 GiB or more (0x42: compressed, then original), whose 32-bit fields
    // hold only their low halves; levels 2 and 3 take them in their place.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> largeSizes;

    std::uint64_t memberEnd() const { return dataOffset + packedSize; }
    // Unix seconds at levels 2 and 3; the MS-DOS stamp otherwise.
    bool hasUnixTime() const { return level >= 2; }
    std::uint16_t dosTime() const { return static_cast<std::uint16_t>(timeStamp & 0xFFFF); }
    std::uint16_t dosDate() const { return static_cast<std::uint16_t>(timeStamp >> 16); }
    // The MS-DOS attribute bits the entry lists with: byte 19 at level 0, the attribute header above.
    std::uint8_t attributeBits() const;
};

// The bytes of a file from a header's first byte on, fetched as the decoder needs them.
class HeaderBytes {
  public:
    virtual ~HeaderBytes() = default;
    // Up to n bytes at offset (counted from the header's first byte); fewer only where the file
    // ends. Valid until the next call. n never exceeds kMaxHeaderPiece.
    virtual Result<std::span<const std::byte>> view(std::uint64_t offset, std::size_t n) = 0;
};

// The largest piece the decoder asks for at once, and so the longest header of any level it reads
// (a level-1 header with its extended headers, a level-3 header); a longer one makes the member
// damaged.
inline constexpr std::size_t kMaxHeaderPiece = 256 * 1024;

// HeaderBytes over bytes held in memory (the first byte is the header's).
class SpanHeaderBytes final : public HeaderBytes {
  public:
    explicit SpanHeaderBytes(std::span<const std::byte> bytes) : bytes_(bytes) {}
    Result<std::span<const std::byte>> view(std::uint64_t offset, std::size_t n) override;

  private:
    std::span<const std::byte> bytes_;
};

// Decodes the header whose first byte is at headerOffset in the file. Fails with Errc::damaged
// (message with the file offset of the fault) when the bytes are not a complete, consistent header
// of levels 0 to 3: nothing outside the header's own bytes is ever taken into it. Whether the data
// fits in the file is the caller's test (memberEnd()).
Result<LhaHeader> decodeLhaHeader(HeaderBytes &source, std::uint64_t headerOffset);

// The entry's name as listed, "/" between directories: the UTF-16 component where a UTF-16 header
// gave one, the ANSI component (converted with codePage) otherwise; cut at the first zero.
std::u16string listedName(const LhaHeader &header, const platform::CodePage &codePage);

// The ANSI name's bytes before any code page: the directory header's then the file name's, "/" for
// each separator byte (0xFF) of the directory and between the two where the directory has no
// closing one, each part cut at its first zero; a level-0 name as it stands.
std::string codePageNameBytes(const LhaHeader &header);

} // namespace quillon::lha
