// Every ZIP of the corpus is listed and compared with the python zipfile listing of its oracle:
// the same entries in the same order, with the same names and sizes. Archives the listing refuses
// or lists differently are named in a table below, each with the reason.
#include "platform/code_page.h"
#include "zip/zip_listing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quillon;
namespace fs = std::filesystem;

struct Expected {
    // Empty: the archive is refused (open returns 3); otherwise the entry count listed before next
    // returns end (or damaged, when stopsDamaged is set).
    std::optional<std::size_t> entries;
    bool stopsDamaged = false;
    bool namesOrSizesDiffer = false; // listed from the local headers where python reads the central ones
    const char *why;
};

// Where the listing and python zipfile part ways, and why.
const std::map<std::string, Expected> kDeviations = {
    // Listed where python lists nothing.
    {"libzip__incons-central-file-comment-shorter.zip",
     {1, false, false,
      "python compares the central name with the local one; the local header is what counts here"}},
    {"libzip__incons-ef-central-size-wrong.zip",
     {1, false, false, "python refuses an inconsistent central extra field; no known field is read from it"}},
    {"zip2__extended_timestamp_bad.zip",
     {2, false, false,
      "python refuses a malformed extended-timestamp field, which the listing does not read"}},
    {"zip2__zip64_magic_in_filename_3.zip",
     {2, false, false,
      "a Zip64 locator signature inside a name points at no Zip64 end record and is ignored"}},
    {"libzip__incons-gap-before-eocd.zip",
     {1, false, false,
      "python infers the base from the end record's position, which a gap before it spoils"}},
    {"libzip__incons-cdsize-large.zip",
     {1, false, false, "python infers the base from the directory size; the directory offset is right"}},
    // Listed from the local header, where python reads the central one.
    {"libzip__incons-local-filename.zip", {1, false, true, "the local name differs from the central one"}},
    {"libzip__incons-local-filename-missing.zip", {1, false, true, "the local header has no name"}},
    {"libzip__incons-ef-local-dupe-zip64-v1.zip",
     {1, false, true, "two Zip64 fields in the local header; the first counts (size 3, central says 2)"}},
    {"libzip__zip-in-archive-comment.zip",
     {1, false, true,
      "the last end record lies in the comment and points at no directory, so the outer archive's is used"}},
    // Stops with damaged where python lists the directory's entries.
    {"libzip__incons-file-count-high.zip",
     {1, true, false, "the end record counts 32 entries; the second central header would run past the end"}},
    // Refused.
    {"libzip__incons-local-magic-bad.zip",
     {{}, false, false, "no local file header signature in the file, yet the end record counts an entry"}},
    {"libzip__incons-local-filename-long.zip",
     {{}, false, false, "the local name runs past the end of the file"}},
    {"libzip__incons-zip64-checkcons-overflow.zip",
     {{}, false, false, "the local Zip64 sizes make the data run past the end of the file"}},
    {"libzip__incons-eocd64.zip",
     {{},
      false,
      false,
      "the end record's directory offset (52) finds no central header; python uses the Zip64 one"}},
    {"libzip__incons-archive-comment-longer.zip",
     {{}, false, false, "the archive comment runs past the end of the file"}},
    {"libzip__multidisk.zip",
     {{},
      false,
      false,
      "the end record puts it and the directory on disk 1, the last part of a split archive (7-Zip asks "
      "for the missing part); split archives are refused"}},
};

std::u16string pythonName(const nlohmann::json &entry) {
    return platform::utf8ToUtf16(entry.at("filename").get<std::string>());
}

std::string hexToBytes(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Listed {
    frame::OpenOutcome open = frame::OpenOutcome::noEntry;
    frame::NextOutcome last = frame::NextOutcome::end;
    std::vector<frame::ListedEntry> entries;
    std::string error;
};

Listed listAll(const fs::path &path) {
    Listed out;
    zip::ZipListing listing;
    frame::ListedEntry entry;
    out.open = listing.open(path, entry);
    if (out.open != frame::OpenOutcome::entry) {
        out.error = listing.lastError().message();
        return out;
    }
    out.entries.push_back(entry);
    while ((out.last = listing.next(entry)) == frame::NextOutcome::entry && out.entries.size() < 100000)
        out.entries.push_back(entry);
    if (out.last == frame::NextOutcome::damaged)
        out.error = listing.lastError().message();
    listing.close();
    return out;
}

void checkArchive(const fs::path &path, const std::string &name, const nlohmann::json &oracle,
                  const platform::CodePage &ansi) {
    const Listed listed = listAll(path);
    const auto deviation = kDeviations.find(name);
    if (deviation != kDeviations.end()) {
        const Expected &e = deviation->second;
        if (!e.entries) {
            EXPECT_EQ(listed.open, frame::OpenOutcome::noEntry) << e.why;
            return;
        }
        EXPECT_EQ(listed.entries.size(), *e.entries) << e.why << "; " << listed.error;
        EXPECT_EQ(listed.last, e.stopsDamaged ? frame::NextOutcome::damaged : frame::NextOutcome::end);
        if (e.namesOrSizesDiffer)
            return;
    }
    const nlohmann::json &python = oracle.at("tools").at("python_zipfile");
    const nlohmann::json &pyEntries = python.at("entries");
    if (deviation == kDeviations.end()) {
        if (pyEntries.empty()) {
            // Opened without entries: a valid archive that holds none; refused: no archive.
            const bool valid = !python.contains("open_error");
            EXPECT_EQ(listed.open, valid ? frame::OpenOutcome::empty : frame::OpenOutcome::noEntry)
                << "python lists nothing (" << python.value("open_error", "") << "); " << listed.error;
            return;
        }
        ASSERT_EQ(listed.open, frame::OpenOutcome::entry) << listed.error;
        EXPECT_EQ(listed.last, frame::NextOutcome::end) << listed.error;
        ASSERT_EQ(listed.entries.size(), pyEntries.size());
    }
    const nlohmann::json &walk = oracle.at("structure").at("entries");
    for (std::size_t i = 0; i < listed.entries.size() && i < pyEntries.size(); ++i) {
        const nlohmann::json &py = pyEntries[i];
        EXPECT_EQ(listed.entries[i].size, py.at("file_size").get<std::uint64_t>()) << "entry " << i;
        // Python decodes names without the UTF-8 flag as code page 437; compare those with
        // the local header's bytes in the pinned code page instead.
        const nlohmann::json &localRecord = walk.at(i).at("local");
        const std::string bytes = hexToBytes(localRecord.at("name_hex").get<std::string>());
        const std::string upToZero = bytes.substr(0, bytes.find('\0'));
        const bool utf8 = (std::stoi(localRecord.at("flags").get<std::string>(), nullptr, 16) & 0x0800) != 0;
        const bool ascii = std::all_of(upToZero.begin(), upToZero.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // A Unicode Path field in the central header gives the name as zipinfo shows it.
        const nlohmann::json &centralIds = walk.at(i).at("extra_ids");
        const bool unicodePath =
            std::any_of(centralIds.begin(), centralIds.end(), [](const nlohmann::json &id) {
                return id.get<std::string>().rfind("0x7075:", 0) == 0;
            });
        if (utf8 || (ascii && !unicodePath))
            EXPECT_EQ(listed.entries[i].name, pythonName(py)) << "entry " << i;
        else if (unicodePath)
            EXPECT_EQ(platform::utf16ToUtf8(listed.entries[i].name),
                      oracle.at("tools").at("zipinfo").at("entries").at(i).at("name").get<std::string>())
                << "entry " << i;
        else
            EXPECT_EQ(listed.entries[i].name, ansi.toUtf16(upToZero)) << "entry " << i;
    }
}

TEST(ZipCorpus, EveryArchiveListsAsPythonDoesOrIsADocumentedDeviation) {
    const fs::path dir = fs::path(QUILLON_CORPUS_DIR) / "zip";
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no ZIP corpus at " << dir;
    platform::overrideActiveAnsiCodePage(1252);
    const platform::CodePage ansi(1252);
    std::size_t checked = 0;
    for (const auto &item : fs::directory_iterator(dir)) {
        const fs::path path = item.path();
        if (path.extension() != ".zip")
            continue;
        std::ifstream oracleFile(path.string() + ".oracle.json");
        ASSERT_TRUE(oracleFile) << path;
        const nlohmann::json oracle = nlohmann::json::parse(oracleFile);
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        ++checked;
        checkArchive(path, name, oracle, ansi);
    }
    platform::overrideActiveAnsiCodePage(0);
    EXPECT_GT(checked, 0u);
}

} // namespace
