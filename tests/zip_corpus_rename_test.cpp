// Every ZIP of the corpus that our listing lists completely is renamed (one entry, in place and
// moved first; every entry, in accented Latin and Greek under code page 1252, in Japanese under 932
// and in reverse order) and renamed back. Every renamed copy must keep every fact of every entry
// (headers, extra fields, comments, data, descriptors, the bytes around the records) but what the
// renames may change, by our own walk and as python's zipfile, zipinfo and 7-Zip show them.
// Info-ZIP unzip, 7-Zip and python's zipfile must judge each renamed copy no worse than the
// original (their verdicts on the original are in its oracle) and python must list the new names;
// renamed back, the archive lists as the original did.
#include "platform/code_page.h"
#include "support/scratch_directory.h"
#include "support/zip_round_trip.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

// Archives that list completely but are refused (3), and why.
const std::map<std::string, std::string> kRefused = {
    {"libzip__incons-ef-local-dupe-zip64-v1.zip",
     "the first of two local Zip64 fields gives a compressed size that runs into the next record"},
    {"libzip__incons-local-compsize-larger.zip",
     "the local compressed size runs into the central directory: the records overlap"},
    {"libzip__incons-central-file-comment-longer.zip",
     "a file comment length that runs into the end record, whose bytes the new directory would carry as the "
     "comment"},
};

// A tool's verdict on the original that a renamed copy cannot keep, through no fault of the rewrite:
// the verdict the copy is held to instead, and why.
struct Baseline {
    const char *verdict;
    const char *why;
};
const std::map<std::pair<std::string, std::string>, Baseline> kToolBaselines = {
    {{"gen__python_zip64.zip", "unzip"},
     {"warning", "unzip reads the central name of an entry made on MS-DOS as OEM text despite the UTF-8 "
                 "flag and, for a Zip64 entry, warns that the local name differs; python's own archives with "
                 "such a name get the same warning"}},
};

// Archives in which python reads another archive than the listing does.
const std::map<std::string, std::string> kPythonListsOther = {
    {"libzip__zip-in-archive-comment.zip",
     "python takes the ZIP inside the archive comment, which the rewrite keeps as it is"},
};

// Archives whose entries the independent readers see otherwise once the directory is written anew,
// and why (our own walk of the facts still finds every fact kept).
const std::map<std::string, std::string> kReadersSeeOther = {
    {"libzip__incons-central-file-comment-shorter.zip",
     "the stored directory size counts bytes the records do not: zipinfo's note that the end record does not "
     "follow the directory goes away with the directory size written anew"},
};

struct CorpusTrip : test::ZipRoundTrip {
    nlohmann::json verdicts; // the oracle's summary.test_verdicts
};

TEST(ZipCorpusRename, EveryCompletelyListedArchiveRenamesAndRenamesBack) {
    const fs::path corpus = fs::path(QUILLON_CORPUS_DIR) / "zip";
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no ZIP corpus at " << corpus;
    if (!test::haveZipTools())
        GTEST_SKIP() << "unzip, 7zz or python3 is not installed";
    const quillon::testing::ScratchDirectory scratch("quillon-zip-corpus-rename");
    const fs::path work = scratch.path();
    platform::overrideActiveAnsiCodePage(1252);

    std::vector<std::unique_ptr<CorpusTrip>> trips;
    std::vector<std::string> skipped;
    std::size_t factsCompared = 0;
    std::vector<std::string> factsUnread; // archives the fact walk cannot read
    for (const auto &item : fs::directory_iterator(corpus)) {
        const fs::path path = item.path();
        if (path.extension() != ".zip")
            continue;
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const test::ZipListed listed = test::listZip(path);
        if (!listed.complete) {
            skipped.push_back(name + ": " + listed.error);
            continue;
        }
        auto trip = std::make_unique<CorpusTrip>();
        trip->archive = work / name;
        trip->original = listed.entries;
        std::ifstream oracle(path.string() + ".oracle.json");
        trip->verdicts = nlohmann::json::parse(oracle).at("summary").at("test_verdicts");
        trip->pythonListsOurEntries = !kPythonListsOther.contains(name);
        fs::copy_file(path, trip->archive);
        const auto failed = test::renameForward(*trip);
        const auto refused = kRefused.find(name);
        if (refused != kRefused.end()) {
            EXPECT_TRUE(failed.has_value()) << "expected a refusal: " << refused->second;
            skipped.push_back(name + ": " + refused->second);
            continue;
        }
        if (failed) {
            ADD_FAILURE() << *failed;
            continue;
        }
        if (test::expectFactsKept(*trip, path, !kReadersSeeOther.contains(name)))
            ++factsCompared;
        else
            factsUnread.push_back(name + ": " + test::readZipFacts(path).error);
        test::renameBackAndCompare(*trip);
        trips.push_back(std::move(trip));
    }

    std::vector<test::ZipRoundTrip *> checked;
    for (auto &trip : trips)
        checked.push_back(trip.get());
    test::expectToolsAccept(checked, work, [](const test::ZipRoundTrip &trip, const std::string &tool) {
        const auto baseline = kToolBaselines.find({trip.archive.filename().string(), tool});
        if (baseline != kToolBaselines.end())
            return std::string(baseline->second.verdict);
        const auto &verdicts = static_cast<const CorpusTrip &>(trip).verdicts;
        const char *key = tool == "unzip" ? "unzip_t" : tool == "7zz" ? "7zz_t" : "python_testzip";
        return verdicts.value(key, std::string("error"));
    });
    platform::overrideActiveAnsiCodePage(0);
    std::string summary;
    for (const auto &s : skipped)
        summary += "\n  " + s;
    RecordProperty("renamed", static_cast<int>(trips.size()));
    std::cout << "renamed " << trips.size() << " archives; not renamed " << skipped.size() << ":" << summary
              << "\n";
    std::string unread;
    for (const auto &s : factsUnread)
        unread += "\n  " + s;
    std::cout << "facts compared for " << factsCompared << " archives; not read by the fact walk "
              << factsUnread.size() << ":" << unread << "\n";
    EXPECT_GT(trips.size(), 0u);
    EXPECT_GT(factsCompared, trips.size() / 2) << "the fact walk should read most archives";
    if (!HasFailure())
        fs::remove_all(work); // else kept for a look at the copies
}

} // namespace
