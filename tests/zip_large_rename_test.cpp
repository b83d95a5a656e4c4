// Renaming a ZIP whose one member is larger than 4 GiB and whose member count is more than 65535:
// the rewrite streams the data and writes the Zip64 fields and records the new offsets need.
// Runs only when QUILLON_LARGE_TESTS is set (the ctest label "large" sets it): the archive takes
// 4 GiB of disk twice over and the readers take a minute to test it. Where it is set and
// QUILLON_REQUIRE_LARGE=1 too (as in continuous integration), a missing tool or too little disk
// space fails the test instead of skipping it, since ctest counts a skip as a pass.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "support/zip_round_trip.h"
#include "support/zip_tool_check.h"
#include "zip/zip_rewrite.h"

#include "support/large_test.h"
#include "support/loaded_plugin.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr std::uint64_t kBigSize = 4ull * 1024 * 1024 * 1024 + 1;
constexpr std::size_t kTinyCount = 70000;

std::u16string number(std::size_t n) {
    std::string digits = std::to_string(n);
    digits.insert(0, 6 - std::min<std::size_t>(6, digits.size()), '0');
    return std::u16string(digits.begin(), digits.end());
}

TEST(LargeZipRename, MemberOver4GiBAndMoreThan65535EntriesReversedAndRenamed) {
    QUILLON_SKIP_UNLESS_LARGE();
    if (!test::haveZipTools())
        QUILLON_SKIP_UNLESS_REQUIRED("unzip, 7zz or python3 is not installed");
    const quillon::testing::ScratchDirectory scratch("quillon-zip-large");
    const fs::path &work = scratch.path();
    const auto space = fs::space(work);
    if (space.available < 12ull * 1024 * 1024 * 1024)
        QUILLON_SKIP_UNLESS_REQUIRED("less than 12 GiB free in " << work);

    const fs::path archive = work / "large.zip";
    const std::string make = std::string("python3 '") + QUILLON_SOURCE_DIR +
                             "/tests/support/make_large_zip.py' '" + archive.string() + "' " +
                             std::to_string(kTinyCount);
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    platform::overrideActiveAnsiCodePage(1252);
    const test::ZipListed original = test::listZip(archive);
    ASSERT_TRUE(original.complete) << original.error;
    const std::size_t n = original.entries.size();
    ASSERT_EQ(n, kTinyCount + 1);
    ASSERT_EQ(original.entries[kTinyCount / 2].size, kBigSize);

    // Through the loaded plug-in: the record shows the size clamped, the extension the whole size.
    {
        test::LoadedPlugin marrisk(QUILLON_MARRISK_PATH);
        ASSERT_TRUE(marrisk.ok()) << marrisk.error();
        const QuillonExtension *x = marrisk.askExtension();
        ASSERT_NE(x, nullptr);
        EntryRecord record{};
        std::int32_t result = marrisk.open(archive, record);
        for (std::size_t k = 0; k < kTinyCount / 2 && result == QUILLON_OK; ++k)
            result = marrisk.next(record);
        ASSERT_EQ(result, QUILLON_OK);
        QuillonEntryFacts facts{};
        facts.structSize = sizeof facts;
        EXPECT_EQ(x->entryFacts(&record, &facts), QUILLON_OK);
        marrisk.close(record);
        EXPECT_EQ(record.entrySize, 0xFFFFFFFFu);
        EXPECT_EQ(facts.size, kBigSize);
        EXPECT_EQ(facts.compressedSize, kBigSize) << "stored";

        // A stop asked for while the large member is being copied ends the job there, with the
        // archive as it was and nothing beside it.
        struct Stop {
            std::int32_t bigPosition;
            bool withinBig = false;
        } stop{static_cast<std::int32_t>(kTinyCount / 2)};
        const auto progress = [](void *context, std::int32_t position, std::uint64_t,
                                 std::uint64_t) -> std::int32_t {
            auto &s = *static_cast<Stop *>(context);
            if (position != s.bigPosition)
                return 0;
            if (s.withinBig)
                return 1; // the second call at the large member's position comes between two pieces
            s.withinBig = true;
            return 0;
        };
        const auto sizeBefore = fs::file_size(archive);
        const auto timeBefore = fs::last_write_time(archive);
        const RenameRequest request{0, u"renamed.txt"};
        EXPECT_EQ(x->rename(archive.u16string().c_str(), 1, &request, 0, QUILLON_BACKUP_REMOVE,
                            QUILLON_RENAME_NO_SYNC, progress, &stop),
                  QUILLON_CANCELLED);
        EXPECT_EQ(fs::file_size(archive), sizeBefore);
        EXPECT_EQ(fs::last_write_time(archive), timeBefore);
        std::size_t besides = 0;
        for (const auto &item : fs::directory_iterator(work))
            besides += item.path() != archive ? 1 : 0;
        EXPECT_EQ(besides, 0u);
    }

    // Reverse the order and rename everything: the tiny members of the first half move behind the
    // large one, beyond 4 GiB, where their offsets need Zip64 fields they did not have.
    std::vector<frame::RenameRequestText> requests;
    std::vector<std::u16string> names;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t entry = n - 1 - k;
        names.push_back(entry == kTinyCount / 2 ? u"\u5927\u304D\u3044.bin"
                                                : u"r\u00FCckw\u00E4rts/" + number(k) + u".txt");
        requests.push_back({static_cast<std::int32_t>(entry), names.back()});
    }
    const auto measured = test::renameMeasuringPeak(zip::makeZipBinding(), archive, requests);
    ASSERT_EQ(measured.outcome.result, 0) << measured.outcome.status.message();
    if (test::largeRunRequired()) {
        EXPECT_GE(measured.peakGrowthKiB, 0) << "the peak resident size cannot be measured here";
    }
    if (measured.peakGrowthKiB >= 0) {
        EXPECT_LT(measured.peakGrowthKiB, 256 * 1024)
            << "the rename holds far more than its entries' records";
    }

    const test::ZipListed renamed = test::listZip(archive);
    ASSERT_TRUE(renamed.complete) << renamed.error;
    ASSERT_EQ(renamed.entries.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(renamed.entries[k].name, names[k]) << k;
        ASSERT_EQ(renamed.entries[k].size, original.entries[n - 1 - k].size) << k;
    }
    platform::overrideActiveAnsiCodePage(0);
    EXPECT_FALSE(fs::exists(archive.string() + ".bak"));

    test::ZipToolJob job;
    job.path = archive;
    const auto verdicts = test::checkWithZipTools({job}, work);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].unzip, "ok") << verdicts[0].messages;
    EXPECT_EQ(verdicts[0].sevenZip, "ok") << verdicts[0].messages;
    EXPECT_EQ(verdicts[0].python, "ok") << verdicts[0].messages;
    std::vector<std::string> expected;
    for (const auto &name : names)
        expected.push_back(platform::utf16ToUtf8(name));
    EXPECT_TRUE(verdicts[0].names == expected) << "python lists other names";
}

} // namespace
