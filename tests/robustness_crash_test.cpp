// A rename of a large archive killed (SIGKILL) at random moments, again and again, on the real disk.
// After every kill the archive's name holds the complete old or the complete new archive (our
// listing sees every entry with its data, all names of one set; an independent reader tests every
// CRC), and a rename run after the kill succeeds and leaves nothing beside the archive.
//
//   QUILLON_CRASH_KILLS   kills per format (default 10)
//   QUILLON_CRASH_MIB     size of the archives in MiB (default 64; 200 for the long run)
#include "frame/rename_job.h"
#include "lha/crc16.h"
#include "platform/code_page.h"
#include "support/archive_contents.h"
#include "support/child_process.h"
#include "support/lha_builder.h"
#include "support/random_archive.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quillon;
using test::ArchiveFormat;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntries = 40;

std::size_t fromEnvironment(const char *name, std::size_t fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && std::atol(text) > 0 ? static_cast<std::size_t>(std::atol(text)) : fallback;
}

std::string entryData(std::size_t index, std::size_t length) {
    std::string data(length, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u + 1;
    for (char &c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The two sets of names the runs switch between.
std::u16string entryName(std::size_t index, bool renamed) {
    const std::u16string number = platform::utf8ToUtf16(std::to_string(index));
    return renamed ? u"改名/renamed-" + number + u".bin" : u"entry-" + number + u".bin";
}

std::string buildLarge(ArchiveFormat format, std::size_t totalBytes) {
    const std::size_t each = totalBytes / kEntries;
    if (format == ArchiveFormat::lha) {
        test::LhaArchive archive;
        for (std::size_t i = 0; i < kEntries; ++i) {
            test::LhaMember m;
            m.level = static_cast<int>(i % 3); // levels 0 and 1 are rebuilt, level 2 copied
            m.data = entryData(i, each);
            m.dataCrc = lha::crc16(reinterpret_cast<const std::byte *>(m.data.data()),
                                   static_cast<std::uint32_t>(m.data.size()));
            m.timeStamp = m.level >= 2 ? 946684800u : 0x28210000u;
            const std::string name = platform::utf16ToUtf8(entryName(i, false));
            if (m.level <= 1)
                m.name = name;
            else
                m.ext.push_back({0x01, name});
            archive.members.push_back(std::move(m));
        }
        return test::buildLhaArchive(archive);
    }
    test::ZipBuilder zip;
    for (std::size_t i = 0; i < kEntries; ++i) {
        test::ZipBuilderEntry e{.name = platform::utf16ToUtf8(entryName(i, false)),
                                .data = entryData(i, each)};
        e.crc32 = test::crc32Of(e.data);
        e.descriptor = i % 4 == 1 ? test::DescriptorForm::signed32 : test::DescriptorForm::none;
        zip.entries.push_back(std::move(e));
    }
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

bool independentReaderAccepts(ArchiveFormat format, const fs::path &archive) {
    const std::string command = format == ArchiveFormat::lha
                                    ? "lhasa t '" + archive.string() + "' >/dev/null 2>&1"
                                    : "unzip -tqq '" + archive.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class RobustnessCrash : public ::testing::TestWithParam<ArchiveFormat> {
  protected:
    void SetUp() override {
        if (!test::ChildProcess::supported())
            GTEST_SKIP() << "no child processes on this system";
        platform::overrideActiveAnsiCodePage(932);
        directory_ = fs::temp_directory_path() / ("quillon-crash-" + std::to_string(std::random_device{}()) +
                                                  "-" + test::formatName(GetParam()));
        fs::create_directories(directory_);
        archive_ = directory_ / (GetParam() == ArchiveFormat::lha ? "large.lzh" : "large.zip");
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // Renames every entry into the other set of names.
    frame::RenameJobOutcome renameAll(bool toRenamed) const {
        std::vector<frame::RenameRequestText> requests;
        for (std::size_t i = 0; i < kEntries; ++i)
            requests.push_back({static_cast<std::int32_t>(i), entryName(i, toRenamed)});
        auto binding = test::makeFormatBinding(GetParam());
        frame::RenameJobSettings settings;
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    // The archive is whole; returns which set of names it holds.
    bool checkWhole(const std::vector<test::MemberContents> &original, bool &renamed) const {
        const test::ArchiveContents now = test::readArchiveContents(GetParam(), archive_);
        EXPECT_TRUE(now.complete());
        EXPECT_EQ(now.members.size(), original.size());
        if (!now.complete() || now.members.size() != original.size())
            return false;
        renamed = now.members[0].name == entryName(0, true);
        for (std::size_t i = 0; i < original.size(); ++i) {
            EXPECT_TRUE(now.members[i].sameData(original[i])) << "entry " << i;
            EXPECT_EQ(now.members[i].name, entryName(i, renamed)) << "entry " << i << " of a mixed archive";
        }
        EXPECT_TRUE(independentReaderAccepts(GetParam(), archive_));
        return !::testing::Test::HasFailure();
    }

    std::vector<fs::path> strayFiles() const {
        std::vector<fs::path> stray;
        for (const auto &item : fs::directory_iterator(directory_))
            if (item.path() != archive_)
                stray.push_back(item.path().filename());
        return stray;
    }

    fs::path directory_;
    fs::path archive_;
};

TEST_P(RobustnessCrash, KilledRenamesLeaveAWholeArchiveAndARerunSucceeds) {
    const std::size_t kills = fromEnvironment("QUILLON_CRASH_KILLS", 10);
    const std::size_t totalBytes = fromEnvironment("QUILLON_CRASH_MIB", 64) << 20;
    {
        const std::string bytes = buildLarge(GetParam(), totalBytes);
        std::ofstream(archive_, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(independentReaderAccepts(GetParam(), archive_));
    const test::ArchiveContents original = test::readArchiveContents(GetParam(), archive_);
    ASSERT_TRUE(original.complete());
    ASSERT_EQ(original.members.size(), kEntries);

    // One run without a kill, to learn how long a run takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(renameAll(true).result, QUILLON_OK);
    auto runTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    bool renamed = false;
    ASSERT_TRUE(checkWhole(original.members, renamed));
    ASSERT_TRUE(renamed);

    std::mt19937_64 rng(std::random_device{}());
    std::size_t survived = 0;
    std::size_t attempts = 0;
    while (survived < kills && attempts < kills * 4) {
        ++attempts;
        const bool target = !renamed;
        const auto delay = std::chrono::microseconds(
            static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(runTime.count() + 1)));
        const auto spawned = std::chrono::steady_clock::now();
        test::ChildProcess child([&](test::ChildProcess &) { return renameAll(target).result; });
        std::this_thread::sleep_for(delay);
        child.kill();
        const int ended = child.wait();
        if (ended == -SIGKILL) {
            ++survived;
        } else {
            ASSERT_EQ(ended, QUILLON_OK) << "a run that was not killed failed";
            // The first run may have been slowed by a load that has gone: the kills aim within the
            // time a whole run took last.
            runTime = std::min(runTime, std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - spawned));
        }
        SCOPED_TRACE("kill " + std::to_string(attempts) + " after " + std::to_string(delay.count()) + " us");
        ASSERT_TRUE(checkWhole(original.members, renamed));

        // What a killed run leaves stands only under a pending name: the unfinished new archive,
        // readable by its user alone, or the old archive with its own permissions when the kill came
        // between the exchange of the names and the removal. A rerun succeeds, leaves such a file as
        // it is (it cannot know whose it is) and nothing else.
        std::vector<fs::path> leftovers;
        for (const fs::path &left : frame::pendingLeftovers(archive_)) {
            const fs::perms shared = fs::perms::group_all | fs::perms::others_all;
            const fs::perms mode = fs::status(left).permissions();
            EXPECT_TRUE((mode & shared) == fs::perms::none ||
                        (mode == fs::status(archive_).permissions() &&
                         test::readArchiveContents(GetParam(), left).complete()))
                << left;
            leftovers.push_back(left.filename());
        }
        const auto rerun = renameAll(!renamed);
        ASSERT_EQ(rerun.result, QUILLON_OK) << rerun.status.message();
        ASSERT_TRUE(checkWhole(original.members, renamed));
        auto stray = strayFiles();
        std::sort(stray.begin(), stray.end());
        EXPECT_EQ(stray, leftovers);
        for (const fs::path &left : leftovers)
            fs::remove(directory_ / left);
    }
    EXPECT_EQ(survived, kills) << "too many runs ended before the kill";
    RecordProperty("killsSurvived", static_cast<int>(survived));
    std::printf("%s: %zu kills survived (run time %lld us)\n", test::formatName(GetParam()), survived,
                static_cast<long long>(runTime.count()));
}

INSTANTIATE_TEST_SUITE_P(Formats, RobustnessCrash, ::testing::Values(ArchiveFormat::lha, ArchiveFormat::zip),
                         [](const auto &param) { return std::string(test::formatName(param.param)); });

} // namespace
