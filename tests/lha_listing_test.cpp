/*
 * Tests for lha::LhaListing. The fixture writes byte strings, mostly built by the test LHA
 * builder, to numbered files in a per-test temporary directory. It sets TZ to UTC and code page
 * 1252, which fixes how stamps and names decode. The list helper opens a listing, records each
 * delivered name and its header offset, calls next until it stops, and then closes the listing.
 * The cases cover headers of every level, entry fields and offsets, the header search behind
 * leading bytes and across page and block edges, opens that find nothing, the ways a listing ends,
 * and a counting file system that bounds how many reads the search makes.
 */
#include "lha/lha_listing.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/local_time.h"
#include "support/forwarding_file_system.h"
#include "support/lha_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Members are written with designated initializers that name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace quillon;
using frame::NextOutcome;
using frame::OpenOutcome;
using test::LhaMember;

class LhaListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test name both go into the directory name, so different tests
        // and runs with different seeds never share a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("lha_listing_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // The zone is reloaded after setenv so that the expected CivilTime values hold whatever
        // zone the host uses.
        setenv("TZ", "UTC", 1);
        platform::reloadTimeZone();
        // TearDown passes 0 back to end this override, and the test's files are removed with the
        // directory.
        platform::overrideActiveAnsiCodePage(1252);
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::filesystem::remove_all(dir_);
    }
    platform::Path write(const std::string &bytes) {
        // Every call takes the next name (a0.lzh, a1.lzh, …). OpenFindsNothing relies on count_ -
        // 1 naming the file written last.
        const auto path = dir_ / ("a" + std::to_string(count_++) + ".lzh");
        // The temporary ofstream is destroyed at the end of the statement, so the bytes are
        // flushed and the file closed before the listing opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Lists the whole archive: the names delivered, then the outcome that ended the listing.
    struct Listing {
        // This holds whatever open returned. When that is not entry, names and offsets stay empty
        // and last keeps its default.
        OpenOutcome open;
        std::vector<std::u16string> names;
        NextOutcome last = NextOutcome::end;
        std::vector<std::uint64_t> offsets;
    };
    // The first entry comes from open itself, so the loop records it before any call to next. last
    // keeps the outcome that broke the loop, which is end or damaged, and close runs only once
    // open has delivered an entry.
    Listing list(const std::string &bytes, lha::LhaListing &listing) {
        Listing out;
        frame::ListedEntry entry;
        out.open = listing.open(write(bytes), entry);
        if (out.open != OpenOutcome::entry)
            return out;
        do {
            out.names.push_back(entry.name);
            out.offsets.push_back(listing.currentHeaderOffset());
        } while ((out.last = listing.next(entry)) == NextOutcome::entry);
        listing.close();
        return out;
    }
    // This overload uses a fresh listing. Cases that query the listing after the run pass their
    // own listing to the overload above.
    Listing list(const std::string &bytes) {
        lha::LhaListing listing;
        return list(bytes, listing);
    }

    std::filesystem::path dir_;
    int count_ = 0;
};

// Level 0 stores the name in the base header, and its "\\" is listed as "/". Level 1 adds the 0x02
// directory header in front, which gives "sub/sub2/b.txt". Levels 2 and 3 carry the name in a 0x01
// extended header.
const LhaMember kFile0{.level = 0, .name = "dir\\a.txt", .data = "0123"};
const LhaMember kFile1{
    .level = 1, .name = "b.txt", .ext = {{0x02, test::lhaDirectory({"sub", "sub2"})}}, .data = "x"};
const LhaMember kFile2{.level = 2, .ext = {{0x01, "c.txt"}}, .data = "yy"};
const LhaMember kFile3{.level = 3, .ext = {{0x01, "d.txt"}}, .data = "zzz"};

TEST_F(LhaListingTest, EachHeaderIsReadAtItsOwnLevel) {
    // The levels are mixed out of order, so each header has to be decoded at its own level rather
    // than at the first member's level.
    auto result = list(test::buildLhaArchive({.members = {kFile2, kFile0, kFile1, kFile3}}));
    ASSERT_EQ(result.open, OpenOutcome::entry);
    EXPECT_EQ(result.names,
              (std::vector<std::u16string>{u"c.txt", u"dir/a.txt", u"sub/sub2/b.txt", u"d.txt"}));
    EXPECT_EQ(result.last, NextOutcome::end);
}

TEST_F(LhaListingTest, EntryFieldsAndListingState) {
    lha::LhaListing listing;
    LhaMember dos = kFile0;
    dos.timeStamp = (0x2821u << 16) | 0x0000u; // 2000-01-01 00:00:00
    dos.originalSize = 70000;
    dos.attribute = 0x00;
    LhaMember bad = kFile1;
    bad.timeStamp = 0; // MS-DOS date 0: no valid date
    LhaMember unix = kFile2;
    unix.timeStamp = 0x80000000u; // read unsigned: 2038
    const std::string leading(100, 'M');
    const std::string bytes = test::buildLhaArchive({.leading = leading, .members = {dos, bad, unix}});
    frame::ListedEntry entry;
    ASSERT_EQ(listing.open(write(bytes), entry), OpenOutcome::entry);
    // The 100 leading 'M' bytes put the first header at offset 100, and the current header is
    // still that first one.
    EXPECT_EQ(listing.firstHeaderOffset(), 100u);
    EXPECT_EQ(listing.currentHeaderOffset(), 100u);
    EXPECT_EQ(listing.archiveLevel(), 0);
    EXPECT_EQ(entry.size, 70000u);
    EXPECT_EQ(entry.stamp, (platform::CivilTime{2000, 1, 1, 0, 0, 0}));
    EXPECT_EQ(entry.attributes, 0);

    ASSERT_EQ(listing.next(entry), NextOutcome::entry);
    // The second header starts right after the whole first member, header and data together, as
    // buildLhaMember measures it.
    EXPECT_EQ(listing.currentHeaderOffset(), 100u + test::buildLhaMember(dos).size());
    EXPECT_EQ(listing.currentHeader().level, 1);
    EXPECT_FALSE(entry.stamp);

    ASSERT_EQ(listing.next(entry), NextOutcome::entry);
    // 0x80000000 is 2147483648 seconds after the epoch. Read unsigned, that is 2038-01-19 03:14:08
    // UTC.
    EXPECT_EQ(entry.stamp, (platform::CivilTime{2038, 1, 19, 3, 14, 8}));
    // The member's data "yy" is 2 bytes long, so it ends one byte before the end of the file,
    // where the end-of-archive byte sits.
    EXPECT_EQ(listing.currentHeader().dataOffset + 2, bytes.size() - 1);
    EXPECT_EQ(listing.next(entry), NextOutcome::end);
    listing.close();
    EXPECT_EQ(listing.firstHeaderOffset(), 100u); // kept after close
}

TEST_F(LhaListingTest, HeaderSearchBehindLeadingBytes) {
    const std::string archive = test::buildLhaArchive({.members = {kFile2, kFile0}});
    // A window that passes the method test but starts with two zero bytes cannot be a header
    // (a self-extractor's stub may hold one); neither can one of an unknown level. The search
    // looks at a page first, then at whole blocks, each piece overlapping the last by a window less
    // a byte.
    std::string zeroWindow = test::buildLhaMember(kFile2);
    // Only the first two bytes are zeroed. The rest of the window still passes the method test.
    zeroWindow[0] = zeroWindow[1] = '\0';
    std::string level7 = test::buildLhaMember(kFile2);
    // Byte 20 is the level byte of the header.
    level7[20] = 7;
    std::string otherFamily = test::buildLhaMember(kFile2);
    // Bytes 2 to 6 hold the five-character method id.
    otherFamily.replace(2, 5, "-lz5-");
    // One that passes every test of a window and still does not decode: the search goes on past it.
    std::string falseWindow = test::buildLhaMember(kFile2);
    falseWindow[0] = 3; // header size below 26
    // Worked edges: the first piece is a page of kSmallBlock bytes. The next piece starts
    // kHeaderWindowSize - 1 bytes before that page ends and spans kBlockSize. It therefore ends at
    // kSmallBlock - kHeaderWindowSize + 1 + kBlockSize, and 10 bytes less makes the header
    // straddle that end.
    const struct {
        const char *what;
        std::string leading;
    } cases[] = {
        {"30000 bytes without a window", std::string(30000, 'Z')},
        {"a window starting with two zero bytes", "stub" + zeroWindow},
        {"a window of level 7", "stub" + level7},
        {"a member of another method family", otherFamily},
        {"a window that does not decode", "stub" + falseWindow},
        {"two windows that do not decode", "stub" + falseWindow + falseWindow},
        {"a header straddling the first page's edge", std::string(BufferedReader::kSmallBlock - 10, 'q')},
        {"a header right after the first page", std::string(BufferedReader::kSmallBlock, 'q')},
        {"a header straddling the second piece's end",
         std::string(BufferedReader::kSmallBlock - lha::kHeaderWindowSize + 1 + lha::LhaListing::kBlockSize -
                         10,
                     'q')},
        {"a header straddling the first block boundary", std::string(lha::LhaListing::kBlockSize - 10, 'q')},
        {"a header right after the first block", std::string(lha::LhaListing::kBlockSize, 'q')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lha::LhaListing listing;
        auto result = list(c.leading + archive, listing);
        ASSERT_EQ(result.open, OpenOutcome::entry);
        // In every case the first header is found exactly at the end of the leading bytes, so each
        // rejected window was passed over and none was taken for a header.
        EXPECT_EQ(listing.firstHeaderOffset(), c.leading.size());
        EXPECT_EQ(result.names, (std::vector<std::u16string>{u"c.txt", u"dir/a.txt"}));
        EXPECT_EQ(result.last, NextOutcome::end);
    }
}

TEST_F(LhaListingTest, OpenFindsNothing) {
    std::string level7 = test::buildLhaMember(kFile2);
    level7[20] = 7;
    std::string damagedFirst = test::buildLhaMember(kFile2);
    damagedFirst[0] = 3; // header size below 26
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"shorter than a window", "xx-lh5-"},
        {"no window", std::string(5000, 'Q')},
        {"only a level-7 header", level7},
        {"only an -lz5- member",
         [] {
             std::string m = test::buildLhaMember(kFile0);
             // replace returns a reference to m, and the lambda returns a copy of the altered
             // string.
             return m.replace(2, 5, "-lz5-");
         }()},
        {"first header damaged", damagedFirst},
        {"behind leading bytes, a damaged header and nothing after it", "stub" + damagedFirst},
        {"first member's data past the end of the file",
         test::buildLhaArchive({.members = {kFile2}, .endByte = false}).substr(0, 40)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lha::LhaListing listing;
        frame::ListedEntry entry;
        // Each case must yield noEntry together with an error, never empty or cannotOpen.
        EXPECT_EQ(listing.open(write(c.bytes), entry), OpenOutcome::noEntry);
        EXPECT_FALSE(listing.lastError().isOk());
        // The file was closed again: it can be opened anew at once.
        auto reopened = platform::fileSystem().openRead(dir_ / ("a" + std::to_string(count_ - 1) + ".lzh"));
        EXPECT_TRUE(reopened);
    }
    lha::LhaListing listing;
    frame::ListedEntry entry;
    // A path that does not exist gives cannotOpen rather than noEntry.
    EXPECT_EQ(listing.open(dir_ / "missing.lzh", entry), OpenOutcome::cannotOpen);
}

// Only the end-of-archive byte makes an archive without members; an empty file or that byte with
// more behind it says nothing of LHA.
TEST_F(LhaListingTest, OnlyTheEndOfArchiveByteIsAnArchiveWithoutMembers) {
    const struct {
        std::string bytes;
        OpenOutcome open;
        const char *error;
    } cases[] = {
        {std::string(1, '\0'), OpenOutcome::empty, ""},
        {"", OpenOutcome::noEntry, "the file is empty"},
        {std::string(1, '\0') + "text", OpenOutcome::noEntry, "not an LHA archive: no member header found"},
        {"\x01", OpenOutcome::noEntry, "not an LHA archive: no member header found"},
    };
    for (const auto &c : cases) {
        // The size serves as the trace because these byte strings are not printable.
        SCOPED_TRACE(c.bytes.size());
        lha::LhaListing listing;
        frame::ListedEntry entry;
        EXPECT_EQ(listing.open(write(c.bytes), entry), c.open);
        EXPECT_EQ(listing.lastError().message(), c.error);
    }
}

TEST_F(LhaListingTest, HowTheListingEnds) {
    std::string otherFamily = test::buildLhaMember(kFile0);
    otherFamily.replace(2, 5, "-lz5-");
    std::string level5 = test::buildLhaMember(kFile2);
    level5[20] = 5;
    const std::string two = test::buildLhaArchive({.members = {kFile2, kFile1}, .endByte = false});
    const std::string badExt = [] {
        std::string m = test::buildLhaMember(kFile2);
        // At level 2, offset 24 holds the size of the first extended header. A size of 2 is too
        // small to be read, and the error names two.size() + 26, the offset where that extended
        // header begins.
        return m.replace(24, 2, test::le16(2)); // extended header of size 2
    }();
    // A level-0 header of 26 bytes (a name of four) begins with 0x1A, as padding does; the look for
    // padding reads on past the block that holds its window, and must not take that window from it.
    const LhaMember first{.level = 0, .name = "first.bin", .data = std::string(5000, 'F')};
    const LhaMember small{.level = 0, .name = "small.bin", .data = std::string(1000, 'S')};
    const LhaMember four{.level = 0, .name = "test", .data = "1234"};
    const LhaMember large{.level = 0, .name = "large.bin", .data = std::string(300'000, 'L')};
    const std::string sub = test::buildLhaArchive({.members = {first, small, four, large}, .endByte = false});
    const struct {
        const char *what;
        std::string bytes;
        std::size_t entries;
        NextOutcome last;
        std::string errorAt; // offset the message names, empty at a regular end
    } cases[] = {
        {"end-of-archive byte as the last byte", two + '\0', 2, NextOutcome::end, ""},
        {"end-of-archive byte and 40 more bytes", two + '\0' + std::string(40, 'T'), 2, NextOutcome::end, ""},
        {"end-of-archive byte and 3 more bytes", two + '\0' + "abc", 2, NextOutcome::end, ""},
        {"file ends after the last member's data", two, 2, NextOutcome::end, ""},
        {"no end-of-archive byte, padded with 0x1A", two + std::string(100, '\x1A'), 2, NextOutcome::end, ""},
        {"a header that begins with 0x1A", sub, 4, NextOutcome::end, ""},
        {"a header that begins with 0x1A, and padding", sub + std::string(30, '\x1A'), 4, NextOutcome::end,
         ""},
        {"0x1A padding and a stray byte", two + std::string(100, '\x1A') + 'x', 2, NextOutcome::damaged,
         std::to_string(two.size())},
        {"another method family", two + otherFamily, 2, NextOutcome::damaged, std::to_string(two.size())},
        {"a header of level 5", two + level5, 2, NextOutcome::damaged, std::to_string(two.size())},
        {"a header cut short", two + test::buildLhaMember(kFile2).substr(0, 20), 2, NextOutcome::damaged,
         std::to_string(two.size())},
        {"a malformed extended header", two + badExt, 2, NextOutcome::damaged,
         std::to_string(two.size() + 26)},
        {"data past the end of the file", two + test::buildLhaMember(kFile2).substr(0, 38), 2,
         NextOutcome::damaged, std::to_string(two.size())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lha::LhaListing listing;
        frame::ListedEntry entry;
        ASSERT_EQ(listing.open(write(c.bytes), entry), OpenOutcome::entry);
        // The count starts at 1 because open already delivered the first entry.
        std::size_t entries = 1;
        NextOutcome outcome;
        while ((outcome = listing.next(entry)) == NextOutcome::entry)
            ++entries;
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(outcome, c.last);
        if (!c.errorAt.empty()) {
            // For most damaged cases the message names two.size(), the offset of the third header,
            // which is where the listing stopped.
            EXPECT_NE(listing.lastError().message().find("offset " + c.errorAt), std::string::npos)
                << listing.lastError().message();
        }
        EXPECT_EQ(listing.next(entry), c.last); // the state stays where it stopped
        listing.close();
    }
}

// Counts the reads of every file it opens, to show that the header search reads in blocks.
class CountingFileSystem final : public quillon::testing::ForwardingFileSystem {
  public:
    explicit CountingFileSystem(platform::FileSystem &base) : ForwardingFileSystem(base) {}
    // This wraps a file and bumps the shared counter on every readAt. All other calls are
    // forwarded unchanged.
    class CountingFile final : public platform::File {
      public:
        CountingFile(std::unique_ptr<platform::File> file, int &reads)
            : file_(std::move(file)), reads_(reads) {}
        Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
            ++reads_;
            return file_->readAt(offset, out);
        }
        Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
            return file_->writeAt(offset, data);
        }
        Result<std::uint64_t> size() override { return file_->size(); }
        Status sync() override { return file_->sync(); }
        Status close() override { return file_->close(); }

      private:
        std::unique_ptr<platform::File> file_;
        // This is a reference to the owning file system's reads counter, so the file must not
        // outlive that object.
        int &reads_;
    };
    // Only files opened through openRead are wrapped, so only their reads are counted.
    Result<std::unique_ptr<platform::File>> openRead(const platform::Path &path) override {
        auto file = inner_.openRead(path);
        if (!file)
            return file.status();
        // The unique_ptr to CountingFile is converted to a unique_ptr to File to fit the Result
        // type.
        return std::unique_ptr<platform::File>(std::make_unique<CountingFile>(std::move(*file), reads));
    }
    int reads = 0;
};

TEST_F(LhaListingTest, HeaderSearchReadsInBlocks) {
    // 64 MiB of leading bytes full of hyphens, with the archive behind them.
    std::string leading(64u << 20, '-');
    const auto path = write(leading + test::buildLhaArchive({.members = {kFile2}}));
    leading.clear();
    CountingFileSystem counting(platform::osFileSystem());
    // The counting file system is installed just for open and close. It is removed before any
    // assertion runs, so a failing ASSERT cannot leave it installed for later tests.
    platform::installFileSystem(&counting);
    lha::LhaListing listing;
    frame::ListedEntry entry;
    const auto outcome = listing.open(path, entry);
    listing.close();
    platform::installFileSystem(nullptr);
    ASSERT_EQ(outcome, OpenOutcome::entry);
    // The archive begins exactly after the 64 MiB of hyphens.
    EXPECT_EQ(listing.firstHeaderOffset(), 64u << 20);
    // The bound allows two reads per block over the 64 MiB, plus 8. A search that read much
    // smaller pieces than a block would exceed it.
    EXPECT_LT(counting.reads, 2 * (64 << 20) / static_cast<int>(lha::LhaListing::kBlockSize) + 8);
}

} // namespace
