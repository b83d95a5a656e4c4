// A second process uses an archive while another lists it or rewrites it: a second rename and a
// second listing fail (after the moment's wait for a handle) with result 2 and a message that says the file
// is in use, and touch nothing (neither the archive nor the other process's new archive); the other process
// then finishes its work undisturbed.
#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "frame/rename_job.h"
#include "lha/lha_listing.h"
#include "platform/code_page.h"
#include "support/archive_contents.h"
#include "support/child_process.h"
#include "support/lha_builder.h"
#include "support/zip_builder.h"
#include "zip/zip_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

using namespace quillon;
using test::ArchiveFormat;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds three entries named one.txt, two.txt and three.txt, each holding "data of " plus its
// name, so entry index 1 (two.txt) is the one the rename targets. The LHA form stores each name
// through an extended header rather than the plain name field.
std::string smallArchive(ArchiveFormat format) {
    if (format == ArchiveFormat::lha) {
        test::LhaArchive archive;
        for (const char *name : {"one.txt", "two.txt", "three.txt"}) {
            test::LhaMember m;
            m.ext.push_back({0x01, name});
            m.data = std::string("data of ") + name;
            archive.members.push_back(m);
        }
        return test::buildLhaArchive(archive);
    }
    test::ZipBuilder zip;
    for (const char *name : {"one.txt", "two.txt", "three.txt"})
        zip.entries.push_back({.name = name, .data = std::string("data of ") + name});
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

// Maps each file name in the directory to its full bytes, so comparing two snapshots catches a
// changed byte as well as any file that was added or removed.
std::map<std::string, std::string> directoryContents(const fs::path &directory) {
    std::map<std::string, std::string> files;
    for (const auto &item : fs::directory_iterator(directory)) {
        std::ifstream in(item.path(), std::ios::binary);
        files[item.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Set inside the child process so that pauseAtFirstEntry can reach the child's handle. A plain
// callback function cannot capture it.
test::ChildProcess *holder = nullptr;

// The rename of the holding process stops at its first progress report, when its new archive exists.
void QUILLON_CDECL pauseAtFirstEntry(std::int32_t position) {
    // Only the report for position 0 pauses. Later reports pass straight through, so after
    // release() the child's rename runs to the end.
    if (position == 0 && holder != nullptr)
        holder->signalAndWait();
}

enum class Holding { listing, rename };

// One parameter set: the format, what the child does while holding the archive, and the name that
// becomes the test's suffix.
struct Case {
    const char *name;
    ArchiveFormat format;
    Holding holding;
};

class RobustnessConcurrency : public ::testing::TestWithParam<Case> {
  protected:
    // The random directory name keeps concurrent or repeated runs apart. Code page 1252 is set for
    // the whole test and reset to 0 in TearDown.
    void SetUp() override {
        if (!test::ChildProcess::supported())
            GTEST_SKIP() << "no child processes on this system";
        platform::overrideActiveAnsiCodePage(1252);
        directory_ =
            fs::temp_directory_path() / ("quillon-concurrency-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
        archive_ = directory_ / (GetParam().format == ArchiveFormat::lha ? "shared.lzh" : "shared.zip");
        const std::string bytes = smallArchive(GetParam().format);
        std::ofstream(archive_, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // Renames entry 1 to renamed.txt. The child passes pauseAtFirstEntry to stop mid-job; the
    // parent's second rename passes nullptr.
    frame::RenameJobOutcome rename(ProgressCallback progress) const {
        auto binding = test::makeFormatBinding(GetParam().format);
        frame::RenameJobSettings settings;
        settings.progress = progress;
        const std::vector<frame::RenameRequestText> requests = {{1, u"renamed.txt"}};
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    fs::path directory_;
    fs::path archive_;
};

TEST_P(RobustnessConcurrency, ASecondRenameOrListingFailsCleanlyAndTouchesNothing) {
    const Case &c = GetParam();
    // In rename mode the child returns the job's result. In listing mode it opens the archive,
    // signals, waits, and only then reads the remaining entries. The archive is held open for the
    // whole time the parent tries.
    test::ChildProcess child([&](test::ChildProcess &self) {
        holder = &self;
        if (c.holding == Holding::rename)
            return rename(pauseAtFirstEntry).result;
        std::unique_ptr<frame::ArchiveListing> listing =
            c.format == ArchiveFormat::lha ? lha::makeLhaListing() : zip::makeZipListing();
        frame::ListedEntry entry;
        // 10 is a result distinct from QUILLON_OK, so a failed open shows up in child.wait().
        if (listing->open(archive_, entry) != frame::OpenOutcome::entry)
            return 10;
        self.signalAndWait();
        while (listing->next(entry) == frame::NextOutcome::entry) {
        }
        listing->close();
        return 0;
    });
    // Once the signal arrives, the child holds the archive open. Without it, the second attempts
    // below would prove nothing.
    ASSERT_TRUE(child.waitForSignal(20s)) << "the other process did not get hold of the archive";
    const auto before = directoryContents(directory_);
    if (c.holding == Holding::rename) {
        // The paused rename has already written its new archive, so two files stand in the
        // directory.
        EXPECT_EQ(before.size(), 2u) << "the other process's new archive stands beside the archive";
    }

    // A second rename.
    const auto second = rename(nullptr);
    // The second rename must fail as a sharing violation. Its message must say "in use" and name
    // the archive's file.
    EXPECT_EQ(second.result, QUILLON_CANNOT_OPEN);
    EXPECT_EQ(second.status.code(), Errc::sharingViolation);
    EXPECT_NE(second.status.message().find("in use"), std::string::npos) << second.status.message();
    EXPECT_NE(second.status.message().find(archive_.filename().string()), std::string::npos)
        << second.status.message();

    // A second listing, through the boundary as a host would open it.
    const frame::FormatTraits traits{
        .extension = u"",
        .description = u"",
        .emptyAttributesShowArchive = false,
        .damagedResult = QUILLON_NO_ENTRY,
        .makeListing = c.format == ArchiveFormat::lha ? lha::makeLhaListing : zip::makeZipListing,
        .makeBinding = nullptr,
        .onInit = nullptr,
    };
    // openListing writes the first entry's name into this caller-owned buffer of
    // QUILLON_NAME_CAPACITY units.
    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    EXPECT_EQ(frame::openListing(traits, archive_.u16string().c_str(), &record), QUILLON_CANNOT_OPEN);
    // A failed open must leave no listing registered.
    EXPECT_EQ(frame::openListingCount(), 0u);
    const test::ArchiveContents listed = test::readArchiveContents(c.format, archive_);
    EXPECT_EQ(listed.opened, frame::OpenOutcome::cannotOpen);

    // Both the archive and the child's pending new archive must keep every byte.
    EXPECT_EQ(directoryContents(directory_), before) << "the second process touched a file";

    // The first process finishes undisturbed.
    child.release();
    // child.wait() returns the lambda's result, so a listing that could not open would give 10
    // here.
    EXPECT_EQ(child.wait(), QUILLON_OK);
    const test::ArchiveContents after = test::readArchiveContents(c.format, archive_);
    ASSERT_TRUE(after.complete());
    ASSERT_EQ(after.members.size(), 3u);
    // Only a rename by the child changes entry 1. A listing leaves two.txt.
    EXPECT_EQ(after.members[1].name, c.holding == Holding::rename ? u"renamed.txt" : u"two.txt");
    // Once the child finishes, only the archive remains: the pending file of the child's rename is
    // gone.
    EXPECT_EQ(directoryContents(directory_).size(), 1u);
}

// Each instantiation takes its Case::name as the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Holders, RobustnessConcurrency,
                         ::testing::Values(Case{"LhaListed", ArchiveFormat::lha, Holding::listing},
                                           Case{"LhaRenamed", ArchiveFormat::lha, Holding::rename},
                                           Case{"ZipListed", ArchiveFormat::zip, Holding::listing},
                                           Case{"ZipRenamed", ArchiveFormat::zip, Holding::rename}),
                         [](const auto &param) { return std::string(param.param.name); });

} // namespace
