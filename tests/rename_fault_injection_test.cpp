// An LHA rename on the in-memory file system with every file operation failing in turn, and with the
// disk filling up at every stage of the write: the archive keeps its bytes under its name, nothing
// else is left in the directory and no handle stays open. A watching file system checks at every
// operation that the archive's name holds the complete old or the complete new archive.
#include "frame/rename_job.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "platform/code_page.h"
#include "platform/local_time.h"
#include "platform/memory/memory_file_system.h"
#include "support/lha_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quillon;
using platform::FsCall;
using platform::MemoryFileSystem;
using quillon::test::LhaArchive;
using quillon::test::LhaMember;

namespace {

const platform::Path kDirectory = "/box";
const platform::Path kArchive = "/box/a.lzh";
const platform::Path kFirstBackup = "/box/a.lzh.bak";
const platform::Path kSecondBackup = "/box/a.lzh.bk1";

MemoryFileSystem::Bytes bytesOf(const std::string &text) {
    const auto *data = reinterpret_cast<const std::byte *>(text.data());
    return {data, data + text.size()};
}

LhaMember member(int level, std::string name, std::string data) {
    LhaMember m;
    m.level = level;
    m.data = std::move(data);
    m.timeStamp = level >= 2 ? 946684800u : 0x28210000u; // 2000-01-01 00:00:00
    if (level <= 1)
        m.name = std::move(name);
    else
        m.ext.push_back({0x01, std::move(name)});
    return m;
}

// Leading bytes, members of levels 0, 1 and 2 (one renamed, one copied as it is, large enough to be
// copied in more than one piece), the end-of-archive byte and a tail.
std::string sampleArchive() {
    LhaArchive archive;
    archive.leading = "self-extractor stub\r\n";
    archive.members.push_back(member(0, "ZERO.TXT", "level zero data"));
    archive.members.back().attribute = 0x21;
    archive.members.push_back(member(1, "one.txt", "level one data"));
    archive.members.push_back(member(2, "two.txt", "level two data"));
    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    archive.members.push_back(member(2, "big.bin", big));
    archive.trailing = "TAIL";
    return buildLhaArchive(archive);
}

const std::vector<frame::RenameRequestText> kRequests = {{0, u"zero-renamed.txt"},
                                                         {2, u"dir/two-renamed.txt"}};
const std::vector<std::u16string> kNewNames = {u"zero-renamed.txt", u"one.txt", u"dir/two-renamed.txt",
                                               u"big.bin"};

struct JobSetup {
    const char *name;
    std::int32_t backupMode;
    bool olderBackup; // a.lzh.bak exists before the job
    bool readOnly;
};

const std::vector<JobSetup> kJobSetups = {
    {"remove the backup", QUILLON_BACKUP_REMOVE, false, false},
    {"keep the backup", QUILLON_BACKUP_KEEP, false, true},
    {"keep the first backup", QUILLON_BACKUP_KEEP_FIRST, false, false},
    {"keep the first backup, which is taken", QUILLON_BACKUP_KEEP_FIRST, true, false},
};

const platform::FileAttributes kWritable{platform::kAttrArchive, 0};
const platform::FileAttributes kReadOnly{platform::kAttrArchive | platform::kAttrReadOnly, 0};

// Reports every directory-level operation to a check before passing it on; handle operations go
// straight to the memory file system's files.
class WatchingFileSystem final : public platform::FileSystem {
  public:
    WatchingFileSystem(MemoryFileSystem &inner, std::function<void(const char *)> check)
        : inner_(inner), check_(std::move(check)) {}

    Result<std::unique_ptr<platform::File>> openRead(const platform::Path &p) override {
        check_("openRead");
        return inner_.openRead(p);
    }
    Result<std::unique_ptr<platform::File>> createNew(const platform::Path &p) override {
        check_("createNew");
        EXPECT_NE(p, kArchive) << "the archive's name is never written to";
        return inner_.createNew(p);
    }
    Result<platform::Path> resolve(const platform::Path &p) override { return inner_.resolve(p); }
    Result<platform::FileIdentity> identityOf(const platform::Path &p) override {
        check_("identityOf");
        return inner_.identityOf(p);
    }
    bool fileExists(const platform::Path &p) override { return inner_.fileExists(p); }
    bool nameExists(const platform::Path &p) override { return inner_.nameExists(p); }
    Status moveNoReplace(const platform::Path &from, const platform::Path &to) override {
        check_("moveNoReplace");
        EXPECT_NE(from, kArchive);
        EXPECT_NE(to, kArchive);
        return inner_.moveNoReplace(from, to);
    }
    Status replace(const platform::Path &target, const platform::Path &replacement,
                   const platform::Path &backup) override {
        check_("replace (before)");
        Status s = inner_.replace(target, replacement, backup);
        check_("replace (after)");
        return s;
    }
    Status remove(const platform::Path &p) override {
        check_("remove");
        EXPECT_NE(p, kArchive);
        return inner_.remove(p);
    }
    Result<platform::FileAttributes> attributes(const platform::Path &p) override {
        check_("attributes");
        return inner_.attributes(p);
    }
    Status setAttributes(const platform::Path &p, const platform::FileAttributes &a) override {
        check_("setAttributes");
        return inner_.setAttributes(p, a);
    }
    Status syncDirectoryOf(const platform::Path &p) override {
        check_("syncDirectory");
        return inner_.syncDirectoryOf(p);
    }

  private:
    MemoryFileSystem &inner_;
    std::function<void(const char *)> check_;
};

class RenameFaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        platform::reloadTimeZone();
        platform::overrideActiveAnsiCodePage(1252);
    }
    void TearDown() override {
        platform::installFileSystem(nullptr);
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        platform::reloadTimeZone();
        platform::overrideActiveAnsiCodePage(0);
    }

    // A directory with the archive (and an older backup where the setup has one).
    static void fill(MemoryFileSystem &fs, const JobSetup &setup) {
        fs.addDirectory(kDirectory);
        fs.addFile(kArchive, original_, setup.readOnly ? kReadOnly : kWritable);
        if (setup.olderBackup)
            fs.addFile(kFirstBackup, "an older backup");
    }

    static frame::RenameJobOutcome rename(platform::FileSystem &fs, const JobSetup &setup) {
        platform::installFileSystem(&fs);
        auto binding = lha::makeLhaBinding();
        frame::RenameJobSettings settings;
        settings.backupMode = setup.backupMode;
        settings.durable = true;
        auto outcome = frame::runRenameJob(*binding, kArchive, kRequests, settings);
        platform::installFileSystem(nullptr);
        return outcome;
    }

    static std::vector<std::u16string> listNames(MemoryFileSystem &fs) {
        platform::installFileSystem(&fs);
        std::vector<std::u16string> names;
        lha::LhaListing listing;
        frame::ListedEntry entry;
        if (listing.open(kArchive, entry) == frame::OpenOutcome::entry)
            do
                names.push_back(entry.name);
            while (listing.next(entry) == frame::NextOutcome::entry);
        listing.close();
        platform::installFileSystem(nullptr);
        return names;
    }

    // Where the old archive is after a successful job, if anywhere.
    static std::optional<platform::Path> keptBackup(const JobSetup &setup) {
        if (setup.backupMode == QUILLON_BACKUP_REMOVE ||
            (setup.backupMode == QUILLON_BACKUP_KEEP_FIRST && setup.olderBackup))
            return std::nullopt;
        return setup.olderBackup ? kSecondBackup : kFirstBackup;
    }

    static inline const MemoryFileSystem::Bytes original_ = bytesOf(sampleArchive());
    std::optional<std::string> savedTz_;
};

TEST_F(RenameFaultInjection, EveryFailingFileOperationLeavesTheArchiveAsItWas) {
    std::size_t points = 0;
    for (const JobSetup &setup : kJobSetups) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem clean;
        fill(clean, setup);
        const auto before = clean.snapshot();

        // The job without faults: what it calls, and what it leaves.
        MemoryFileSystem counted;
        fill(counted, setup);
        auto outcome = rename(counted, setup);
        ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
        const std::vector<FsCall> calls = counted.calls();
        const auto after = counted.snapshot();
        EXPECT_EQ(listNames(counted), kNewNames);
        auto expectedAfter = before;
        expectedAfter[kArchive.generic_string()] = *counted.contents(kArchive);
        if (auto backup = keptBackup(setup))
            expectedAfter[backup->generic_string()] = original_;
        EXPECT_EQ(after, expectedAfter);
        EXPECT_EQ(outcome.backupPath, keptBackup(setup).value_or(platform::Path()));
        auto attributes = counted.attributes(kArchive);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->readOnly(), setup.readOnly);

        // The new archive reaches the disk before it takes the archive's name, and nothing is
        // left to do after the swap but the directory's own flush.
        const auto swap = std::find(calls.begin(), calls.end(), FsCall::replace);
        ASSERT_NE(swap, calls.end());
        ASSERT_EQ(std::count(calls.begin(), calls.end(), FsCall::replace), 1);
        const auto lastWrite = std::find_if(calls.rbegin(), calls.rend(),
                                            [](FsCall c) { return c == FsCall::write || c == FsCall::copy; });
        ASSERT_NE(lastWrite, calls.rend());
        const auto sync = std::find(lastWrite.base(), swap, FsCall::sync);
        EXPECT_NE(sync, swap);
        // The owner, the extended attributes and then the mode reach the new archive once it is
        // complete, through its handle, and reach the disk with that flush: a power loss cannot make
        // a read-only archive writable. Nothing is changed by name.
        const auto owner = std::find(lastWrite.base(), sync, FsCall::setOwner);
        const auto extended = std::find(owner, sync, FsCall::setExtendedAttributes);
        const auto mode = std::find(extended, sync, FsCall::setFileAttributes);
        EXPECT_NE(owner, sync);
        EXPECT_NE(extended, sync);
        EXPECT_NE(mode, sync);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), FsCall::setAttributes), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), FsCall::attributes), 0);
        EXPECT_EQ(std::vector<FsCall>(swap + 1, calls.end()), std::vector<FsCall>{FsCall::syncDirectory});
        EXPECT_GE(std::count(calls.begin(), calls.end(), FsCall::copy), 1) << "the large member is copied";

        // A failure the job rides out: closing a file it only read loses nothing, and after the swap
        // only the directory's flush is left. Every other failure, the close of the new archive
        // included, undoes the job.
        const auto swapIndex = static_cast<std::size_t>(swap - calls.begin());
        auto tolerated = [&](std::size_t i) {
            const bool closesNewArchive = i > 0 && calls[i - 1] == FsCall::sync;
            return i > swapIndex || (calls[i] == FsCall::close && !closesNewArchive);
        };
        for (std::size_t i = 0; i < calls.size(); ++i, ++points) {
            SCOPED_TRACE("call " + std::to_string(i) + ": " + platform::fsCallName(calls[i]));
            MemoryFileSystem fs;
            fill(fs, setup);
            fs.failCall(i, Errc::io);
            auto failed = rename(fs, setup);
            EXPECT_EQ(fs.openFileCount(), 0u);
            if (!tolerated(i)) {
                EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN);
                EXPECT_EQ(failed.status.code(), Errc::io) << failed.status.message();
                EXPECT_EQ(fs.snapshot(), before);
                auto kept = fs.attributes(kArchive);
                ASSERT_TRUE(kept);
                EXPECT_EQ(kept->readOnly(), setup.readOnly);
            } else {
                EXPECT_EQ(failed.result, QUILLON_OK);
                EXPECT_EQ(fs.snapshot(), after);
            }
        }
    }
    RecordProperty("faultPoints", static_cast<int>(points));
    EXPECT_GT(points, 40u);
}

// What the archive carries besides its bytes, as the process may give it: a privileged one (root)
// keeps the owner, group and set-id bits; one that may not give files away keeps the attributes
// and extended attributes, but a copy of its own has neither set-id bit nor, with a group not the
// original's, the group's permissions.
TEST_F(RenameFaultInjection, TheNewArchiveCarriesTheOldOnesMetadata) {
    const platform::FileMetadata old{
        {platform::kAttrArchive, 06754},
        65534,
        65534,
        {{"user.origin", bytesOf("kept")}, {"system.posix_acl_access", bytesOf("acl")}},
        {}};
    struct Case {
        const char *what;
        std::uint32_t user, group;
        bool privileged;
        std::uint32_t owner, ownerGroup, mode; // expected
    };
    const std::vector<Case> cases = {
        {"root", 0, 0, true, 65534, 65534, 06754},
        {"a user of the archive's group", 1000, 65534, false, 1000, 65534, 0754},
        {"a user of another group", 1000, 1000, false, 1000, 1000, 0704},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem fs;
        fill(fs, kJobSetups[0]);
        fs.setMetadata(kArchive, old);
        fs.setUser(c.user, c.group, c.privileged);
        const auto outcome = rename(fs, kJobSetups[0]);
        ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
        const auto now = fs.metadataOf(kArchive);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->owner, c.owner);
        EXPECT_EQ(now->group, c.ownerGroup);
        EXPECT_EQ(now->attributes.posixMode, c.mode);
        EXPECT_EQ(now->attributes.dosBits, platform::kAttrArchive);
        EXPECT_EQ(now->extendedAttributes, old.extendedAttributes);
    }
}

// Another program appends to the archive (or changes its attributes) between the write and the
// swap: the new archive would lose that, so the job stops, removes it and leaves the archive as the
// other program left it.
TEST_F(RenameFaultInjection, AnArchiveChangedBeforeTheSwapIsNotReplaced) {
    struct Case {
        const char *what;
        std::function<void(MemoryFileSystem &)> change;
    };
    const std::vector<Case> cases = {
        {"appended to", [](MemoryFileSystem &fs) { fs.append(kArchive, "appended"); }},
        {"attributes changed",
         [](MemoryFileSystem &fs) { ASSERT_TRUE(fs.setAttributes(kArchive, kReadOnly)); }},
    };
    for (const Case &c : cases)
        for (const FsCall moment : {FsCall::setOwner, FsCall::sync, FsCall::identityOf}) {
            SCOPED_TRACE(std::string(c.what) + " before " + platform::fsCallName(moment));
            MemoryFileSystem fs;
            fill(fs, kJobSetups[1]);
            bool done = false;
            std::optional<MemoryFileSystem::Snapshot> changed;
            fs.beforeCall(moment, [&] {
                if (done || fs.openFileCount() == 0)
                    return;
                done = true;
                c.change(fs);
                changed = fs.snapshot();
            });
            const auto outcome = rename(fs, kJobSetups[1]);
            ASSERT_TRUE(done);
            EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN);
            EXPECT_NE(outcome.status.message().find("the archive changed during the rename"),
                      std::string::npos)
                << outcome.status.message();
            auto expected = *changed;
            for (auto it = expected.begin(); it != expected.end();)
                it = it->first.find(".quillon-new") != std::string::npos ? expected.erase(it) : std::next(it);
            EXPECT_EQ(fs.snapshot(), expected);
            EXPECT_EQ(fs.openFileCount(), 0u);
        }
}

// A swap that fails without putting the old archive back under its name (Windows can leave it
// so): the job must not delete the new archive, which may then be the only whole copy under a name.
TEST_F(RenameFaultInjection, ASwapLeftHalfWayKeepsTheNewArchive) {
    for (const JobSetup &setup : {kJobSetups[0], kJobSetups[1]}) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem reference;
        fill(reference, setup);
        ASSERT_EQ(rename(reference, setup).result, QUILLON_OK);

        MemoryFileSystem fs;
        fill(fs, setup);
        auto expected = fs.snapshot();
        fs.failNthCall(FsCall::replace, 0, Errc::incomplete);
        auto failed = rename(fs, setup);
        EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN);
        EXPECT_EQ(failed.status.code(), Errc::incomplete);
        expected[kArchive.generic_string() + ".quillon-new"] = *reference.contents(kArchive);
        EXPECT_EQ(fs.snapshot(), expected);
        EXPECT_EQ(fs.openFileCount(), 0u);
    }
}

// The job fails and cannot remove the new archive it wrote either (a folder whose entries can be
// added but not removed, or a name that cannot be looked at to see that it is still the job's):
// the reason names the file left beside the archive.
TEST_F(RenameFaultInjection, ANewArchiveThatCannotBeRemovedIsNamedInTheReason) {
    for (const FsCall failing : {FsCall::sync, FsCall::replace})
        for (const FsCall stopping : {FsCall::remove, FsCall::identityOf}) {
            SCOPED_TRACE(platform::fsCallName(failing) + std::string(", then ") +
                         platform::fsCallName(stopping));
            // The look at the new archive before it is removed is the job's last.
            std::uint64_t looks = 0;
            {
                MemoryFileSystem counted;
                fill(counted, kJobSetups[1]);
                counted.failNthCall(failing, 0, Errc::accessDenied);
                (void)rename(counted, kJobSetups[1]);
                looks = counted.callCount(FsCall::identityOf);
                ASSERT_GT(looks, 0u);
            }
            MemoryFileSystem fs;
            fill(fs, kJobSetups[1]);
            auto expected = fs.snapshot();
            fs.failNthCall(failing, 0, Errc::accessDenied);
            fs.failNthCall(stopping, stopping == FsCall::identityOf ? looks - 1 : 0, Errc::accessDenied);
            auto failed = rename(fs, kJobSetups[1]);
            EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN);
            EXPECT_EQ(failed.status.code(), Errc::accessDenied);
            const std::string pending = kArchive.generic_string() + ".quillon-new";
            EXPECT_NE(failed.status.message().find("the new archive " + pending +
                                                   " could not be removed and is left there"),
                      std::string::npos)
                << failed.status.message();
            const auto left = fs.snapshot();
            ASSERT_EQ(left.count(pending), 1u);
            expected[pending] = left.at(pending);
            EXPECT_EQ(left, expected);
            EXPECT_EQ(fs.openFileCount(), 0u);
        }
}

TEST_F(RenameFaultInjection, DiskFullAnywhereInTheNewArchiveLeavesTheArchiveAsItWas) {
    for (const JobSetup &setup : {kJobSetups[0], kJobSetups[1]}) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem counted;
        fill(counted, setup);
        const auto before = counted.snapshot();
        ASSERT_EQ(rename(counted, setup).result, QUILLON_OK);
        const std::uint64_t total = counted.contents(kArchive)->size();

        // Budgets within every piece written: the prefix and headers, the large copy, the end.
        std::vector<std::uint64_t> budgets = {0, 1, total - 1};
        for (std::uint64_t k = 1; k < 32; ++k)
            budgets.push_back(total * k / 32);
        for (std::uint64_t budget : budgets) {
            SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(total));
            MemoryFileSystem fs;
            fill(fs, setup);
            fs.limitWrites(budget);
            auto failed = rename(fs, setup);
            EXPECT_EQ(failed.result, QUILLON_CANNOT_OPEN);
            EXPECT_EQ(failed.status.code(), Errc::noSpace) << failed.status.message();
            EXPECT_EQ(fs.snapshot(), before);
            EXPECT_EQ(fs.openFileCount(), 0u);
        }
        MemoryFileSystem exact;
        fill(exact, setup);
        exact.limitWrites(total);
        EXPECT_EQ(rename(exact, setup).result, QUILLON_OK);
    }
}

TEST_F(RenameFaultInjection, TheArchivesNameAlwaysHoldsAWholeArchive) {
    for (const JobSetup &setup : kJobSetups) {
        SCOPED_TRACE(setup.name);
        MemoryFileSystem reference;
        fill(reference, setup);
        ASSERT_EQ(rename(reference, setup).result, QUILLON_OK);
        const auto renamed = *reference.contents(kArchive);
        const std::uint64_t calls = reference.callCount();

        // At every operation of a run without faults and of a run failing at each call.
        for (std::uint64_t failing = 0; failing <= calls; ++failing) {
            MemoryFileSystem fs;
            fill(fs, setup);
            if (failing < calls)
                fs.failCall(failing);
            std::size_t checks = 0;
            WatchingFileSystem watching(fs, [&](const char *operation) {
                ++checks;
                const auto now = fs.contents(kArchive);
                ASSERT_TRUE(now.has_value()) << "no archive at " << operation << ", call " << failing;
                EXPECT_TRUE(*now == original_ || *now == renamed)
                    << "a partial archive at " << operation << ", failing call " << failing;
            });
            const auto outcome = rename(watching, setup);
            if (failing == calls) {
                EXPECT_EQ(outcome.result, QUILLON_OK);
                EXPECT_GT(checks, 5u);
            }
        }
    }
}

} // namespace
