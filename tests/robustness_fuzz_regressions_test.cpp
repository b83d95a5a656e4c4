// Replays through the fuzz targets' bodies every input that once broke one (fuzz/regressions/) and
// a set of valid generated archives with rename plans, so that every build checks what the fuzzers
// check, sanitizers included in the asan preset.
#include "platform/code_page.h"
#include "support/fuzz_bodies.h"
#include "support/random_archive.h"
#include "support/rename_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace quillon;
using test::ArchiveFormat;

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name;
    ArchiveFormat format;
    bool rename;
};

constexpr Target kTargets[] = {{"lha_listing", ArchiveFormat::lha, false},
                               {"zip_listing", ArchiveFormat::zip, false},
                               {"lha_rename", ArchiveFormat::lha, true},
                               {"zip_rename", ArchiveFormat::zip, true}};

std::string run(const Target &target, std::span<const std::uint8_t> input) {
    return target.rename ? test::renameFuzzBody(target.format, input)
                         : test::listingFuzzBody(target.format, input);
}

TEST(RobustnessFuzzRegressions, SavedInputsKeepEveryPromise) {
    std::size_t replayed = 0;
    for (const Target &target : kTargets) {
        const fs::path directory = fs::path(QUILLON_SOURCE_DIR) / "fuzz" / "regressions" / target.name;
        std::error_code error;
        if (!fs::is_directory(directory, error))
            continue;
        for (const auto &item : fs::directory_iterator(directory)) {
            std::ifstream in(item.path(), std::ios::binary);
            const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>()};
            EXPECT_EQ(run(target, input), "") << item.path();
            ++replayed;
        }
    }
    platform::overrideActiveAnsiCodePage(0);
    std::printf("%zu regression inputs replayed\n", replayed);
}

TEST(RobustnessFuzzRegressions, GeneratedArchivesSurviveEveryTarget) {
    std::mt19937_64 rng(4242);
    for (int n = 0; n < 30; ++n) {
        for (const Target &target : kTargets) {
            std::vector<std::uint8_t> archive;
            if (target.format == ArchiveFormat::lha) {
                const std::string bytes = test::buildLhaArchive(test::randomLhaArchive(rng, 5));
                archive.assign(bytes.begin(), bytes.end());
            } else {
                const auto built = test::randomZipArchive(rng, 5).build();
                for (std::byte b : built.bytes)
                    archive.push_back(static_cast<std::uint8_t>(b));
            }
            test::RenamePlan plan;
            plan.reorder = rng() % 2 == 0;
            plan.keepBackup = rng() % 2 == 0;
            for (std::uint64_t k = rng() % 6; k > 0; --k)
                plan.requests.push_back(
                    {static_cast<std::uint8_t>(rng() % 8), static_cast<std::uint8_t>(rng())});
            plan.archive = archive;
            const std::vector<std::uint8_t> input = target.rename ? test::encodeRenamePlan(plan) : archive;
            EXPECT_EQ(run(target, input), "") << target.name << ", archive " << n;
        }
    }
    platform::overrideActiveAnsiCodePage(0);
}

} // namespace
