// Memory running out inside a plug-in: every allocation of a listing, a plan and a rename through
// the boundary fails in turn (once, or from then on, as when memory is exhausted). No exception may
// cross the boundary and nothing may end the process: each operation returns a result code, the
// archive holds the whole old or the whole new archive with nothing beside it, and no listing stays
// open. This program replaces operator new for itself alone (its own executable), so that the
// failures reach the plug-ins' code, which it runs in-process with the plug-ins' own traits.
#include "frame/plugin_operations.h"
#include "quillon/arc_plugin.h"
#include "support/file_bytes.h"
#include "support/format_traits.h"
#include "support/lha_builder.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace {

// The allocation that fails next on the test's thread, counted down while armed.
thread_local bool armed = false;
thread_local bool failFromThenOn = false;
thread_local long allocationsLeft = 0;
thread_local bool failed = false;

} // namespace

// The replacements pair malloc with free, as the library's own do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) {
    if (armed && (allocationsLeft-- <= 0)) {
        failed = true;
        if (!failFromThenOn)
            armed = false;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
using quillon::frame::FormatTraits;

using quillon::test::kLhaTraits;
using quillon::test::kZipTraits;

std::string zipArchive() {
    quillon::test::ZipBuilder zip;
    zip.entries.push_back({.name = "docs/", .data = ""});
    for (const char *name : {"docs/a.txt", "b.txt"})
        zip.entries.push_back({.name = name, .data = std::string("data of ") + name});
    const auto built = zip.build();
    return {reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()};
}

std::string lhaArchive() {
    quillon::test::LhaArchive lha;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        lha.members.push_back({.level = 1, .name = name, .data = std::string("data of ") + name});
    return quillon::test::buildLhaArchive(lha);
}

void ignorePlan(void *, std::int32_t, std::int32_t, const char16_t *, std::int32_t, const char16_t *) {}

// Lists, plans and renames through the boundary, as quillon does; true when every step succeeded.
// Allocates nothing of its own.
bool listPlanAndRename(const FormatTraits &traits, const std::u16string &path) {
    static char16_t name[QUILLON_NAME_CAPACITY];
    EntryRecord record{};
    record.nameBuffer = name;
    std::int32_t listed = quillon::frame::openListing(traits, path.c_str(), &record);
    while (listed == QUILLON_OK)
        listed = quillon::frame::nextEntry(traits, &record);
    if (record.fileHandle != quillon::frame::kNoListingHandle)
        quillon::frame::closeListing(traits, &record);
    const RenameRequest request{1, u"renamed.txt"};
    const std::int32_t planned =
        quillon::frame::planRename(traits, path.c_str(), 1, &request, 0, 0, ignorePlan, nullptr);
    const std::int32_t renamed =
        quillon::frame::renameEntriesWatched(traits, path.c_str(), 1, &request, 0, QUILLON_BACKUP_REMOVE,
                                             QUILLON_RENAME_NO_SYNC, nullptr, nullptr);
    quillon::frame::letKeptListingGo();
    return listed == QUILLON_END && planned == QUILLON_OK && renamed == QUILLON_OK;
}

std::vector<std::string> namesIn(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(AllocationFailure, NoFailedAllocationEndsTheProcessOrHarmsTheArchive) {
    const struct {
        const char *what;
        const FormatTraits &traits;
        std::string original;
    } formats[] = {{"ZIP", kZipTraits, zipArchive()}, {"LHA", kLhaTraits, lhaArchive()}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.what);
        quillon::testing::ScratchDirectory scratch("quillon-allocation");
        const fs::path archive = scratch / (&format.traits == &kZipTraits ? "a.zip" : "a.lzh");
        const std::u16string path = archive.u16string();
        quillon::test::writeFile(archive, format.original);
        ASSERT_TRUE(listPlanAndRename(format.traits, path)) << "without failures";
        const std::string renamed = quillon::test::readFile(archive);
        ASSERT_NE(renamed, format.original);

        for (const bool fromThenOn : {false, true}) {
            SCOPED_TRACE(fromThenOn ? "every allocation from the nth on fails" : "the nth allocation fails");
            for (long n = 0;; ++n) {
                quillon::test::writeFile(archive, format.original);
                failed = false;
                failFromThenOn = fromThenOn;
                allocationsLeft = n;
                armed = true;
                const bool succeeded = listPlanAndRename(format.traits, path);
                armed = false;
                SCOPED_TRACE("allocation " + std::to_string(n));
                const std::string now = quillon::test::readFile(archive);
                EXPECT_TRUE(now == format.original || now == renamed)
                    << "the archive is neither the old nor the new";
                EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{archive.filename().string()});
                EXPECT_EQ(quillon::frame::openListingCount(), 0u);
                if (failed) {
                    EXPECT_TRUE(!succeeded || now == renamed);
                }
                if (!failed) {
                    EXPECT_TRUE(succeeded);
                    break;
                }
                if (::testing::Test::HasFailure() || n > 100000)
                    break;
            }
        }
    }
}

} // namespace
