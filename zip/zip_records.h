// The ZIP records the plug-in reads and writes: local file header, central directory header, end of
// central directory record, the Zip64 end record and its locator, the Zip64 extended-information
// extra field and the data descriptor. Each record: named offsets, a byte diagram, a host-order
// struct, and its decoder and encoder side by side. Decoders see bytes only through ByteReader.
// The per-entry headers decode every field of their fixed part, so that encoding the struct gives
// the bytes back; the end records also keep their fixed part as read.
#pragma once

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillon::zip {

inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034B50;            // "PK\3\4"
inline constexpr std::uint32_t kCentralDirectoryHeaderSignature = 0x02014B50;     // "PK\1\2"
inline constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054B50;      // "PK\5\6"
inline constexpr std::uint32_t kZip64EndOfCentralDirectorySignature = 0x06064B50; // "PK\6\6"
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064B50;            // "PK\6\7"
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;             // "PK\7\8"

// General purpose flag bits the plug-in interprets.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008; // sizes and CRC follow the data
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;           // name (and comment) are UTF-8

// A 32-bit size or offset of this value, or a 16-bit count or disk number of 0xFFFF, means "see the
// Zip64 record".
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

// ---------------------------------------------------------------------------------------------
// Local file header, 30 bytes, then name, extra field, data (and a data descriptor if flag bit 3).
//
//   0        4        6      8       10     12     14      18         22           26     28     30
//   +--------+--------+------+-------+------+------+-------+----------+------------+------+------+
//   | PK\3\4 | needed | flags|method | time | date | crc32 | compSize | uncompSize | nLen | mLen |
//   +--------+--------+------+-------+------+------+-------+----------+------------+------+------+
namespace local {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersionNeeded = 4;
inline constexpr std::size_t kFlags = 6;
inline constexpr std::size_t kMethod = 8;
inline constexpr std::size_t kTime = 10;
inline constexpr std::size_t kDate = 12;
inline constexpr std::size_t kCrc32 = 14;
inline constexpr std::size_t kCompressedSize = 18;
inline constexpr std::size_t kUncompressedSize = 22;
inline constexpr std::size_t kFileNameLength = 26;
inline constexpr std::size_t kExtraFieldLength = 28;
inline constexpr std::size_t kSize = 30;
} // namespace local

struct LocalFileHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t generalPurposeFlags = 0;
    std::uint16_t compressionMethod = 0;
    std::uint16_t lastModFileTime = 0;
    std::uint16_t lastModFileDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t fileNameLength = 0;
    std::uint16_t extraFieldLength = 0;
};

// Empty when fewer than 30 bytes are given or the signature is not the local header's.
std::optional<LocalFileHeader> decodeLocalFileHeader(std::span<const std::byte> bytes);
// The same into h, which keeps what it held where the bytes are no such header (false).
bool decodeLocalFileHeader(std::span<const std::byte> bytes, LocalFileHeader &h);
void encodeLocalFileHeader(ByteWriter &out, const LocalFileHeader &header);

// ---------------------------------------------------------------------------------------------
// Central directory header, 46 bytes, then name, extra field, file comment.
//
//   0        4       6        8      10      12     14     16      20         24           28
//   +--------+-------+--------+------+-------+------+------+-------+----------+------------+
//   | PK\1\2 | made  | needed | flags|method | time | date | crc32 | compSize | uncompSize |
//   +--------+-------+--------+------+-------+------+------+-------+----------+------------+
//   28     30     32     34        36         38         42               46
//   +------+------+------+---------+----------+----------+----------------+
//   | nLen | mLen | kLen | disk    | internal | external | localHdrOffset |
//   +------+------+------+---------+----------+----------+----------------+
namespace central {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersionMadeBy = 4;
inline constexpr std::size_t kVersionNeeded = 6;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kMethod = 10;
inline constexpr std::size_t kTime = 12;
inline constexpr std::size_t kDate = 14;
inline constexpr std::size_t kCrc32 = 16;
inline constexpr std::size_t kCompressedSize = 20;
inline constexpr std::size_t kUncompressedSize = 24;
inline constexpr std::size_t kFileNameLength = 28;
inline constexpr std::size_t kExtraFieldLength = 30;
inline constexpr std::size_t kFileCommentLength = 32;
inline constexpr std::size_t kDiskNumberStart = 34;
inline constexpr std::size_t kInternalAttributes = 36;
inline constexpr std::size_t kExternalAttributes = 38;
inline constexpr std::size_t kLocalHeaderOffset = 42;
inline constexpr std::size_t kSize = 46;
} // namespace central

struct CentralDirectoryHeader {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t generalPurposeFlags = 0;
    std::uint16_t compressionMethod = 0;
    std::uint16_t lastModFileTime = 0;
    std::uint16_t lastModFileDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t fileNameLength = 0;
    std::uint16_t extraFieldLength = 0;
    std::uint16_t fileCommentLength = 0;
    std::uint16_t diskNumberStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;

    // Length of the whole record: the fixed part, name, extra field and comment.
    std::uint32_t recordLength() const {
        return static_cast<std::uint32_t>(central::kSize) + fileNameLength + extraFieldLength +
               fileCommentLength;
    }
};

std::optional<CentralDirectoryHeader> decodeCentralDirectoryHeader(std::span<const std::byte> bytes);
bool decodeCentralDirectoryHeader(std::span<const std::byte> bytes, CentralDirectoryHeader &h);
void encodeCentralDirectoryHeader(ByteWriter &out, const CentralDirectoryHeader &header);

// ---------------------------------------------------------------------------------------------
// End of central directory record, 22 bytes, then the archive comment.
//
//   0        4          6         8              10            12        16          20     22
//   +--------+----------+---------+--------------+-------------+---------+-----------+------+
//   | PK\5\6 | thisDisk | cdDisk  | entriesOnDisk| totalEntries| cdSize  | cdOffset  | kLen |
//   +--------+----------+---------+--------------+-------------+---------+-----------+------+
namespace eocd {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kThisDiskNumber = 4;
inline constexpr std::size_t kDirectoryDiskNumber = 6;
inline constexpr std::size_t kEntriesOnThisDisk = 8;
inline constexpr std::size_t kTotalEntries = 10;
inline constexpr std::size_t kDirectorySize = 12;
inline constexpr std::size_t kDirectoryOffset = 16;
inline constexpr std::size_t kArchiveCommentLength = 20;
inline constexpr std::size_t kSize = 22;
} // namespace eocd

struct EndOfCentralDirectory {
    std::uint16_t thisDiskNumber = 0;
    std::uint16_t directoryDiskNumber = 0;
    std::uint16_t entriesOnThisDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
    std::uint16_t archiveCommentLength = 0;
    std::array<std::byte, eocd::kSize> raw{};
};

std::optional<EndOfCentralDirectory> decodeEndOfCentralDirectory(std::span<const std::byte> bytes);
void encodeEndOfCentralDirectory(ByteWriter &out, const EndOfCentralDirectory &record);

// ---------------------------------------------------------------------------------------------
// Zip64 end of central directory record, 56 bytes (then extensible data the plug-in ignores).
// sizeOfRecord counts the bytes after itself: 44 plus the extensible data.
//
//   0        4              12     14       16         20        24             32        40      48
//   +--------+--------------+------+--------+----------+---------+--------------+---------+-------+--------+
//   | PK\6\6 | sizeOfRecord | made | needed | thisDisk | cdDisk  | entriesOnDisk| total   | cdSize| cdOffset|
//   +--------+--------------+------+--------+----------+---------+--------------+---------+-------+--------+
namespace eocd64 {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kSizeOfRecord = 4;
inline constexpr std::size_t kVersionMadeBy = 12;
inline constexpr std::size_t kVersionNeeded = 14;
inline constexpr std::size_t kThisDiskNumber = 16;
inline constexpr std::size_t kDirectoryDiskNumber = 20;
inline constexpr std::size_t kEntriesOnThisDisk = 24;
inline constexpr std::size_t kTotalEntries = 32;
inline constexpr std::size_t kDirectorySize = 40;
inline constexpr std::size_t kDirectoryOffset = 48;
inline constexpr std::size_t kSize = 56;
// sizeOfRecord of a record without extensible data.
inline constexpr std::uint64_t kPlainSizeOfRecord = kSize - 12;
} // namespace eocd64

struct Zip64EndOfCentralDirectory {
    std::uint64_t sizeOfRecord = eocd64::kPlainSizeOfRecord;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint32_t thisDiskNumber = 0;
    std::uint32_t directoryDiskNumber = 0;
    std::uint64_t entriesOnThisDisk = 0;
    std::uint64_t totalEntries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::array<std::byte, eocd64::kSize> raw{};
};

std::optional<Zip64EndOfCentralDirectory> decodeZip64EndOfCentralDirectory(std::span<const std::byte> bytes);
void encodeZip64EndOfCentralDirectory(ByteWriter &out, const Zip64EndOfCentralDirectory &record);

// ---------------------------------------------------------------------------------------------
// Zip64 end of central directory locator, 20 bytes, directly before the end record.
//
//   0        4              8                   16           20
//   +--------+--------------+-------------------+------------+
//   | PK\6\7 | eocd64Disk   | eocd64Offset      | totalDisks |
//   +--------+--------------+-------------------+------------+
namespace locator {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kEndRecordDisk = 4;
inline constexpr std::size_t kEndRecordOffset = 8;
inline constexpr std::size_t kTotalDisks = 16;
inline constexpr std::size_t kSize = 20;
} // namespace locator

struct Zip64EndLocator {
    std::uint32_t endRecordDisk = 0;
    std::uint64_t endRecordOffset = 0; // stored offset of the Zip64 end record
    std::uint32_t totalDisks = 1;
    std::array<std::byte, locator::kSize> raw{};
};

std::optional<Zip64EndLocator> decodeZip64EndLocator(std::span<const std::byte> bytes);
void encodeZip64EndLocator(ByteWriter &out, const Zip64EndLocator &record);

// ---------------------------------------------------------------------------------------------
// Extra fields: a sequence of (id: u16, size: u16, data: size bytes). Decoded through a table by id;
// a record whose size runs past the extra field ends the walk (the rest is kept as opaque bytes).
inline constexpr std::uint16_t kZip64ExtraFieldId = 0x0001;

// Zip64 extended information (id 0x0001). Its data holds, in this order, only the 64-bit values
// whose 32-bit (or 16-bit) fields in the header carry the marker:
//   uncompressedSize (8), compressedSize (8), localHeaderOffset (8), diskNumberStart (4).
struct Zip64ExtendedInfo {
    std::optional<std::uint64_t> uncompressedSize;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> localHeaderOffset;
    std::optional<std::uint32_t> diskNumberStart;
};

// Which values a header's Zip64 field must carry.
struct Zip64Wanted {
    bool uncompressedSize = false;
    bool compressedSize = false;
    bool localHeaderOffset = false;
    bool diskNumberStart = false;
    // Both sizes where the field holds them, else only those marked (a local header's field).
    bool bothSizesWhenHeld = false;
};
Zip64Wanted zip64WantedBy(const LocalFileHeader &header);
Zip64Wanted zip64WantedBy(const CentralDirectoryHeader &header);

// What the known extra fields of one header say. zip64 is set when a 0x0001 field is present
// (its values are those that were wanted and fit in its data).
struct ExtraFields {
    std::optional<Zip64ExtendedInfo> zip64;
};
ExtraFields decodeExtraFields(std::span<const std::byte> extra, const Zip64Wanted &wanted);
// Writes a 0x0001 field with the values that are present, in their fixed order.
void encodeZip64ExtraField(ByteWriter &out, const Zip64ExtendedInfo &info);

// ---------------------------------------------------------------------------------------------
// Data descriptor, after the data of an entry with flag bit 3:
//   [PK\7\8] crc32 (4), compressedSize (4 or 8), uncompressedSize (4 or 8)
// The signature is optional; the sizes are 8 bytes wide when the entry is a Zip64 entry.
struct DataDescriptor {
    bool hasSignature = true;
    bool sizes64 = false;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;

    std::size_t length() const { return (hasSignature ? 4u : 0u) + 4u + (sizes64 ? 16u : 8u); }
};
inline constexpr std::size_t kMaxDataDescriptorLength = 24;
// The longest descriptor and the signature of the record after it.
inline constexpr std::size_t kDataDescriptorLookahead = kMaxDataDescriptorLength + 4;

std::optional<DataDescriptor> decodeDataDescriptor(std::span<const std::byte> bytes, bool hasSignature,
                                                   bool sizes64);
void encodeDataDescriptor(ByteWriter &out, const DataDescriptor &descriptor);

// Finds which form of descriptor the bytes after an entry's data hold: with or without signature,
// 32- or 64-bit sizes. bytesAfterData holds kDataDescriptorLookahead bytes, fewer only where the
// file ends. A form whose values are those the central directory gives for the entry and behind
// which the next record (or the end of the file) begins is taken first; then one whose values match;
// then, values disagreeing, the one behind which the next record begins. Empty when none fits:
// where the entry's record ends is then unknown.
std::optional<DataDescriptor> matchDataDescriptor(std::span<const std::byte> bytesAfterData,
                                                  std::uint32_t crc32, std::uint64_t compressedSize,
                                                  std::uint64_t uncompressedSize, bool zip64Entry);

} // namespace quillon::zip
