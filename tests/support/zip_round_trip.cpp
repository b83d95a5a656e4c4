/*
 * Drives the rename round trip on one archive through the rename job and checks what it leaves.
 * renameForward first makes two copies of the original with its middle entry renamed, then renames
 * every entry in place under 1252 and then under 932, copying the archive after each step and
 * recording, by original position, the expected change and the copy's entry order. expectFactsKept
 * and expectToolsAccept judge those copies against the original, and renameBackAndCompare restores
 * the names and order. Every name and position is derived from trip.original, so it must hold the
 * original's listing before renameForward runs.
 */
#include "support/zip_round_trip.h"

#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quillon::test {

namespace {

// An empty name is never a directory; either slash kind at the end counts.
bool isDirectoryName(const std::u16string &name) {
    return !name.empty() && (name.back() == u'/' || name.back() == u'\\');
}

// Widens each ASCII digit to one UTF-16 unit, e.g. 12 becomes u"12".
std::u16string number(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Even positions get an accented Latin name inside a folder, odd ones a Greek name; the index
// keeps every name distinct, e.g. a file at position 3 gets the Greek stem plus "-3.dat". A
// directory keeps its trailing slash.
std::u16string latinOrGreekName(std::size_t i, const frame::ListedEntry &was) {
    std::u16string name = i % 2 == 0 ? u"r\u00E9pertoire/\u00E9t\u00E9-\u00FC\u00E7-" + number(i)
                                     : u"\u0391\u03C1\u03C7\u03B5\u03AF\u03BF-" + number(i);
    return name + (isDirectoryName(was.name) ? u"/" : u".dat");
}

// k is the request's position, not the entry's: renameForward counts it in reverse order of the
// entries.
std::u16string japaneseName(std::size_t k, const frame::ListedEntry &was) {
    return u"\u65E5\u672C\u8A9E/\u8868\u30BD-" + number(k) + (isDirectoryName(was.name) ? u"/" : u".dat");
}

std::optional<std::string> renameStep(const fs::path &archive, std::uint32_t codePage,
                                      const std::vector<frame::RenameRequestText> &requests, bool reorder) {
    // The job runs under the given code page, and the override is reset to 1252 before the result
    // is examined, so a failed step never leaves later steps under 932.
    platform::overrideActiveAnsiCodePage(codePage);
    auto binding = zip::makeZipBinding();
    frame::RenameJobSettings settings;
    settings.reorder = reorder;
    settings.durable = false;
    const auto outcome = frame::runRenameJob(*binding, archive, requests, settings);
    platform::overrideActiveAnsiCodePage(1252);
    if (outcome.result != 0)
        return "result " + std::to_string(outcome.result) + ": " + outcome.status.message();
    return std::nullopt;
}

// Every new name here is non-ASCII: stored as UTF-8 with the flag.
EntryChange renamedTo(const std::u16string &name) {
    // The stored name is the UTF-8 bytes of the new name, with the UTF-8 flag set in both headers.
    return {true, platform::utf16ToUtf8(name), true};
}

// The copy is taken after an in-place rename, so it holds that step's state; a file left by an
// earlier run is overwritten. The names become the expected python namelist; order and changes are
// left to the caller.
RenamedCopy keepCopy(const fs::path &archive, const std::string &suffix, const std::string &encoding,
                     const std::vector<std::u16string> &names) {
    RenamedCopy copy;
    copy.job.path = archive.string() + suffix;
    copy.job.encoding = encoding;
    fs::copy_file(archive, copy.job.path, fs::copy_options::overwrite_existing);
    for (const auto &name : names)
        copy.names.push_back(platform::utf16ToUtf8(name));
    return copy;
}

// A copy of the original with one entry renamed, moved first or not.
std::optional<std::string> renameOne(ZipRoundTrip &trip, bool reorder) {
    const std::size_t n = trip.original.size();
    // The middle entry, e.g. 2 of 5; its name uses number n, outside the 0..n-1 range of step 2.
    const std::size_t entry = n / 2;
    RenamedCopy copy;
    copy.job.path = trip.archive.string() + (reorder ? ".one-first.zip" : ".one.zip");
    fs::copy_file(trip.archive, copy.job.path, fs::copy_options::overwrite_existing);
    const std::u16string name = japaneseName(n, trip.original[entry]);
    if (auto failed = renameStep(copy.job.path, 932, {{static_cast<std::int32_t>(entry), name}}, reorder))
        return std::string(reorder ? "renaming one entry, moved first: " : "renaming one entry: ") + *failed;
    // The change is recorded only after the rename succeeded.
    copy.changes[entry] = renamedTo(name);
    // Moved first: the renamed entry, then the rest in original order, e.g. n = 5 gives {2, 0, 1,
    // 3, 4}. Without reorder, order stays empty, meaning the same order.
    if (reorder) {
        copy.order.push_back(entry);
        for (std::size_t i = 0; i < n; ++i)
            if (i != entry)
                copy.order.push_back(i);
    }
    // copy.names stays empty, so python's names are not compared for these copies.
    trip.copies.push_back(std::move(copy));
    return std::nullopt;
}

} // namespace

ZipListed listZip(const fs::path &path) {
    ZipListed out;
    zip::ZipListing listing;
    frame::ListedEntry entry;
    // Anything but a first entry, an empty archive included, leaves complete false with the
    // listing's error.
    if (listing.open(path, entry) != frame::OpenOutcome::entry) {
        out.error = listing.lastError().message();
        return out;
    }
    out.entries.push_back(entry);
    frame::NextOutcome more;
    while ((more = listing.next(entry)) == frame::NextOutcome::entry)
        out.entries.push_back(entry);
    // Only a clean end counts as complete; any other outcome keeps the error.
    out.complete = more == frame::NextOutcome::end;
    if (!out.complete)
        out.error = listing.lastError().message();
    listing.close();
    return out;
}

// On a failure the copies made so far stay in trip.copies.
std::optional<std::string> renameForward(ZipRoundTrip &trip) {
    const std::size_t n = trip.original.size();
    for (const bool reorder : {false, true})
        if (auto failed = renameOne(trip, reorder))
            return failed;
    std::vector<frame::RenameRequestText> requests;
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back(latinOrGreekName(i, trip.original[i]));
        requests.push_back({static_cast<std::int32_t>(i), names.back()});
    }
    // In listing order and without reorder, so this copy's order stays empty.
    if (auto failed = renameStep(trip.archive, 1252, requests, false))
        return "renaming in 1252: " + *failed;
    trip.copies.push_back(keepCopy(trip.archive, ".latin.zip", "cp1252", names));
    for (std::size_t i = 0; i < n; ++i)
        trip.copies.back().changes[i] = renamedTo(names[i]);

    requests.clear();
    names.clear();
    for (std::size_t k = 0; k < n; ++k) {
        // Request k renames entry n-1-k and, with reorder, the copy's k-th entry is original
        // n-1-k, e.g. n = 3 gives order {2, 1, 0}; names follow the same order, matching python's
        // namelist.
        const std::size_t entry = n - 1 - k;
        names.push_back(japaneseName(k, trip.original[entry]));
        requests.push_back({static_cast<std::int32_t>(entry), names.back()});
    }
    // Runs on the archive already renamed in step 1, yet changes stay keyed by original position
    // because every copy is compared with the original.
    if (auto failed = renameStep(trip.archive, 932, requests, true))
        return "renaming in 932: " + *failed;
    trip.copies.push_back(keepCopy(trip.archive, ".japanese.zip", "cp932", names));
    for (std::size_t k = 0; k < n; ++k) {
        trip.copies.back().order.push_back(n - 1 - k);
        trip.copies.back().changes[n - 1 - k] = renamedTo(names[k]);
    }
    return std::nullopt;
}

// False only when the original cannot be walked; a failed reader batch is reported and still
// returns true.
bool expectFactsKept(const ZipRoundTrip &trip, const fs::path &original) {
    const ZipFacts before = readZipFacts(original);
    if (!before.error.empty())
        return false;
    std::vector<fs::path> archives = {original};
    for (const RenamedCopy &copy : trip.copies) {
        SCOPED_TRACE(copy.job.path.filename().string());
        for (const std::string &d :
             archiveDifferences(before, readZipFacts(copy.job.path), copy.order, copy.changes))
            ADD_FAILURE() << d;
        archives.push_back(copy.job.path);
    }
    const std::vector<ReaderFacts> readers = readReaderFacts(archives);
    // readers[0] is the original and readers[j + 1] belongs to copies[j], so any shortfall means
    // the batch did not run.
    if (readers.size() != archives.size()) {
        ADD_FAILURE() << "the independent readers could not be run";
        return true;
    }
    for (std::size_t j = 0; j < trip.copies.size(); ++j) {
        const RenamedCopy &copy = trip.copies[j];
        SCOPED_TRACE(copy.job.path.filename().string());
        for (const std::string &d : readerDifferences(readers[0], readers[j + 1], copy.order, copy.changes))
            ADD_FAILURE() << d;
    }
    return true;
}

// After step 2, position n-1-k holds original entry k; it gets its old name and, with reorder,
// moves back to position k, e.g. for n = 3 the entry at position 2 returns first.
void renameBackAndCompare(ZipRoundTrip &trip) {
    const std::size_t n = trip.original.size();
    std::vector<frame::RenameRequestText> requests;
    for (std::size_t k = 0; k < n; ++k)
        requests.push_back({static_cast<std::int32_t>(n - 1 - k), trip.original[k].name});
    if (auto failed = renameStep(trip.archive, 1252, requests, true)) {
        ADD_FAILURE() << "renaming back: " << *failed;
        return;
    }
    const ZipListed back = listZip(trip.archive);
    // Stops here when the listing is incomplete or the count differs, so back.entries[i] is always
    // in range below.
    ASSERT_TRUE(back.complete) << back.error;
    ASSERT_EQ(back.entries.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const frame::ListedEntry &was = trip.original[i];
        const frame::ListedEntry &now = back.entries[i];
        EXPECT_EQ(now.name, was.name) << "entry " << i;
        EXPECT_EQ(now.size, was.size) << "entry " << i;
        EXPECT_EQ(now.attributes, was.attributes) << "entry " << i;
        EXPECT_TRUE(now.stamp == was.stamp) << "entry " << i << ": date-time";
    }
}

// Every trip's copies go into one batch; jobs, owners and verdicts share the index j.
void expectToolsAccept(const std::vector<ZipRoundTrip *> &trips, const fs::path &workDir,
                       const OriginalVerdict &verdictOf) {
    std::vector<ZipToolJob> jobs;
    std::vector<std::pair<const ZipRoundTrip *, const RenamedCopy *>> owners;
    for (const ZipRoundTrip *trip : trips)
        for (const RenamedCopy &copy : trip->copies) {
            jobs.push_back(copy.job);
            owners.emplace_back(trip, &copy);
        }
    const auto verdicts = checkWithZipTools(jobs, workDir);
    ASSERT_EQ(verdicts.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const ZipRoundTrip &trip = *owners[j].first;
        const RenamedCopy &copy = *owners[j].second;
        const ZipToolVerdicts &v = verdicts[j];
        SCOPED_TRACE(copy.job.path.filename().string());
        const std::pair<const char *, const std::string *> tools[] = {
            {"unzip", &v.unzip}, {"7zz", &v.sevenZip}, {"python", &v.python}};
        for (const auto &[tool, verdict] : tools) {
            const std::string before = verdictOf(trip, tool);
            // When the tool already failed on the original, the copy is not ranked.
            if (before == "error")
                continue;
            // A copy may rank no worse, e.g. an original "warning" (1) allows "ok" or "warning"
            // but not "unsupported-method" (2).
            EXPECT_LE(verdictRank(*verdict), verdictRank(before))
                << tool << " judged the original " << before << " and the renamed copy " << *verdict << "\n"
                << v.messages;
        }
        // Only copies with expected names, the 1252 and 932 copies, are checked, and only when
        // python listed the original's own entries.
        if (trip.pythonListsOurEntries && !copy.names.empty() && verdictOf(trip, "python") != "error") {
            EXPECT_EQ(v.names, copy.names) << "python's names";
        }
    }
}

} // namespace quillon::test
