// Builds small ZIP archives byte by byte for tests: entries with chosen names, flags, extra fields,
// data descriptors and Zip64 records, behind a prefix, with an archive comment and trailing bytes.
// The data is stored as given (method 0 unless told); nothing is compressed or checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

enum class DescriptorForm { none, signed32, unsigned32, signed64, unsigned64 };

struct ZipBuilderEntry {
    std::string name;                       // stored in both headers
    std::optional<std::string> centralName; // a different name in the central header
    std::string data;                       // the "compressed" bytes
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0x1883; // 03:04:06
    std::uint16_t dosDate = 0x5822; // 2024-01-02
    std::optional<std::uint16_t> centralDosDate;
    std::uint32_t crc32 = 0xCAFEF00D;
    std::optional<std::uint32_t> uncompressedSize; // default: data.size()
    std::uint32_t externalAttributes = 0x20;
    std::string localExtra; // extra fields besides any Zip64 field
    std::string centralExtra;
    std::string comment;
    // Flag bit 3: the local header holds zeros for CRC and sizes and a descriptor follows the data.
    DescriptorForm descriptor = DescriptorForm::none;
    // Sizes (and, in the central header, the offset) as 0xFFFFFFFF with a 0x0001 extra field.
    bool zip64 = false;
    std::uint16_t versionMadeBy = 0x0314; // Unix, 2.0
    std::string after; // bytes after the entry's record (an APK signing block after the last one)
};

struct ZipBuilder {
    std::string prefix;
    std::vector<ZipBuilderEntry> entries;
    std::string archiveComment;
    std::string trailing;
    std::string betweenDirectoryAndEnd; // bytes between the last central header and the end record
    // Stored offsets count from the start of the file (as adjusted self-extractors store them)
    // instead of from the first local header.
    bool offsetsFromFileStart = false;
    // Writes a Zip64 end record and locator, with the end record's count and offset as markers.
    bool zip64End = false;
    std::optional<std::uint16_t> entriesOnThisDisk;    // default: the number of entries
    std::optional<std::uint16_t> archiveCommentLength; // default: archiveComment.size()

    struct Built {
        std::vector<std::byte> bytes;
        std::vector<std::uint64_t> localOffsets;   // file offsets
        std::vector<std::uint64_t> centralOffsets; // file offsets
        std::vector<std::uint64_t> localEnds;      // end of each local record (after any descriptor)
        std::uint64_t directoryStart = 0;
        std::uint64_t endRecordOffset = 0;
    };
    Built build() const;
};

// Little-endian patches at a file offset, to damage a built archive at named places.
void patchU16(std::vector<std::byte> &bytes, std::uint64_t offset, std::uint16_t value);
void patchU32(std::vector<std::byte> &bytes, std::uint64_t offset, std::uint32_t value);

std::vector<std::byte> toBytes(const std::string &text);

} // namespace quillon::test
