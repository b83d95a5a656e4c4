// What a ZIP rename keeps, on small built archives: every fact of every entry but the renamed names
// (support/zip_facts.h), by our own walk and as python's zipfile, zipinfo, 7-Zip and bsdtar show it;
// how a new name is stored on each class of system; which renames the plug-in refuses.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"
#include "support/zip_facts.h"
#include "zip/zip_rewrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace quillon;

namespace {

std::string u8(const char8_t *text) {
    return std::string(reinterpret_cast<const char *>(text));
}

// Writes the low `bytes` bytes of value least significant first; for example, le(0x0102, 2) gives
// "\x02\x01". Higher bytes are dropped, so a value that does not fit is cut rather than refused.
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Lays out one extra-field record: a two-byte id, a two-byte data length, then the data. For
// example, field(0x5455, five bytes) is 4 + 5 = 9 bytes. A length above 0xFFFF would be cut by le.
std::string field(std::uint16_t id, const std::string &data) {
    return le(id, 2) + le(data.size(), 2) + data;
}

// CRC-32 as the format defines it, computed here on its own.
std::uint32_t crc32Of(const std::string &bytes) {
    // Starts from all ones and finishes by inverting again. In between, each byte is folded in low
    // bit first through the reflected CRC-32 polynomial, one bit per inner step.
    std::uint32_t c = 0xFFFFFFFF;
    for (const char b : bytes) {
        c ^= static_cast<unsigned char>(b);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFF;
}

// A Unicode Path field as the format defines it.
std::string unicodePath(const std::string &storedName, const std::string &utf8Name) {
    // Builds the record as a version byte of 1, then the CRC of the name as stored, then the UTF-8
    // name. A reader can then tell whether the stored name still matches the field.
    return field(0x7075, std::string(1, '\x01') + le(crc32Of(storedName), 4) + utf8Name);
}

using test::onlyExtraRecords;

// Data defaults to "data", which the descriptor cases below rely on when they set a CRC of "data".
test::ZipBuilderEntry entry(std::string name, std::string data = "data") {
    test::ZipBuilderEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// The system a name is stored on: the ANSI code page, the OEM code page (0: none, as on POSIX) and
// whether QUILLON_ZIP_ANSI_NAMES=1 is set.
struct System {
    // The ANSI code page defaults to 1252, so a case that leaves System at {} runs as POSIX under
    // 1252 with the switch off.
    std::uint32_t ansi = 1252;
    std::uint32_t oem = 0;
    bool ansiNamesSwitch = false;
};

// One rename to check, holding the archive to build, the requests, and what the readers and checks
// must see afterwards.
struct FidelityCase {
    const char *what;
    System system;
    test::ZipBuilder archive;
    std::vector<frame::RenameRequestText> requests;
    bool reorder = false;
    // Empty when the entries keep their positions; for example, {1, 2, 0} puts original entry 1
    // first.
    std::vector<std::size_t> order;                   // original position of each new entry
    // The third member is true where a case expects UTF-8 with the flag, false where it expects a
    // code-page name without it, and nullopt where an ASCII name leaves the flags alone.
    std::map<std::size_t, test::EntryChange> changes; // by original position
    // Names the readers must show, in new order, UTF-8 (empty: not checked); readers that take
    // the name from a Unicode Path field only, where the name is stored in a code page.
    std::vector<std::string> shownNames;
    bool onlyUnicodePathReaders = false;
    bool localNamesDiffer = false; // bsdtar, reading the local headers, shows other names
    bool unzipTests = false;       // unzip -t passes the renamed archive
    // Runs after build and before the bytes are written, so the patched archive is both the
    // original and the one renamed.
    std::function<void(test::ZipBuilder::Built &)> patch; // changes the built bytes
    // Called only when the renamed archive was read without error.
    std::function<void(const test::ZipFacts &after)> check;
};

// Each block builds a case and pushes a copy, then changes the local case for its variants.
// Because push_back copies, a later change never reaches a case already pushed.
std::vector<FidelityCase> fidelityCases() {
    std::vector<FidelityCase> cases;
    const std::string japanese = u8(u8"日本語.txt"), russian = u8(u8"Русский/файл.txt"),
                      cafe = u8(u8"café.txt");
    {
        // Brace order is what, system, archive, requests; the other members keep their defaults.
        FidelityCase c{
            "UTF-8 flagged neighbours stay byte for byte (under 932 as under 1252)", {932, 0}, {}, {}};
        auto a = entry(japanese), b = entry(russian), d = entry(cafe);
        a.flags = b.flags = d.flags = 0x0800;
        c.archive.entries = {a, b, d, entry("plain.txt")};
        // Only the ASCII entry is renamed; the three flagged neighbours must come out byte for
        // byte under either ANSI code page.
        c.requests = {{3, u"renamed.txt"}};
        c.changes = {{3, {true, "renamed.txt", std::nullopt}}};
        c.shownNames = {japanese, russian, cafe, "renamed.txt"};
        cases.push_back(c);
        // Same case again with only the ANSI code page changed to 1252.
        c.system = {1252, 0};
        cases.push_back(c);
    }
    {
        FidelityCase c{"local and central names that differ stay so unless the entry is renamed", {}, {}, {}};
        // The local header names a path outside the folder while the central directory names
        // another file. Since this entry is not renamed, both must stay as they were.
        auto crafted = entry("../../.bashrc__");
        crafted.centralName = "docs/readme.txt";
        auto renamed = entry("local-name.txt");
        renamed.centralName = "central-name.txt";
        c.archive.entries = {crafted, renamed, entry("other.txt")};
        // Renames entries 1 and 2, whose local and central names differ, so after the rename both
        // headers of each carry the same new name.
        c.requests = {{1, u"new.txt"}, {2, u"\u00E9.txt"}};
        c.changes = {{1, {true, "new.txt", std::nullopt}}, {2, {true, u8(u8"é.txt"), true}}};
        c.shownNames = {"docs/readme.txt", "new.txt", u8(u8"é.txt")};
        // The crafted entry keeps its own local name, so bsdtar's names are not compared.
        c.localNamesDiffer = true;
        cases.push_back(c);
        c.what = "... also when reordered";
        c.reorder = true;
        // New position 0 holds original entry 1, position 1 holds entry 2, and position 2 holds
        // entry 0; shownNames follows that new order.
        c.order = {1, 2, 0};
        c.shownNames = {"new.txt", u8(u8"é.txt"), "docs/readme.txt"};
        cases.push_back(c);
    }
    {
        FidelityCase c{"bytes between entries and before the central directory stay", {}, {}, {}};
        c.archive.entries = {entry("a"), entry("b"), entry("c")};
        // The bytes after entry a, ahead of entry b's local header.
        c.archive.entries[0].after = "BETWEEN A AND B";
        // Bytes after the last entry, ahead of the central directory; with reordering they must
        // stay there rather than follow entry c.
        c.archive.entries[2].after = std::string("APK Sig Block 42") + std::string(40, '\x07');
        // Bytes before the first local header, together with the archive comment and bytes after
        // the end record, all of which must survive the rewrite.
        c.archive.prefix = "STUB";
        c.archive.archiveComment = "comment";
        c.archive.trailing = "TRAILING";
        c.requests = {{1, u"\u00DF"}};
        c.changes = {{1, {true, u8(u8"ß"), true}}};
        cases.push_back(c);
        c.what = "... and when reordered, a gap goes with its entry, the last one stays before the directory";
        c.requests = {{2, u"first"}, {0, u"second"}};
        c.reorder = true;
        // With order {2, 0, 1}, c comes first and carries no gap. The gap that followed a now sits
        // after new position 1, and the block before the directory stays where it was.
        c.order = {2, 0, 1};
        c.changes = {{2, {true, "first", std::nullopt}}, {0, {true, "second", std::nullopt}}};
        c.check = [](const test::ZipFacts &after) {
            EXPECT_EQ(after.entries[0].gapAfter, "");
            EXPECT_EQ(after.entries[1].gapAfter, "BETWEEN A AND B");
            EXPECT_EQ(after.beforeDirectory, std::string("APK Sig Block 42") + std::string(40, '\x07'));
        };
        cases.push_back(c);
    }
    {
        FidelityCase c{"Zip64 fields keep all but the offset value; descriptors, comments, other fields stay",
                       {},
                       {},
                       {}};
        auto big = entry("zip64.bin", "zip64 data");
        // A Zip64 entry with a 64-bit signed descriptor, an unknown local record, a central record
        // and a comment, all of which must survive apart from the offset.
        big.zip64 = true;
        big.descriptor = test::DescriptorForm::signed64;
        big.localExtra = field(0xCAFE, "local opaque");
        big.centralExtra = field(0x5455, "\x01\x02\x03\x04\x05");
        big.comment = "a comment";
        auto streamed = entry("streamed.bin", "streamed");
        // A second entry whose data is followed by a 32-bit descriptor without a signature.
        streamed.descriptor = test::DescriptorForm::unsigned32;
        streamed.flags = 0x0006;
        c.archive.entries = {entry("first"), big, streamed};
        c.archive.zip64End = true;
        c.archive.prefix = "SFX STUB";
        // The longer first name moves every later local header, so the central offsets, including
        // the Zip64 one, must be rewritten while all other fields stay.
        c.requests = {{0, u"a much longer first name, to move the others"}};
        c.changes = {{0, {true, "a much longer first name, to move the others", std::nullopt}}};
        cases.push_back(c);
        c.what = "... reordered";
        c.reorder = true;
        c.requests = {{2, u"\u00FC.bin"}, {1, u"z.bin"}};
        c.order = {2, 1, 0};
        c.changes = {{2, {true, u8(u8"ü.bin"), true}}, {1, {true, "z.bin", std::nullopt}}};
        cases.push_back(c);
    }
    {
        FidelityCase c{"a neighbour's Unicode Path field stays", {}, {}, {}};
        // The stored name is in a code page and the neighbour's Unicode Path record carries its
        // UTF-8 form. Readers show the UTF-8 name only while that record stays intact.
        auto withField = entry("caf\x82.txt"); // code page 437
        withField.localExtra = unicodePath("caf\x82.txt", cafe);
        withField.centralExtra = withField.localExtra;
        withField.versionMadeBy = 0x0014;
        c.archive.entries = {withField, entry("b.txt")};
        c.requests = {{1, u"c.txt"}};
        c.changes = {{1, {true, "c.txt", std::nullopt}}};
        c.shownNames = {cafe, "c.txt"};
        cases.push_back(c);
    }
    // The classes of systems a new name is stored on.
    {
        // Each variant in this block keeps the same archive and changes only the system or the
        // name. Every variant expects UTF-8 with the flag.
        FidelityCase c{"POSIX, code page 932: UTF-8 with the flag", {932, 0}, {}, {}};
        c.archive.entries = {entry("a.txt"), entry("b.txt")};
        c.requests = {{0, u"\u65E5\u672C\u8A9E.txt"}};
        c.changes = {{0, {true, japanese, true}}};
        c.shownNames = {japanese, "b.txt"};
        c.check = [](const test::ZipFacts &after) {
            // On this system the new name must not bring a Unicode Path record into the local
            // extra.
            EXPECT_EQ(onlyExtraRecords(after.entries[0].localExtra, 0x7075), "") << "made on Unix: no field";
        };
        cases.push_back(c);
        c.what = "POSIX, code page 1252: UTF-8 with the flag, though 1252 holds the name";
        c.system = {1252, 0};
        c.requests = {{0, u"caf\u00E9.txt"}};
        c.changes = {{0, {true, cafe, true}}};
        c.shownNames = {cafe, "b.txt"};
        cases.push_back(c);
        c.what = "Windows 1252 with OEM 850: UTF-8 with the flag";
        c.system = {1252, 850};
        cases.push_back(c);
        c.what = "Windows 1252 with OEM 1252 (not an East Asian or Thai system): UTF-8 with the flag";
        c.system = {1252, 1252};
        cases.push_back(c);
        // Only the system changes from the previous variant; the request is still the 1252 name,
        // which code page 932 cannot hold.
        c.what = "Windows 932 with OEM 932, a name 932 lacks: UTF-8 with the flag";
        c.system = {932, 932};
        cases.push_back(c);
    }
    {
        const std::string shiftJis = "\x93\xFA\x96\x7B\x8C\xEA.txt";
        FidelityCase c{"Windows 932 with OEM 932: Shift_JIS without the flag, with a Unicode Path field",
                       {932, 932},
                       {},
                       {}};
        c.archive.entries = {entry("a.txt"), entry("b.txt")};
        c.requests = {{0, u"\u65E5\u672C\u8A9E.txt"}};
        // The stored bytes are expected in code page 932 with the UTF-8 flag clear.
        c.changes = {{0, {true, shiftJis, false}}};
        c.shownNames = {japanese, "b.txt"};
        // python takes the name from the flag only, so it is left out of the name check.
        c.onlyUnicodePathReaders = true;
        // Captures by value: shiftJis and japanese end with this block, while the lambda is kept
        // in the case and runs much later.
        c.check = [=](const test::ZipFacts &after) {
            EXPECT_EQ(onlyExtraRecords(after.entries[0].localExtra, 0x7075), unicodePath(shiftJis, japanese));
            EXPECT_EQ(onlyExtraRecords(after.entries[0].centralExtra, 0x7075),
                      unicodePath(shiftJis, japanese));
        };
        cases.push_back(c);
    }
    {
        const std::string thai = u8(u8"ไทย.txt");
        FidelityCase c{
            "Windows 874 with OEM 874: code page 874 with a Unicode Path field", {874, 874}, {}, {}};
        c.archive.entries = {entry("a.txt")};
        c.requests = {{0, u"\u0E44\u0E17\u0E22.txt"}};
        // The name is expected as code-page 874 bytes with the flag clear, and readers must still
        // show the Thai UTF-8 name through the field.
        c.changes = {{0, {true, "\xE4\xB7\xC2.txt", false}}};
        c.shownNames = {thai};
        c.onlyUnicodePathReaders = true;
        cases.push_back(c);
    }
    {
        // The switch turns the POSIX default of UTF-8 around, so the new name goes into the ANSI
        // code page with a Unicode Path record.
        FidelityCase c{"POSIX with QUILLON_ZIP_ANSI_NAMES=1: the code page, with a Unicode Path field",
                       {1252, 0, true},
                       {},
                       {}};
        c.archive.entries = {entry("a.txt")};
        c.requests = {{0, u"caf\u00E9.txt"}};
        c.changes = {{0, {true, "caf\xE9.txt", false}}};
        c.shownNames = {cafe};
        c.onlyUnicodePathReaders = true;
        // Captures by value, as the strings it compares end with this block.
        c.check = [=](const test::ZipFacts &after) {
            EXPECT_EQ(onlyExtraRecords(after.entries[0].centralExtra, 0x7075),
                      unicodePath("caf\xE9.txt", cafe));
        };
        cases.push_back(c);
    }
    {
        FidelityCase c{"Windows 932 with OEM 932: an entry with a data descriptor takes a name as UTF-8 with "
                       "the flag (unzip refuses an archive where such an entry has a name in the code page "
                       "beside a Unicode Path field)",
                       {932, 932},
                       {},
                       {}};
        // With the CRC of their data: unzip tests it.
        auto streamed = entry("a.txt"), plain = entry("b.txt");
        // Both entries carry the true CRC of their data so that unzip -t can verify them.
        streamed.crc32 = plain.crc32 = crc32Of("data");
        streamed.descriptor = test::DescriptorForm::signed32;
        c.archive.entries = {streamed, plain};
        c.requests = {{0, u"\u65E5\u672C\u8A9E.txt"}};
        c.changes = {{0, {true, japanese, true}}};
        c.shownNames = {japanese, "b.txt"};
        // Marks the case so that unzip -t is run on the renamed archive when unzip is on the PATH.
        c.unzipTests = true;
        cases.push_back(c);
        c.what = "... also where only the local header says that a descriptor follows";
        c.patch = [](test::ZipBuilder::Built &b) {
            // Clears the flags in the first central header, so only the local header still marks
            // that a descriptor follows.
            test::patchU16(b.bytes, b.centralOffsets[0] + zip::central::kFlags, 0);
        };
        cases.push_back(c);
        // Cleared so that the variants below are built without the patch.
        c.patch = nullptr;
        c.what = "... and an entry without one in an archive that holds one (unzip refuses it all the same)";
        // The entry without a descriptor is renamed this time; the other entry still holds one.
        c.requests = {{1, u"\u65E5\u672C\u8A9E.txt"}};
        c.changes = {{1, {true, japanese, true}}};
        c.shownNames = {"a.txt", japanese};
        cases.push_back(c);
        c.what = "QUILLON_ZIP_ANSI_NAMES=1 under code page 65001: UTF-8 with the flag";
        c.system = {65001, 0, true};
        // The archive shrinks to the plain entry alone, so request index 0 now points at it.
        c.archive.entries = {plain};
        c.requests = {{0, u"caf\u00E9.txt"}};
        c.changes = {{0, {true, cafe, true}}};
        c.shownNames = {cafe};
        cases.push_back(c);
    }
    {
        FidelityCase c{
            "an entry made on MS-DOS gets a Unicode Path field with its UTF-8 name (unzip reads the "
            "name as OEM text despite the flag)",
            {},
            {},
            {}};
        auto dos = entry("old.txt");
        // Made on MS-DOS, per the case, so unzip would read a flagged name as OEM text without the
        // field.
        dos.versionMadeBy = 0x0014;
        auto nt = entry("nt.txt");
        nt.versionMadeBy = 0x0B32;
        c.archive.entries = {dos, nt};
        c.requests = {{0, u"\u65E5\u672C\u8A9E.txt"}, {1, u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439.txt"}};
        const std::string ru = u8(u8"Русский.txt");
        c.changes = {{0, {true, japanese, true}}, {1, {true, ru, true}}};
        c.shownNames = {japanese, ru};
        // Both renamed entries are expected to carry a Unicode Path record holding their UTF-8
        // name and the CRC of that same name as stored.
        c.check = [=](const test::ZipFacts &after) {
            EXPECT_EQ(onlyExtraRecords(after.entries[0].centralExtra, 0x7075),
                      unicodePath(japanese, japanese));
            EXPECT_EQ(onlyExtraRecords(after.entries[1].localExtra, 0x7075), unicodePath(ru, ru));
        };
        cases.push_back(c);
    }
    {
        FidelityCase c{
            "an ASCII name leaves the flags as they were; an old Unicode Path field goes", {}, {}, {}};
        auto flagged = entry(japanese);
        flagged.flags = 0x0800;
        flagged.versionMadeBy = 0x0014;
        flagged.localExtra = unicodePath(japanese, japanese);
        // The central extra holds the old Unicode Path record followed by another record. After
        // the ASCII rename only the other record may remain, and the local extra must be empty.
        flagged.centralExtra = flagged.localExtra + field(0x5455, "\x01\x02\x03\x04\x05");
        c.archive.entries = {flagged};
        c.requests = {{0, u"plain.txt"}};
        c.changes = {{0, {true, "plain.txt", std::nullopt}}};
        c.shownNames = {"plain.txt"};
        c.check = [](const test::ZipFacts &after) {
            EXPECT_EQ(after.entries[0].localExtra, "");
            EXPECT_EQ(after.entries[0].centralExtra, field(0x5455, "\x01\x02\x03\x04\x05"));
        };
        cases.push_back(c);
    }
    {
        FidelityCase c{"a file whose attributes have every bit (the directory bit too) is a file by its name",
                       {},
                       {},
                       {}};
        auto file = entry("file.bin");
        // Sets every low attribute bit, the directory bit among them, yet the name has no closing
        // "/", so it must still be renamed as a file.
        file.externalAttributes = 0xFF;
        c.archive.entries = {file, entry("dir/", "")};
        // The directory keeps its closing "/" in the new name.
        c.requests = {{0, u"renamed.bin"}, {1, u"r\u00E9pertoire/"}};
        c.changes = {{0, {true, "renamed.bin", std::nullopt}}, {1, {true, u8(u8"répertoire/"), true}}};
        c.shownNames = {"renamed.bin", u8(u8"répertoire/")};
        cases.push_back(c);
    }
    return cases;
}

// Gives every test its own scratch directory and restores the pinned system after each test.
class ZipRewriteFidelity : public ::testing::Test {
  protected:
    void SetUp() override {
        // Held in an optional so that TearDown can drop it after unpinning.
        scratch_.emplace("quillon-zip-fidelity");
        dir_ = scratch_->path();
    }
    void TearDown() override {
        unpin();
        scratch_.reset();
    }
    // Pins the ANSI and OEM code pages and the switch for the rename that follows; an empty value
    // turns the switch off.
    static void pin(const System &system) {
        platform::overrideActiveAnsiCodePage(system.ansi);
        platform::overrideOemCodePage(system.oem);
        platform::setEnvironmentVariable("QUILLON_ZIP_ANSI_NAMES", system.ansiNamesSwitch ? "1" : "");
    }
    // Puts the overrides and the switch back, so later tests and the outside readers do not run
    // under a case's system.
    static void unpin() {
        platform::overrideActiveAnsiCodePage(0);
        platform::overrideOemCodePage(0);
        platform::setEnvironmentVariable("QUILLON_ZIP_ANSI_NAMES", "");
    }
    // Builds a fresh ZIP binding for every call and runs one job without durable writes. The
    // outcome carries the result code and status the tests check.
    frame::RenameJobOutcome rename(const fs::path &archive,
                                   const std::vector<frame::RenameRequestText> &requests, bool reorder) {
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.reorder = reorder;
        settings.durable = false;
        return frame::runRenameJob(*binding, archive, requests, settings);
    }
    std::optional<quillon::testing::ScratchDirectory> scratch_;
    fs::path dir_;
};

TEST_F(ZipRewriteFidelity, EveryFactButTheRenamedNamesIsKept) {
    // Two paths per case, kept in order: index 2n is the original and 2n + 1 the renamed copy,
    // which is how readers[] is indexed below.
    std::vector<fs::path> archives; // each case's original and its renamed copy, for the readers
    const auto cases = fidelityCases();
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const FidelityCase &c = cases[n];
        SCOPED_TRACE(c.what);
        // Pinned before the rename, since the way a new name is stored depends on the system.
        pin(c.system);
        const fs::path original = dir_ / ("case" + std::to_string(n) + ".zip");
        const fs::path renamed = dir_ / ("case" + std::to_string(n) + "-renamed.zip");
        test::ZipBuilder::Built built = c.archive.build();
        if (c.patch)
            c.patch(built);
        test::writeFile(original, built.bytes);
        // The rename works on a copy so the untouched original can be read for comparison.
        fs::copy_file(original, renamed);
        const auto outcome = rename(renamed, c.requests, c.reorder);
        // A failing rename stops the whole test, since every later comparison needs the renamed
        // archive.
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        const test::ZipFacts before = test::readZipFacts(original), after = test::readZipFacts(renamed);
        // Each difference between the two archives reads as its own failure, after accounting for
        // the reordering and the expected name changes.
        for (const std::string &d : test::archiveDifferences(before, after, c.order, c.changes))
            ADD_FAILURE() << d;
        if (c.check && after.error.empty())
            c.check(after);
        // The unzip check runs only when unzip is on the PATH; its output is discarded and exit
        // status 0 counts as passing.
        if (c.unzipTests && std::system("command -v unzip >/dev/null 2>&1") == 0) {
            const std::string command = "unzip -tqq '" + renamed.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << "unzip -t refuses the renamed archive";
        }
        archives.push_back(original);
        archives.push_back(renamed);
    }
    // Unpinned before the outside readers run.
    unpin();

    // Each reader's view is collected in one pass over all the archives, in the same order as
    // archives.
    const auto readers = test::readReaderFacts(archives);
    // A short result means python3 is missing, so the reader comparisons are skipped rather than
    // failed.
    if (readers.size() != archives.size())
        GTEST_SKIP() << "python3 is not at hand for the independent readers";
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const FidelityCase &c = cases[n];
        SCOPED_TRACE(c.what);
        const test::ReaderFacts &before = readers[2 * n], &after = readers[2 * n + 1];
        for (const std::string &d : test::readerDifferences(before, after, c.order, c.changes))
            ADD_FAILURE() << d;
        if (c.shownNames.empty())
            continue;
        // The names each reader shows: python's zipfile reads the flag only, so a name stored in a
        // code page is not checked there.
        const std::map<std::string, std::string> nameKey = {{"python", "name:filename"},
                                                            {"zipinfo", "name:filename"},
                                                            {"7zz", "name:Path"},
                                                            {"bsdtar", "name:Path"}};
        for (const auto &[tool, key] : nameKey) {
            // python is skipped where the name is stored in a code page, and bsdtar is skipped
            // where the local names differ on purpose.
            if ((c.onlyUnicodePathReaders && tool == "python") || (c.localNamesDiffer && tool == "bsdtar"))
                continue;
            const auto found = after.find(tool);
            // A tool that gave no facts is not checked.
            if (found == after.end())
                continue;
            // 7-Zip shows a directory without its closing "/".
            std::vector<std::string> shown, expected = c.shownNames;
            for (const auto &e : found->second)
                shown.push_back(e.contains(key) ? e.at(key) : "(none)");
            if (tool == "7zz")
                for (std::string &name : expected)
                    if (name.ends_with("/"))
                        name.pop_back();
            EXPECT_EQ(shown, expected) << tool;
        }
    }
}

// The plug-in refuses what would turn a file into a directory or back, or would read as a directory
// to readers that take '\\' for a separator: nothing is touched.
TEST_F(ZipRewriteFidelity, AFileCannotBecomeADirectoryNorADirectoryAFile) {
    // Files, folders by attribute, by mode or by closing separator, a name holding a zero byte,
    // and backslash names that make no folder.
    test::ZipBuilder b;
    b.entries = {entry("file.txt"),    entry("dir/", ""),   entry("folder", ""),
                 entry("old\\", ""),   entry("unix\\", ""), entry(std::string("cut/\0.txt", 9), ""),
                 entry("plain\\", ""), entry("a/b\\"),      entry("nt\\")};
    b.entries[1].externalAttributes = 0x10;
    b.entries[2].externalAttributes = 040755u << 16; // made on Unix: a folder by its mode alone
    b.entries[3].versionMadeBy = 0x0014;             // made on MS-DOS, closed by "\\" as older writers did
    b.entries[3].externalAttributes = 0x10;
    b.entries[4].externalAttributes = 040755u << 16; // made on Unix, where "\\" is part of a name
    b.entries[6].versionMadeBy = 0x0014;             // made on MS-DOS, a folder by its "\\" alone
    b.entries[6].externalAttributes = 0x20;
    b.entries[7].versionMadeBy = 0x0014; // beside a "/", the "\\" is part of a file's name
    b.entries[7].externalAttributes = 0x20;
    b.entries[8].versionMadeBy = 0x0B14; // made on Windows NT: readers take "nt\\" for a file's name
    b.entries[8].externalAttributes = 0x20;
    const fs::path archive = dir_ / "a.zip";
    const struct {
        frame::RenameRequestText request;
        const char *reason;
    } refusals[] = {
        {{0, u"file.txt/"}, "cannot end in '/': the entry is a file"},
        {{0, u"dir/"}, "cannot end in '/': the entry is a file"},
        {{0, u"file.txt\\"}, "cannot end in '\\': the entry is a file"},
        {{0, u"\u00E9t\u00E9\\"}, "cannot end in '\\': the entry is a file"},
        {{1, u"dir"}, "must end in '/': the entry is a directory"},
        {{1, u"r\u00E9pertoire"}, "must end in '/': the entry is a directory"},
        {{3, u"plain"}, "must end in '/' or '\\' (in '/' if it holds one): the entry is a directory"},
        {{3, u"sub/dir\\"}, "must end in '/' or '\\' (in '/' if it holds one): the entry is a directory"},
        {{6, u"plain"}, "must end in '/' or '\\' (in '/' if it holds one): the entry is a directory"},
        // Readers read a name to its first zero byte: this one is a directory's.
        {{5, u"file.txt"}, "must end in '/': the entry is a directory"},
    };
    // Each refusal starts from a freshly built archive. It must give result 3 with its reason,
    // leave the bytes unchanged and leave no other file in the scratch directory.
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.reason);
        test::writeFile(archive, b.build().bytes);
        const std::string before = test::readFile(archive);
        const auto outcome = rename(archive, {r.request}, false);
        EXPECT_EQ(outcome.result, 3);
        EXPECT_NE(outcome.status.message().find(r.reason), std::string::npos) << outcome.status.message();
        EXPECT_EQ(test::readFile(archive), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
            << "nothing beside it";
    }
    // Names that make no folder by their "\\" (made on Unix, beside a "/", made on Windows NT) take
    // a plain name; a folder whose name lacks the "/" (a folder by its mode) may take the "/".
    for (const std::int32_t index : {4, 7, 8}) {
        // Rebuilt before each rename, since the previous one succeeded and changed the archive.
        test::writeFile(archive, b.build().bytes);
        EXPECT_EQ(rename(archive, {{index, u"plain"}}, false).result, 0) << index;
    }
    test::writeFile(archive, b.build().bytes);
    // Entry 2 is a folder by its Unix mode alone, so it may take the "/".
    const auto outcome = rename(archive, {{2, u"newdir/"}}, false);
    EXPECT_EQ(outcome.result, 0) << outcome.status.message();
    const std::string after = test::readFile(archive);
    // The first hit is the local header's name; a second, later hit must be the central header's.
    const std::size_t local = after.find("newdir/");
    ASSERT_NE(local, std::string::npos) << "the local header's name";
    EXPECT_NE(after.find("newdir/", local + 1), std::string::npos) << "the central header's name";
    // A folder closed by "\\" keeps a closing separator, either one, and stays a folder to unzip.
    const struct {
        std::int32_t index;
        std::u16string name;
        const char *folder; // as unzip makes it
    } folders[] = {{3, u"new\\", "new"}, {3, u"n\u00E9w/", "n\xC3\xA9w"}, {6, u"p/", "p"}, {6, u"q\\", "q"}};
    for (const auto &f : folders) {
        test::writeFile(archive, b.build().bytes);
        // Each rename starts from a freshly built archive.
        const auto renamed = rename(archive, {{f.index, f.name}}, false);
        ASSERT_EQ(renamed.result, 0) << renamed.status.message();
        // Without unzip only the rename's success is checked.
        if (std::system("command -v unzip >/dev/null 2>&1") != 0)
            continue;
        const fs::path out = dir_ / "out";
        // The builder's entries carry no true CRC: unzip's verdict is not the point, where it puts them is.
        const std::string command =
            "unzip -qq -o '" + archive.string() + "' -d '" + out.string() + "' >/dev/null 2>&1";
        // Only a failure to run the command is caught, as unzip's exit status is expected to
        // complain about the CRC.
        EXPECT_NE(std::system(command.c_str()), -1);
        EXPECT_TRUE(fs::is_directory(out / f.folder)) << f.folder;
        // The output folder is removed before the next rename.
        fs::remove_all(out);
    }
}

} // namespace
