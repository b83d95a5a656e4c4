// A ZIP rename on the in-memory file system with every file operation failing in turn, with each
// error a disk can give at that call, with reads and copies cut short at every call, and with the
// disk filling up anywhere in the new archive. Whatever fails: the result is 2, the archive holds
// its bytes under its name, nothing else is left in the directory and no handle stays open.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "platform/memory/memory_file_system.h"
#include "support/archive_contents.h"
#include "support/forwarding_file_system.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace quillon;
using platform::FsCall;
using platform::MemoryFileSystem;
using test::ArchiveFormat;
using test::DescriptorForm;

namespace {

const platform::Path kDirectory = "/box";
const platform::Path kArchive = "/box/a.zip";
const platform::Path kFirstBackup = "/box/a.zip.bak";

// A stub before the entries, data descriptors of two forms, a Zip64 entry, a directory, a UTF-8
// name, a large entry that is copied in more than one piece, a Zip64 end record and comments.
MemoryFileSystem::Bytes sampleArchive() {
    // Each feature listed above is set on its own entry or on the builder, so one rename walks
    // every path of the ZIP reader and writer.
    test::ZipBuilder zip;
    // The stub shifts every offset in the archive away from zero.
    zip.prefix = "self-extractor stub\r\n";
    zip.archiveComment = "archive comment";
    zip.zip64End = true;
    test::ZipBuilderEntry first{.name = "first.txt", .data = "first data"};
    first.descriptor = DescriptorForm::signed32;
    test::ZipBuilderEntry wide{.name = "wide.bin", .data = "zip64 data"};
    wide.zip64 = true;
    wide.descriptor = DescriptorForm::unsigned64;
    test::ZipBuilderEntry directory{.name = "dir/", .data = ""};
    directory.externalAttributes = 0x10;
    // The name's bytes are UTF-8, and 0x0800 is the general purpose bit that marks a UTF-8 name in
    // the ZIP format.
    test::ZipBuilderEntry utf8{.name = "\xE6\x97\xA5\xE6\x9C\xAC.txt", .data = "utf-8 name", .flags = 0x0800};
    utf8.comment = "entry comment";
    // 300,000 bytes from i * 13 + i / 253 truncated to char: for i = 253 that is 3290, stored as
    // 218, so the data has no short repeat.
    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + i / 253);
    test::ZipBuilderEntry large{.name = "large.bin", .data = big};
    // The entries' positions 0 to 4 are the indexes that kRequests and the expected orders below
    // use.
    zip.entries = {first, wide, directory, utf8, large};
    return zip.build().bytes;
}

// Three of the five entries get non-ASCII names, listed in the order 4, 0, 3 that a reordering job
// must put first.
const std::vector<frame::RenameRequestText> kRequests = {
    {4, u"renamed/large.bin"}, {0, u"первый.txt"}, {3, u"日本/名前.txt"}};

// One combination of backup mode, pre-existing backup, read-only flag and reordering that a whole
// test runs under.
struct JobSetup {
    const char *name;
    std::int32_t backupMode;
    bool olderBackup; // a.zip.bak exists before the job
    bool readOnly;
    bool reorder;
};

// Three setups, each covering a different backup mode, with a read-only archive and a taken first
// backup among them.
const std::vector<JobSetup> kJobSetups = {
    {"remove the backup, reorder", QUILLON_BACKUP_REMOVE, false, false, true},
    {"keep the backup of a read-only archive", QUILLON_BACKUP_KEEP, false, true, false},
    {"keep the first backup, which is taken", QUILLON_BACKUP_KEEP_FIRST, true, false, true},
};

// The errors a disk can give at a call of each kind.
std::vector<Errc> errorsFor(FsCall kind) {
    // Each code returned becomes its own fault point, so a kind with four codes is failed four
    // times at every call of that kind; any other kind gets io only.
    switch (kind) {
    case FsCall::openRead:
        return {Errc::io, Errc::accessDenied, Errc::sharingViolation, Errc::notFound};
    case FsCall::createNew:
        return {Errc::io, Errc::accessDenied, Errc::noSpace};
    case FsCall::write:
    case FsCall::copy:
    case FsCall::sync:
    case FsCall::close:
        return {Errc::io, Errc::noSpace};
    case FsCall::moveNoReplace:
    case FsCall::replace:
    case FsCall::remove:
        return {Errc::io, Errc::accessDenied, Errc::sharingViolation};
    case FsCall::attributes:
    case FsCall::setAttributes:
    case FsCall::metadata:
    case FsCall::setOwner:
    case FsCall::setExtendedAttributes:
    case FsCall::setFileAttributes:
        return {Errc::io, Errc::accessDenied};
    case FsCall::identityOf:
        return {Errc::io, Errc::accessDenied, Errc::notFound};
    default:
        return {Errc::io};
    }
}

// Passes every operation on to a memory file system, but the chosen read (or copy) among all of
// them delivers only half of what it could: a short read in mid-file, which a disk may give.
class ShortReadingFileSystem final : public quillon::testing::ForwardingFileSystem {
  public:
    // shortCall is a position in the run's reads and copies, counted over every file opened
    // through this file system; UINT64_MAX shortens none and only counts.
    ShortReadingFileSystem(MemoryFileSystem &inner, std::uint64_t shortCall)
        : ForwardingFileSystem(inner), shortCall_(shortCall) {}

    // Only readAt and copyFrom consult the owner's counter; every other call goes straight to the
    // wrapped file.
    class ShortFile final : public platform::File {
      public:
        ShortFile(ShortReadingFileSystem &owner, std::unique_ptr<platform::File> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
            // takeTurn runs before the size check, so every read is counted; one of 0 or 1 byte at
            // the chosen turn stays whole, while one of 4096 bytes is cut to 2048.
            if (owner_.takeTurn() && out.size() > 1)
                out = out.first(out.size() / 2);
            return inner_->readAt(offset, out);
        }
        Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
            return inner_->writeAt(offset, data);
        }
        Result<std::uint64_t> size() override { return inner_->size(); }
        Status sync() override { return inner_->sync(); }
        Result<std::uint64_t> copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                       std::uint64_t length) override {
            if (owner_.takeTurn() && length > 1)
                length /= 2;
            // The halved length goes to the base class's copyFrom rather than the wrapped file's.
            return File::copyFrom(source, sourceOffset, offset, length);
        }
        Status close() override { return inner_->close(); }
        Result<platform::FileIdentity> identity() override { return inner_->identity(); }
        Result<platform::FileMetadata> metadata() override { return inner_->metadata(); }
        Result<platform::OwnerKept> setOwner(const platform::FileMetadata &m) override {
            return inner_->setOwner(m);
        }
        Status setExtendedAttributes(const platform::FileMetadata &m) override {
            return inner_->setExtendedAttributes(m);
        }
        Status setAttributes(const platform::FileAttributes &a) override { return inner_->setAttributes(a); }

      private:
        ShortReadingFileSystem &owner_;
        std::unique_ptr<platform::File> inner_;
    };

    // Files created for writing are wrapped too, so reads of the new archive count as well.
    Result<std::unique_ptr<platform::File>> openRead(const platform::Path &p) override {
        return wrap(inner_.openRead(p));
    }
    Result<std::unique_ptr<platform::File>> createNew(const platform::Path &p) override {
        return wrap(inner_.createNew(p));
    }
    std::uint64_t readsSeen() const { return reads_; }

  private:
    // Counts every read and copy, and answers true exactly once, on the turn whose index equals
    // shortCall_.
    bool takeTurn() { return reads_++ == shortCall_; }
    Result<std::unique_ptr<platform::File>> wrap(Result<std::unique_ptr<platform::File>> opened) {
        // A failed open is returned as it is, with nothing to wrap.
        if (!opened)
            return opened;
        return std::unique_ptr<platform::File>(std::make_unique<ShortFile>(*this, std::move(opened.value())));
    }

    std::uint64_t shortCall_;
    std::uint64_t reads_ = 0;
};

class ZipFaultInjection : public ::testing::Test {
  protected:
    void SetUp() override { platform::overrideActiveAnsiCodePage(1252); }
    // Runs even when a test stops at a failed ASSERT, so no test leaves a file system installed
    // that points at an object already destroyed.
    void TearDown() override {
        platform::installFileSystem(nullptr);
        platform::overrideActiveAnsiCodePage(0);
    }

    // Each run gets a fresh file system in the same starting state, so snapshots from different
    // runs can be compared.
    static void fill(MemoryFileSystem &fs, const JobSetup &setup) {
        fs.addDirectory(kDirectory);
        fs.addFile(kArchive, original_,
                   {platform::kAttrArchive | (setup.readOnly ? platform::kAttrReadOnly : 0u), 0});
        if (setup.olderBackup)
            fs.addFile(kFirstBackup, "an older backup");
    }

    // The file system is installed only for the job and removed at once, since each caller's file
    // system lives on its own stack.
    static frame::RenameJobOutcome rename(platform::FileSystem &fs, const JobSetup &setup) {
        platform::installFileSystem(&fs);
        auto binding = test::makeFormatBinding(ArchiveFormat::zip);
        frame::RenameJobSettings settings;
        settings.backupMode = setup.backupMode;
        settings.reorder = setup.reorder;
        auto outcome = frame::runRenameJob(*binding, kArchive, kRequests, settings);
        platform::installFileSystem(nullptr);
        return outcome;
    }

    static test::ArchiveContents contentsOf(MemoryFileSystem &fs) {
        platform::installFileSystem(&fs);
        auto contents = test::readArchiveContents(ArchiveFormat::zip, kArchive);
        platform::installFileSystem(nullptr);
        return contents;
    }

    // Built once and shared, so every run starts from identical bytes.
    static inline const MemoryFileSystem::Bytes original_ = sampleArchive();
};

// Another program writes the archive anew in place, shorter, once the job has listed it: what the
// job then finds is the change, not damage.
TEST_F(ZipFaultInjection, AnArchiveRewrittenInPlaceOnceListedIsReportedAsChanged) {
    MemoryFileSystem fs;
    fill(fs, kJobSetups[0]);
    bool done = false;
    // The hook fires before size calls; done makes the archive get rewritten exactly once, with
    // its first half.
    fs.beforeCall(FsCall::size, [&] {
        if (done || fs.callCount(FsCall::size) == 0)
            return; // the listing's own look at the size comes first
        done = true;
        fs.rewrite(kArchive,
                   std::string_view(reinterpret_cast<const char *>(original_.data()), original_.size() / 2));
    });
    const auto outcome = rename(fs, kJobSetups[0]);
    // Confirms the rewrite actually happened, so the expectations below test the changed archive.
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN) << outcome.status.message();
    EXPECT_NE(outcome.status.message().find("the archive changed during the rename"), std::string::npos)
        << outcome.status.message();
    // The job leaves the other program's shorter bytes in place rather than putting back the ones
    // it listed.
    EXPECT_EQ(fs.contents(kArchive)->size(), original_.size() / 2);
    EXPECT_EQ(fs.openFileCount(), 0u);
}

TEST_F(ZipFaultInjection, EveryFailingFileOperationLeavesTheArchiveAsItWas) {
    std::size_t points = 0;
    for (const JobSetup &setup : kJobSetups) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem counted;
        fill(counted, setup);
        // A clean run records every file system call in order, and the snapshots show the state
        // before and after success.
        const auto before = counted.snapshot();
        const auto outcome = rename(counted, setup);
        ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
        const std::vector<FsCall> calls = counted.calls();
        const auto after = counted.snapshot();

        // The renamed archive holds every entry's data in the intended order.
        const test::ArchiveContents old = [&] {
            MemoryFileSystem fs;
            fill(fs, setup);
            return contentsOf(fs);
        }();
        const test::ArchiveContents now = contentsOf(counted);
        ASSERT_TRUE(now.complete());
        ASSERT_EQ(now.members.size(), old.members.size());
        // With reordering, the requested entries come first in request order, then the rest in
        // their old order: 4, 0, 3, 1, 2.
        const std::vector<std::size_t> order =
            setup.reorder ? std::vector<std::size_t>{4, 0, 3, 1, 2} : std::vector<std::size_t>{0, 1, 2, 3, 4};
        for (std::size_t k = 0; k < order.size(); ++k)
            EXPECT_TRUE(now.members[k].sameData(old.members[order[k]])) << "entry " << k;
        // Without at least one copy, no copy fault would be injected and the copy path would go
        // untested.
        EXPECT_GE(std::count(calls.begin(), calls.end(), FsCall::copy), 1) << "the large entry is copied";

        // Only closing a file that was only read, and the directory's flush after the swap, may fail
        // without undoing the job.
        const auto swapIndex =
            static_cast<std::size_t>(std::find(calls.begin(), calls.end(), FsCall::replace) - calls.begin());
        // A run with no replace call would make every index look tolerated, so it stops the test.
        ASSERT_LT(swapIndex, calls.size());
        auto tolerated = [&](std::size_t i) {
            // A close that comes right after a sync is taken to close the new archive, whose
            // failure must undo the job; other closes end reads only.
            const bool closesNewArchive = i > 0 && calls[i - 1] == FsCall::sync;
            return i > swapIndex || (calls[i] == FsCall::close && !closesNewArchive);
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            for (Errc code : errorsFor(calls[i])) {
                ++points;
                SCOPED_TRACE("call " + std::to_string(i) + ": " + platform::fsCallName(calls[i]) +
                             " fails with " + errcName(code));
                MemoryFileSystem fs;
                fill(fs, setup);
                // Fails the i-th call of a fresh run, relying on it making the same calls in the
                // same order as the counted run.
                fs.failCall(i, code);
                const auto failed = rename(fs, setup);
                EXPECT_EQ(fs.openFileCount(), 0u);
                if (tolerated(i)) {
                    EXPECT_EQ(failed.result, QUILLON_OK);
                    EXPECT_EQ(fs.snapshot(), after);
                    continue;
                }
                EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN) << failed.status.message();
                // The check of the new archive reports its own failures as io.
                EXPECT_TRUE(failed.status.code() == code || failed.status.code() == Errc::io)
                    << failed.status.message();
                EXPECT_FALSE(failed.status.message().empty());
                EXPECT_EQ(fs.snapshot(), before);
                auto kept = fs.attributes(kArchive);
                ASSERT_TRUE(kept);
                // The archive keeps its read-only attribute after a failed job, whether or not it
                // was set.
                EXPECT_EQ(kept->readOnly(), setup.readOnly);
            }
        }
    }
    RecordProperty("faultPoints", static_cast<int>(points));
    std::printf("ZIP fault injection: %zu failing calls checked\n", points);
}

TEST_F(ZipFaultInjection, ShortReadsAndCopiesAnywhereGiveTheRightArchiveOrNone) {
    std::size_t points = 0;
    for (const JobSetup &setup : kJobSetups) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem reference;
        fill(reference, setup);
        const auto before = reference.snapshot();
        // The counting pass measures how many reads and copies a successful job makes, which
        // bounds the loop below.
        ShortReadingFileSystem counting(reference, UINT64_MAX);
        ASSERT_EQ(rename(counting, setup).result, QUILLON_OK);
        const auto after = reference.snapshot();
        for (std::uint64_t shortCall = 0; shortCall < counting.readsSeen(); ++shortCall, ++points) {
            SCOPED_TRACE("read " + std::to_string(shortCall) + " cut short");
            MemoryFileSystem fs;
            fill(fs, setup);
            ShortReadingFileSystem shortening(fs, shortCall);
            const auto outcome = rename(shortening, setup);
            EXPECT_EQ(fs.openFileCount(), 0u);
            // A shortened read either goes unnoticed and yields the same archive as the clean run,
            // or the job fails and leaves everything as it was.
            if (outcome.result == QUILLON_OK) {
                EXPECT_EQ(fs.snapshot(), after);
            } else {
                // A read short of the file's end looks like a file that ends there: refused as damaged.
                EXPECT_TRUE(outcome.result == QUILLON_CANNOT_OPEN || outcome.result == QUILLON_NO_ENTRY)
                    << outcome.status.message();
                EXPECT_EQ(fs.snapshot(), before);
            }
        }
    }
    RecordProperty("shortReadPoints", static_cast<int>(points));
    std::printf("ZIP short reads: %zu reads and copies cut short\n", points);
}

TEST_F(ZipFaultInjection, DiskFullAnywhereInTheNewArchiveLeavesTheArchiveAsItWas) {
    for (const JobSetup &setup : kJobSetups) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem counted;
        fill(counted, setup);
        const auto before = counted.snapshot();
        ASSERT_EQ(rename(counted, setup).result, QUILLON_OK);
        const std::uint64_t total = counted.contents(kArchive)->size();

        // Besides 0, 1 and total - 1, 39 evenly spaced budgets; for a total of 400,000 the first
        // is 10,000. Each is below total, so every run must run out of space.
        std::vector<std::uint64_t> budgets = {0, 1, total - 1};
        for (std::uint64_t k = 1; k < 40; ++k)
            budgets.push_back(total * k / 40);
        for (std::uint64_t budget : budgets) {
            SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(total));
            MemoryFileSystem fs;
            fill(fs, setup);
            fs.limitWrites(budget);
            const auto failed = rename(fs, setup);
            EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN);
            EXPECT_EQ(failed.status.code(), Errc::noSpace) << failed.status.message();
            EXPECT_EQ(fs.snapshot(), before);
            EXPECT_EQ(fs.openFileCount(), 0u);
        }
        // A budget of exactly total lets the job succeed, so the failures above come from the
        // budget alone.
        MemoryFileSystem exact;
        fill(exact, setup);
        exact.limitWrites(total);
        EXPECT_EQ(rename(exact, setup).result, QUILLON_OK);
    }
}

} // namespace
