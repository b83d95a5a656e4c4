// Renaming an LHA archive with a 3 GiB member, reordered so that the member moves: the rewrite
// streams its data and holds a few MiB whatever the member's size. Runs only when
// QUILLON_LARGE_TESTS is set (the ctest label "large" sets it); with QUILLON_REQUIRE_LARGE=1 too
// (as in continuous integration) a missing lhasa or too little disk space fails it instead.
#include "frame/rename_job.h"
#include "lha/crc16.h"
#include "platform/code_page.h"
#include "support/archive_contents.h"
#include "support/lha_builder.h"
#include "support/rename_plan.h"

#include "support/large_test.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr std::uint32_t kBigSize = 3u * 1024 * 1024 * 1024;

test::LhaMember stored(int level, std::string name, std::string data) {
    test::LhaMember m;
    m.level = level;
    m.data = std::move(data);
    m.timeStamp = level >= 2 ? 946684800u : 0x28210000u;
    if (level <= 1)
        m.name = std::move(name);
    else
        m.ext.push_back({0x01, std::move(name)});
    return m;
}

TEST(LargeLhaRename, A3GiBMemberMovesAndRenamesWithAFewMiB) {
    QUILLON_SKIP_UNLESS_LARGE();
    if (std::system("command -v lhasa >/dev/null 2>&1") != 0)
        QUILLON_SKIP_UNLESS_REQUIRED("lhasa is not installed");
    const quillon::testing::ScratchDirectory scratch("quillon-lha-large");
    const fs::path &work = scratch.path();
    if (fs::space(work).available < 8ull * 1024 * 1024 * 1024)
        QUILLON_SKIP_UNLESS_REQUIRED("less than 8 GiB free in " << work);

    // first.txt, then a level-0 member of 3 GiB of zeros (a hole in the file; CRC-16 of zeros is 0),
    // then last.txt and the end byte.
    test::LhaMember big = stored(0, "BIG.BIN", "");
    big.packedSize = kBigSize;
    big.originalSize = kBigSize;
    big.dataCrc = 0;
    test::LhaMember first = stored(2, "first.txt", "first member");
    test::LhaMember last = stored(1, "last.txt", "last member");
    for (test::LhaMember *m : {&first, &last})
        m->dataCrc = lha::crc16(reinterpret_cast<const std::byte *>(m->data.data()),
                                static_cast<std::uint32_t>(m->data.size()));
    const fs::path archive = work / "large.lzh";
    {
        std::ofstream out(archive, std::ios::binary);
        const std::string head = test::buildLhaMember(first) + test::buildLhaMember(big);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(head.size()) + kBigSize);
        const std::string tail = test::buildLhaMember(last) + std::string(1, '\0');
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(out.good());
    }

    platform::overrideActiveAnsiCodePage(932);
    const test::ArchiveContents before = test::readArchiveContents(test::ArchiveFormat::lha, archive);
    ASSERT_TRUE(before.complete());
    ASSERT_EQ(before.members.size(), 3u);
    ASSERT_EQ(before.members[1].size, kBigSize);

    const std::vector<frame::RenameRequestText> requests = {{2, u"\u6700\u5F8C.txt"},
                                                            {1, u"\u5927\u304D\u3044/\u30C7\u30FC\u30BF.bin"},
                                                            {0, u"first renamed.txt"}};
    const auto measured =
        test::renameMeasuringPeak(test::makeFormatBinding(test::ArchiveFormat::lha), archive, requests);
    ASSERT_EQ(measured.outcome.result, 0) << measured.outcome.status.message();
    if (test::largeRunRequired()) {
        EXPECT_GE(measured.peakGrowthKiB, 0) << "the peak resident size cannot be measured here";
    }
    if (measured.peakGrowthKiB >= 0) {
        EXPECT_LT(measured.peakGrowthKiB, 16 * 1024) << "the rename holds the member's data";
    }

    const test::ArchiveContents after = test::readArchiveContents(test::ArchiveFormat::lha, archive);
    platform::overrideActiveAnsiCodePage(0);
    ASSERT_TRUE(after.complete());
    ASSERT_EQ(after.members.size(), 3u);
    const std::size_t order[] = {2, 1, 0};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(after.members[k].name, requests[k].newName) << k;
        EXPECT_TRUE(after.members[k].sameData(before.members[order[k]])) << k;
    }
    EXPECT_FALSE(fs::exists(archive.string() + ".bak"));
    const std::string command = "cd '" + work.string() + "' && lhasa t large.lzh >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
