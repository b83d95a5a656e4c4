/*
 * Checks the ZIP record codecs and helpers at the byte level. Each fixed record must encode to its
 * fixed size, decode back to the same fields and re-encode to the same bytes, and each decoder
 * must reject input that is too short or carries the wrong signature. Further tests cover the
 * extra-field walk, which picks Zip64 values according to which header fields hold the marker, and
 * the data descriptor matcher, which chooses among four descriptor lengths. They also cover the
 * ExtraFieldList, which must write back exactly what it read, and the CRC-32 and Unicode Path
 * helpers. All input bytes are built with ByteWriter, the same writer the encoders take.
 */
#include "support/zip_builder.h"
#include "zip/crc32.h"
#include "zip/zip_extra_field.h"
#include "zip/zip_names.h"
#include "zip/zip_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace quillon;
using namespace quillon::zip;

// Runs an encoder into a fresh vector and returns what it wrote, so each round trip compares whole
// byte images rather than single fields.
std::vector<std::byte> encoded(auto encode, const auto &record) {
    std::vector<std::byte> out;
    ByteWriter writer(out);
    encode(writer, record);
    return out;
}

std::vector<std::byte> rawOf(const auto &record) {
    return {record.raw.begin(), record.raw.end()};
}

TEST(ZipRecords, EachRecordRoundTripsAndKeepsItsRawBytes) {
    LocalFileHeader local;
    local.versionNeeded = 20;
    local.generalPurposeFlags = 0x0808;
    local.compressionMethod = 8;
    local.lastModFileTime = 0x1883;
    local.lastModFileDate = 0x5822;
    local.crc32 = 0x89781C28;
    local.compressedSize = 19;
    // The all-ones size and the large extra length show that no field is narrowed or sign-extended
    // on its way through decode and encode.
    local.uncompressedSize = 0xFFFFFFFF;
    local.fileNameLength = 9;
    local.extraFieldLength = 0x1234;
    auto localBytes = encoded(encodeLocalFileHeader, local);
    ASSERT_EQ(localBytes.size(), local::kSize);
    auto localBack = decodeLocalFileHeader(localBytes);
    ASSERT_TRUE(localBack);
    EXPECT_EQ(localBack->generalPurposeFlags, 0x0808);
    EXPECT_EQ(localBack->crc32, 0x89781C28u);
    EXPECT_EQ(localBack->uncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(localBack->extraFieldLength, 0x1234);
    // Re-encoding the decoded record must reproduce the original bytes, which shows decode drops
    // no field.
    EXPECT_EQ(encoded(encodeLocalFileHeader, *localBack), localBytes);

    CentralDirectoryHeader central;
    central.versionMadeBy = 0x0314;
    central.versionNeeded = 45;
    central.generalPurposeFlags = 0x0800;
    central.compressionMethod = 8;
    central.lastModFileTime = 1;
    central.lastModFileDate = 2;
    central.crc32 = 3;
    central.compressedSize = 4;
    central.uncompressedSize = 5;
    central.fileNameLength = 6;
    central.extraFieldLength = 7;
    central.fileCommentLength = 8;
    central.diskNumberStart = 9;
    central.internalAttributes = 10;
    central.externalAttributes = 0x81A40037;
    central.localHeaderOffset = 0x12345678;
    auto centralBytes = encoded(encodeCentralDirectoryHeader, central);
    ASSERT_EQ(centralBytes.size(), central::kSize);
    auto centralBack = decodeCentralDirectoryHeader(centralBytes);
    ASSERT_TRUE(centralBack);
    EXPECT_EQ(centralBack->externalAttributes, 0x81A40037u);
    EXPECT_EQ(centralBack->localHeaderOffset, 0x12345678u);
    EXPECT_EQ(centralBack->fileCommentLength, 8);
    // The record length adds the 46 fixed bytes to the name, extra and comment lengths: 46 + 6 + 7
    // + 8 = 67.
    EXPECT_EQ(centralBack->recordLength(), 46u + 6 + 7 + 8);
    EXPECT_EQ(encoded(encodeCentralDirectoryHeader, *centralBack), centralBytes);

    EndOfCentralDirectory end;
    end.thisDiskNumber = 1;
    end.directoryDiskNumber = 2;
    end.entriesOnThisDisk = 0xFFFF;
    end.totalEntries = 4;
    end.directorySize = 5;
    end.directoryOffset = 0xFFFFFFFF;
    end.archiveCommentLength = 7;
    auto endBytes = encoded(encodeEndOfCentralDirectory, end);
    ASSERT_EQ(endBytes.size(), eocd::kSize);
    auto endBack = decodeEndOfCentralDirectory(endBytes);
    ASSERT_TRUE(endBack);
    EXPECT_EQ(endBack->entriesOnThisDisk, 0xFFFF);
    EXPECT_EQ(endBack->archiveCommentLength, 7);
    EXPECT_EQ(encoded(encodeEndOfCentralDirectory, *endBack), endBytes);

    Zip64EndOfCentralDirectory end64;
    end64.versionMadeBy = 45;
    end64.versionNeeded = 45;
    end64.entriesOnThisDisk = 0x100000001;
    end64.totalEntries = 0x100000002;
    end64.directorySize = 0x100000003;
    end64.directoryOffset = 0x100000004;
    auto end64Bytes = encoded(encodeZip64EndOfCentralDirectory, end64);
    ASSERT_EQ(end64Bytes.size(), eocd64::kSize);
    auto end64Back = decodeZip64EndOfCentralDirectory(end64Bytes);
    ASSERT_TRUE(end64Back);
    // sizeOfRecord was never set, yet it decodes as kPlainSizeOfRecord, so a default-built record
    // encodes with that size.
    EXPECT_EQ(end64Back->sizeOfRecord, eocd64::kPlainSizeOfRecord);
    EXPECT_EQ(end64Back->directoryOffset, 0x100000004u);
    EXPECT_EQ(encoded(encodeZip64EndOfCentralDirectory, *end64Back), end64Bytes);

    Zip64EndLocator locatorRecord;
    locatorRecord.endRecordOffset = 0x1122334455;
    auto locatorBytes = encoded(encodeZip64EndLocator, locatorRecord);
    ASSERT_EQ(locatorBytes.size(), locator::kSize);
    auto locatorBack = decodeZip64EndLocator(locatorBytes);
    ASSERT_TRUE(locatorBack);
    EXPECT_EQ(locatorBack->endRecordOffset, 0x1122334455u);
    // totalDisks was never set and still comes back as 1.
    EXPECT_EQ(locatorBack->totalDisks, 1u);
}

TEST(ZipRecords, DecodersRefuseShortBytesAndWrongSignatures) {
    auto localBytes = encoded(encodeLocalFileHeader, LocalFileHeader{});
    // 29 bytes is one short of the 30-byte local header, so decoding must fail on length alone.
    EXPECT_FALSE(decodeLocalFileHeader(std::span(localBytes).first(29)));
    EXPECT_FALSE(decodeCentralDirectoryHeader(localBytes)); // 30 bytes and the wrong signature
    // Overwriting the fourth signature byte leaves a full-length record that must fail on its
    // signature alone.
    localBytes[3] = std::byte{0x05};
    EXPECT_FALSE(decodeLocalFileHeader(localBytes));
    auto endBytes = encoded(encodeEndOfCentralDirectory, EndOfCentralDirectory{});
    // A truncated end record must be refused.
    EXPECT_FALSE(decodeEndOfCentralDirectory(std::span(endBytes).first(21)));
    // A plain end record is refused by both Zip64 decoders.
    EXPECT_FALSE(decodeZip64EndOfCentralDirectory(endBytes));
    EXPECT_FALSE(decodeZip64EndLocator(endBytes));
}

// The Zip64 field holds only the values whose header fields carry the marker, in a fixed order.
TEST(ZipRecords, Zip64ExtraFieldCarriesTheMarkedValuesInOrder) {
    struct Case {
        const char *what;
        Zip64Wanted wanted;
        Zip64ExtendedInfo written;
    };
    // Values follow the field order uncompressed size, compressed size, local header offset, disk
    // number. Unwanted ones stay empty, so only the wanted ones are written, and reading must
    // assign each of them to the right field.
    const Case cases[] = {
        {"all four", {true, true, true, true}, {1, 2, 3, 4u}},
        {"offset only", {false, false, true, false}, {{}, {}, 0x100000000, {}}},
        {"compressed and disk", {false, true, false, true}, {{}, 7, {}, 9u}},
    };
    for (const Case &c : cases) {
        std::vector<std::byte> extra;
        ByteWriter writer(extra);
        writer.u16le(0x5455); // another field first: skipped by id
        writer.u16le(1);
        writer.u8(0);
        encodeZip64ExtraField(writer, c.written);
        // The walk goes record by record using id and length, so the leading 5-byte record must be
        // stepped over intact before the Zip64 record is found.
        auto decoded = decodeExtraFields(extra, c.wanted).zip64;
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->uncompressedSize, c.written.uncompressedSize) << c.what;
        EXPECT_EQ(decoded->compressedSize, c.written.compressedSize) << c.what;
        EXPECT_EQ(decoded->localHeaderOffset, c.written.localHeaderOffset) << c.what;
        EXPECT_EQ(decoded->diskNumberStart, c.written.diskNumberStart) << c.what;
    }
}

TEST(ZipRecords, ExtraFieldWalkStopsAtAFieldRunningPastTheEnd) {
    std::vector<std::byte> extra;
    ByteWriter writer(extra);
    writer.u16le(kZip64ExtraFieldId);
    writer.u16le(16); // claims 16 bytes, holds 8
    writer.u64le(5);
    // The declared 16 bytes run past the 8 that follow the record header, so the walk stops and
    // reports no Zip64 record, even though 8 readable bytes are present.
    EXPECT_FALSE(decodeExtraFields(extra, {true, true, false, false}).zip64);
    // A field shorter than the wanted values yields what it holds.
    std::vector<std::byte> shortField;
    ByteWriter shortWriter(shortField);
    shortWriter.u16le(kZip64ExtraFieldId);
    shortWriter.u16le(8);
    shortWriter.u64le(5);
    // Here the length is honest but holds one value where two are wanted. The first wanted field,
    // the uncompressed size, takes it, and the compressed size stays empty.
    auto decoded = decodeExtraFields(shortField, {true, true, false, false}).zip64;
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uncompressedSize, 5u);
    EXPECT_FALSE(decoded->compressedSize);
}

// A local header's Zip64 field holds both sizes when either is marked; where a writer put only the
// marked one there, as readers accept, that one is read as the size it stands for.
TEST(ZipRecords, LocalHeaderZip64FieldHoldsBothSizesOrTheMarkedOne) {
    struct Case {
        const char *what;
        bool uncompressedMarked, compressedMarked;
        std::vector<std::uint64_t> held;
        std::optional<std::uint64_t> uncompressed, compressed;
    };
    // held lists the 64-bit values in the field. With two held, both sizes are read whatever is
    // marked; with one held, it goes to the size that is marked.
    const Case cases[] = {
        {"both held, compressed marked", false, true, {5, 7}, 5, 7},
        {"both held, both marked", true, true, {5, 7}, 5, 7},
        {"compressed alone held", false, true, {7}, {}, 7},
        {"uncompressed alone held", true, false, {5}, 5, {}},
    };
    for (const Case &c : cases) {
        LocalFileHeader h;
        // Unmarked sizes get ordinary values, so only the marked ones ask for Zip64 data.
        h.uncompressedSize = c.uncompressedMarked ? kZip64Marker32 : 5;
        h.compressedSize = c.compressedMarked ? kZip64Marker32 : 7;
        std::vector<std::byte> extra;
        ByteWriter writer(extra);
        writer.u16le(kZip64ExtraFieldId);
        // The field length is 8 bytes per held value: 16 for two, 8 for one.
        writer.u16le(static_cast<std::uint16_t>(8 * c.held.size()));
        for (std::uint64_t value : c.held)
            writer.u64le(value);
        const Zip64Wanted wanted = zip64WantedBy(h);
        // A local header has no offset field, so the set it wants never includes an offset.
        EXPECT_FALSE(wanted.localHeaderOffset) << c.what;
        auto decoded = decodeExtraFields(extra, wanted).zip64;
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->uncompressedSize, c.uncompressed) << c.what;
        EXPECT_EQ(decoded->compressedSize, c.compressed) << c.what;
    }
    // A central header wants the fields that hold the marker: here the offset, and not the sizes
    // left at their defaults.
    CentralDirectoryHeader c;
    c.localHeaderOffset = kZip64Marker32;
    const Zip64Wanted centralWanted = zip64WantedBy(c);
    EXPECT_FALSE(centralWanted.uncompressedSize);
    EXPECT_TRUE(centralWanted.localHeaderOffset);
}

TEST(ZipRecords, DataDescriptorFormIsFoundByTheCentralValues) {
    struct Case {
        const char *what;
        bool signature;
        bool sizes64;
        bool zip64Entry;
        std::size_t expectedLength; // 0: no form matches
    };
    // A form's length is a 4-byte signature when present, a 4-byte CRC, and two sizes of 4 or 8
    // bytes each, giving 16, 12, 24 and 20. The last two cases have sizes that disagree with the
    // entry's Zip64 status and must still be found.
    const Case cases[] = {
        {"signed, 32-bit", true, false, false, 16},
        {"unsigned, 32-bit", false, false, false, 12},
        {"signed, 64-bit", true, true, true, 24},
        {"unsigned, 64-bit", false, true, true, 20},
        {"32-bit sizes in a Zip64 entry", true, false, true, 16},
        {"64-bit sizes in a plain entry", true, true, false, 24},
    };
    for (const Case &c : cases) {
        DataDescriptor d;
        d.hasSignature = c.signature;
        d.sizes64 = c.sizes64;
        d.crc32 = 0xDEADBEEF;
        d.compressedSize = 100;
        d.uncompressedSize = 300;
        std::vector<std::byte> bytes;
        ByteWriter writer(bytes);
        encodeDataDescriptor(writer, d);
        // A central header signature placed behind the descriptor gives the matcher a record to
        // find after it.
        writer.bytes("PK\x01\x02 and whatever follows");
        auto found = matchDataDescriptor(bytes, 0xDEADBEEF, 100, 300, c.zip64Entry);
        if (c.expectedLength == 0) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->length(), c.expectedLength) << c.what;
        EXPECT_EQ(found->hasSignature, c.signature) << c.what;
    }
    // Values that differ from the central directory's: the form is the one behind which the next
    // record or the end of the file begins; where nothing begins behind any form, none is found.
    struct Mismatch {
        const char *what;
        DataDescriptor descriptor;
        std::string after;
        std::size_t expectedLength; // 0: no form is found
    };
    // Every descriptor holds CRC 7 while the call below expects 1. The values never match, so the
    // form can only be told by what follows it.
    const Mismatch mismatches[] = {
        {"unsigned, 32-bit, before a local header", {false, false, 7, 2, 3}, "PK\x03\x04 more", 12},
        {"signed, 64-bit, before the directory", {true, true, 7, 2, 3}, "PK\x01\x02 more", 24},
        {"signed, 32-bit, at the end of the file", {true, false, 7, 2, 3}, "", 16},
        {"signed, 32-bit, before bytes that start no record",
         {true, false, 7, 2, 3},
         "junk after it here",
         0},
    };
    for (const Mismatch &m : mismatches) {
        std::vector<std::byte> bytes;
        ByteWriter writer(bytes);
        encodeDataDescriptor(writer, m.descriptor);
        writer.bytes(m.after);
        // Limits the buffer to kDataDescriptorLookahead bytes; shorter buffers stay whole, so an
        // empty tail leaves the descriptor at the very end.
        bytes.resize(std::min(bytes.size(), kDataDescriptorLookahead));
        auto found = matchDataDescriptor(bytes, 1, 2, 3, false);
        EXPECT_EQ(found ? found->length() : 0u, m.expectedLength) << m.what;
    }
    std::vector<std::byte> bytes;
    ByteWriter writer(bytes);
    encodeDataDescriptor(writer, DataDescriptor{true, false, 1, 2, 3});
    // 11 bytes are fewer than the shortest form's 12, so no form fits.
    EXPECT_FALSE(matchDataDescriptor(std::span(bytes).first(11), 1, 2, 3, false)) << "too few bytes";
}

// An extra field read into a list and written again is byte for byte what it was, whatever its
// shape; edits touch only the records of their id.
TEST(ZipExtraFieldList, WritesBackWhatItReadAndEditsOnlyItsId) {
    // Two complete records, reused below to build fields of several shapes.
    const std::string time = std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);
    const std::string path = std::string("\x75\x70\x02\x00\xAA\xBB", 6);
    // The shapes include the empty field, a repeated record, and endings that form no whole
    // record; each must survive the round trip unchanged.
    const std::string shapes[] = {"", time + path, time + path + path,
                                  time + std::string("\x01\x00\x20\x00xx", 6), time + "\x01\x02\x03"};
    for (const std::string &extra : shapes)
        EXPECT_EQ(ExtraFieldList(extra).bytes(), extra);
    // holds finds a record as the list takes the field apart: a Unicode Path record that runs past
    // the field is tail, not a record.
    const std::string cutPath = std::string("\x75\x70\x09\x00\xAA", 5);
    const struct {
        std::string extra;
        bool holdsPath;
    } held[] = {
        {"", false}, {time, false}, {time + path, true}, {path + time, true}, {time + cutPath, false}};
    // holds must agree with the list's own parse: record order does not matter, and a record cut
    // short by the end of the field does not count.
    for (const auto &h : held)
        EXPECT_EQ(ExtraFieldList::holds(h.extra, kUnicodePathExtraId), h.holdsPath) << h.extra.size();

    ExtraFieldList list(path + time + path + "\x01\x02\x03");
    // set with Place::back keeps the first matching record's position and replaces its data. It
    // drops later records of that id and leaves the unparsed tail at the end.
    list.set(kUnicodePathExtraId, "new", ExtraFieldList::Place::back);
    EXPECT_EQ(list.bytes(), std::string("\x75\x70\x03\x00new", 7) + time + "\x01\x02\x03")
        << "the first keeps its place, later ones go, the tail stays";
    // removeAll drops every record of the id and keeps the other records and the tail in their
    // order.
    list.removeAll(kUnicodePathExtraId);
    EXPECT_EQ(list.bytes(), time + "\x01\x02\x03");
    // With no record of this id left, Place::front puts the new record ahead of all others, and
    // its header carries the 8-byte length.
    list.set(kZip64ExtraFieldId, std::string(8, '\0'), ExtraFieldList::Place::front);
    EXPECT_EQ(list.bytes(),
              std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0') + time + "\x01\x02\x03");
}

TEST(ZipNames, CrcAndUnicodePathFieldAsTheFormatDefinesThem) {
    // The check string and the empty input pin down the CRC variant; empty input yields 0.
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    // Version 1, the CRC-32 of the stored bytes, the name in UTF-8.
    EXPECT_EQ(unicodePathData(u"\u00E9", "\xE9"), std::string("\x01\x51\xB5\xD4\x0B\xC3\xA9", 7));
}

} // namespace
