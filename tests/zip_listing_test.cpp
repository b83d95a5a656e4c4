/*
 * Tests the ZIP listing reader, first on archives that ZipBuilder lays out in memory and then on
 * archives written by real tools. listBytes opens a ZipListing on a ByteFile, walks every entry
 * with next, and keeps each listed entry, its ZipEntryRecords and the final listing state. The
 * tests then compare names, sizes, local and central offsets, extents, the archive base and the
 * end record offset with what the builder reports. The damage tests patch single fields of one
 * good archive and check the open and next outcomes. The fixture pins the ANSI code page to 1252
 * and sets it back to 0 afterwards, so code page names decode the same way on every machine.
 */
#include "platform/code_page.h"
#include "support/byte_file.h"
#include "support/zip_builder.h"
#include "zip/crc32.h"
#include "zip/zip_listing.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Archives are described with designated initializers that name only what differs from the
// defaults; GCC warns about the members left out.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace quillon;
using namespace quillon::test;
using frame::NextOutcome;
using frame::OpenOutcome;

// What one listing run produced. If open returns anything but an entry, the defaults stand: no
// entries, and last stays end.
struct Listing {
    OpenOutcome open = OpenOutcome::noEntry;
    NextOutcome last = NextOutcome::end;
    std::vector<frame::ListedEntry> entries;
    std::vector<zip::ZipEntryRecords> records;
    zip::ZipListingState state;
};

// When readCount is given, ByteFile counts the reads made through it, which the block-read tests
// bound. The do-while keeps the entry filled by openFile before the first next, and stops at the
// first outcome that is not an entry, leaving that outcome in last.
Listing listBytes(std::vector<std::byte> bytes, std::size_t *readCount = nullptr) {
    Listing out;
    zip::ZipListing listing;
    frame::ListedEntry entry;
    // The listing owns the ByteFile, and the ByteFile owns the moved bytes, for as long as the
    // listing runs.
    out.open = listing.openFile(std::make_unique<ByteFile>(std::move(bytes), readCount), entry);
    if (out.open == OpenOutcome::entry) {
        do {
            out.entries.push_back(entry);
            out.records.push_back(listing.currentEntry());
        } while ((out.last = listing.next(entry)) == NextOutcome::entry);
    }
    // The state is copied out, so it outlives the local listing object.
    out.state = listing.state();
    listing.close();
    return out;
}

// Each test runs under code page 1252, so a byte such as 0xE9 in a name without the UTF-8 flag
// lists as é.
class ZipListingTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::overrideActiveAnsiCodePage(1252); }
    void TearDown() override { platform::overrideActiveAnsiCodePage(0); }
};

// Only the name and data are set; every other field keeps the ZipBuilderEntry default.
ZipBuilderEntry entry(std::string name, std::string data) {
    ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// Archives that list: what each entry shows and where the archive base lies.
TEST_F(ZipListingTest, ListsWellFormedArchivesOfEveryShape) {
    // The data is 13 bytes, but the declared uncompressed size is 40, and 40 is what the cases
    // expect. The listing therefore reports the declared size, not the length of the stored bytes.
    auto streamed = [](DescriptorForm form) {
        ZipBuilderEntry e = entry("s.txt", "streamed data");
        e.uncompressedSize = 40;
        e.descriptor = form;
        return e;
    };
    // Declared as 77 bytes under Zip64, so the listed 77 comes from the Zip64 size and not from
    // the 10 bytes of data.
    ZipBuilderEntry big = entry("big.bin", "zip64 data");
    big.zip64 = true;
    big.uncompressedSize = 77;
    ZipBuilderEntry streamed64 = streamed(DescriptorForm::unsigned64);
    streamed64.zip64 = true;

    // archiveBase is the number of bytes that the listing adds to the stored offsets to reach file
    // positions.
    struct Case {
        const char *what;
        ZipBuilder archive;
        std::vector<std::pair<std::u16string, std::uint64_t>> expected; // names and sizes
        std::int64_t archiveBase;
    };
    std::vector<Case> cases;
    // Stored offsets count from the start of the file, so the base is 0. The directory entry lists
    // with size 0.
    cases.push_back({"plain",
                     {.entries = {entry("a.txt", "hello"), entry("dir/", "")}},
                     {{u"a.txt", 5}, {u"dir/", 0}},
                     0});
    // The 100-byte stub is put in front without adjusting the offsets, so the listing must find a
    // base of 100.
    cases.push_back({"stub joined in front",
                     {.prefix = std::string(100, 'M'), .entries = {entry("a", "xy")}},
                     {{u"a", 2}},
                     100});
    // Here the stored offsets already count the stub, so the base stays 0 even though the archive
    // does not start the file.
    cases.push_back({"stub with offsets from the file's start",
                     {.prefix = std::string(100, 'M'),
                      .entries = {entry("a", "xy"), entry("b", "z")},
                      .offsetsFromFileStart = true},
                     {{u"a", 2}, {u"b", 1}},
                     0});
    // The stub is 100 + 4 + 200 = 304 bytes and holds a local header signature. A base of 304
    // shows that the stray signature was not taken for the first entry.
    cases.push_back({"stub holding a local header signature, joined in front",
                     {.prefix = std::string(100, 'M') + "PK\3\4" + std::string(200, 'M'),
                      .entries = {entry("a", "xy"), entry("b", "z")}},
                     {{u"a", 2}, {u"b", 1}},
                     304});
    // The stub is as long as the first central header, so that the first local header plus the
    // stored directory offset lands on the second central header.
    cases.push_back(
        {"stub with offsets from the file's start, a central header where a joined one would start",
         {.prefix = std::string(zip::central::kSize + 1, 'M'),
          .entries = {entry("a", "xy"), entry("b", "z")},
          .offsetsFromFileStart = true},
         {{u"a", 2}, {u"b", 1}},
         0});
    // One streamed entry per descriptor form, each listing the declared 40 bytes. "after" follows
    // them, so each descriptor's length must be skipped correctly to reach the next local header.
    cases.push_back({"descriptors of every form",
                     {.entries = {streamed(DescriptorForm::signed32), streamed(DescriptorForm::unsigned32),
                                  streamed64, entry("after", "1")}},
                     {{u"s.txt", 40}, {u"s.txt", 40}, {u"s.txt", 40}, {u"after", 1}},
                     0});
    // The second entry and the end use Zip64 records. The first entry shows that ordinary entries
    // still list beside them.
    cases.push_back({"Zip64 entry and end record",
                     {.entries = {entry("a", "1"), big}, .zip64End = true},
                     {{u"a", 1}, {u"big.bin", 77}},
                     0});
    // The comment carries a record-shaped run of bytes, and further bytes follow the comment. The
    // expected endRecordOffset proves that the real end record was chosen.
    cases.push_back(
        {"comment holding a false end record, then trailing bytes",
         {.entries = {entry("a", "1")},
          .archiveComment = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xFF\xFF" + "tail",
          .trailing = "TRAILING"},
         {{u"a", 1}},
         0});
    // The searches look at a page first: a signature across its edge is found in the next window.
    cases.push_back({"stub of a page less two bytes: the first signature across the first window's edge",
                     {.prefix = std::string(4094, 'M'), .entries = {entry("a", "xy")}},
                     {{u"a", 2}},
                     4094});
    // With no trailing bytes, the end record begins 22 + 4085 = 4107 bytes before the file's end,
    // 11 bytes beyond a 4096-byte last page.
    cases.push_back({"archive comment that puts the end record across the first window's edge",
                     {.entries = {entry("a", "1")}, .archiveComment = std::string(4085, 'c')},
                     {{u"a", 1}},
                     0});
    // The end record lies more than two pages before the file's end, so the search must go on past
    // its first window.
    cases.push_back({"archive comment longer than a page",
                     {.entries = {entry("a", "1")}, .archiveComment = std::string(9000, 'c')},
                     {{u"a", 1}},
                     0});
    // The 64 bytes put in between begin with a central header signature and are otherwise zero.
    // All three real headers list despite a count of 1, and that record does not become a fourth
    // entry.
    cases.push_back({"count below the headers (a wrapped 16-bit count): the directory is listed to its end",
                     {.entries = {entry("a", "1"), entry("b", "22"), entry("c", "333")},
                      .betweenDirectoryAndEnd = std::string("PK\1\2", 4) + std::string(60, '\0'),
                      .entriesOnThisDisk = 1},
                     {{u"a", 1}, {u"b", 2}, {u"c", 3}},
                     0});
    // The name is cut at its zero byte, so "ab\0cd" lists as "ab".
    ZipBuilderEntry nul = entry(std::string("ab\0cd", 5), "");
    // Without the UTF-8 flag, 0xE9 decodes through code page 1252 to é.
    ZipBuilderEntry ansi = entry("caf\xE9", "");
    ZipBuilderEntry utf8 = entry("\xE6\x97\xA5\xE6\x9C\xAC", "");
    // With the flag set, the same kind of bytes decode as UTF-8, here giving two CJK characters.
    utf8.flags = zip::kFlagUtf8;
    ZipBuilderEntry disagree = entry("local.txt", "");
    // Local and central names differ, and the listed name is the local one.
    disagree.centralName = "central.txt";
    // The cut at the zero byte also works after a code page byte: "caf\xE9\0x" lists as café.
    ZipBuilderEntry nulAfterAnsi = entry(std::string("caf\xE9\0x", 6), "");
    cases.push_back(
        {"names: zero byte (after ASCII, after a code page byte), code page, UTF-8, local over central",
         {.entries = {nul, nulAfterAnsi, ansi, utf8, disagree}},
         {{u"ab", 0}, {u"caf\u00E9", 0}, {u"caf\u00E9", 0}, {u"\u65E5\u672C", 0}, {u"local.txt", 0}},
         0});
    // Unicode Path fields (0x7075: version, CRC-32 of the stored name, UTF-8): the central one gives
    // the name of an entry without the flag where its CRC matches, as readers that know it take it.
    const auto unicodePath = [](std::string_view stored, std::string_view text, std::uint8_t version = 1) {
        // The field data holds a version byte, then the CRC-32 of the stored name, then the UTF-8
        // text.
        std::string data(1, static_cast<char>(version));
        const std::uint32_t crc = zip::crc32(stored);
        // The CRC is written low byte first, as ZIP integers are stored.
        for (int shift = 0; shift < 32; shift += 8)
            data += static_cast<char>((crc >> shift) & 0xFF);
        data += text;
        // The header holds the id bytes 0x75 0x70, then the length as one byte with a zero high
        // byte, so this helper only fits data shorter than 256 bytes.
        std::string field = {'\x75', '\x70', static_cast<char>(data.size()), '\0'};
        return field + data;
    };
    // In the cases below, a matching central field replaces the name (Résumé, 你好). A CRC over
    // other bytes, version 2, invalid UTF-8, a field only in the local header, or a set UTF-8 flag
    // all leave the stored name. "m\0x" is checked by its CRC over all three bytes, which does not
    // match the name cut at its zero byte, so it lists as "m". "n\0x" with the CRC of "n" matches
    // and lists as é.
    const auto withUnicodePath = [](std::string name, std::string centralExtra, std::string localExtra = "") {
        ZipBuilderEntry e = entry(std::move(name), "");
        e.centralExtra = std::move(centralExtra);
        e.localExtra = std::move(localExtra);
        return e;
    };
    // The name is flagged UTF-8 and the field says x.txt. The expected é.txt shows that the flag
    // takes the stored name and the field is ignored.
    ZipBuilderEntry flaggedWithField = withUnicodePath("\xC3\xA9.txt", unicodePath("\xC3\xA9.txt", "x.txt"));
    flaggedWithField.flags = zip::kFlagUtf8;
    cases.push_back(
        {"names: a Unicode Path field that matches, one that does not (CRC, version, UTF-8), only in "
         "the local header, beside the flag",
         {.entries = {withUnicodePath("R\x82sum\x82.txt",
                                      unicodePath("R\x82sum\x82.txt", "R\xC3\xA9sum\xC3\xA9.txt")),
                      withUnicodePath("??.txt", unicodePath("??.txt", "\xE4\xBD\xA0\xE5\xA5\xBD.txt")),
                      withUnicodePath("caf\xE9", unicodePath("cafe", "other")),
                      withUnicodePath("caf\xE9", unicodePath("caf\xE9", "other", 2)),
                      withUnicodePath("caf\xE9", unicodePath("caf\xE9", "\xFF\xFE")),
                      withUnicodePath("caf\xE9", "", unicodePath("caf\xE9", "other")), flaggedWithField,
                      // Readers check the field against the stored name to its first zero byte.
                      withUnicodePath(std::string("m\0x", 3), unicodePath(std::string("m\0x", 3), "m/")),
                      withUnicodePath(std::string("n\0x", 3), unicodePath("n", "\xC3\xA9"))}},
         {{u"R\u00E9sum\u00E9.txt", 0},
          {u"\u4F60\u597D.txt", 0},
          {u"caf\u00E9", 0},
          {u"caf\u00E9", 0},
          {u"caf\u00E9", 0},
          {u"caf\u00E9", 0},
          {u"\u00E9.txt", 0},
          {u"m", 0},
          {u"\u00E9", 0}},
         0});

    // SCOPED_TRACE tags every failure with the case's description, since all cases share these
    // checks.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZipBuilder::Built built = c.archive.build();
        const Listing listed = listBytes(built.bytes);
        // ASSERT, because the remaining checks index entries that exist only after a successful
        // open.
        ASSERT_EQ(listed.open, OpenOutcome::entry);
        EXPECT_EQ(listed.last, NextOutcome::end);
        // The entry count is checked before indexing, so a short listing stops here instead of
        // reading past the end of the vector.
        ASSERT_EQ(listed.entries.size(), c.expected.size());
        EXPECT_EQ(listed.state.archiveBase, c.archiveBase);
        EXPECT_EQ(listed.state.endRecordOffset, built.endRecordOffset);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(listed.entries[i].name, c.expected[i].first) << i;
            EXPECT_EQ(listed.entries[i].size, c.expected[i].second) << i;
            EXPECT_EQ(listed.records[i].localOffset, built.localOffsets[i]) << i;
            EXPECT_EQ(listed.records[i].centralOffset, built.centralOffsets[i]) << i;
            // localEnd is where the entry's local header and data end. It must match the builder's
            // figure, including past each descriptor.
            EXPECT_EQ(listed.records[i].localEnd(), built.localEnds[i]) << "extent of entry " << i;
        }
    }
}

// Each entry's date comes from its local header and its attributes from its central header.
TEST_F(ZipListingTest, EntryShowsLocalDateAndCentralAttributes) {
    ZipBuilderEntry zeroDate = entry("z", "");
    zeroDate.dosDate = 0;
    zeroDate.dosTime = 0;
    // Only the low part, 0x37, is expected in the listed attributes; the high 16 bits, 0x81A4, do
    // not appear.
    zeroDate.externalAttributes = 0x81A40037;
    ZipBuilderEntry dated = entry("d", "");
    dated.centralDosDate = 0x2821; // 2000-01-01 in the central header only
    const Listing listed = listBytes(ZipBuilder{.entries = {zeroDate, dated}}.build().bytes);
    ASSERT_EQ(listed.entries.size(), 2u);
    // A DOS date and time of zero yield no stamp at all, rather than some fixed date.
    EXPECT_FALSE(listed.entries[0].stamp);
    EXPECT_EQ(listed.entries[0].attributes, 0x37);
    ASSERT_TRUE(listed.entries[1].stamp);
    // The stamp is the builder's default local date, not the year 2000 placed in the central
    // header.
    EXPECT_EQ(*listed.entries[1].stamp, (platform::CivilTime{2024, 1, 2, 3, 4, 6}));
}

// Damage at named places: where the listing stops and with which result.
TEST_F(ZipListingTest, DamagedArchivesStopWhereTheyCannotBeListed) {
    // Every damaged case starts from this two-entry archive and its builder offsets.
    const ZipBuilder good{.entries = {entry("one", "1111"), entry("two", "2222")}};
    const ZipBuilder::Built b = good.build();
    const std::uint64_t secondCentral = b.centralOffsets[1];
    // The subtraction gives one record's length because the second central record directly follows
    // the first.
    const std::uint64_t firstRecord = secondCentral - b.centralOffsets[0]; // one central record's length
    // The end record's counts and directory size set to other figures.
    const auto counting = [&](std::vector<std::byte> bytes, std::uint16_t count, std::uint64_t size) {
        // The count is written to both the this-disk and total fields, so the two never disagree
        // in these cases.
        patchU16(bytes, b.endRecordOffset + zip::eocd::kEntriesOnThisDisk, count);
        patchU16(bytes, b.endRecordOffset + zip::eocd::kTotalEntries, count);
        patchU32(bytes, b.endRecordOffset + zip::eocd::kDirectorySize, static_cast<std::uint32_t>(size));
        return bytes;
    };
    // last is only meaningful when open returned an entry, since otherwise next is never called.
    struct Case {
        const char *what;
        std::function<std::vector<std::byte>()> make;
        OpenOutcome open;
        std::size_t entries; // listed before the end or the damage
        NextOutcome last;
    };
    const std::vector<Case> cases = {
        {"nothing but an end record", [] { return ZipBuilder{}.build().bytes; }, OpenOutcome::empty, 0,
         NextOutcome::end},
        {"no end record",
         [&] { return std::vector<std::byte>(b.bytes.begin(), b.bytes.begin() + b.endRecordOffset); },
         OpenOutcome::noEntry, 0, NextOutcome::end},
        {"archive comment running past the end",
         [] {
             // The stored comment is 2 bytes but declared as 3, so the end record runs one byte
             // past the file and is rejected.
             return ZipBuilder{
                 .entries = {entry("a", "1")}, .archiveComment = "ab", .archiveCommentLength = 3}
                 .build()
                 .bytes;
         },
         OpenOutcome::noEntry, 0, NextOutcome::end},
        {"first local header offset past the first local header",
         [&] {
             auto bytes = b.bytes;
             // The first entry's offset then points beyond its real header. Nothing lists, and the
             // damage is reported at open.
             patchU32(bytes, b.centralOffsets[0] + zip::central::kLocalHeaderOffset, 1000);
             return bytes;
         },
         OpenOutcome::noEntry, 0, NextOutcome::end},
        {"directory offset pointing nowhere",
         [&] {
             auto bytes = b.bytes;
             patchU32(bytes, b.endRecordOffset + zip::eocd::kDirectoryOffset, 3);
             return bytes;
         },
         OpenOutcome::noEntry, 0, NextOutcome::end},
        {"second entry's data running past the end",
         [&] {
             // The first entry lists. Then next finds that the second entry's data would run past
             // the file and reports damage.
             auto bytes = b.bytes;
             patchU32(bytes, b.localOffsets[1] + zip::local::kCompressedSize, 0x7FFFFFFF);
             return bytes;
         },
         OpenOutcome::entry, 1, NextOutcome::damaged},
        {"second central record running past the end",
         [&] {
             auto bytes = b.bytes;
             // A 65535-byte file comment makes the second central record overrun the file after
             // the first entry has listed.
             patchU16(bytes, secondCentral + zip::central::kFileCommentLength, 0xFFFF);
             return bytes;
         },
         OpenOutcome::entry, 1, NextOutcome::damaged},
        {"second local header without its signature",
         [&] {
             auto bytes = b.bytes;
             // The central record still points at the second local header, but no signature is
             // there, so next reports damage.
             patchU32(bytes, b.localOffsets[1], 0x12345678);
             return bytes;
         },
         OpenOutcome::entry, 1, NextOutcome::damaged},
        {"the end record of a split archive's last part: this disk and the directory's are 1",
         [&] {
             // Setting both disk numbers to 1 marks the last part of a split archive, which open
             // refuses.
             auto bytes = b.bytes;
             patchU16(bytes, b.endRecordOffset + zip::eocd::kThisDiskNumber, 1);
             patchU16(bytes, b.endRecordOffset + zip::eocd::kDirectoryDiskNumber, 1);
             return bytes;
         },
         OpenOutcome::noEntry, 0, NextOutcome::end},
        {"count above the headers",
         [&] {
             // A count of 3 over two headers: both list, then the missing third is reported as
             // damage rather than as an end.
             auto bytes = b.bytes;
             patchU16(bytes, b.endRecordOffset + zip::eocd::kEntriesOnThisDisk, 3);
             return bytes;
         },
         OpenOutcome::entry, 2, NextOutcome::damaged},
        {"count below the headers and no signature at the next: the listing stops at the count",
         [&] {
             // With the second header's signature zeroed, the count of 1 is believed, and the
             // listing ends cleanly after one entry.
             auto bytes = b.bytes;
             patchU16(bytes, b.endRecordOffset + zip::eocd::kEntriesOnThisDisk, 1);
             patchU32(bytes, secondCentral, 0);
             return bytes;
         },
         OpenOutcome::entry, 1, NextOutcome::end},
        // Headers that other readers find (the directory's start counted back from the end records,
        // or from its offset) and a rename would drop: listed where a local header of the same name
        // stands where they point.
        {"count and directory size below the headers: the header behind them is listed",
         [&] { return counting(b.bytes, 1, firstRecord); }, OpenOutcome::entry, 2, NextOutcome::end},
        {"the same, the header behind them pointing back at the first entry: not listed",
         [&] {
             // The header behind points its local offset at 0, the first entry's local header, so
             // it is not listed a second time.
             auto bytes = counting(b.bytes, 1, firstRecord);
             patchU32(bytes, secondCentral + zip::central::kLocalHeaderOffset, 0);
             return bytes;
         },
         OpenOutcome::entry, 1, NextOutcome::end},
        {"count and size below the headers of a directory in another order than the entries",
         [&] {
             // Both central records are of one length: swapped, the directory lists "two" first.
             auto bytes = b.bytes;
             // Rotating by one record length swaps the two central records. This works only
             // because both records have the same length, since "one" and "two" are names of equal
             // length.
             const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(b.centralOffsets[0]);
             const auto length = static_cast<std::ptrdiff_t>(firstRecord);
             std::rotate(first, first + length, first + 2 * length);
             return counting(bytes, 1, firstRecord);
         },
         OpenOutcome::entry, 2, NextOutcome::end},
        {"an end record that counts nothing, its offset leading to the headers",
         [&] { return counting(b.bytes, 0, 0); }, OpenOutcome::entry, 2, NextOutcome::end},
    };
    // SCOPED_TRACE keeps each damage case identifiable, since all cases share one set of
    // expectations.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Listing listed = listBytes(c.make());
        EXPECT_EQ(listed.open, c.open);
        EXPECT_EQ(listed.entries.size(), c.entries);
        if (c.open == OpenOutcome::entry) {
            EXPECT_EQ(listed.last, c.last);
        }
    }
}

// A Zip64 archive stored in the archive comment, its directory damaged: its end record is found
// first and rejected, and its Zip64 records must not be taken for the outer archive's.
TEST_F(ZipListingTest, ARejectedEndRecordLeavesNoZip64RecordsBehind) {
    // The outer archive is built once without a comment, only to learn where its comment would
    // begin.
    ZipBuilder outer{.entries = {entry("outer", "1")}};
    // The comment starts right after the end record's fixed 22 bytes. A comment added later does
    // not move the end record, so this position holds.
    const std::uint64_t commentStart = outer.build().endRecordOffset + zip::eocd::kSize;
    // Offsets from the start of the file, so that its Zip64 locator points at its Zip64 end record.
    const ZipBuilder inner{.prefix = std::string(commentStart, 'x'),
                           .entries = {entry("inner", "2")},
                           .offsetsFromFileStart = true,
                           .zip64End = true};
    ZipBuilder::Built stored = inner.build();
    // Zeroing the inner archive's first central signature damages its directory, so its end record
    // is found first but must be rejected.
    patchU32(stored.bytes, stored.centralOffsets[0], 0);
    // Only the bytes after the prefix are copied, so each inner record sits in the outer file at
    // the offset its stored offsets name.
    outer.archiveComment.assign(reinterpret_cast<const char *>(stored.bytes.data()) + commentStart,
                                stored.bytes.size() - commentStart);
    const Listing listed = listBytes(outer.build().bytes);
    ASSERT_EQ(listed.open, OpenOutcome::entry);
    ASSERT_EQ(listed.entries.size(), 1u);
    EXPECT_EQ(listed.entries[0].name, u"outer");
    // After the inner end record is rejected, none of its Zip64 locator or end record may remain
    // in the state.
    EXPECT_FALSE(listed.state.zip64Locator.has_value());
    EXPECT_FALSE(listed.state.zip64EndRecord.has_value());
}

// A file whose size the system cannot tell (a pipe on Windows) cannot be opened, as a file that
// cannot be read: it is not taken for a file that holds no archive.
TEST_F(ZipListingTest, AFileWhoseSizeCannotBeToldCannotBeOpened) {
    // readAt returns no bytes, writes are refused, and size fails with an I/O status. Only the
    // failing size matters to open here.
    class Sizeless final : public platform::File {
      public:
        Result<std::size_t> readAt(std::uint64_t, std::span<std::byte>) override { return std::size_t{0}; }
        Status writeAt(std::uint64_t, std::span<const std::byte>) override {
            return Status(Errc::accessDenied, "read-only");
        }
        Result<std::uint64_t> size() override { return Status(Errc::io, "Invalid function"); }
        Status sync() override { return Status::ok(); }
        Status close() override { return Status::ok(); }
    };
    zip::ZipListing listing;
    frame::ListedEntry entry;
    EXPECT_EQ(listing.openFile(std::make_unique<Sizeless>(), entry), OpenOutcome::cannotOpen);
    // The system's message from size reaches lastError, so the reason for cannotOpen is not lost.
    EXPECT_NE(listing.lastError().message().find("Invalid function"), std::string::npos)
        << listing.lastError().message();
}

// Two central headers sharing one local record: both are listed, and their extents show it.
TEST_F(ZipListingTest, SharedLocalRecordsShowInTheExtents) {
    ZipBuilder archive{.entries = {entry("one", "data"), entry("two", "data")}};
    ZipBuilder::Built b = archive.build();
    // Pointing the second central header at offset 0 makes both headers share the first local
    // record.
    patchU32(b.bytes, b.centralOffsets[1] + zip::central::kLocalHeaderOffset, 0);
    const Listing listed = listBytes(b.bytes);
    ASSERT_EQ(listed.entries.size(), 2u);
    // The name lists as "one" because names come from the local header, which is now the first
    // entry's.
    EXPECT_EQ(listed.entries[1].name, u"one");
    EXPECT_EQ(listed.records[0].localOffset, listed.records[1].localOffset);
    EXPECT_EQ(listed.records[0].localEnd(), listed.records[1].localEnd());
}

// Both searches read the file in blocks: a megabyte of stub and a megabyte behind the archive
// take a handful of reads, not one per byte.
TEST_F(ZipListingTest, SearchesReadInBlocks) {
    // One MiB of stub in front and one MiB behind, so both the base search and the end search
    // cross large spans.
    ZipBuilder archive{.prefix = std::string(1 << 20, 'S'),
                       .entries = {entry("a", "1")},
                       .trailing = std::string(1 << 20, 'T')};
    std::size_t reads = 0;
    const Listing listed = listBytes(archive.build().bytes, &reads);
    ASSERT_EQ(listed.open, OpenOutcome::entry);
    EXPECT_EQ(listed.state.archiveBase, 1 << 20);
    // With page-sized or larger reads this stays in the tens. A read per byte would be about two
    // million.
    EXPECT_LT(reads, 40u);
}

// False end records every 22 bytes for 8 MiB behind an archive, each pointing at another place:
// the search gives up after a bounded number of candidates instead of reading at each one's place.
TEST_F(ZipListingTest, FalseEndRecordsCostBoundedWork) {
    ZipBuilder archive{.entries = {entry("a", "1")}};
    std::vector<std::byte> bytes = archive.build().bytes;
    // 8 MiB divided by 22 gives 381300 records, appended back to back after the real archive.
    const std::size_t records = (8u << 20) / zip::eocd::kSize;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::size_t at = bytes.size();
        bytes.resize(at + zip::eocd::kSize);
        patchU32(bytes, at, zip::kEndOfCentralDirectorySignature);
        patchU16(bytes, at + zip::eocd::kEntriesOnThisDisk, 1);
        patchU16(bytes, at + zip::eocd::kTotalEntries, 1);
        // Each false record claims one entry and a directory one byte longer than a central
        // header.
        patchU32(bytes, at + zip::eocd::kDirectorySize, zip::central::kSize + 1);
        // The product wraps at 32 bits before the modulo. For i = 1: 2654435761 mod 8388608 =
        // 3635633, so the targets scatter across 8 MiB.
        patchU32(bytes, at + zip::eocd::kDirectoryOffset, (i * 2654435761u) % (8u << 20));
    }
    std::size_t reads = 0;
    const Listing listed = listBytes(std::move(bytes), &reads);
    // noEntry shows that the search stops before it reaches the real end record in front of the
    // false ones.
    EXPECT_EQ(listed.open, OpenOutcome::noEntry);
    EXPECT_LT(reads, 1000u);
}

// --- archives written by real tools --------------------------------------------------------------

namespace fs = std::filesystem;

// Uses the POSIX shell builtin, which exits with 0 only when the command is found, so these tests
// need a POSIX shell.
bool haveTool(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class RealToolArchives : public ZipListingTest {
  protected:
    void SetUp() override {
        ZipListingTest::SetUp();
        // The random seed and the test name keep parallel or repeated runs apart. remove_all first
        // clears any leftovers from an earlier run.
        dir_ = fs::temp_directory_path() /
               ("quillon_zip_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in" / "sub");
        // These two files, with the directory sub, give the entries and sizes recorded in kTree.
        write("in/a.txt", std::string(1000, 'a'));
        write("in/sub/b.bin", std::string(5000, 'b'));
    }
    void TearDown() override {
        fs::remove_all(dir_);
        ZipListingTest::TearDown();
    }
    void write(const std::string &name, const std::string &content) {
        // u8path reads the name as UTF-8, so the non-ASCII file names of the 7-Zip test become the
        // intended paths.
        std::ofstream(dir_ / fs::u8path(name), std::ios::binary) << content;
    }
    int run(const std::string &command) {
        // Commands run inside dir_ with their output discarded. The result is system's status,
        // which is 0 on success.
        return std::system(("cd '" + dir_.string() + "' && (" + command + ") >/dev/null 2>&1").c_str());
    }
    // Maps each name to its size, so a repeated name keeps the last size. A failed open adds a
    // test failure and returns an empty map, so the caller's comparison fails too.
    std::map<std::u16string, std::uint64_t> list(const std::string &archive, std::int64_t *base = nullptr) {
        zip::ZipListing listing;
        frame::ListedEntry e;
        std::map<std::u16string, std::uint64_t> out;
        if (listing.open(dir_ / archive, e) != OpenOutcome::entry) {
            ADD_FAILURE() << archive << ": " << listing.lastError().message();
            return out;
        }
        do
            out[e.name] = e.size;
        while (listing.next(e) == NextOutcome::entry);
        listing.close();
        if (base)
            *base = listing.state().archiveBase;
        return out;
    }
    fs::path dir_;
};

// Info-ZIP and bsdtar list the directory itself as "sub/" with size 0.
const std::map<std::u16string, std::uint64_t> kTree = {{u"a.txt", 1000}, {u"sub/", 0}, {u"sub/b.bin", 5000}};

TEST_F(RealToolArchives, InfoZip) {
    if (!haveTool("zip"))
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    ASSERT_EQ(run("cd in && zip -q -r -0 ../stored.zip a.txt sub"), 0);
    ASSERT_EQ(run("cd in && zip -q -r -9 ../deflated.zip a.txt sub"), 0);
    // zip -z reads the archive comment from standard input.
    ASSERT_EQ(run("cp deflated.zip commented.zip && echo 'a comment' | zip -q -z commented.zip"), 0);
    // The input comes from standard input, so the entry is named "-" and holds 1000 + 5000 = 6000
    // bytes.
    ASSERT_EQ(run("cd in && cat a.txt sub/b.bin | zip -q ../piped.zip -"), 0); // streamed: descriptor
    // 3000 zero bytes in front without adjusting the offsets, so the base must be 3000.
    ASSERT_EQ(run("head -c 3000 /dev/zero > stub && cat stub deflated.zip > joined.zip"), 0);
    // zip -A rewrites the offsets to count the stub, so the base falls back to 0.
    ASSERT_EQ(run("cp joined.zip adjusted.zip && zip -q -A adjusted.zip"), 0);
    for (const char *name : {"stored.zip", "deflated.zip", "commented.zip"})
        EXPECT_EQ(list(name), kTree) << name;
    EXPECT_EQ(list("piped.zip"), (std::map<std::u16string, std::uint64_t>{{u"-", 6000}}));
    std::int64_t base = -1;
    EXPECT_EQ(list("joined.zip", &base), kTree);
    EXPECT_EQ(base, 3000);
    EXPECT_EQ(list("adjusted.zip", &base), kTree);
    EXPECT_EQ(base, 0);
    // A split archive: its last part, split.zip, is refused with the reason, not listed wrongly.
    ASSERT_EQ(run("head -c 200000 /dev/urandom > big.bin && zip -q -0 -s 64k split.zip big.bin in/a.txt"), 0);
    zip::ZipListing listing;
    frame::ListedEntry e;
    EXPECT_EQ(listing.open(dir_ / "split.zip", e), OpenOutcome::noEntry);
    EXPECT_NE(listing.lastError().message().find("spans several disks"), std::string::npos)
        << listing.lastError().message();
}

TEST_F(RealToolArchives, SevenZipNamesInSeveralScripts) {
    if (!haveTool("7zz"))
        GTEST_SKIP() << "7zz is not installed";
    write("in/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "ja");
    write("in/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt", "el");
    write("in/caf\xC3\xA9.txt", "fr");
    // The UTF-8 locale makes 7zz read the file names as UTF-8.
    ASSERT_EQ(run("cd in && LC_ALL=C.UTF-8 7zz a -tzip ../names.zip ."), 0);
    auto listed = list("names.zip");
    EXPECT_EQ(listed[u"\u65E5\u672C\u8A9E.txt"], 2u);
    EXPECT_EQ(listed[u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC.txt"], 2u);
    EXPECT_EQ(listed[u"caf\u00E9.txt"], 2u);
    EXPECT_EQ(listed[u"sub/b.bin"], 5000u);
    // The three new files, a.txt, sub/ and sub/b.bin make six entries.
    EXPECT_EQ(listed.size(), 6u);
}

TEST_F(RealToolArchives, Bsdtar) {
    if (!haveTool("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    ASSERT_EQ(run("cd in && bsdtar --format zip -cf ../bsd.zip a.txt sub"), 0);
    EXPECT_EQ(list("bsd.zip"), kTree);
}

TEST_F(RealToolArchives, PythonDescriptorsAndForcedZip64) {
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The first archive is written through a stream that cannot seek, so zipfile must stream its
    // entries with descriptors. force_zip64 gives one entry in each archive Zip64 fields despite
    // its small size.
    const std::string script = R"(
import zipfile, io
raw = io.BytesIO()
class Unseekable(io.RawIOBase):
    def writable(self): return True
    def write(self, b): return raw.write(b)
with zipfile.ZipFile(Unseekable(), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('s1.txt', 'x' * 300)
    with z.open('s2.txt', 'w', force_zip64=True) as f: f.write(b'y' * 700)
open('streamed.zip', 'wb').write(raw.getvalue())
with zipfile.ZipFile('zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.txt', 'f' * 480)
    with z.open('forced.txt', 'w', force_zip64=True) as f: f.write(b'g' * 1050)
    z.writestr('last.txt', 'l' * 220)
)";
    write("make.py", script);
    ASSERT_EQ(run("python3 make.py"), 0);
    EXPECT_EQ(list("streamed.zip"),
              (std::map<std::u16string, std::uint64_t>{{u"s1.txt", 300}, {u"s2.txt", 700}}));
    EXPECT_EQ(list("zip64.zip"), (std::map<std::u16string, std::uint64_t>{
                                     {u"first.txt", 480}, {u"forced.txt", 1050}, {u"last.txt", 220}}));
}

} // namespace
