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

// Selects which of the three fuzz bodies an input goes through; together with a format it names
// one fuzz target.
enum class Body { listing, rename, boundary };

// Its name is both the subdirectory of fuzz/regressions that holds the target's saved inputs and
// the label in failure messages.
struct Target {
    const char *name;
    ArchiveFormat format;
    Body body;
};

// Six targets, one for each pairing of the two formats with the three bodies, so every saved
// directory has a matching entry.
constexpr Target kTargets[] = {{"lha_listing", ArchiveFormat::lha, Body::listing},
                               {"zip_listing", ArchiveFormat::zip, Body::listing},
                               {"lha_rename", ArchiveFormat::lha, Body::rename},
                               {"zip_rename", ArchiveFormat::zip, Body::rename},
                               {"lha_boundary", ArchiveFormat::lha, Body::boundary},
                               {"zip_boundary", ArchiveFormat::zip, Body::boundary}};

// An empty string means the body found nothing wrong; any other string describes the failure and
// is shown by EXPECT_EQ.
std::string run(const Target &target, std::span<const std::uint8_t> input) {
    switch (target.body) {
    case Body::listing:
        return test::listingFuzzBody(target.format, input);
    case Body::rename:
        return test::renameFuzzBody(target.format, input);
    case Body::boundary:
        return test::boundaryFuzzBody(target.format, input);
    }
    // Only reached with a Body value outside the three enumerators; being non-empty, it fails the
    // test.
    return "no such target";
}

TEST(RobustnessFuzzRegressions, SavedInputsKeepEveryPromise) {
    std::size_t replayed = 0;
    for (const Target &target : kTargets) {
        const fs::path directory = fs::path(QUILLON_SOURCE_DIR) / "fuzz" / "regressions" / target.name;
        std::error_code error;
        // A target with no saved inputs is skipped rather than failed, and the error_code overload
        // keeps a file system error from throwing.
        if (!fs::is_directory(directory, error))
            continue;
        for (const auto &item : fs::directory_iterator(directory)) {
            std::ifstream in(item.path(), std::ios::binary);
            // Binary mode and istreambuf_iterator keep every byte as stored, zeros and line
            // endings included.
            const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>()};
            EXPECT_EQ(run(target, input), "") << item.path();
            ++replayed;
        }
    }
    // Passing 0 clears any code page override that a replayed body left set, as the other suites'
    // TearDown does, so it cannot leak into later tests.
    platform::overrideActiveAnsiCodePage(0);
    // A run that finds no saved inputs still passes, so the count shows how many inputs were
    // actually replayed.
    std::printf("%zu regression inputs replayed\n", replayed);
}

TEST(RobustnessFuzzRegressions, GeneratedArchivesSurviveEveryTarget) {
    // A fixed seed makes every run generate the same inputs, so a failure here repeats and the
    // archive number in its message identifies it.
    std::mt19937_64 rng(4242);
    // 30 rounds of six targets give 180 runs; one generator serves them all, so each target gets
    // its own archive.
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
            std::vector<std::uint8_t> input = archive;
            if (target.body == Body::rename) {
                test::RenamePlan plan;
                // Two coin flips and zero to five requests, each an index below 8 and a full
                // random byte; an empty plan is among the cases.
                plan.reorder = rng() % 2 == 0;
                plan.keepBackup = rng() % 2 == 0;
                for (std::uint64_t k = rng() % 6; k > 0; --k)
                    plan.requests.push_back(
                        {static_cast<std::uint8_t>(rng() % 8), static_cast<std::uint8_t>(rng())});
                plan.archive = archive;
                input = test::encodeRenamePlan(plan);
            } else if (target.body == Body::boundary) {
                // A host session with random choices: up to five requests and a reorder array of up
                // to three entries; no injected fault.
                std::vector<std::uint8_t> head{
                    static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 6 | (rng() % 4) << 4),
                    static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 4)};
                // The second byte packs two counts: low nibble requests (0 to 5), high nibble
                // reorder entries (0 to 3). For 0x23: 3 requests of two bytes plus 2 one-byte
                // entries make 8 bytes.
                const std::size_t bytes = (head[1] & 0x0Fu) * 2 + (head[1] >> 4);
                // For those 8 bytes, positions 0, 2 and 4 and the reorder bytes 6 and 7 stay below
                // 8, while 1, 3 and 5 take any value.
                for (std::size_t k = 0; k < bytes; ++k)
                    head.push_back(static_cast<std::uint8_t>(
                        k % 2 == 0 || k >= (head[1] & 0x0Fu) * 2 ? rng() % 8 : rng()));
                input.insert(input.begin(), head.begin(), head.end());
            }
            EXPECT_EQ(run(target, input), "") << target.name << ", archive " << n;
        }
    }
    platform::overrideActiveAnsiCodePage(0);
}

} // namespace
