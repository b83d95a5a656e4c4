// Random valid archives of both formats (support/random_archive.h), random subsets of their entries
// renamed to names in many scripts, in random order, on the real disk. A rename either succeeds or
// is refused and leaves the archive as it was; a renamed archive holds every entry's data in the
// new order, our listing and Python's zipfile agree on its names, and every independent reader that
// accepted the original (lhasa, 7-Zip, Info-ZIP unzip, Python zipfile) accepts the result. A renamed
// ZIP keeps every fact of every entry (support/zip_facts.h) but the new names, stored as UTF-8 with
// the flag where they are not ASCII.
//
//   QUILLON_GENERATED_ARCHIVES   archives per format (default 10)
//   QUILLON_GENERATED_SEED       the first random seed (default fixed; "random" for a fresh one)
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "support/archive_contents.h"
#include "support/random_archive.h"
#include "support/rename_plan.h"
#include "support/zip_facts.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string_view>

using namespace quillon;
using test::ArchiveFormat;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

namespace fs = std::filesystem;

struct Reader {
    const char *name;
    ArchiveFormat format;
    std::string command; // %s stands for the archive
};

bool toolExists(const char *tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<Reader> readers(ArchiveFormat format) {
    std::vector<Reader> all = {
        {"lhasa", ArchiveFormat::lha, "lhasa t '%s'"},
        {"7zz", ArchiveFormat::lha, "7zz t '%s'"},
        {"unzip", ArchiveFormat::zip, "unzip -tqq '%s'"},
        {"7zz", ArchiveFormat::zip, "7zz t '%s'"},
        {"python3", ArchiveFormat::zip,
         "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "
         "'%s'"},
    };
    std::vector<Reader> usable;
    for (const Reader &r : all)
        if (r.format == format && toolExists(r.name))
            usable.push_back(r);
    return usable;
}

bool accepts(const Reader &reader, const fs::path &archive) {
    std::string command = reader.command;
    command.replace(command.find("%s"), 2, archive.string());
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// How many members `lhasa l` counts, or nothing when it cannot list the archive. lhasa stops
// quietly at a header it cannot read, so its test passing says nothing about the members after it.
std::optional<std::size_t> lhasaCount(const fs::path &archive, const fs::path &scratch) {
    const fs::path out = scratch / "lhasa.txt";
    if (std::system(("lhasa l '" + archive.string() + "' >'" + out.string() + "' 2>/dev/null").c_str()) != 0)
        return std::nullopt;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        std::size_t count = 0;
        if (words >> first && first == "Total" && words >> count)
            return count;
    }
    return std::nullopt;
}

// Entry names as Python's zipfile reads them, or empty when it cannot.
std::optional<std::vector<std::u16string>> pythonNames(const fs::path &archive, const fs::path &scratch) {
    const fs::path out = scratch / "names.json";
    const std::string command = "python3 -c 'import sys, json, zipfile; json.dump([i.filename for i in "
                                "zipfile.ZipFile(sys.argv[1], metadata_encoding=\"cp932\").infolist()], "
                                "open(sys.argv[2], \"w\"))' '" +
                                archive.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream in(out);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_array())
        return std::nullopt;
    std::vector<std::u16string> names;
    for (const auto &name : json)
        names.push_back(platform::utf8ToUtf16(name.get<std::string>()));
    return names;
}

std::vector<std::u16string> namesOf(const test::ArchiveContents &contents) {
    std::vector<std::u16string> names;
    for (const auto &m : contents.members)
        names.push_back(m.name);
    return names;
}

class RobustnessGenerated : public ::testing::TestWithParam<ArchiveFormat> {
  protected:
    void SetUp() override {
        platform::overrideActiveAnsiCodePage(932);
        directory_ =
            fs::temp_directory_path() / ("quillon-generated-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    fs::path directory_;
};

TEST_P(RobustnessGenerated, RandomRenamesOfRandomArchivesPassEveryReader) {
    const ArchiveFormat format = GetParam();
    const char *countText = std::getenv("QUILLON_GENERATED_ARCHIVES");
    const std::size_t count =
        countText != nullptr && std::atoi(countText) > 0 ? std::size_t(std::atoi(countText)) : 10;
    const char *seedText = std::getenv("QUILLON_GENERATED_SEED");
    const std::uint64_t firstSeed = seedText == nullptr ? 7001
                                    : std::string(seedText) == "random"
                                        ? std::random_device{}()
                                        : std::strtoull(seedText, nullptr, 10);
    const std::vector<Reader> tools = readers(format);
    const bool haveLhasa = std::any_of(tools.begin(), tools.end(),
                                       [](const Reader &r) { return std::string_view(r.name) == "lhasa"; });
    std::size_t renamed = 0;
    std::size_t refused = 0;
    std::size_t toolChecks = 0;

    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t seed = firstSeed + n;
        SCOPED_TRACE(std::string(test::formatName(format)) + " archive of seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const fs::path archive = directory_ / (format == ArchiveFormat::lha ? "gen.lzh" : "gen.zip");
        std::string bytes;
        if (format == ArchiveFormat::lha) {
            bytes = test::buildLhaArchive(test::randomLhaArchive(rng));
        } else {
            const auto built = test::randomZipArchive(rng).build();
            bytes.assign(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
        }
        std::ofstream(archive, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

        const test::ArchiveContents before = test::readArchiveContents(format, archive);
        if (!before.complete()) {
            const fs::path kept = fs::temp_directory_path() / ("quillon-generated-" + std::to_string(seed) +
                                                               archive.extension().string());
            fs::copy_file(archive, kept, fs::copy_options::overwrite_existing);
            FAIL() << "a generated archive our listing does not list whole, kept as " << kept;
        }
        std::vector<bool> acceptedBefore;
        for (const Reader &tool : tools)
            acceptedBefore.push_back(accepts(tool, archive));
        const auto pythonBefore =
            format == ArchiveFormat::zip ? pythonNames(archive, directory_) : std::nullopt;
        const bool lhasaCounts = format == ArchiveFormat::lha && haveLhasa &&
                                 lhasaCount(archive, directory_) == before.members.size();

        // A random subset, in random order, with random names.
        const std::size_t entries = before.members.size();
        std::vector<std::size_t> chosen(entries);
        std::iota(chosen.begin(), chosen.end(), std::size_t{0});
        std::shuffle(chosen.begin(), chosen.end(), rng);
        chosen.resize(rng() % (entries + 1));
        std::vector<frame::RenameRequestText> requests;
        for (std::size_t index : chosen) {
            std::u16string name = rng() % 3 == 0 ? test::randomEntryName(rng)
                                                 : test::sampleEntryName(static_cast<std::uint8_t>(rng()));
            // A directory keeps its closing separator and a file gets none, as quillon asks of a
            // rename: a file named like a directory is no file to any reader.
            const std::u16string &old = before.members[index].name;
            const bool directory = !old.empty() && old.back() == u'/';
            while (!name.empty() && name.back() == u'/')
                name.pop_back();
            if (directory)
                name += u'/';
            requests.push_back({static_cast<std::int32_t>(index), std::move(name)});
        }
        frame::RenameJobSettings settings;
        settings.reorder = rng() % 2 == 0;
        auto binding = test::makeFormatBinding(format);
        const auto outcome = frame::runRenameJob(*binding, archive, requests, settings);
        binding.reset();

        if (outcome.result != QUILLON_OK) {
            EXPECT_EQ(outcome.result, QUILLON_NO_ENTRY) << outcome.status.message();
            EXPECT_EQ(readFile(archive), bytes);
            std::printf("%s archive of seed %llu refused: %s\n", test::formatName(format),
                        static_cast<unsigned long long>(seed), outcome.status.message().c_str());
            ++refused;
            continue;
        }
        ++renamed;
        std::vector<std::size_t> order = chosen;
        if (!settings.reorder)
            std::sort(order.begin(), order.end());
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < entries; ++i)
            if (std::find(chosen.begin(), chosen.end(), i) == chosen.end())
                rest.push_back(i);
        if (settings.reorder)
            order.insert(order.end(), rest.begin(), rest.end());
        else {
            order.resize(entries);
            std::iota(order.begin(), order.end(), std::size_t{0});
        }

        const test::ArchiveContents after = test::readArchiveContents(format, archive);
        ASSERT_TRUE(after.complete());
        ASSERT_EQ(after.members.size(), entries);
        for (std::size_t k = 0; k < entries; ++k)
            EXPECT_TRUE(after.members[k].sameData(before.members[order[k]])) << "entry " << k;
        if (format == ArchiveFormat::zip && platform::oemCodePage() == std::nullopt) {
            std::map<std::size_t, test::EntryChange> changes;
            for (const auto &request : requests) {
                const auto index = static_cast<std::size_t>(request.entryIndex);
                if (request.newName == before.members[index].name)
                    continue;
                const bool ascii = std::all_of(request.newName.begin(), request.newName.end(),
                                               [](char16_t unit) { return unit < 0x80; });
                changes[index] = {true, platform::utf16ToUtf8(request.newName),
                                  ascii ? std::nullopt : std::optional<bool>(true)};
            }
            for (const std::string &d :
                 test::archiveDifferences(test::readZipFacts(bytes), test::readZipFacts(archive),
                                          settings.reorder ? order : std::vector<std::size_t>{}, changes))
                ADD_FAILURE() << d;
        }
        // unzip warns about a mismatching local name on every archive with an entry named ""
        // (it compares with the name of the entry it read before), whoever wrote the archive.
        const bool emptyName = std::any_of(after.members.begin(), after.members.end(),
                                           [](const test::MemberContents &m) { return m.name.empty(); });
        for (std::size_t t = 0; t < tools.size(); ++t) {
            if (!acceptedBefore[t] || (emptyName && std::string_view(tools[t].name) == "unzip"))
                continue;
            ++toolChecks;
            EXPECT_TRUE(accepts(tools[t], archive)) << tools[t].name << " rejects the renamed archive";
        }
        // lhasa takes a member without a name for the end of the archive.
        if (lhasaCounts && !emptyName) {
            ++toolChecks;
            if (lhasaCount(archive, directory_) != entries) {
                const fs::path kept = fs::temp_directory_path() /
                                      ("quillon-generated-renamed-" + std::to_string(seed) + ".lzh");
                fs::copy_file(archive, kept, fs::copy_options::overwrite_existing);
                ADD_FAILURE() << "lhasa does not see every renamed member; the result is kept as " << kept;
            }
        }
        if (pythonBefore && *pythonBefore == namesOf(before)) {
            const auto pythonAfter = pythonNames(archive, directory_);
            ASSERT_TRUE(pythonAfter.has_value()) << "zipfile cannot read the renamed archive";
            EXPECT_EQ(*pythonAfter, namesOf(after)) << "zipfile and our listing disagree on the new names";
        }
        fs::remove(archive);
    }
    RecordProperty("renamed", static_cast<int>(renamed));
    std::printf("%s: %zu generated archives renamed, %zu refused, %zu reader checks passed\n",
                test::formatName(format), renamed, refused, toolChecks);
}

INSTANTIATE_TEST_SUITE_P(Formats, RobustnessGenerated,
                         ::testing::Values(ArchiveFormat::lha, ArchiveFormat::zip),
                         [](const auto &param) { return std::string(test::formatName(param.param)); });

} // namespace
