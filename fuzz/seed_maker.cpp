// Writes the seed corpora of the fuzz targets: random valid archives of both formats (levels 0 to 3,
// descriptors, Zip64, stubs, names in many scripts) and, when given the corpus directory, every real
// archive in it up to 256 KiB. The rename targets get each archive with a few rename plans in front,
// the boundary targets with a few host sessions.
//
//   fuzz_seed_maker <output dir> [<corpus dir>]
//
// creates <output dir>/{lha,zip}_{listing,rename,boundary}/.
#include "quillon/arc_plugin.h"
#include "support/random_archive.h"
#include "support/rename_plan.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;
using quillon::test::PlannedRequest;
using quillon::test::RenamePlan;

constexpr std::uintmax_t kLargestCorpusSeed = 256 * 1024;
// Random archives above this are left out: their bulk is data the targets only copy.
constexpr std::size_t kLargestRandomSeed = 48 * 1024;

using Bytes = std::vector<std::uint8_t>;

void writeSeed(const fs::path &directory, const std::string &name, const Bytes &bytes) {
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes toSeed(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// The archive with three plans: rename two entries in place, rename and reorder, and a request for an
// entry that is not there.
std::vector<Bytes> renameSeeds(const Bytes &archive) {
    std::vector<RenamePlan> plans(3);
    plans[0].requests = {{0, 4}, {1, 9}};
    plans[1].reorder = true;
    plans[1].keepBackup = true;
    plans[1].requests = {{2, 14}, {0, 1}, {1, 5}};
    plans[2].requests = {{quillon::test::kEntryPastTheLast, 0}};
    std::vector<Bytes> seeds;
    for (RenamePlan &plan : plans) {
        plan.archive = archive;
        seeds.push_back(quillon::test::encodeRenamePlan(plan));
    }
    return seeds;
}

// The archive with four host sessions: list, plan and rename two entries; reorder by an array with
// a rename to an edge name, stopped on the second progress call; the six operations' rename with
// an entry before the first; a rename of an archive written anew since it was listed, with a fault.
std::vector<Bytes> boundarySeeds(const Bytes &archive) {
    using quillon::test::BoundaryPlan;
    std::vector<BoundaryPlan> plans(4);
    plans[0].planFirst = true;
    plans[0].renamedNamesOnly = true;
    plans[0].keepListing = true;
    plans[0].requests = {{0, 4}, {1, 9}};
    plans[1].reorder = true;
    plans[1].keepListing = true;
    plans[1].backupMode = QUILLON_BACKUP_KEEP;
    plans[1].stopAtCall = 2;
    plans[1].requests = {{1, 0xC0 + 5}};
    plans[1].reorderArray = {2, 0, 1};
    plans[2].sixOperationRename = true;
    plans[2].planFirst = true;
    plans[2].requests = {{0, 14}, {0xFE, 1}};
    plans[3].rewritten = true;
    plans[3].keepListing = true;
    plans[3].reorder = true;
    plans[3].failCall = 5;
    plans[3].codePage = 1252;
    plans[3].requests = {{3, 25}};
    plans[3].reorderArray = {1, 1, quillon::test::kEntryPastTheLast};
    std::vector<Bytes> seeds;
    for (BoundaryPlan &plan : plans) {
        plan.archive = archive;
        seeds.push_back(quillon::test::encodeBoundaryPlan(plan));
    }
    return seeds;
}

void writeFormat(const fs::path &out, const std::string &format, const std::vector<Bytes> &archives) {
    const fs::path listing = out / (format + "_listing");
    const fs::path rename = out / (format + "_rename");
    const fs::path boundary = out / (format + "_boundary");
    fs::create_directories(listing);
    fs::create_directories(rename);
    fs::create_directories(boundary);
    for (std::size_t i = 0; i < archives.size(); ++i) {
        writeSeed(listing, "seed-" + std::to_string(i), archives[i]);
        const std::vector<Bytes> plans = renameSeeds(archives[i]);
        for (std::size_t k = 0; k < plans.size(); ++k)
            writeSeed(rename, "seed-" + std::to_string(i) + "-" + std::to_string(k), plans[k]);
        const std::vector<Bytes> sessions = boundarySeeds(archives[i]);
        for (std::size_t k = 0; k < sessions.size(); ++k)
            writeSeed(boundary, "seed-" + std::to_string(i) + "-" + std::to_string(k), sessions[k]);
    }
}

void addCorpus(const fs::path &corpus, std::vector<Bytes> &archives) {
    std::error_code error;
    if (!fs::is_directory(corpus, error))
        return;
    for (const auto &item : fs::directory_iterator(corpus)) {
        if (!item.is_regular_file() || item.path().extension() == ".json" ||
            item.file_size() > kLargestCorpusSeed)
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        archives.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seed_maker <output dir> [<corpus dir>]\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::mt19937_64 rng(20240611);
    std::vector<Bytes> lha;
    std::vector<Bytes> zip;
    while (lha.size() < 40) {
        Bytes seed = toSeed(quillon::test::buildLhaArchive(quillon::test::randomLhaArchive(rng, 4)));
        if (seed.size() <= kLargestRandomSeed)
            lha.push_back(std::move(seed));
    }
    while (zip.size() < 40) {
        const auto built = quillon::test::randomZipArchive(rng, 4).build();
        if (built.bytes.size() <= kLargestRandomSeed)
            zip.emplace_back(reinterpret_cast<const std::uint8_t *>(built.bytes.data()),
                             reinterpret_cast<const std::uint8_t *>(built.bytes.data()) + built.bytes.size());
    }
    if (argc > 2) {
        addCorpus(fs::path(argv[2]) / "lha", lha);
        addCorpus(fs::path(argv[2]) / "zip", zip);
    }
    writeFormat(out, "lha", lha);
    writeFormat(out, "zip", zip);
    std::printf("%zu LHA and %zu ZIP archives written as seeds to %s\n", lha.size(), zip.size(), out.c_str());
    return 0;
}
