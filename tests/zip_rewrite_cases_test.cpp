// The ZIP rewrite, case by case, on archives built by test code: how names are stored, what is kept
// byte for byte, where the records land, and which archives are refused without being touched.
// Each new archive is taken apart by a walk of its own here and compared with the archive it came
// from.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "support/zip_builder.h"
#include "zip/zip_records.h"
#include "zip/zip_rewrite.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillon;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

// Views length bytes of the string, starting at offset, as std::byte for the record decoders.
// Offset plus length must lie within the string.
std::span<const std::byte> span(const std::string &bytes, std::uint64_t offset, std::uint64_t length) {
    return std::as_bytes(std::span(bytes.data() + offset, static_cast<std::size_t>(length)));
}

// Builds one extra-field record: the id and the data length, each as two little-endian bytes, then
// the data. For example, field(0xCAFE, "opaque") gives FE CA 06 00 followed by the six letters.
std::string field(std::uint16_t id, const std::string &data) {
    std::string out;
    out += static_cast<char>(id & 0xFF);
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(data.size() & 0xFF);
    out += static_cast<char>(data.size() >> 8);
    return out + data;
}

// The extra fields of a header, in order, without the Zip64 field (whose offset changes).
std::vector<std::string> fieldsBesidesZip64(const std::string &extra) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Steps record by record while a 4-byte header still fits, ignoring leftover bytes. substr
    // clips a record whose stated length runs past the end.
    while (at + 4 <= extra.size()) {
        const auto id = static_cast<std::uint16_t>(static_cast<unsigned char>(extra[at]) |
                                                   static_cast<unsigned char>(extra[at + 1]) << 8);
        const std::size_t size = static_cast<unsigned char>(extra[at + 2]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(extra[at + 3])) << 8;
        // Zip64 records are left out because the rewrite writes new offsets into them; every other
        // record is compared as it stands, in order.
        if (id != zip::kZip64ExtraFieldId)
            out.push_back(extra.substr(at, 4 + size));
        at += 4 + size;
    }
    return out;
}

// One entry of an archive, as its records and the bytes behind its local header's extra field up to
// the next record (data and any descriptor).
struct WalkedEntry {
    // Absolute file position of the local header: the stored offset plus the walk's base.
    std::uint64_t localOffset = 0;
    zip::LocalFileHeader local;
    // body runs from the end of the local extra field to the next local header or the directory,
    // so data, descriptor and any gap bytes all land in it.
    std::string localName, localExtra, body;
    zip::CentralDirectoryHeader central;
    std::string centralName, centralExtra, comment;
    // The offset as stored, taken from the Zip64 field when the central header holds the marker
    // there.
    std::uint64_t storedLocalOffset = 0;
};

// A walked archive: its entries in central directory order, its end records, and the positions the
// walk checks against each other.
struct WalkedZip {
    std::string prefix; // bytes before the first local header
    std::vector<WalkedEntry> entries;
    zip::EndOfCentralDirectory end;
    std::optional<zip::Zip64EndOfCentralDirectory> end64;
    // directoryEnd is where the central headers must stop: the Zip64 end record when there is one,
    // else the end record.
    std::uint64_t directoryStart = 0, directoryEnd = 0, endRecordOffset = 0;
    std::string tail; // everything behind the end record
};

// Walks an archive with stored offsets relative to base. A rewritten archive (strict) must have its
// records follow one another without gaps. Failures are reported as test failures.
WalkedZip walk(const std::string &bytes, std::uint64_t base, bool strict) {
    WalkedZip out;
    // The last end-record signature in the file is taken as the end record. Everything after its
    // fixed part, comment included, becomes the tail.
    const std::size_t eocdAt = bytes.rfind("PK\x05\x06");
    EXPECT_NE(eocdAt, std::string::npos);
    if (eocdAt == std::string::npos)
        return out;
    out.endRecordOffset = eocdAt;
    out.end = *zip::decodeEndOfCentralDirectory(span(bytes, eocdAt, zip::eocd::kSize));
    out.tail = bytes.substr(eocdAt + zip::eocd::kSize);
    // Count and directory offset start from the plain end record and are replaced by the Zip64
    // values when a locator is found.
    std::uint64_t count = out.end.totalEntries, directoryOffset = out.end.directoryOffset;
    out.directoryEnd = eocdAt;
    // A Zip64 locator, when present, fills the 20 bytes right before the end record.
    if (eocdAt >= 20 && bytes.compare(eocdAt - 20, 4, "PK\x06\x07") == 0) {
        auto locator = zip::decodeZip64EndLocator(span(bytes, eocdAt - 20, zip::locator::kSize));
        // The locator's offset is relative to base, like every other stored offset.
        const std::uint64_t at = base + locator->endRecordOffset;
        EXPECT_EQ(at + zip::eocd64::kSize, eocdAt - 20) << "the Zip64 end record precedes the locator";
        out.end64 = zip::decodeZip64EndOfCentralDirectory(span(bytes, at, zip::eocd64::kSize));
        EXPECT_TRUE(out.end64.has_value());
        if (!out.end64)
            return out;
        count = out.end64->totalEntries;
        directoryOffset = out.end64->directoryOffset;
        // The Zip64 directory size must span exactly from the directory start to the Zip64 end
        // record.
        EXPECT_EQ(out.end64->directorySize, at - (base + directoryOffset));
        out.directoryEnd = at;
    } else if (strict) {
        // Only a rewritten archive is held to this, because a built source may carry bytes between
        // the directory and the end record.
        EXPECT_EQ(out.end.directorySize, eocdAt - (base + directoryOffset)) << "directory size";
    }
    out.directoryStart = base + directoryOffset;
    std::uint64_t at = out.directoryStart;
    // Central headers are read back to back from the directory start, each record's length leading
    // to the next.
    for (std::uint64_t i = 0; i < count; ++i) {
        WalkedEntry e;
        auto central = zip::decodeCentralDirectoryHeader(span(bytes, at, zip::central::kSize));
        EXPECT_TRUE(central.has_value()) << "central header " << i;
        if (!central)
            return out;
        e.central = *central;
        // Name, extra field and comment follow the 46 fixed bytes of a central header, in that
        // order.
        e.centralName = bytes.substr(at + 46, e.central.fileNameLength);
        e.centralExtra = bytes.substr(at + 46 + e.central.fileNameLength, e.central.extraFieldLength);
        e.comment = bytes.substr(at + 46 + e.central.fileNameLength + e.central.extraFieldLength,
                                 e.central.fileCommentLength);
        at += e.central.recordLength();
        e.storedLocalOffset = e.central.localHeaderOffset;
        // A marker in the offset field sends the walk to the Zip64 extra field, asking only for
        // the values zip64WantedBy picks from this header.
        if (e.central.localHeaderOffset == zip::kZip64Marker32) {
            auto info = zip::decodeExtraFields(std::as_bytes(std::span(e.centralExtra)),
                                               zip::zip64WantedBy(e.central))
                            .zip64;
            EXPECT_TRUE(info && info->localHeaderOffset);
            if (info && info->localHeaderOffset)
                e.storedLocalOffset = *info->localHeaderOffset;
        }
        e.localOffset = base + e.storedLocalOffset;
        auto local = zip::decodeLocalFileHeader(span(bytes, e.localOffset, zip::local::kSize));
        EXPECT_TRUE(local.has_value()) << "local header " << i;
        if (!local)
            return out;
        e.local = *local;
        // A local header's name and extra field follow its 30 fixed bytes.
        e.localName = bytes.substr(e.localOffset + 30, e.local.fileNameLength);
        e.localExtra = bytes.substr(e.localOffset + 30 + e.local.fileNameLength, e.local.extraFieldLength);
        out.entries.push_back(std::move(e));
    }
    // In a rewritten archive the last central header must end exactly at directoryEnd, with no gap
    // before the end records.
    if (strict) {
        EXPECT_EQ(at, out.directoryEnd) << "the end records follow the last central header";
    }
    // Local records follow one another from the prefix to the directory.
    std::vector<WalkedEntry *> byOffset;
    for (auto &e : out.entries)
        byOffset.push_back(&e);
    // Sorted by file position because directory order need not match local record order; each body
    // is then bounded by the next record in the file.
    std::sort(byOffset.begin(), byOffset.end(),
              [](const WalkedEntry *a, const WalkedEntry *b) { return a->localOffset < b->localOffset; });
    if (!byOffset.empty())
        out.prefix = bytes.substr(0, byOffset.front()->localOffset);
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        WalkedEntry &e = *byOffset[i];
        const std::uint64_t dataStart =
            e.localOffset + 30 + e.local.fileNameLength + e.local.extraFieldLength;
        // The last record's body ends where the directory starts.
        const std::uint64_t next =
            i + 1 < byOffset.size() ? byOffset[i + 1]->localOffset : out.directoryStart;
        // A header that ends past the next record means the records overlap; the body is then left
        // empty.
        EXPECT_LE(dataStart, next);
        if (dataStart <= next)
            e.body = bytes.substr(dataStart, next - dataStart);
    }
    return out;
}

// The same entry before and after, by its fixed fields: everything but the flags' UTF-8 bit, the
// lengths and the stored offset is as it was.
void expectFixedFieldsKept(const WalkedEntry &before, const WalkedEntry &after) {
    // The local view drops the UTF-8 bit and the name and extra lengths, then compares the rest.
    auto maskedLocal = [](zip::LocalFileHeader h) {
        h.generalPurposeFlags &= static_cast<std::uint16_t>(~zip::kFlagUtf8);
        h.fileNameLength = h.extraFieldLength = 0;
        return std::make_tuple(h.versionNeeded, h.generalPurposeFlags, h.compressionMethod, h.lastModFileTime,
                               h.lastModFileDate, h.crc32, h.compressedSize, h.uncompressedSize);
    };
    // The central view likewise leaves out the UTF-8 bit and the name and extra lengths. It also
    // leaves out versionNeeded and the local header offset.
    auto maskedCentral = [](zip::CentralDirectoryHeader h) {
        h.generalPurposeFlags &= static_cast<std::uint16_t>(~zip::kFlagUtf8);
        return std::make_tuple(h.versionMadeBy, h.generalPurposeFlags, h.compressionMethod, h.lastModFileTime,
                               h.lastModFileDate, h.crc32, h.compressedSize, h.uncompressedSize,
                               h.fileCommentLength, h.diskNumberStart, h.internalAttributes,
                               h.externalAttributes);
    };
    EXPECT_EQ(maskedLocal(before.local), maskedLocal(after.local));
    EXPECT_EQ(maskedCentral(before.central), maskedCentral(after.central));
    // Comparing bodies checks data, descriptor and any gap bytes at once.
    EXPECT_EQ(before.body, after.body) << "data and descriptor copied unchanged";
    EXPECT_EQ(before.comment, after.comment);
}

// How a name must appear in the new archive: its exact stored bytes, and whether the entry's UTF-8
// flag is set.
struct StoredAs {
    std::string bytes;
    bool utf8 = false;
};

// One rewrite scenario: an archive to build and possibly damage, the renames to run under a given
// code page, and the expected output order and stored names.
struct RewriteCase {
    const char *what;
    // Passed to overrideActiveAnsiCodePage before the archive is built and renamed.
    std::uint32_t codePage;
    test::ZipBuilder archive;
    std::vector<frame::RenameRequestText> requests;
    bool reorder = false;
    // Output entry k is listing position order[k]; empty means the listing order stays.
    std::vector<std::size_t> order;        // listing positions in output order
    std::map<std::size_t, StoredAs> names; // by listing position; others keep their bytes
    // When set, it replaces the per-entry comparison of extra fields, for cases whose extra fields
    // are meant to change.
    std::function<void(const WalkedZip &before, const WalkedZip &after)> check; // further checks
    // Runs after build and before the bytes are written, to plant values the builder would have
    // kept consistent.
    std::function<void(test::ZipBuilder::Built &)> damage;                      // applied to the built bytes
};

// A builder entry with only a name and data, the data defaulting to four bytes; every other field
// keeps the builder's default.
test::ZipBuilderEntry entry(std::string name, std::string data = "data") {
    test::ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// Reinterprets a UTF-8 literal as the bytes of a std::string; the copy stops at the first zero
// byte.
std::string u8(const char8_t *text) {
    return std::string(reinterpret_cast<const char *>(text));
}

std::vector<RewriteCase> rewriteCases() {
    std::vector<RewriteCase> cases;
    // Three extra-field records reused below, with ids 0x7075, 0x5455 and 0xCAFE.
    const std::string unicodePath = field(0x7075, std::string("\x01\x11\x22\x33\x44", 5) + "old");
    const std::string timestamp = field(0x5455, std::string("\x03\x01\x02\x03\x04", 5));
    const std::string unknown = field(0xCAFE, "opaque");
    {
        RewriteCase c{
            "on POSIX a non-ASCII name is stored as UTF-8, whatever the code page holds", 1252, {}, {}};
        c.archive.entries = {entry("a.txt"), entry("b.txt"), entry("c.txt")};
        // Each request pairs a listing position with the new name in UTF-16.
        c.requests = {{0, u"caf\u00E9.txt"}, {1, u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1.txt"}};
        // Renamed entries carry UTF-8 bytes and the flag, while the untouched third entry keeps
        // its bytes and stays unflagged.
        c.names = {{0, {u8(u8"café.txt"), true}}, {1, {u8(u8"Ελλάδα.txt"), true}}, {2, {"c.txt", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"Japanese under code page 932 on POSIX is stored as UTF-8", 932, {}, {}};
        c.archive.entries = {entry("a.txt"), entry("b.txt")};
        c.requests = {{0, u"\u65E5\u672C/\u8868\u30BD.txt"}, {1, u"caf\u00E9.txt"}};
        c.names = {{0, {u8(u8"日本/表ソ.txt"), true}}, {1, {u8(u8"café.txt"), true}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "unchanged names keep their bytes and flags: UTF-8, undefined bytes, a zero byte", 1252, {}, {}};
        auto flagged = entry(u8(u8"caf\u00E9.txt"));
        flagged.flags = zip::kFlagUtf8;
        // A flagged name whose bytes are not valid UTF-8 must still come through as it was.
        auto badUtf8 = entry("bad\xFF\xFE.txt");
        badUtf8.flags = zip::kFlagUtf8;
        c.archive.entries = {flagged, entry("und\x81\x8D.txt"), badUtf8, entry("nul\0tail", "x"),
                             entry("plain.txt")};
        // Reassigned with an explicit length because the literal's constructor stops at the
        // embedded zero and would leave "nul".
        c.archive.entries[3].name = std::string("nul\0tail", 8);
        c.names = {{0, {u8(u8"caf\u00E9.txt"), true}},
                   {1, {"und\x81\x8D.txt", false}},
                   {2, {"bad\xFF\xFE.txt", true}},
                   {3, {std::string("nul\0tail", 8), false}},
                   {4, {"plain.txt", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "unchanged Shift_JIS names with a cut lead byte keep their bytes under 932", 932, {}, {}};
        // The first name ends in a lone lead byte under code page 932; unchanged, it must be
        // neither re-encoded nor cut.
        c.archive.entries = {entry("cut\x81"), entry("\x93\xFA\x96\x7B.txt")};
        c.names = {{0, {"cut\x81", false}}, {1, {"\x93\xFA\x96\x7B.txt", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "flag bits besides UTF-8 stay; descriptors of every form travel with the data", 1252, {}, {}};
        auto encrypted = entry("enc.bin", "ciphertext");
        encrypted.flags = 0x0001 | 0x0006;
        encrypted.descriptor = test::DescriptorForm::signed32;
        auto unsigned32 = entry("u32.bin", "unsigned descriptor");
        unsigned32.descriptor = test::DescriptorForm::unsigned32;
        auto signed64 = entry("s64.bin", "zip64 descriptor");
        signed64.descriptor = test::DescriptorForm::signed64;
        signed64.zip64 = true;
        auto unsigned64 = entry("u64.bin", "zip64 unsigned descriptor");
        unsigned64.descriptor = test::DescriptorForm::unsigned64;
        unsigned64.zip64 = true;
        c.archive.entries = {encrypted, unsigned32, signed64, unsigned64};
        c.requests = {{0, u"\u0395.bin"}, {1, u"\u00E9.bin"}, {2, u"\u0395\u0395.bin"}, {3, u"x.bin"}};
        c.reorder = true;
        // reorder is on, yet the expected output order is the listing order.
        c.order = {0, 1, 2, 3};
        c.names = {{0, {u8(u8"Ε.bin"), true}},
                   {1, {u8(u8"é.bin"), true}},
                   {2, {u8(u8"ΕΕ.bin"), true}},
                   {3, {"x.bin", false}}};
        c.check = [](const WalkedZip &, const WalkedZip &after) {
            // In both headers the expected flags are 0x0001 | 0x0006 | 0x0008 with only the UTF-8
            // bit added.
            EXPECT_EQ(after.entries[0].local.generalPurposeFlags, 0x0001 | 0x0006 | 0x0008 | zip::kFlagUtf8);
            EXPECT_EQ(after.entries[0].central.generalPurposeFlags,
                      0x0001 | 0x0006 | 0x0008 | zip::kFlagUtf8);
            EXPECT_EQ(after.entries[0].local.versionNeeded, 20) << "versionNeeded is not raised for UTF-8";
        };
        cases.push_back(std::move(c));
    }
    {
        // Reordered, so that each descriptor comes to stand before another record: a descriptor cut
        // or dropped shows as a shorter body.
        RewriteCase c{"descriptors whose values do not match are found by the record behind them; a plain "
                      "entry's 64-bit descriptor stays whole",
                      1252,
                      {},
                      {}};
        auto unsigned32 = entry("u32.bin", "unsigned, another CRC");
        unsigned32.descriptor = test::DescriptorForm::unsigned32;
        auto wide = entry("s64.bin", "64-bit sizes without Zip64");
        wide.descriptor = test::DescriptorForm::signed64;
        auto signed32 = entry("s32.bin", "signed, another size");
        signed32.descriptor = test::DescriptorForm::signed32;
        auto zip64 = entry("z.bin", "Zip64 entry, 32-bit descriptor, another CRC");
        zip64.descriptor = test::DescriptorForm::signed32;
        zip64.zip64 = true;
        c.archive.entries = {unsigned32, wide, signed32, zip64, entry("last")};
        c.damage = [](test::ZipBuilder::Built &built) {
            // The 12-byte unsigned descriptor ends the first record, so its CRC starts 12 bytes
            // before localEnds[0].
            test::patchU32(built.bytes, built.localEnds[0] - 12, 0x12345678); // CRC
            // In the 16-byte signed descriptor the uncompressed size fills the last 4 bytes.
            test::patchU32(built.bytes, built.localEnds[2] - 4, 999);         // uncompressed size
            // The Zip64 entry uses the 16-byte signed form too, so its CRC again sits 12 bytes
            // from the end, after the signature.
            test::patchU32(built.bytes, built.localEnds[3] - 12, 0x12345678); // CRC
        };
        // Every entry is renamed, so each one is rewritten and its descriptor must be carried
        // whole to its new place.
        c.requests = {{4, u"e"}, {3, u"d"}, {2, u"c"}, {1, u"b"}, {0, u"a"}};
        c.reorder = true;
        c.order = {4, 3, 2, 1, 0};
        c.names = {
            {0, {"a", false}}, {1, {"b", false}}, {2, {"c", false}}, {3, {"d", false}}, {4, {"e", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "the UTF-8 flag stays where it was set and the file comment is not ASCII", 1252, {}, {}};
        const std::string utf8Comment = u8(u8"Kommentar äöü 日本");
        auto kept = entry("plain.txt");
        kept.flags = zip::kFlagUtf8;
        kept.comment = utf8Comment;
        auto renamed = entry("old.txt");
        renamed.flags = zip::kFlagUtf8;
        renamed.comment = utf8Comment;
        auto asciiComment = entry(u8(u8"café.txt"));
        asciiComment.flags = zip::kFlagUtf8;
        asciiComment.comment = "plain comment";
        auto unflagged = entry("x.txt");
        unflagged.comment = "\xE4"; // in the code page
        c.archive.entries = {kept, renamed, asciiComment, unflagged};
        c.requests = {{1, u"caf\u00E9 2.txt"}};
        // Entry 0 keeps its flag although its name is ASCII, and entry 3 stays unflagged with its
        // code-page comment.
        c.names = {{0, {"plain.txt", true}},
                   {1, {u8(u8"café 2.txt"), true}},
                   {2, {u8(u8"café.txt"), true}},
                   {3, {"x.txt", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "a Unicode Path field goes with a rename; other extra fields stay byte for byte", 1252, {}, {}};
        auto renamed = entry("old.txt");
        renamed.localExtra = timestamp + unicodePath + unknown;
        renamed.centralExtra = unicodePath + timestamp;
        auto kept = entry("kept.txt");
        kept.localExtra = unicodePath + unknown;
        kept.centralExtra = unicodePath;
        c.archive.entries = {renamed, kept};
        c.requests = {{0, u"new.txt"}};
        // Captured by value. The renamed entry loses the unicodePath record from both headers,
        // while the unrenamed one keeps every record.
        c.check = [=](const WalkedZip &, const WalkedZip &after) {
            EXPECT_EQ(after.entries[0].localExtra, timestamp + unknown);
            EXPECT_EQ(after.entries[0].centralExtra, timestamp);
            EXPECT_EQ(after.entries[1].localExtra, unicodePath + unknown);
            EXPECT_EQ(after.entries[1].centralExtra, unicodePath);
        };
        // Only the renamed entry needs an expected name; kept.txt keeps its bytes by default.
        c.names = {{0, {"new.txt", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "directory entries and file comments; reorder moves local and central records", 1252, {}, {}};
        auto dir = entry("dir/", "");
        dir.externalAttributes = 0x10;
        auto commented = entry("file.txt", "contents");
        commented.comment = "a file comment";
        c.archive.entries = {dir, commented, entry("last.txt")};
        c.requests = {{2, u"premier.txt"}, {0, u"r\u00E9pertoire/"}};
        c.reorder = true;
        // Output puts listing position 2 first, then 0, then 1.
        c.order = {2, 0, 1};
        c.names = {{2, {"premier.txt", false}}, {0, {u8(u8"répertoire/"), true}}};
        c.check = [](const WalkedZip &, const WalkedZip &after) {
            // Output position 1 holds listing position 0, the directory entry.
            EXPECT_EQ(after.entries[1].body, "") << "a directory entry is a header and its name";
            EXPECT_EQ(after.entries[1].localExtra, "");
        };
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"a prefix stays and offsets stay relative to the first local header", 1252, {}, {}};
        // Offsets here are relative to the first local header, so the walk's base is the 300-byte
        // prefix, and the new archive must keep both.
        c.archive.prefix = std::string(300, 'S');
        c.archive.entries = {entry("a"), entry("b")};
        c.requests = {{1, u"\u00E9"}};
        c.names = {{1, {u8(u8"é"), true}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"a self-extractor with offsets from the file start keeps them so", 1252, {}, {}};
        c.archive.prefix = std::string(300, 'X');
        // Stored offsets count from the file start, so base is 0. Growing the name from "a" to 23
        // characters moves the second local header 22 bytes later.
        c.archive.offsetsFromFileStart = true;
        c.archive.entries = {entry("a"), entry("b")};
        c.requests = {{0, u"longer name than before"}};
        c.names = {{0, {"longer name than before", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"comment and trailing bytes stay; bytes before the end record go", 1252, {}, {}};
        c.archive.entries = {entry("a")};
        c.archive.archiveComment = "the archive comment";
        c.archive.trailing = "TRAILING BYTES";
        // Bytes between the directory and the end record are dropped, and the strict walk then
        // demands no gap there.
        c.archive.betweenDirectoryAndEnd = "GAP BEFORE THE END RECORD";
        c.requests = {{0, u"b"}};
        c.names = {{0, {"b", false}}};
        c.check = [](const WalkedZip &, const WalkedZip &after) {
            // The comment is 19 bytes, and the trailing bytes follow it unchanged.
            EXPECT_EQ(after.tail, "the archive commentTRAILING BYTES");
            EXPECT_EQ(after.end.archiveCommentLength, 19);
        };
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"an archive with Zip64 records keeps them, with the new values", 1252, {}, {}};
        // A three-byte prefix sits before the first local header.
        c.archive.prefix = "SFX";
        c.archive.zip64End = true;
        auto big = entry("big", "zip64 entry");
        big.zip64 = true;
        c.archive.entries = {big, entry("small")};
        c.requests = {{1, u"first"}};
        c.reorder = true;
        c.order = {1, 0};
        c.names = {{1, {"first", false}}};
        c.check = [](const WalkedZip &, const WalkedZip &after) {
            ASSERT_TRUE(after.end64.has_value());
            EXPECT_EQ(after.end64->totalEntries, 2u);
            EXPECT_EQ(after.end64->entriesOnThisDisk, 2u);
            // After the reorder the Zip64 entry is second, and its offset still goes through the
            // Zip64 field.
            EXPECT_EQ(after.entries[1].central.localHeaderOffset, zip::kZip64Marker32);
            // The end record's fields that pointed readers at the Zip64 record still do (jszip and
            // others look for it only then); the one that held a value holds the new one.
            EXPECT_EQ(after.end.totalEntries, zip::kZip64Marker16);
            EXPECT_EQ(after.end.entriesOnThisDisk, zip::kZip64Marker16);
            EXPECT_EQ(after.end.directoryOffset, zip::kZip64Marker32);
            EXPECT_EQ(after.end.directorySize, after.end64->directorySize);
        };
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"an archive without Zip64 records gets none", 1252, {}, {}};
        c.archive.entries = {entry("a"), entry("b")};
        c.requests = {{0, u"c"}};
        c.names = {{0, {"c", false}}};
        c.check = [](const WalkedZip &, const WalkedZip &after) {
            EXPECT_FALSE(after.end64.has_value());
            EXPECT_EQ(after.end.totalEntries, 2);
            // No Zip64 data appears in any central extra field either.
            for (const auto &e : after.entries)
                EXPECT_EQ(e.centralExtra, "");
        };
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{
            "local and central compressed sizes that disagree: the larger stretch is copied", 1252, {}, {}};
        c.archive.entries = {entry("short-local", "0123456789"), entry("short-central", "abcdefghij")};
        c.damage = [](test::ZipBuilder::Built &built) {
            // The first entry's local size claims 4 of its 10 bytes while the central size keeps
            // 10, so all 10 must be copied.
            test::patchU32(built.bytes, built.localOffsets[0] + zip::local::kCompressedSize, 4);
            // The second entry's central size claims 3 against a local 10, so again the larger
            // stretch is copied.
            test::patchU32(built.bytes, built.centralOffsets[1] + zip::central::kCompressedSize, 3);
        };
        c.requests = {{0, u"a"}, {1, u"b"}};
        c.reorder = true;
        c.order = {0, 1};
        c.names = {{0, {"a", false}}, {1, {"b", false}}};
        cases.push_back(std::move(c));
    }
    {
        RewriteCase c{"a central compressed size that would reach into other records: the local one counts",
                      1252,
                      {},
                      {}};
        c.archive.entries = {entry("a", "0123456789"), entry("b", "abcdefghij")};
        c.damage = [](test::ZipBuilder::Built &built) {
            // 100 would run from the first entry's 10 bytes into the next record, and 100000 past
            // the end of the file, so the local size of 10 is used for both.
            test::patchU32(built.bytes, built.centralOffsets[0] + zip::central::kCompressedSize, 100);
            test::patchU32(built.bytes, built.centralOffsets[1] + zip::central::kCompressedSize, 100000);
        };
        c.requests = {{0, u"a"}, {1, u"b"}};
        c.reorder = true;
        c.order = {0, 1};
        c.names = {{0, {"a", false}}, {1, {"b", false}}};
        cases.push_back(std::move(c));
    }
    return cases;
}

// Gives each test its own empty temporary directory holding the archive path a.zip, and clears the
// code page override and the directory afterwards.
class ZipRewriteCases : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the running test, so tests do not share a directory.
        dir_ = fs::temp_directory_path() / (std::string("quillon-zip-cases-") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = dir_ / "a.zip";
    }
    void TearDown() override {
        // Overrides the code page with 0 so a value set by a test does not reach later tests.
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing.
        fs::remove_all(dir_, ec);
    }

    // Runs the rename job on the archive through the ZIP binding, with durable writes turned off.
    frame::RenameJobOutcome rename(const std::vector<frame::RenameRequestText> &requests, bool reorder) {
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.reorder = reorder;
        settings.durable = false;
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    // Sorted file names in the test directory, used to show that the job left no other file
    // behind.
    std::vector<std::string> directoryListing() {
        std::vector<std::string> names;
        for (const auto &item : fs::directory_iterator(dir_))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path archive_;
};

TEST_F(ZipRewriteCases, EachCaseRewritesAConsistentArchive) {
    for (RewriteCase &c : rewriteCases()) {
        SCOPED_TRACE(c.what);
        // Set before building, so names are stored and judged under this case's code page.
        platform::overrideActiveAnsiCodePage(c.codePage);
        auto built = c.archive.build();
        if (c.damage)
            c.damage(built);
        writeFile(archive_, built.bytes);
        // Read back from disk, so the walk sees exactly the written bytes.
        const std::string beforeBytes = readFile(archive_);
        // Stored offsets count from the end of the prefix unless the case counts them from the
        // file start.
        const std::uint64_t base = c.archive.offsetsFromFileStart ? 0 : c.archive.prefix.size();
        // The source is walked leniently, since damaged or gapped sources are part of the cases.
        const WalkedZip before = walk(beforeBytes, base, false);

        const auto outcome = rename(c.requests, c.reorder);
        // Result 0 is success; any other result comes with a status message.
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        // The new archive is walked strictly, so its records must follow one another with no gaps.
        const WalkedZip after = walk(readFile(archive_), base, true);
        ASSERT_EQ(after.entries.size(), before.entries.size());
        EXPECT_EQ(after.prefix, c.archive.prefix);
        EXPECT_EQ(after.end64.has_value(), c.archive.zip64End);
        // With neither a comment nor trailing bytes, nothing may follow the end record.
        if (c.archive.archiveComment.empty() && c.archive.trailing.empty()) {
            EXPECT_EQ(after.tail, "");
        }

        // An empty order means the listing order stays.
        std::vector<std::size_t> order = c.order;
        if (order.empty())
            for (std::size_t i = 0; i < before.entries.size(); ++i)
                order.push_back(i);
        // The first local record must start right after the prefix, and each next one right where
        // the previous body ends. For example, a prefix of 300 and entry "a" with no extra and
        // body "data" put the next record at 300 + 30 + 1 + 0 + 4 = 335.
        std::uint64_t expectedLocal = c.archive.prefix.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            SCOPED_TRACE("output entry " + std::to_string(k));
            const WalkedEntry &was = before.entries[order[k]];
            const WalkedEntry &now = after.entries[k];
            EXPECT_EQ(now.localOffset, expectedLocal) << "local records in output order";
            expectedLocal =
                now.localOffset + 30 + now.localName.size() + now.localExtra.size() + now.body.size();
            expectFixedFieldsKept(was, now);
            // Both headers must carry the same name and the same UTF-8 bit.
            EXPECT_EQ(now.localName, now.centralName);
            EXPECT_EQ(now.local.generalPurposeFlags & zip::kFlagUtf8,
                      now.central.generalPurposeFlags & zip::kFlagUtf8);
            const auto named = c.names.find(order[k]);
            // Entries without an expected name must keep their source bytes and UTF-8 bit.
            const StoredAs expected =
                named != c.names.end()
                    ? named->second
                    : StoredAs{was.localName, (was.local.generalPurposeFlags & zip::kFlagUtf8) != 0};
            EXPECT_EQ(now.localName, expected.bytes);
            EXPECT_EQ((now.local.generalPurposeFlags & zip::kFlagUtf8) != 0, expected.utf8);
            // Cases with their own check compare extra fields there instead.
            if (!c.check) {
                EXPECT_EQ(fieldsBesidesZip64(now.localExtra), fieldsBesidesZip64(was.localExtra));
                EXPECT_EQ(fieldsBesidesZip64(now.centralExtra), fieldsBesidesZip64(was.centralExtra));
            }
        }
        // The directory must begin right after the last local record.
        EXPECT_EQ(after.directoryStart, expectedLocal) << "the directory follows the last local record";
        if (c.check)
            c.check(before, after);
        EXPECT_EQ(directoryListing(), std::vector<std::string>{"a.zip"}) << "no backup or work file left";
    }
}

// A central directory that stands among the local records: the new archive puts it after them, and
// the bytes on either side of the old one go along with the entry before it; none is lost.
TEST_F(ZipRewriteCases, BytesAroundADirectoryAmongTheEntriesStay) {
    platform::overrideActiveAnsiCodePage(1252);
    test::ZipBuilder b;
    b.entries = {entry("a", "AAAA"), entry("b", "BBBB")};
    b.entries[0].after = "GAP-A";
    b.entries[1].after = "GAP-B";
    const auto built = b.build();
    // a, GAP-A, directory, GAP-CD!, b, GAP-B, end record.
    const std::string bytes(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
    // second is where entry b starts, just after a and GAP-A.
    const std::uint64_t second = built.localOffsets[1];
    const std::string directory =
        bytes.substr(built.directoryStart, built.endRecordOffset - built.directoryStart);
    const std::string between = "GAP-CD!";
    std::vector<std::byte> moved = test::toBytes(bytes.substr(0, second) + directory + between +
                                                 bytes.substr(second, built.directoryStart - second) +
                                                 bytes.substr(built.endRecordOffset));
    // b's central header keeps its place inside the directory, which now starts at second.
    const std::uint64_t secondCentral = second + (built.centralOffsets[1] - built.directoryStart);
    // b's local header now sits behind the directory and the 7-byte gap, at second + directory
    // size + 7.
    test::patchU32(moved, secondCentral + zip::central::kLocalHeaderOffset,
                   static_cast<std::uint32_t>(second + directory.size() + between.size()));
    // The end record is last, so its directory offset field is found from the file size.
    test::patchU32(moved, moved.size() - zip::eocd::kSize + zip::eocd::kDirectoryOffset,
                   static_cast<std::uint32_t>(second));
    writeFile(archive_, moved);

    const auto outcome = rename({{1, u"renamed"}}, false);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    const WalkedZip after = walk(readFile(archive_), 0, true);
    ASSERT_EQ(after.entries.size(), 2u);
    // Bytes between a and b, including the gap that followed the old directory, go with a; the old
    // directory itself is not copied as data.
    EXPECT_EQ(after.entries[0].body, "AAAAGAP-AGAP-CD!");
    EXPECT_EQ(after.entries[1].localName, "renamed");
    EXPECT_EQ(after.entries[1].body, "BBBBGAP-B");
    EXPECT_EQ(after.tail, "");
}

// Archives the rewrite must refuse with 3 before writing anything: the archive stays as it was and
// nothing else appears beside it.
TEST_F(ZipRewriteCases, RefusesWithoutTouchingTheArchive) {
    platform::overrideActiveAnsiCodePage(1252);
    struct Refusal {
        const char *what;
        std::function<std::vector<std::byte>()> bytes;
        std::vector<frame::RenameRequestText> requests;
        bool namesInTheCodePage = false; // QUILLON_ZIP_ANSI_NAMES=1
    };
    auto twoEntries = [] {
        test::ZipBuilder b;
        b.entries = {entry("a", "AAAA"), entry("b", "BBBB")};
        return b;
    };
    const std::vector<Refusal> refusals = {
        {"two local records overlap",
         [&] {
             auto built = twoEntries().build();
             // An offset of 2 puts b's local header inside a's record.
             test::patchU32(built.bytes, built.centralOffsets[1] + zip::central::kLocalHeaderOffset, 2);
             return built.bytes;
         },
         {{0, u"x"}}},
        {"a local record runs into the central directory",
         [&] {
             auto built = twoEntries().build();
             // b's data starts after its 30-byte header and 1-byte name, so this size makes it end
             // 10 bytes into the directory.
             const std::uint32_t reach =
                 static_cast<std::uint32_t>(built.directoryStart + 10 - (built.localOffsets[1] + 31));
             test::patchU32(built.bytes, built.localOffsets[1] + zip::local::kCompressedSize, reach);
             return built.bytes;
         },
         {{0, u"x"}}},
        {"a local header lies past the end of the file",
         [&] {
             auto built = twoEntries().build();
             test::patchU32(built.bytes, built.centralOffsets[1] + zip::central::kLocalHeaderOffset, 100000);
             return built.bytes;
         },
         {{0, u"x"}}},
        {"the data runs past the end of the file",
         [&] {
             auto built = twoEntries().build();
             test::patchU32(built.bytes, built.localOffsets[1] + zip::local::kCompressedSize, 100000);
             return built.bytes;
         },
         {{0, u"x"}}},
        {"the listing ends early: the end record counts an entry that is not there",
         [&] {
             auto b = twoEntries();
             // The end record counts three entries where only two central headers exist.
             b.entriesOnThisDisk = 3;
             return b.build().bytes;
         },
         {{0, u"x"}}},
        {"a data descriptor that fits no form: where the entry's record ends is unknown",
         [&] {
             test::ZipBuilder b = twoEntries();
             b.entries[0].descriptor = test::DescriptorForm::unsigned32;
             auto built = b.build();
             // The central size puts the descriptor 3 bytes into the data: no form's values match,
             // and no record begins behind any form.
             test::patchU32(built.bytes, built.centralOffsets[0] + zip::central::kCompressedSize, 1);
             return built.bytes;
         },
         {{1, u"x"}}},
        {"the first entry's offset would put the archive's base before the file",
         [&] {
             auto built = twoEntries().build();
             // The first local header really starts at 0, so a stored 5000 would put the base 5000
             // bytes before the file.
             test::patchU32(built.bytes, built.centralOffsets[0] + zip::central::kLocalHeaderOffset, 5000);
             return built.bytes;
         },
         {{0, u"x"}}},
        {"the archive comment runs past the end of the file",
         [&] {
             auto b = twoEntries();
             b.archiveComment = "short";
             // The comment length claims 200 bytes where only 5 follow.
             b.archiveCommentLength = 200;
             return b.build().bytes;
         },
         {{0, u"x"}}},
        {"a central record's comment runs into the end record, which would become its comment",
         [&] {
             auto built = twoEntries().build();
             // A comment length of eocd::kSize would take in the whole end record.
             test::patchU16(built.bytes, built.centralOffsets[1] + zip::central::kFileCommentLength,
                            static_cast<std::uint16_t>(zip::eocd::kSize));
             return built.bytes;
         },
         {{0, u"x"}}},
        {"a request names an entry past the last", [&] { return twoEntries().build().bytes; }, {{2, u"x"}}},
        {"a request names a negative entry", [&] { return twoEntries().build().bytes; }, {{-1, u"x"}}},
        // unzip cuts a name of 4096 bytes or more short and fails its test of the archive.
        {"a new name of 4096 bytes",
         [&] { return twoEntries().build().bytes; },
         {{1, std::u16string(4096, u'x')}}},
        {"a new name of 4098 bytes once stored",
         [&] { return twoEntries().build().bytes; },
         {{1, std::u16string(1366, u'\u65E5')}}},
        // Stored in the code page: 2048 bytes, and 4096 in the UTF-8 of the Unicode Path field,
        // which unzip reads.
        {"a new name of 4096 bytes in its Unicode Path field",
         [&] { return twoEntries().build().bytes; },
         {{1, std::u16string(2048, u'\u00E9')}},
         true},
        {"a new name longer than a listing can hand to a host",
         [&] { return twoEntries().build().bytes; },
         {{0, std::u16string(QUILLON_NAME_CAPACITY, u'x')}}},
        {"a new name with U+0000",
         [&] { return twoEntries().build().bytes; },
         {{0, std::u16string(u"a\0b", 3)}}},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        writeFile(archive_, r.bytes());
        const std::string before = readFile(archive_);
        // Set only for the case that stores names in the code page and cleared right after, so it
        // reaches no other case.
        platform::setEnvironmentVariable("QUILLON_ZIP_ANSI_NAMES", r.namesInTheCodePage ? "1" : "");
        const auto outcome = rename(r.requests, false);
        platform::setEnvironmentVariable("QUILLON_ZIP_ANSI_NAMES", "");
        // Besides the result, the file must be byte for byte as before, with no work file left
        // beside it.
        EXPECT_EQ(outcome.result, 3) << outcome.status.message();
        EXPECT_EQ(readFile(archive_), before);
        EXPECT_EQ(directoryListing(), std::vector<std::string>{"a.zip"});
    }
}

} // namespace
