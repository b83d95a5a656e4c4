// Renames every entry of a ZIP archive twice and back again, in place, keeping a copy of the archive
// after each of the first two renames for the independent readers:
//   1. under code page 1252, in listing order: accented Latin and Greek names;
//   2. under code page 932, in reverse order: Japanese names;
//   3. under code page 1252, back to the original names and order.
// Besides, two copies of the original with one entry renamed, once in place and once moved first.
// On POSIX every new name is stored as UTF-8 with the flag, whatever the code page (Windows' OEM
// code page is not acted out here). A directory entry (name ending in a slash) keeps the slash.
// Each copy's facts (support/zip_facts.h) must be the original's but for what the renames allow.
#pragma once

#include "frame/archive_listing.h"
#include "support/zip_facts.h"
#include "support/zip_tool_check.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

struct ZipListed {
    bool complete = false; // the listing delivered every entry and ended without damage
    std::string error;
    std::vector<frame::ListedEntry> entries;
};

// Our listing of an archive under the code page in force.
ZipListed listZip(const std::filesystem::path &path);

struct RenamedCopy {
    ZipToolJob job;                 // the copy and how python should decode its names
    std::vector<std::string> names; // the names in central directory order, UTF-8 (empty: not checked)
    std::vector<std::size_t> order; // the original position of each entry of the copy (empty: same)
    std::map<std::size_t, EntryChange> changes; // by original position
};

struct ZipRoundTrip {
    std::filesystem::path archive; // renamed in place
    std::vector<frame::ListedEntry> original;
    std::vector<RenamedCopy> copies;   // after steps 1 and 2
    bool pythonListsOurEntries = true; // false where python reads another archive in the file
};

// Steps 1 and 2 (the archive must list completely under 1252). Returns the reason when a rename did
// not succeed.
std::optional<std::string> renameForward(ZipRoundTrip &trip);
// Every copy's facts against the original's, by our own walk and by the independent readers.
// Returns false (after reporting why) where the original's facts cannot be read by the walk.
bool expectFactsKept(const ZipRoundTrip &trip, const std::filesystem::path &original);
// Step 3, then compares our listing with the original one (names, sizes, attributes, date-times),
// reporting differences as test failures.
void renameBackAndCompare(ZipRoundTrip &trip);

// Checks the copies with the tools: a tool must not judge a copy worse than the original (given by
// verdictOf, called with "unzip", "7zz" or "python"); python must list the new names wherever it
// could open the original.
using OriginalVerdict = std::function<std::string(const ZipRoundTrip &trip, const std::string &tool)>;
void expectToolsAccept(const std::vector<ZipRoundTrip *> &trips, const std::filesystem::path &workDir,
                       const OriginalVerdict &verdictOf);

} // namespace quillon::test
