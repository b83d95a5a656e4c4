// Rewriting ZIP archives with new names, checked by our listing and by independent readers.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "support/zip_builder.h"
#include "support/zip_round_trip.h"
#include "support/zip_tool_check.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillon;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

// Asks the POSIX shell whether name resolves to a command; std::system returns 0 only when
// `command -v` succeeds, and all output is discarded.
bool haveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Each test gets its own scratch directory with the archive path a.zip inside it, plus helpers
// that rename, list or run shell commands there.
class ZipRewrite : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named after the running test, so tests don't share files; leftovers
        // from an earlier run are removed before it is recreated.
        dir_ = fs::temp_directory_path() / (std::string("quillon-zip-") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = dir_ / "a.zip";
        // Fixes the active ANSI code page at 1252 for every test; TearDown passes 0 in its place.
        platform::overrideActiveAnsiCodePage(1252);
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }

    // Each request pairs a zero-based index in listing order with a new name. With reorder set,
    // the renamed entries come first in request order and the rest follow, as the expected
    // listings below show. The outcome's result is 0 on success and 3 when the archive is refused.
    frame::RenameJobOutcome rename(std::vector<frame::RenameRequestText> requests, bool reorder = false) {
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.reorder = reorder;
        settings.durable = false;
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    std::vector<std::u16string> listNames() {
        std::vector<std::u16string> names;
        auto listing = zip::makeZipListing();
        frame::ListedEntry entry;
        // open already fills entry with the first name, hence the do-while; an archive that yields
        // no entry gives an empty list.
        if (listing->open(archive_, entry) != frame::OpenOutcome::entry)
            return names;
        do
            names.push_back(entry.name);
        while (listing->next(entry) == frame::NextOutcome::entry);
        listing->close();
        return names;
    }

    int run(const std::string &command) {
        // Commands run with dir_ as their working directory, so fixtures and tool output stay
        // inside the scratch directory.
        return std::system(("cd '" + dir_.string() + "' && " + command).c_str());
    }

    fs::path dir_;
    fs::path archive_;
};

TEST_F(ZipRewrite, RenamesAndReordersArchivesMadeByInfoZip) {
    if (!haveTool("zip") || !haveTool("unzip"))
        GTEST_SKIP() << "Info-ZIP zip/unzip are not installed";
    // Builds a.zip as the 4-byte stub followed by an Info-ZIP archive with a comment, then zip -A
    // adjusts its offsets to account for the prefix.
    ASSERT_EQ(
        run("mkdir -p src/sub && printf 'alpha' > src/a.txt && head -c 5000 /dev/urandom > src/sub/b.bin && "
            "printf 'stub' > stub && (cd src && zip -q -r ../plain.zip . && echo comment | zip -q -z "
            "../plain.zip) && cat stub plain.zip > a.zip && zip -q -A a.zip"),
        0);
    const auto before = listNames();
    ASSERT_EQ(before.size(), 3u);
    // Indices 2 and 1 are the third and second listed entries; reorder puts them first in request
    // order, so the untouched before[0] ends last.
    auto outcome = rename({{2, u"\u65E5\u672C/b.bin"}, {1, u"caf\u00E9.txt"}}, true);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"\u65E5\u672C/b.bin", u"caf\u00E9.txt", before[0]}));
    EXPECT_EQ(run("unzip -tq a.zip >/dev/null"), 0);
    // The bytes before the archive survive the rewrite.
    EXPECT_EQ(readFile(archive_).substr(0, 4), "stub");
    if (haveTool("7zz")) {
        EXPECT_EQ(run("7zz t a.zip >/dev/null"), 0);
    }
}

TEST_F(ZipRewrite, KeepsDescriptorsZip64FieldsPrefixCommentAndTail) {
    test::ZipBuilder builder;
    builder.prefix = "PREFIX";
    builder.archiveComment = "the comment";
    builder.trailing = "TRAILING";
    builder.entries = {
        {.name = "one.txt", .data = "first data", .descriptor = test::DescriptorForm::signed32},
        {.name = "two.txt", .data = "second", .descriptor = test::DescriptorForm::unsigned32},
        {.name = "three.txt", .data = "third", .zip64 = true},
    };
    writeFile(archive_, builder.build().bytes);
    // Renaming entries 0 and 2 with reorder gives uno, tres and then the untouched two.
    auto outcome = rename({{0, u"uno.txt"}, {2, u"tres.txt"}}, true);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"uno.txt", u"tres.txt", u"two.txt"}));
    const std::string out = readFile(archive_);
    EXPECT_EQ(out.substr(0, 6), "PREFIX");
    // The stored data of the first entry is still present after its header changed.
    EXPECT_NE(out.find("first data"), std::string::npos);
    // The last 19 bytes are the 11-byte comment followed by the 8 trailing bytes, so both stay at
    // the end in that order.
    EXPECT_EQ(out.substr(out.size() - 19), "the commentTRAILING");
}

TEST_F(ZipRewrite, RefusesOverlappingEntries) {
    test::ZipBuilder builder;
    builder.entries = {{.name = "a", .data = "AAAA"}, {.name = "b", .data = "BBBB"}};
    auto built = builder.build();
    // Point the second central header at the first local record.
    test::patchU32(built.bytes, built.centralOffsets[1] + 42, 0);
    writeFile(archive_, built.bytes);
    auto outcome = rename({{0, u"x"}});
    // Both central headers now claim the same local record, and the job refuses the archive with
    // 3.
    EXPECT_EQ(outcome.result, 3);
}

// A rename that moves an entry's local header past 4 GiB gives it a Zip64 offset field; where its
// central extra field has no room for one, the archive is refused (3) before anything is written.
// The first entry's data is a hole of almost 4 GiB in a sparse file, so nothing large is written.
TEST_F(ZipRewrite, AZip64OffsetWithoutRoomInTheCentralExtraFieldIsRefusedBeforeWriting) {
    // kHole sits 64 bytes below the 32-bit maximum, so the second local header's offset holeAt +
    // kHole still fits in 32 bits, and the 40 bytes the longer first name adds carry it past.
    constexpr std::uint64_t kHole = 0xFFFFFFFFull - 64;
    test::ZipBuilder builder;
    builder.zip64End = true;
    // The 4 given bytes plus 0xFFFF - 4 filler bytes make the second entry's central extra field
    // exactly 65535 bytes, the 16-bit maximum, leaving no room for an 8-byte Zip64 offset.
    builder.entries = {{.name = "a"}, {.name = "b", .centralExtra = std::string("\xFE\xCA\xFB\xFF", 4)}};
    builder.entries[1].centralExtra += std::string(0xFFFF - 4, 'x');
    auto built = builder.build();
    // The hole goes behind the first entry's (empty) data: everything after it moves up by kHole.
    const std::uint64_t holeAt = built.localOffsets[1];
    // Reads the 8-byte little-endian value at at, adds kHole and writes it back as two 32-bit
    // halves; used for 64-bit fields that point behind the hole.
    auto patch64 = [&](std::uint64_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | std::to_integer<std::uint64_t>(built.bytes[at + i]);
        value += kHole;
        test::patchU32(built.bytes, at, static_cast<std::uint32_t>(value));
        test::patchU32(built.bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
    };
    // The first entry now claims kHole bytes of data in both headers, which the hole supplies as
    // zeros.
    for (std::size_t at : {zip::local::kCompressedSize, zip::local::kUncompressedSize})
        test::patchU32(built.bytes, built.localOffsets[0] + at, static_cast<std::uint32_t>(kHole));
    for (std::size_t at : {zip::central::kCompressedSize, zip::central::kUncompressedSize})
        test::patchU32(built.bytes, built.centralOffsets[0] + at, static_cast<std::uint32_t>(kHole));
    test::patchU32(built.bytes, built.centralOffsets[1] + zip::central::kLocalHeaderOffset,
                   static_cast<std::uint32_t>(holeAt + kHole));
    // The locator is taken to sit directly before the end record and the Zip64 end record directly
    // before the locator; both the directory offset and the end record offset point behind the
    // hole, so both move up by kHole.
    const std::uint64_t locatorAt = built.endRecordOffset - zip::locator::kSize;
    patch64(locatorAt - zip::eocd64::kSize + zip::eocd64::kDirectoryOffset);
    patch64(locatorAt + zip::locator::kEndRecordOffset);
    {
        std::ofstream out(archive_, std::ios::binary);
        // Writing the head, seeking kHole bytes past it and writing the rest leaves a sparse hole,
        // so the file is built.bytes.size() + kHole bytes long without writing them.
        out.write(reinterpret_cast<const char *>(built.bytes.data()), static_cast<std::streamsize>(holeAt));
        out.seekp(static_cast<std::streamoff>(holeAt + kHole));
        out.write(reinterpret_cast<const char *>(built.bytes.data() + holeAt),
                  static_cast<std::streamsize>(built.bytes.size() - holeAt));
        ASSERT_TRUE(out.good());
    }
    const auto size = fs::file_size(archive_);
    // The patched archive must list cleanly before the rename, so the later refusal comes from the
    // rename itself.
    ASSERT_EQ(listNames(), (std::vector<std::u16string>{u"a", u"b"}));
    // A longer first name moves the second local header past 4 GiB.
    auto outcome = rename({{0, u"a name long enough to move the next entry"}});
    EXPECT_EQ(outcome.result, 3) << outcome.status.message();
    EXPECT_NE(outcome.status.message().find("would exceed 65535 bytes with the Zip64 offset"),
              std::string::npos)
        << outcome.status.message();
    // An unchanged size and a directory holding only the archive show the refusal came before any
    // write or side file.
    EXPECT_EQ(fs::file_size(archive_), size);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "nothing beside it";
}

// 65537 entries whose end record's 16-bit count wrapped to 1 without Zip64 records, as some writers
// leave it: every entry is kept, and the new end records count them all (with Zip64 records, as the
// count no longer fits in 16 bits).
TEST_F(ZipRewrite, ACountThatWrappedPast65535KeepsEveryEntry) {
    constexpr std::int32_t kEntries = 65537;
    test::ZipBuilder builder;
    for (std::int32_t i = 0; i < kEntries; ++i) // empty data: a CRC of 0 is right for the readers
        builder.entries.push_back({.name = "e" + std::to_string(i), .crc32 = 0});
    // 65537 truncated to 16 bits is 1, the wrapped count the end record then carries.
    builder.entriesOnThisDisk = static_cast<std::uint16_t>(kEntries);
    writeFile(archive_, builder.build().bytes);
    // Without reorder the listing order is kept, so only the first and last names change and e1
    // stays second.
    auto outcome = rename({{kEntries - 1, u"last"}, {0, u"first"}});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    const auto names = listNames();
    ASSERT_EQ(names.size(), std::size_t{kEntries});
    EXPECT_EQ(names.front(), u"first");
    EXPECT_EQ(names[1], u"e1");
    EXPECT_EQ(names.back(), u"last");
    zip::ZipListing listing;
    frame::ListedEntry entry;
    ASSERT_EQ(listing.open(archive_, entry), frame::OpenOutcome::entry);
    // After the rewrite the Zip64 end record carries all 65537 entries, and the classic end record
    // holds the 16-bit marker in place of a count.
    ASSERT_TRUE(listing.state().zip64EndRecord.has_value());
    EXPECT_EQ(listing.state().zip64EndRecord->totalEntries, std::uint64_t{kEntries});
    EXPECT_EQ(listing.state().endRecord.totalEntries, zip::kZip64Marker16);
    listing.close();
    if (!test::haveZipTools())
        GTEST_SKIP() << "unzip, 7zz or python3 is not installed";
    const auto verdicts = test::checkWithZipTools({{archive_}}, dir_);
    ASSERT_EQ(verdicts.size(), 1u);
    // Each tool's verdict is the string "ok" when it accepts, so the three concatenate to
    // "okokok".
    EXPECT_EQ(verdicts[0].unzip + verdicts[0].sevenZip + verdicts[0].python, "okokok")
        << verdicts[0].messages;
    EXPECT_EQ(verdicts[0].names.size(), std::size_t{kEntries});
}

// Archives written by real tools: every entry renamed (accented Latin, Greek, Japanese; in order and
// reversed) and back. unzip, 7-Zip and python judge each renamed copy as they judge the original.
TEST_F(ZipRewrite, ArchivesOfRealWritersRenameAndRenameBack) {
    if (!test::haveZipTools() || !haveTool("zip") || !haveTool("bsdtar"))
        GTEST_SKIP() << "zip, unzip, 7zz, bsdtar or python3 is not installed";
    ASSERT_EQ(
        run("mkdir -p src/dir && printf alpha > src/a.txt && head -c 20000 /dev/urandom > src/dir/b.bin && "
            "printf x > 'src/\u65E5\u672C\u8A9E.txt' && printf y > "
            "'src/\u0395\u03BB\u03BB\u03AC\u03B4\u03B1.txt' && "
            "printf z > 'src/caf\u00E9.txt' && head -c 4096 /dev/urandom > stub"),
        0);
    // Opens a quoted -c script; each python writer appends its own lines and the closing quote.
    const std::string python = "python3 -c \"import sys, zipfile\n";
    struct Writer {
        const char *archive;
        std::string command;
        bool joined = false; // unzip warns about the bytes before the archive
    };
    // python-descriptors writes into a pipe, which zipfile cannot seek, so its entries are
    // streamed with data descriptors; infozip-adjusted is joined too, but zip -A fixes its
    // offsets, so unzip is expected to report ok rather than warning.
    const std::vector<Writer> writers = {
        {"infozip-stored.zip", "(cd src && zip -q -0 -r ../infozip-stored.zip .)"},
        {"infozip-deflated-comment.zip",
         "(cd src && zip -q -9 -r ../infozip-deflated-comment.zip .) && echo an archive comment | zip -q -z "
         "infozip-deflated-comment.zip"},
        {"infozip-joined.zip", "(cd src && zip -q -r ../j.zip .) && cat stub j.zip > infozip-joined.zip",
         true},
        // A stub holding "PK\3\4" (as the operand of a comparison might): the first local header
        // found lies inside it.
        {"infozip-joined-signature-stub.zip",
         "(cd src && zip -q -r ../k.zip .) && (head -c 100 stub && printf 'PK\\003\\004' && head -c 200 stub "
         "&& "
         "cat k.zip) > infozip-joined-signature-stub.zip",
         true},
        {"infozip-adjusted.zip", "(cd src && zip -q -r ../s.zip .) && cat stub s.zip > infozip-adjusted.zip "
                                 "&& zip -q -A infozip-adjusted.zip"},
        {"7zz.zip", "(cd src && 7zz a -tzip -bd ../7zz.zip . >/dev/null)"},
        {"bsdtar.zip", "bsdtar --format zip -cf bsdtar.zip -C src ."},
        {"python-descriptors.zip",
         python + "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
                  "for i in range(3): z.writestr('streamed-%d.txt' % i, 'data %d ' % i * 500)\n"
                  "z.close()\" | cat > python-descriptors.zip"},
        {"python-zip64.zip", python + "z = zipfile.ZipFile('python-zip64.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                                      "for i in range(3):\n"
                                      "    with z.open('forced-%d.txt' % i, 'w', force_zip64=True) as f: "
                                      "f.write(b'zip64 %d ' % i * 300)\n"
                                      "z.close()\""},
    };
    std::vector<test::ZipToolJob> originals;
    std::vector<std::unique_ptr<test::ZipRoundTrip>> trips;
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.archive);
        ASSERT_EQ(run(w.command), 0) << w.command;
        const fs::path path = dir_ / w.archive;
        // The untouched copy is what the tools judge first, so the renamed archive can be held to
        // the same verdicts.
        originals.push_back({path.string() + ".original.zip"});
        fs::copy_file(path, originals.back().path);
        const test::ZipListed listed = test::listZip(path);
        // A listing that stops early would make the round trip compare against a partial set of
        // entries.
        ASSERT_TRUE(listed.complete) << listed.error;
        auto trip = std::make_unique<test::ZipRoundTrip>();
        trip->archive = path;
        trip->original = listed.entries;
        // renameForward returns a message only when it fails; otherwise the trip is renamed back
        // and compared with the listing taken before.
        const auto failed = test::renameForward(*trip);
        ASSERT_FALSE(failed.has_value()) << *failed;
        test::renameBackAndCompare(*trip);
        trips.push_back(std::move(trip));
    }
    // Verdicts come back in the order of originals, which matches writers and trips, so index i
    // links all three.
    const auto verdicts = test::checkWithZipTools(originals, dir_);
    ASSERT_EQ(verdicts.size(), trips.size());
    std::vector<test::ZipRoundTrip *> checked;
    std::map<const test::ZipRoundTrip *, const test::ZipToolVerdicts *> before;
    for (std::size_t i = 0; i < trips.size(); ++i) {
        // Sound fixtures: unzip only warns about the bytes before the joined archives.
        EXPECT_EQ(verdicts[i].sevenZip + verdicts[i].python, "okok")
            << writers[i].archive << verdicts[i].messages;
        // Joined archives are expected to draw only a warning from unzip, and every other archive
        // a plain ok.
        EXPECT_EQ(verdicts[i].unzip, writers[i].joined ? "warning" : "ok")
            << writers[i].archive << verdicts[i].messages;
        checked.push_back(trips[i].get());
        before[trips[i].get()] = &verdicts[i];
    }
    // For each trip and tool name the callback returns that tool's verdict on the original copy,
    // the verdict each renamed copy must match.
    test::expectToolsAccept(checked, dir_, [&](const test::ZipRoundTrip &trip, const std::string &tool) {
        const test::ZipToolVerdicts &v = *before.at(&trip);
        // Any tool name other than "unzip" and "7zz" maps to the python verdict.
        return tool == "unzip" ? v.unzip : tool == "7zz" ? v.sevenZip : v.python;
    });
}

} // namespace
