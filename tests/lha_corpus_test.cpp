// Lists every LHA archive of the corpus, in process and with `quillon list --json`, and compares
// names and sizes with the independent tools' listings kept beside each archive (lhasa by default,
// 7-Zip where the table below says so).
#include "lha/lha_listing.h"
#include "platform/code_page.h"
#include "support/command_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

enum class Reference { lhasa, sevenZip, nothing };

// Where our listing differs from lhasa 0.3.1, and why.
struct Difference {
    Reference reference;
    const char *why;
};
const std::map<std::string, Difference> kDifferences = {
    {"explzh_723__declha_sfx_ansi.exe",
     {Reference::sevenZip,
      "the stub's -lh?- window starts with two zero bytes and is searched past; lhasa 0.3.1 "
      "finds no archive"}},
    {"lha_amiga_122__sfx.run",
     {Reference::sevenZip,
      "the first window that passes the method test is the header (832-byte member); lhasa "
      "looks further"}},
    {"lha_osk_201__h0_subdir.lzh",
     {Reference::sevenZip, "lhasa 0.3.1 lists nothing of this level-0 archive"}},
    {"larc333__lz5.lzs", {Reference::nothing, "-lz5- is not of the -lh?- family: no header for this system"}},
    {"lharc_atari_313a__lz5.lzh",
     {Reference::nothing, "-lz5- is not of the -lh?- family: no header for this system"}},
    {"regression__truncated.lzh",
     {Reference::nothing, "the only member's data run past the end of the file: reported damaged"}},
};

// Single entries whose names differ from lhasa's, with the name we list.
struct NameDifference {
    std::string archive;
    std::size_t entry;
    std::u16string name;
    const char *why;
};
const std::vector<NameDifference> kNameDifferences = {
    {"regression__dotdot.lzh", 0, u"../evil1.txt",
     "names are listed as stored; lhasa drops leading .. parts"},
    {"regression__dotdot.lzh", 1, u"foo/../../evil2.txt", "names are listed as stored; lhasa drops .. parts"},
    {"gen__jlha_l1.lzh", 9, u"\u30bd\u30d5\u30c8/\u8868\u793a.txt",
     "a level-1 base name's trail byte 0x5C is part of its character; lhasa splits the name there"},
};

// The code page each archive's names were written in.
std::uint32_t codePageOf(const std::string &archive) {
    if (archive == "gen__jlha_l2_utf8names.lzh")
        return 65001;
    if (archive.starts_with("gen__jlha_l"))
        return 932;
    return 1252;
}

std::string fromHex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// lhasa prints every byte outside printable ASCII as "?", folds MS-DOS names to lower case and turns
// every 0x5C into "/" (the trail bytes of double-byte characters and the backslashes of level-1 and
// level-2 names included, which we keep). Our name's bytes in the archive's code page must match
// its text under those three rules.
bool matchesLhasa(const std::string &ours, const std::string &theirs, const platform::CodePage &codePage) {
    if (ours.size() != theirs.size())
        return false;
    bool trail = false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto o = static_cast<unsigned char>(ours[i]);
        const auto t = static_cast<unsigned char>(theirs[i]);
        trail = !trail && codePage.hasLeadBytes() && codePage.isLeadByte(o);
        if (t == '?' && (o >= 0x80 || o < 0x20))
            continue;
        // Level-1 and level-2 names keep their backslashes; lhasa shows them as "/".
        if (o == '\\' && t == '/')
            continue;
        if (std::tolower(o) != std::tolower(t))
            return false;
    }
    return true;
}

struct Listed {
    std::u16string name;
    std::uint64_t size;
};

struct Listing {
    std::vector<Listed> entries;
    bool damaged = false; // an entry after the first could not be read
};

Listing listInProcess(const fs::path &archive, const platform::CodePage &codePage) {
    platform::overrideActiveAnsiCodePage(codePage.number());
    lha::LhaListing listing;
    frame::ListedEntry entry;
    Listing listed;
    if (listing.open(archive, entry) == frame::OpenOutcome::entry) {
        frame::NextOutcome more;
        do {
            listed.entries.push_back({entry.name, entry.size});
            more = listing.next(entry);
        } while (more == frame::NextOutcome::entry);
        listed.damaged = more == frame::NextOutcome::damaged;
        listing.close();
    }
    platform::overrideActiveAnsiCodePage(0);
    return listed;
}

// The comparison with the oracle's listing; the entries were listed with codePage.
void expectAsTheOracle(const std::string &archive, const std::vector<Listed> &listed,
                       const nlohmann::json &oracle, const platform::CodePage &codePage) {
    const auto difference = kDifferences.find(archive);
    const Reference reference =
        difference == kDifferences.end() ? Reference::lhasa : difference->second.reference;
    if (reference == Reference::nothing) {
        EXPECT_TRUE(listed.empty()) << difference->second.why;
        return;
    }
    if (reference == Reference::sevenZip) {
        const auto &entries = oracle["tools"]["7zz_list"]["entries"];
        ASSERT_EQ(listed.size(), entries.size()) << difference->second.why;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            std::u16string name = listed[i].name;
            if (entries[i]["Folder"] == "+" && name.ends_with(u'/'))
                name.pop_back(); // 7-Zip shows directories without their last separator
            EXPECT_EQ(platform::utf16ToUtf8(name), entries[i]["Path"].get<std::string>());
            EXPECT_EQ(std::to_string(listed[i].size), entries[i]["Size"].get<std::string>());
        }
        return;
    }
    const auto &entries = oracle["tools"]["lhasa_list"]["entries"];
    ASSERT_EQ(listed.size(), entries.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string ours = codePage.fromUtf16(listed[i].name);
        const std::string theirs = fromHex(entries[i]["name_hex"].get<std::string>());
        const auto known =
            std::find_if(kNameDifferences.begin(), kNameDifferences.end(),
                         [&](const NameDifference &d) { return d.archive == archive && d.entry == i; });
        if (known != kNameDifferences.end()) {
            EXPECT_EQ(listed[i].name, known->name) << known->why;
            EXPECT_EQ(listed[i].size, entries[i]["size"].get<std::uint64_t>()) << "entry " << i;
            continue;
        }
        EXPECT_TRUE(matchesLhasa(ours, theirs, codePage))
            << "entry " << i << ": ours " << platform::utf16ToUtf8(listed[i].name) << ", lhasa " << theirs;
        // lhasa lists the 32-bit size field; a member of 4 GiB or more has its size in a 0x42
        // header, which lhasa's own header dump shows, and whose low half the field holds.
        std::uint64_t size = entries[i]["size"].get<std::uint64_t>();
        if (const auto &tools = oracle["tools"]; tools.contains("lhasa_upstream_hdr")) {
            const auto &headers = tools["lhasa_upstream_hdr"]["entries"];
            if (i < headers.size() && headers[i].contains("length")) {
                const std::uint64_t length = std::stoull(headers[i]["length"].get<std::string>());
                if (length > 0xFFFFFFFFu && (length & 0xFFFFFFFFu) == size)
                    size = length;
            }
        }
        EXPECT_EQ(listed[i].size, size) << "entry " << i;
    }
}

TEST(LhaCorpus, ListsAsTheOraclesDo) {
    const fs::path dir = fs::path(QUILLON_CORPUS_DIR) / "lha";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no corpus at " << dir;
    int archives = 0;
    for (const auto &file : fs::directory_iterator(dir)) {
        const std::string archive = file.path().filename().string();
        if (archive.ends_with(".oracle.json"))
            continue;
        SCOPED_TRACE(archive);
        ++archives;
        const auto oracle = nlohmann::json::parse(std::ifstream(file.path().string() + ".oracle.json"));
        const platform::CodePage codePage(codePageOf(archive));
        const Listing inProcess = listInProcess(file.path(), codePage);
        {
            SCOPED_TRACE("in process");
            expectAsTheOracle(archive, inProcess.entries, oracle, codePage);
        }

        // The same through the boundary and the host, as a user lists it. quillon reads the UTF-8
        // archive's names as 1252 text, which gives their bytes back one for one.
        SCOPED_TRACE("quillon list --json");
        const platform::CodePage hostPage(codePage.number() == 65001 ? 1252 : codePage.number());
        const quillon::testing::CommandResult result = quillon::testing::runQuillon(
            {"list", "--json", "--format", "lzh", file.path().string()},
            {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", std::to_string(hostPage.number())}});
        const bool listsNothing = inProcess.entries.empty();
        EXPECT_EQ(result.exitStatus, listsNothing || inProcess.damaged ? 3 : 0) << result.standardError;
        std::vector<Listed> listed;
        if (!listsNothing) {
            for (const auto &entry : nlohmann::json::parse(result.standardOutput))
                listed.push_back({platform::utf8ToUtf16(entry.at("name").get<std::string>()),
                                  entry.at("size").get<std::uint64_t>()});
        }
        expectAsTheOracle(archive, listed, oracle, hostPage);
    }
    EXPECT_GT(archives, 100);
}

} // namespace
