// Renames every entry of every corpus LHA archive that lists completely: to ASCII names, Japanese
// names and names the code page cannot hold, and one entry alone, in the listing order and
// reordered. The independent tools must accept the result where they accepted the original (data
// CRCs intact), lhasa and our listing must show the new names in the new order, every fact but the
// names must stay as a reader of the format sees it (support/lha_facts.h) and as lhasa and 7-Zip
// list it in two time zones, and renamed back the archive must list as the original did.
#include "frame/rename_job.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "platform/code_page.h"
#include "platform/local_time.h"
#include "support/lha_facts.h"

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
    bool link = false;      // a -lhd- member named "name|target"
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
        const bool directoryMethod = std::string_view(header.method.data(), header.method.size()) == "-lhd-";
        rows.push_back({entry.name, entry.size, entry.stamp, entry.attributes, header.level, directoryMethod,
                        directoryMethod && entry.name.find(u'|') != std::u16string::npos});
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
    bool onlyOne = false; // the middle entry alone is renamed (and, reordered, moved to the front)
};

const std::vector<Variant> kVariants = {
    {"ascii", 0, u"entry-", u".bin", false},
    {"japanese", 932, u"\u65E5\u672C\u8A9E", u".txt", true},
    {"unmappable", 1252, u"\u03A9mega-", u"", false},
    {"one", 0, u"only-", u".bin", true, true},
};

// Entry i's new name: its directory kept, its own name replaced (a directory entry stays one). A
// symbolic link is renamed without "|": it keeps its target.
std::u16string newNameFor(const Row &row, std::size_t i, const Variant &variant) {
    std::u16string name = withSlashes(row.link ? row.name.substr(0, row.name.find(u'|')) : row.name);
    const bool isDirectory = (row.directory && !row.link) || name.ends_with(u'/');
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

// The name a renamed entry lists with: a link's target follows its new name.
std::u16string listedAfterRename(const Row &row, const std::u16string &requested) {
    return row.link ? requested + row.name.substr(row.name.find(u'|')) : requested;
}

// Every fact of every member but the names kept, in the new order (order[k]: the original position
// of the k-th member); a member nobody renamed keeps its header byte for byte.
void expectFactsKept(const test::LhaArchiveFacts &was, const fs::path &archive,
                     const std::vector<std::size_t> &order, const std::vector<bool> &renamed) {
    const auto is = test::readLhaFacts(archive);
    ASSERT_TRUE(is.ok) << is.why;
    EXPECT_EQ(is.prefix, was.prefix);
    EXPECT_EQ(is.tail, was.tail);
    ASSERT_EQ(is.members.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto &before = was.members[order[k]];
        const auto &after = is.members[k];
        SCOPED_TRACE("member " + std::to_string(k) + " (was " + std::to_string(order[k]) + ")");
        auto differences = test::lhaFactDifferences(before, after);
        // A renamed OS-9/68k level-2 member keeps the size form of that system (two bytes short),
        // unless its size field would then end in 0x00: it then takes the right size and names MS-DOS.
        if (renamed[order[k]] && before.level == 2 && before.systemId == 'K' && after.systemId == 'M')
            std::erase(differences, "system id changed");
        // A renamed level-0 member whose new name that level cannot hold (too long, or characters
        // only UTF-16 headers carry) becomes level 1.
        if (after.level != before.level) {
            EXPECT_TRUE(renamed[order[k]] && before.level == 0 && after.level == 1);
        }
        EXPECT_EQ(differences, std::vector<std::string>{});
        if (!renamed[order[k]]) {
            EXPECT_EQ(after.headerBytes, before.headerBytes);
        }
    }
}

const char *const kZones[] = {"UTC", "Asia/Tokyo"};

// lhasa's row without its closing "[level]".
std::string withoutLevel(std::string row) {
    if (const auto bracket = row.rfind(" ["); bracket != std::string::npos && row.ends_with(']'))
        row.erase(bracket);
    return row;
}

// lhasa's and 7-Zip's rows of every member, names left out, in both zones.
std::vector<std::vector<std::string>> toolRows(const fs::path &archive) {
    std::vector<std::vector<std::string>> rows;
    for (const char *zone : kZones) {
        rows.push_back(test::lhasaRowsWithoutNames(archive, zone));
        rows.push_back(test::sevenZipRowsWithoutNames(archive, zone));
    }
    return rows;
}

// What lhasa 0.3.1 prints for a name we stored: the code page's bytes of each part, "/" between
// directories, "?" for every byte outside printable ASCII.
// At level 0 every byte 0x5C, a double-byte character's second included, is a "/" to lhasa.
std::string lhasaView(const std::u16string &name, const platform::CodePage &codePage, int level) {
    std::string out;
    for (char unit : lha::toAnsiName(name, codePage)) {
        const auto byte = static_cast<unsigned char>(unit);
        out += byte < 0x20 || byte >= 0x7F  ? '?'
               : level == 0 && byte == '\\' ? '/'
                                            : static_cast<char>(std::tolower(byte));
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
    int refusedLossy = 0;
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
        const auto facts = test::readLhaFacts(source);
        ASSERT_TRUE(facts.ok) << facts.why;
        ASSERT_EQ(facts.members.size(), n);
        std::optional<std::vector<std::vector<std::string>>> originalToolRows;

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
                std::vector<std::size_t> order; // order[k]: the original position of the k-th entry
                std::vector<bool> isRenamed(n, !variant.onlyOne);
                if (variant.onlyOne) {
                    const std::size_t i = n / 2;
                    isRenamed[i] = true;
                    requests.push_back(
                        {static_cast<std::int32_t>(i), newNameFor((*original)[i], i, variant)});
                    // Reordered, the one requested entry comes first and the rest keep their order.
                    if (reorder)
                        order.push_back(i);
                    for (std::size_t k = 0; k < n; ++k)
                        if (!reorder || k != i)
                            order.push_back(k);
                } else {
                    for (std::size_t k = 0; k < n; ++k) {
                        const std::size_t i = reorder ? n - 1 - k : k;
                        requests.push_back(
                            {static_cast<std::int32_t>(i), newNameFor((*original)[i], i, variant)});
                        order.push_back(i);
                    }
                }
                std::vector<std::u16string> expected;
                for (const std::size_t i : order) {
                    const auto request = std::find_if(requests.begin(), requests.end(), [&](const auto &r) {
                        return r.entryIndex == static_cast<std::int32_t>(i);
                    });
                    expected.push_back(request == requests.end()
                                           ? (*original)[i].name
                                           : listedAfterRename((*original)[i], request->newName));
                }
                auto outcome = renameIn(renamed, requests, reorder);
                // A level-0 member with another system's extra area (OS-9) cannot take a name that
                // only a longer header holds: that area has no form there, and is not dropped.
                if (outcome.result == QUILLON_NO_ENTRY &&
                    outcome.status.message().find("has no form in a longer header") != std::string::npos) {
                    std::cout << "[ refused  ] " << copyName << ": " << outcome.status.message() << "\n";
                    EXPECT_TRUE(std::any_of(facts.members.begin(), facts.members.end(), [](const auto &m) {
                        return m.level == 0 && !m.otherExt.empty() && m.otherExt.front().first == -1;
                    }));
                    EXPECT_EQ(test::readLhaFacts(renamed).members.size(), n);
                    ++refusedLossy;
                    continue;
                }
                ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
                auto listed = listRows(renamed, why);
                ASSERT_TRUE(listed) << why;
                EXPECT_EQ(namesOf(*listed), expected);
                expectFactsKept(facts, renamed, order, isRenamed);
                // The independent readers show the same facts, in either zone (only the copies the
                // tools test: the rest would double the run).
                if (tools) {
                    const auto renamedFacts = test::readLhaFacts(renamed);
                    if (!originalToolRows)
                        originalToolRows = toolRows(source);
                    const auto now = toolRows(renamed);
                    for (std::size_t t = 0; t < now.size(); ++t) {
                        SCOPED_TRACE(std::string(t % 2 == 0 ? "lhasa vv" : "7zz l -slt") + " in " +
                                     kZones[t / 2]);
                        const auto &before = (*originalToolRows)[t];
                        if (before.size() != n) // the tool does not see this archive's members as we do
                            continue;
                        ASSERT_EQ(now[t].size(), n);
                        for (std::size_t k = 0; k < n; ++k) {
                            std::string was = before[order[k]], is = now[t][k];
                            // A renamed OS-9/68k level-2 member that names MS-DOS (see
                            // expectFactsKept): lhasa reads its permissions, 7-Zip its system, as
                            // that system's.
                            const auto &fact = facts.members[order[k]];
                            if (fact.systemId == 'K' && renamedFacts.members.size() == n &&
                                renamedFacts.members[k].systemId != 'K')
                                continue;
                            if ((*listed)[k].level != (*original)[order[k]].level) {
                                // A level-0 member become level 1: lhasa shows the level; 7-Zip,
                                // which reads no level-0 Unix area, shows the Unix time and system
                                // of the level-1 headers that carry it.
                                if (t % 2 == 1 && facts.members[order[k]].systemId == 'U')
                                    continue;
                                was = withoutLevel(was);
                                is = withoutLevel(is);
                            }
                            EXPECT_EQ(is, was) << "member " << k;
                        }
                    }
                }

                ToolCheck check{archive,
                                label,
                                haveLhasa && lhasaAccepts && tools,
                                haveSevenZip && sevenZipAccepts && tools,
                                lhasaNamesComparable,
                                {}};
                // lhasa's names of the renamed members ("" for the others: their headers are the
                // original's, byte for byte).
                for (std::size_t k = 0; k < n; ++k) {
                    const Row &row = (*listed)[k];
                    if (!row.directory)
                        check.lhasaNames.push_back(
                            isRenamed[order[k]] ? lhasaView(row.name, codePage, row.level) : std::string());
                }
                checks.emplace(copyName, std::move(check));

                // Renamed back, in the original order, under the archive's own code page.
                platform::overrideActiveAnsiCodePage(ownCodePage);
                const fs::path back = work_ / "back" / copyName;
                fs::copy_file(renamed, back);
                std::vector<std::size_t> position(n); // where original entry i now stands
                for (std::size_t k = 0; k < n; ++k)
                    position[order[k]] = k;
                std::vector<frame::RenameRequestText> restore;
                for (std::size_t k = 0; k < n; ++k)
                    restore.push_back({static_cast<std::int32_t>(position[k]), (*original)[k].name});
                outcome = renameIn(back, restore, reorder);
                ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
                const auto again = listRows(back, why);
                ASSERT_TRUE(again) << why;
                ASSERT_EQ(again->size(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const Row &was = (*original)[i];
                    const Row &is = (*again)[i];
                    SCOPED_TRACE("entry " + std::to_string(i));
                    // A renamed directory member comes back with its closing separator (a
                    // symbolic link "a|b" is no directory); one never renamed keeps its name as is.
                    std::u16string name = was.name;
                    if (isRenamed[i]) {
                        name = withSlashes(name);
                        if (was.directory && !was.link && !name.ends_with(u'/'))
                            name += u'/';
                    }
                    EXPECT_EQ(is.name, name);
                    EXPECT_EQ(is.size, was.size);
                    EXPECT_EQ(is.attributes, was.attributes);
                    EXPECT_EQ(is.stamp, was.stamp);
                    EXPECT_TRUE(is.level == was.level || (was.level == 0 && is.level == 1));
                    stampsWithoutDate += was.stamp ? 0 : 1;
                }
                std::vector<std::size_t> identity(n);
                for (std::size_t i = 0; i < n; ++i)
                    identity[i] = i;
                expectFactsKept(facts, back, identity, isRenamed);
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
              << "); stamps naming no date: " << stampsWithoutDate << "; refused: " << refusedLossy << "\n";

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
                    ASSERT_EQ(tested.size(), found->second.lhasaNames.size());
                    for (std::size_t k = 0; k < tested.size(); ++k)
                        if (!found->second.lhasaNames[k].empty()) {
                            EXPECT_EQ(tested[k], found->second.lhasaNames[k]);
                        }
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
