/*
 * Serializes a ZipBuilder description into ZIP bytes in file order: the prefix, then for each
 * entry its local header, name, extra field, data and optional data descriptor, then the central
 * directory, an optional Zip64 end record and locator, the end record, the comment and the
 * trailing bytes. While writing, build records the file offsets of each local record, its end and
 * each central header, plus the directory start and the end record. Tests use these to patch exact
 * places with patchU16 and patchU32. Stored offsets are relative to the end of the prefix unless
 * offsetsFromFileStart is set.
 */
#include "support/zip_builder.h"

#include "frame/byte_writer.h"
#include "zip/zip_records.h"

namespace quillon::test {

namespace {

// Truncating casts to the on-disk field widths.
std::uint16_t u16(std::size_t n) {
    return static_cast<std::uint16_t>(n);
}
std::uint32_t u32(std::size_t n) {
    return static_cast<std::uint32_t>(n);
}

bool descriptorSigned(DescriptorForm f) {
    return f == DescriptorForm::signed32 || f == DescriptorForm::signed64;
}
bool descriptor64(DescriptorForm f) {
    return f == DescriptorForm::signed64 || f == DescriptorForm::unsigned64;
}

} // namespace

ZipBuilder::Built ZipBuilder::build() const {
    Built built;
    ByteWriter out(built.bytes);
    out.bytes(prefix);
    // Subtracted from every stored offset. Example: with a 10-byte prefix and offsetsFromFileStart
    // false, the first local header at file offset 10 is stored as 0.
    const std::uint64_t base = offsetsFromFileStart ? 0 : prefix.size();

    for (const ZipBuilderEntry &e : entries) {
        built.localOffsets.push_back(out.position());
        // An overriding uncompressed size lets the stored sizes differ from the data, which is
        // always stored as given.
        const std::uint64_t uncompressed = e.uncompressedSize.value_or(u32(e.data.size()));
        const bool streamed = e.descriptor != DescriptorForm::none;
        zip::LocalFileHeader h;
        h.versionNeeded = e.zip64 ? 45 : 20;
        h.generalPurposeFlags =
            static_cast<std::uint16_t>(e.flags | (streamed ? zip::kFlagDataDescriptor : 0));
        h.compressionMethod = e.method;
        h.lastModFileTime = e.dosTime;
        h.lastModFileDate = e.dosDate;
        // A streamed entry's local header holds zeros for the CRC and both sizes; the descriptor
        // written after the data carries them.
        h.crc32 = streamed ? 0 : e.crc32;
        h.compressedSize = streamed ? 0 : e.zip64 ? zip::kZip64Marker32 : u32(e.data.size());
        h.uncompressedSize = streamed ? 0 : e.zip64 ? zip::kZip64Marker32 : u32(uncompressed);
        std::vector<std::byte> extra;
        ByteWriter extraOut(extra);
        // The local Zip64 field holds only the two sizes, zeros when streamed, and comes before
        // any caller-supplied extra bytes.
        if (e.zip64) {
            zip::Zip64ExtendedInfo info;
            info.uncompressedSize = streamed ? 0 : uncompressed;
            info.compressedSize = streamed ? 0 : e.data.size();
            zip::encodeZip64ExtraField(extraOut, info);
        }
        extraOut.bytes(e.localExtra);
        h.fileNameLength = u16(e.name.size());
        h.extraFieldLength = u16(extra.size());
        zip::encodeLocalFileHeader(out, h);
        out.bytes(e.name);
        out.bytes(extra);
        out.bytes(e.data);
        if (streamed) {
            zip::DataDescriptor d;
            d.hasSignature = descriptorSigned(e.descriptor);
            d.sizes64 = descriptor64(e.descriptor);
            d.crc32 = e.crc32;
            d.compressedSize = e.data.size();
            d.uncompressedSize = uncompressed;
            zip::encodeDataDescriptor(out, d);
        }
        // Taken before the entry's after bytes, so those bytes lie between this end and the next
        // local offset.
        built.localEnds.push_back(out.position());
        out.bytes(e.after);
    }

    built.directoryStart = out.position();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipBuilderEntry &e = entries[i];
        built.centralOffsets.push_back(out.position());
        const std::uint64_t uncompressed = e.uncompressedSize.value_or(u32(e.data.size()));
        // centralName lets the central header's name differ from the local one.
        const std::string &name = e.centralName.value_or(e.name);
        zip::CentralDirectoryHeader h;
        h.versionMadeBy = e.versionMadeBy;
        h.versionNeeded = e.zip64 ? 45 : 20;
        h.generalPurposeFlags = static_cast<std::uint16_t>(
            e.flags | (e.descriptor != DescriptorForm::none ? zip::kFlagDataDescriptor : 0));
        h.compressionMethod = e.method;
        h.lastModFileTime = e.dosTime;
        h.lastModFileDate = e.centralDosDate.value_or(e.dosDate);
        h.crc32 = e.crc32;
        // Zip64 entries store the marker in the 32-bit offset field and put the real offset in the
        // extra field, after the two sizes.
        const std::uint64_t localOffset = built.localOffsets[i] - base;
        h.compressedSize = e.zip64 ? zip::kZip64Marker32 : u32(e.data.size());
        h.uncompressedSize = e.zip64 ? zip::kZip64Marker32 : u32(uncompressed);
        h.localHeaderOffset = e.zip64 ? zip::kZip64Marker32 : u32(localOffset);
        std::vector<std::byte> extra;
        ByteWriter extraOut(extra);
        if (e.zip64) {
            zip::Zip64ExtendedInfo info;
            info.uncompressedSize = uncompressed;
            info.compressedSize = e.data.size();
            info.localHeaderOffset = localOffset;
            zip::encodeZip64ExtraField(extraOut, info);
        }
        extraOut.bytes(e.centralExtra);
        h.fileNameLength = u16(name.size());
        h.extraFieldLength = u16(extra.size());
        h.fileCommentLength = u16(e.comment.size());
        h.externalAttributes = e.externalAttributes;
        zip::encodeCentralDirectoryHeader(out, h);
        out.bytes(name);
        out.bytes(extra);
        out.bytes(e.comment);
    }
    // Measured before betweenDirectoryAndEnd is written, so those bytes do not count toward the
    // directory size.
    const std::uint64_t directorySize = out.position() - built.directoryStart;
    out.bytes(betweenDirectoryAndEnd);

    const std::uint16_t count = entriesOnThisDisk.value_or(u16(entries.size()));
    if (zip64End) {
        // The locator points at the Zip64 end record, relative to the same base as every other
        // stored offset.
        const std::uint64_t recordOffset = out.position();
        zip::Zip64EndOfCentralDirectory z;
        z.versionMadeBy = 45;
        z.versionNeeded = 45;
        z.entriesOnThisDisk = count;
        z.totalEntries = count;
        z.directorySize = directorySize;
        z.directoryOffset = built.directoryStart - base;
        zip::encodeZip64EndOfCentralDirectory(out, z);
        zip::Zip64EndLocator l;
        l.endRecordOffset = recordOffset - base;
        zip::encodeZip64EndLocator(out, l);
    }
    built.endRecordOffset = out.position();
    zip::EndOfCentralDirectory end;
    // With zip64End, the end record's counts and directory offset are markers, while the directory
    // size stays a plain 32-bit value.
    end.entriesOnThisDisk = zip64End ? zip::kZip64Marker16 : count;
    end.totalEntries = end.entriesOnThisDisk;
    end.directorySize = u32(directorySize);
    end.directoryOffset = zip64End ? zip::kZip64Marker32 : u32(built.directoryStart - base);
    // An overriding comment length lets the stored length disagree with the comment actually
    // written.
    end.archiveCommentLength = archiveCommentLength.value_or(u16(archiveComment.size()));
    zip::encodeEndOfCentralDirectory(out, end);
    out.bytes(archiveComment);
    out.bytes(trailing);
    return built;
}

void patchU16(std::vector<std::byte> &bytes, std::uint64_t offset, std::uint16_t value) {
    ByteWriter(bytes).patchU16le(static_cast<std::size_t>(offset), value);
}

void patchU32(std::vector<std::byte> &bytes, std::uint64_t offset, std::uint32_t value) {
    ByteWriter(bytes).patchU32le(static_cast<std::size_t>(offset), value);
}

// Copies the text's characters as bytes.
std::vector<std::byte> toBytes(const std::string &text) {
    std::vector<std::byte> out;
    ByteWriter(out).bytes(text);
    return out;
}

} // namespace quillon::test
