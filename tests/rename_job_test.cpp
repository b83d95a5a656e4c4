// The rename job, driven through a toy format so that its rules are tested apart from LHA and ZIP.
#include "frame/rename_job.h"
#include "platform/message_pump.h"
#include "support/toy_format.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using quillon::frame::RenameJobSettings;
using quillon::frame::RenameRequestText;
using quillon::testing::buildToyArchive;
using quillon::testing::parseToyArchive;
using quillon::testing::ToyEntry;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

std::set<std::string> namesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

std::vector<std::string> entryNames(const std::string &archive) {
    std::vector<std::string> names;
    for (const auto &e : parseToyArchive(archive))
        names.push_back(e.name);
    return names;
}

const std::vector<ToyEntry> kFour = {{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}, {"D", "delta"}};

class RenameJob : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quillon-job-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = dir_ / "x.toy";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto &e : fs::recursive_directory_iterator(dir_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    quillon::frame::RenameJobOutcome run(std::vector<RenameRequestText> requests,
                                         RenameJobSettings settings = {}) {
        auto binding = quillon::testing::makeToyBinding();
        return quillon::frame::runRenameJob(*binding, archive_, requests, settings);
    }

    fs::path dir_;
    fs::path archive_;
};

TEST_F(RenameJob, OrderFollowsTheRequestsWhenReordering) {
    struct Case {
        bool reorder;
        std::vector<RenameRequestText> requests;
        std::vector<std::string> expected;
        std::string dataInitials; // first letter of each entry's data, in the new order
    };
    const std::vector<Case> cases = {
        {true, {{2, u"c2"}, {0, u"a2"}}, {"c2", "a2", "B", "D"}, "cabd"},
        {false, {{2, u"c2"}, {0, u"a2"}}, {"a2", "B", "c2", "D"}, "abcd"},
        // The later of two requests for one entry gives the name and the position.
        {true, {{1, u"b1"}, {3, u"d1"}, {1, u"b2"}}, {"d1", "b2", "A", "C"}, "dbac"},
        {false, {}, {"A", "B", "C", "D"}, "abcd"},
    };
    for (const auto &c : cases) {
        writeFile(archive_, buildToyArchive(kFour, "TAIL"));
        RenameJobSettings settings;
        settings.reorder = c.reorder;
        auto outcome = run(c.requests, settings);
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        const std::string result = readFile(archive_);
        EXPECT_EQ(entryNames(result), c.expected);
        // Every entry keeps its data, and the tail follows the end byte unchanged.
        std::string initials;
        for (const auto &e : parseToyArchive(result))
            initials += e.data.substr(0, 1);
        EXPECT_EQ(initials, c.dataInitials);
        EXPECT_EQ(result.substr(result.size() - 5), std::string("\0TAIL", 5));
        EXPECT_EQ(namesIn(dir_), std::set<std::string>{"x.toy"});
    }
}

TEST_F(RenameJob, BackupNameAndMode) {
    struct Case {
        std::vector<std::string> existing; // names present before the job ("/" suffix: a directory)
        std::int32_t mode;
        std::set<std::string> after; // names present after
        std::string keptBackup;      // which name holds the old archive ("" none)
    };
    const std::vector<Case> cases = {
        {{}, 0, {"x.toy"}, ""},
        {{}, 1, {"x.toy", "x.toy.bak"}, "x.toy.bak"},
        {{}, 2, {"x.toy", "x.toy.bak"}, "x.toy.bak"},
        {{"x.toy.bak"}, 2, {"x.toy", "x.toy.bak"}, ""},
        {{"x.toy.bak", "x.toy.bk1"}, 1, {"x.toy", "x.toy.bak", "x.toy.bk1", "x.toy.bk2"}, "x.toy.bk2"},
        {{"x.toy.bak/"}, 7, {"x.toy", "x.toy.bak", "x.toy.bk1"}, "x.toy.bk1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string original = buildToyArchive(kFour);
        writeFile(archive_, original);
        for (const auto &name : c.existing) {
            if (name.back() == '/')
                fs::create_directory(dir_ / name.substr(0, name.size() - 1));
            else
                writeFile(dir_ / name, "older " + name);
        }
        RenameJobSettings settings;
        settings.backupMode = c.mode;
        auto outcome = run({{0, u"a2"}}, settings);
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        EXPECT_EQ(namesIn(dir_), c.after);
        EXPECT_EQ(entryNames(readFile(archive_)), (std::vector<std::string>{"a2", "B", "C", "D"}));
        if (!c.keptBackup.empty()) {
            EXPECT_EQ(readFile(dir_ / c.keptBackup), original);
        }
        for (const auto &name : c.existing) {
            if (name.back() != '/') {
                EXPECT_EQ(readFile(dir_ / name), "older " + name); // untouched
            }
        }
    }
}

std::vector<std::int32_t> gProgress;
void recordProgress(std::int32_t position) {
    gProgress.push_back(position);
}

TEST_F(RenameJob, ReportsProgressAndLetsMessagesRunAfterRebuiltEntries) {
    writeFile(archive_, buildToyArchive(kFour));
    gProgress.clear();
    RenameJobSettings settings;
    settings.progress = recordProgress;
    const auto before = quillon::platform::pumpCount();
    // The toy format asks for messages after each changed entry; a request with the same name is no change.
    auto outcome = run({{1, u"b2"}, {2, u"C"}}, settings);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(gProgress, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(quillon::platform::pumpCount() - before, 1u);
}

TEST_F(RenameJob, ReadOnlyArchiveStaysReadOnlyAndItsBackupIsRemoved) {
    writeFile(archive_, buildToyArchive(kFour));
    fs::permissions(archive_, fs::perms::owner_read | fs::perms::group_read);
    auto outcome = run({{3, u"d2"}});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(fs::status(archive_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"x.toy"});
}

TEST_F(RenameJob, RefusesBeforeTouchingAnything) {
    struct Case {
        std::string name;
        std::string archive; // empty: no file at all
        std::vector<RenameRequestText> requests;
        std::int32_t result;
    };
    const std::string good = buildToyArchive(kFour);
    const std::vector<Case> cases = {
        {"index past the last entry", good, {{4, u"e"}}, 3},
        {"negative index", good, {{-1, u"e"}}, 3},
        {"name the format cannot store", good, {{0, u""}}, 3},
        {"damaged entry", good.substr(0, good.size() - 3), {{0, u"a"}}, 3},
        {"not an archive", "something else", {}, 3},
        {"missing archive", "", {}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (!c.archive.empty())
            writeFile(archive_, c.archive);
        auto outcome = run(c.requests);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_FALSE(outcome.status.message().empty());
        if (!c.archive.empty()) {
            EXPECT_EQ(readFile(archive_), c.archive);
            EXPECT_EQ(namesIn(dir_), std::set<std::string>{"x.toy"});
        }
    }
}

// A new archive that does not list as intended (a wrong name, size or order, an entry too many or
// too few, no end) never takes the archive's name: the job returns 2, the archive keeps its bytes
// and nothing is left beside it, not even the backup that would have been kept.
TEST_F(RenameJob, ANewArchiveThatListsOtherwiseIsDropped) {
    using quillon::testing::ToyWriteFault;
    const std::string original = buildToyArchive(kFour, "TAIL");
    const std::vector<std::pair<const char *, ToyWriteFault>> cases = {
        {"wrong name", ToyWriteFault::wrongName},       {"wrong size", ToyWriteFault::wrongSize},
        {"swapped order", ToyWriteFault::swappedOrder}, {"extra entry", ToyWriteFault::extraEntry},
        {"missing entry", ToyWriteFault::missingEntry}, {"no end byte", ToyWriteFault::noEndByte},
    };
    for (const auto &[what, fault] : cases) {
        SCOPED_TRACE(what);
        writeFile(archive_, original);
        auto binding = quillon::testing::makeToyBinding(fault);
        RenameJobSettings settings;
        settings.backupMode = QUILLON_BACKUP_KEEP;
        const auto outcome = quillon::frame::runRenameJob(
            *binding, archive_, std::vector<quillon::frame::RenameRequestText>{{1, u"b2"}}, settings);
        EXPECT_EQ(outcome.result, 2);
        EXPECT_NE(outcome.status.message().find("new archive"), std::string::npos)
            << outcome.status.message();
        EXPECT_EQ(readFile(archive_), original);
        EXPECT_EQ(namesIn(dir_), std::set<std::string>{"x.toy"});
    }
    // The same binding without a fault succeeds.
    auto honest = quillon::testing::makeToyBinding(ToyWriteFault::none);
    ASSERT_EQ(quillon::frame::runRenameJob(*honest, archive_,
                                           std::vector<quillon::frame::RenameRequestText>{{1, u"b2"}}, {})
                  .result,
              0);
    EXPECT_EQ(entryNames(readFile(archive_)), (std::vector<std::string>{"A", "b2", "C", "D"}));
}

TEST_F(RenameJob, AnArchiveHeldByAListingIsNotTouched) {
    const std::string original = buildToyArchive(kFour);
    writeFile(archive_, original);
    auto holder = quillon::testing::makeToyListing();
    quillon::frame::ListedEntry entry;
    ASSERT_EQ(holder->open(archive_, entry), quillon::frame::OpenOutcome::entry);
    auto outcome = run({{0, u"a2"}});
    holder->close();
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(readFile(archive_), original);
    EXPECT_EQ(namesIn(dir_), std::set<std::string>{"x.toy"});
}

// A file under the pending name may be a killed job's leftover or anyone's own file: the job
// cannot tell, so it leaves it as it is and writes under the next free name.
TEST_F(RenameJob, AFileAtThePendingNameIsLeftAlone) {
    writeFile(archive_, buildToyArchive(kFour));
    writeFile(dir_ / "x.toy.quillon-new", "half written");
    auto outcome = run({{0, u"a2"}});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(entryNames(readFile(archive_)), (std::vector<std::string>{"a2", "B", "C", "D"}));
    EXPECT_EQ(readFile(dir_ / "x.toy.quillon-new"), "half written");
    EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"x.toy", "x.toy.quillon-new"}));
    EXPECT_EQ(quillon::frame::pendingLeftovers(archive_),
              std::vector<fs::path>{fs::path(archive_.string() + ".quillon-new")});
}

} // namespace

// The job tells a renamed entry, and checks the new archive's names, by digests of names: names
// that differ in one unit, at any place and at any length (the last, partly filled word included),
// or only in length, must get different digests, and the same name the same one.
TEST(NameDigest, TellsApartNamesThatDifferInOneUnitOrInLength) {
    using quillon::frame::nameDigest;
    std::set<std::uint64_t> seen;
    std::size_t names = 0;
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::u16string base(length, u'a');
        EXPECT_EQ(nameDigest(base), nameDigest(std::u16string(length, u'a')));
        seen.insert(nameDigest(base));
        ++names;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char16_t unit : {u'b', u'\0', u'\xFFFF'}) {
                std::u16string other = base;
                other[at] = unit;
                seen.insert(nameDigest(other));
                ++names;
            }
        }
    }
    EXPECT_EQ(seen.size(), names);
}
