// Renames every entry of every corpus LHA archive that lists completely: to ASCII names, Japanese
// names and names the code page cannot hold, in the listing order and reversed. The independent
// tools must accept the result where they accepted the original (data CRCs intact), lhasa and our
// listing must show the new names in the new order, and renamed back the archive must list as the
// original did.
#include "frame/rename_job.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "platform/code_page.h"
#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

// The code page each archive's names were written in.
std::uint32_t codePageOf(const std::string &archive) {
    if (archive == "gen__jlha_l2_utf8names.lzh")
        return 65001;
    if (archive.starts_with("gen__jlha_l"))
        return 932;
    return 1252;
}

struct Row {
    std::u16string name;
    std::uint64_t size = 0;
    std::optional<platform::CivilTime> stamp;
    std::uint8_t attributes = 0;
    std::uint8_t level = 0;
    bool directory = false; // a -lhd- member
};

// Our listing of an archive, under the active code page; empty when it does not list to its end.
std::optional<std::vector<Row>> listRows(const fs::path &archive, std::string &why) {
    lha::LhaListing listing;
    frame::ListedEntry entry;
    std::vector<Row> rows;
    if (listing.open(archive, entry) != frame::OpenOutcome::entry) {
        why = listing.lastError().message();
        return std::nullopt;
    }
    for (;;) {
        const auto &header = listing.currentHeader();
        rows.push_back({entry.name, entry.size, entry.stamp, entry.attributes, header.level,
                        std::string_view(header.method.data(), header.method.size()) == "-lhd-"});
        const auto more = listing.next(entry);
        if (more == frame::NextOutcome::end)
            break;
        if (more == frame::NextOutcome::damaged) {
            why = "entry " + std::to_string(rows.size()) + ": " + listing.lastError().message();
            listing.close();
            return std::nullopt;
        }
    }
    listing.close();
    return rows;
}

std::vector<std::u16string> namesOf(const std::vector<Row> &rows) {
    std::vector<std::u16string> names;
    for (const auto &row : rows)
        names.push_back(row.name);
    return names;
}

// A name as a rewritten header lists it: both separators become "/".
std::u16string withSlashes(std::u16string name) {
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

struct Variant {
    const char *label;
    std::uint32_t codePage; // 0: the archive's own
    std::u16string base;
    std::u16string extension;
    // The order whose copies the independent tools test: each variant once, both orders among
    // them, which keeps the tools' share of the run to half.
    bool toolsTestReversed;
};

const std::vector<Variant> kVariants = {
    {"ascii", 0, u"entry-", u".bin", false},
    {"japanese", 932, u"\u65E5\u672C\u8A9E", u".txt", true},
    {"unmappable", 1252, u"\u03A9mega-", u"", false},
};

// Entry i's new name: its directory kept, its own name replaced (a directory entry stays one).
std::u16string newNameFor(const Row &row, std::size_t i, const Variant &variant) {
    std::u16string name = withSlashes(row.name);
    const bool isDirectory = row.directory || name.ends_with(u'/');
    if (name.ends_with(u'/'))
        name.pop_back();
    const auto split = name.find_last_of(u'/');
    std::u16string renamed = split == std::u16string::npos ? std::u16string() : name.substr(0, split + 1);
    const std::string index = std::to_string(i);
    renamed += variant.base + std::u16string(index.begin(), index.end()) + variant.extension;
    if (isDirectory)
        renamed += u'/';
    return renamed;
}

// What lhasa 0.3.1 prints for a name we stored: the code page's bytes of each part, "/" between
// directories, "?" for every byte outside printable ASCII.
std::string lhasaView(const std::u16string &name, const platform::CodePage &codePage) {
    std::string out;
    for (char unit : lha::toAnsiName(name, codePage)) {
        const auto byte = static_cast<unsigned char>(unit);
        out += byte < 0x20 || byte >= 0x7F ? '?' : static_cast<char>(std::tolower(byte));
    }
    // lhasa drops a leading "/" and everything up to the last "../".
    if (const auto dots = out.rfind("../"); dots != std::string::npos)
        out.erase(0, dots + 3);
    while (out.starts_with('/'))
        out.erase(0, 1);
    return out;
}

std::string lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string runCommand(const std::string &command) {
    std::string output;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

bool toolInstalled(const char *tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

frame::RenameJobOutcome renameIn(const fs::path &archive,
                                 const std::vector<frame::RenameRequestText> &requests, bool reorder) {
    auto binding = lha::makeLhaBinding();
    frame::RenameJobSettings settings;
    settings.reorder = reorder;
    settings.durable = false;
    return frame::runRenameJob(*binding, archive, requests, settings);
}

// One renamed copy awaiting the tools' verdicts.
struct ToolCheck {
    std::string original;
    std::string label;
    bool lhasa = false;
    bool sevenZip = false;
    bool lhasaNamesComparable = false;
    std::vector<std::string> lhasaNames; // files only: lhasa t does not name directories
};

class LhaCorpusRename : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Asia/Tokyo", 1);
        platform::reloadTimeZone();
        // Memory-backed where the system has it: some 1,700 small files are written and replaced.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        work_ = base / ("quillon-corpus-rename-" +
                        std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(work_);
        fs::create_directories(work_ / "renamed");
        fs::create_directories(work_ / "ours");
        fs::create_directories(work_ / "back");
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        platform::reloadTimeZone();
        std::error_code ec;
        fs::remove_all(work_, ec);
    }

    std::optional<std::string> savedTz_;
    fs::path work_;
};

TEST_F(LhaCorpusRename, EveryEntryRenamedPassesTheToolsAndRenamesBack) {
    const fs::path dir = fs::path(QUILLON_CORPUS_DIR) / "lha";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no corpus at " << dir;
    const bool haveLhasa = toolInstalled("lhasa");
    const bool haveSevenZip = toolInstalled("7zz");

    std::vector<fs::path> archives;
    for (const auto &file : fs::directory_iterator(dir))
        if (!file.path().filename().string().ends_with(".oracle.json"))
            archives.push_back(file.path());
    std::sort(archives.begin(), archives.end());

    std::map<std::string, ToolCheck> checks; // by the renamed copy's file name
    int renamedArchives = 0;
    int stampsWithoutDate = 0;
    for (const fs::path &source : archives) {
        const std::string archive = source.filename().string();
        SCOPED_TRACE(archive);
        const auto oracle = nlohmann::json::parse(std::ifstream(source.string() + ".oracle.json"));
        const bool lhasaAccepts = oracle["tools"]["lhasa_test"]["verdict"] == "ok";
        const bool sevenZipAccepts = oracle["tools"]["7zz_test"]["verdict"] == "ok";
        // lhasa's names are compared where its listing of the original matches ours member for
        // member (it misses members of a few archives and finds others in some stubs).
        std::vector<std::uint64_t> lhasaSizes;
        for (const auto &e : oracle["tools"]["lhasa_list"]["entries"])
            lhasaSizes.push_back(e["size"].get<std::uint64_t>());
        const std::uint32_t ownCodePage = codePageOf(archive);

        platform::overrideActiveAnsiCodePage(ownCodePage);
        std::string why;
        const auto original = listRows(source, why);
        if (!original) {
            std::cout << "[ skipped  ] " << archive << ": our listing refuses it: " << why << "\n";
            continue;
        }
        ++renamedArchives;
        const std::size_t n = original->size();
        std::vector<std::uint64_t> ourSizes;
        for (const auto &row : *original)
            ourSizes.push_back(row.size);
        const bool lhasaNamesComparable = ourSizes == lhasaSizes;

        for (const Variant &variant : kVariants) {
            for (const bool reorder : {false, true}) {
                const std::string label = std::string(variant.label) + (reorder ? "-reversed" : "");
                SCOPED_TRACE(label);
                const std::string copyName = label + "--" + archive;
                // The copies the tools test lie apart: 7-Zip takes a whole directory.
                const bool tools = reorder == variant.toolsTestReversed;
                const fs::path renamed = work_ / (tools ? "renamed" : "ours") / copyName;
                fs::copy_file(source, renamed);

                // Every entry gets a new name; reversed, the requests run from the last entry.
                const platform::CodePage codePage(variant.codePage != 0 ? variant.codePage : ownCodePage);
                platform::overrideActiveAnsiCodePage(codePage.number());
                std::vector<frame::RenameRequestText> requests;
                std::vector<std::u16string> expected;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t i = reorder ? n - 1 - k : k;
                    requests.push_back(
                        {static_cast<std::int32_t>(i), newNameFor((*original)[i], i, variant)});
                    expected.push_back(requests.back().newName);
                }
                auto outcome = renameIn(renamed, requests, reorder);
                ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
                auto listed = listRows(renamed, why);
                ASSERT_TRUE(listed) << why;
                EXPECT_EQ(namesOf(*listed), expected);

                ToolCheck check{archive,
                                label,
                                haveLhasa && lhasaAccepts && tools,
                                haveSevenZip && sevenZipAccepts && tools,
                                lhasaNamesComparable,
                                {}};
                for (const auto &row : *listed)
                    if (!row.directory)
                        check.lhasaNames.push_back(lhasaView(row.name, codePage));
                checks.emplace(copyName, std::move(check));

                // Renamed back, in the original order, under the archive's own code page.
                platform::overrideActiveAnsiCodePage(ownCodePage);
                const fs::path back = work_ / "back" / copyName;
                fs::copy_file(renamed, back);
                std::vector<frame::RenameRequestText> restore;
                for (std::size_t k = 0; k < n; ++k)
                    restore.push_back(
                        {static_cast<std::int32_t>(reorder ? n - 1 - k : k), (*original)[k].name});
                outcome = renameIn(back, restore, reorder);
                ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
                const auto again = listRows(back, why);
                ASSERT_TRUE(again) << why;
                ASSERT_EQ(again->size(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const Row &was = (*original)[i];
                    const Row &is = (*again)[i];
                    SCOPED_TRACE("entry " + std::to_string(i));
                    // A directory member comes back with its closing separator (a symbolic link
                    // "a|b" stored as a -lhd- member included).
                    std::u16string name = withSlashes(was.name);
                    if (was.directory && !name.ends_with(u'/'))
                        name += u'/';
                    EXPECT_EQ(is.name, name);
                    EXPECT_EQ(is.size, was.size);
                    // A rewritten header stores no attribute when the old one held only the archive
                    // bit (0x20), which a level-2 listing then shows as no bits at all.
                    EXPECT_EQ(is.attributes & ~0x20, was.attributes & ~0x20);
                    if (was.stamp) {
                        // MS-DOS local time to UTC and back in the same zone is exact.
                        EXPECT_EQ(is.stamp, was.stamp);
                    } else {
                        // A level-0/1 stamp that names no moment becomes the first MS-DOS moment.
                        ++stampsWithoutDate;
                        EXPECT_LE(was.level, 1);
                        EXPECT_EQ(is.stamp, platform::unixToLocal(lha::kInvalidDosStampReplacement));
                    }
                }
            }
        }
    }
    platform::overrideActiveAnsiCodePage(0);
    const auto testedBy = [&](bool ToolCheck::*tool) {
        return std::count_if(checks.begin(), checks.end(), [&](const auto &c) { return c.second.*tool; });
    };
    std::cout << "[ renamed  ] " << renamedArchives << " archives, " << checks.size()
              << " renamed copies (tested by lhasa: " << testedBy(&ToolCheck::lhasa)
              << ", by 7-Zip: " << testedBy(&ToolCheck::sevenZip)
              << "); stamps naming no date: " << stampsWithoutDate << "\n";
    EXPECT_GT(renamedArchives, 100);

    // 7-Zip tests all copies in one run while lhasa tests them one at a time.
    std::future<std::string> sevenZipOutput;
    if (haveSevenZip)
        sevenZipOutput =
            std::async(std::launch::async, runCommand,
                       "cd '" + (work_ / "renamed").string() + "' && 7zz t -tlzh -an '-ai!*' 2>&1");

    // lhasa, one archive at a time in one shell: each verdict and the names it tested.
    if (haveLhasa) {
        std::string script = "cd '" + (work_ / "renamed").string() + "' && for f in";
        for (const auto &[name, check] : checks)
            if (check.lhasa)
                script += " '" + name + "'";
        script +=
            "; do printf '\\n==archive %s\\n' \"$f\"; lhasa t \"$f\" 2>&1; printf '\\n==rc %d\\n' $?; done";
        const std::string output = runCommand(script);
        std::string current;
        std::vector<std::string> tested;
        std::set<std::string> seen;
        std::size_t at = 0;
        while (at < output.size()) {
            std::size_t end = output.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = output.size();
            std::string line = output.substr(at, end - at);
            at = end + 1;
            if (line.starts_with("==archive ")) {
                current = line.substr(10);
                tested.clear();
            } else if (line.starts_with("==rc ")) {
                SCOPED_TRACE("lhasa t " + current);
                const auto found = checks.find(current);
                ASSERT_NE(found, checks.end());
                seen.insert(current);
                EXPECT_EQ(line, "==rc 0");
                if (found->second.lhasaNamesComparable) {
                    EXPECT_EQ(tested, found->second.lhasaNames);
                }
            } else if (const auto mark = line.rfind("\t- Tested"); mark != std::string::npos) {
                tested.push_back(lowered(line.substr(0, mark)));
            }
        }
        for (const auto &[name, check] : checks)
            EXPECT_TRUE(!check.lhasa || seen.count(name) != 0) << "lhasa did not test " << name;
    }

    // 7-Zip, all copies in one run: each archive's section must end well.
    if (haveSevenZip) {
        const std::string output = sevenZipOutput.get();
        std::map<std::string, std::string> sections;
        std::size_t at = output.find("Testing archive: ");
        while (at != std::string::npos) {
            const std::size_t nameEnd = output.find('\n', at);
            const std::string name = output.substr(at + 17, nameEnd - at - 17);
            const std::size_t next = output.find("Testing archive: ", nameEnd);
            sections[name] =
                output.substr(nameEnd, next == std::string::npos ? std::string::npos : next - nameEnd);
            at = next;
        }
        for (const auto &[name, check] : checks) {
            if (!check.sevenZip)
                continue;
            SCOPED_TRACE("7zz t " + name);
            const auto found = sections.find(name);
            ASSERT_NE(found, sections.end());
            EXPECT_NE(found->second.find("Everything is Ok"), std::string::npos) << found->second;
        }
    }
}

} // namespace
