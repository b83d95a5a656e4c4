// The rename job's files as the other users of the machine see them, on the operating system's
// file system: a rename run by root in a user's folder keeps the archive that user's file (owner,
// group, mode, extended attributes, ACL) and gives set-id bits to nobody; the new archive is
// private until complete and changed only through its descriptor; an archive behind a symbolic
// link is renamed where it lies; files the job did not make are left alone; an archive another
// program changes meanwhile is not replaced; a folder swapped for a link to another folder during
// the rename leads nothing there; a write past the process's file size limit fails the job rather
// than end the program; and a name that is not UTF-8 works end to end.
#include "frame/rename_job.h"
#include "platform/folder.h"
#include "support/child_process.h"
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/forwarding_file_system.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"
#include "zip/zip_rewrite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace quillon;
using quillon::test::readFile;
using quillon::test::writeFile;
using quillon::testing::CommandResult;
using quillon::testing::runCommand;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string zipOf(const std::vector<std::string> &names) {
    quillon::test::ZipBuilder zip;
    for (const std::string &name : names)
        zip.entries.push_back({.name = name, .data = "data of " + name});
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

// The names Python's zipfile reads, in order.
std::vector<std::string> namesByPython(const fs::path &archive) {
    const CommandResult result =
        runCommand("/usr/bin/env", {"python3", "-c",
                                    "import os, sys, zipfile\n"
                                    "with open(os.fsencode(sys.argv[1]), 'rb') as f:\n"
                                    "    for n in zipfile.ZipFile(f).namelist(): print(n)",
                                    archive.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.outputLines();
}

std::set<std::string> namesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

struct stat lstatOf(const fs::path &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Every extended attribute of a file (the POSIX ACL among them), name to value.
std::map<std::string, std::string> xattrsOf(const fs::path &path) {
    std::map<std::string, std::string> all;
    std::string list(static_cast<std::size_t>(std::max<ssize_t>(::listxattr(path.c_str(), nullptr, 0), 0)),
                     '\0');
    list.resize(
        static_cast<std::size_t>(std::max<ssize_t>(::listxattr(path.c_str(), list.data(), list.size()), 0)));
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, '\0');) {
        std::string value(static_cast<std::size_t>(
                              std::max<ssize_t>(::getxattr(path.c_str(), name.c_str(), nullptr, 0), 0)),
                          '\0');
        value.resize(static_cast<std::size_t>(
            std::max<ssize_t>(::getxattr(path.c_str(), name.c_str(), value.data(), value.size()), 0)));
        all[name] = value;
    }
    return all;
}

bool haveTool(const char *name) {
    return runCommand("/bin/sh", {"-c", std::string("command -v ") + name}).exitStatus == 0;
}

// Runs a program found on the PATH.
CommandResult run(const std::string &program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return runCommand("/usr/bin/env", arguments);
}

// The job's progress calls run this: the test acts in the middle of a rename through it.
std::function<void(std::int32_t)> duringRename;
void progressHook(std::int32_t position) {
    if (duringRename)
        duringRename(position);
}

frame::RenameJobOutcome renameZip(const fs::path &archive, std::vector<frame::RenameRequestText> requests,
                                  std::int32_t backupMode = QUILLON_BACKUP_REMOVE) {
    auto binding = zip::makeZipBinding();
    frame::RenameJobSettings settings;
    settings.backupMode = backupMode;
    settings.durable = false;
    settings.progress = progressHook;
    return frame::runRenameJob(*binding, archive, std::move(requests), settings);
}

class RenameFileSafety : public ::testing::Test {
  protected:
    void TearDown() override { duringRename = nullptr; }
    ScratchDirectory scratch_{"quillon-file-safety"};
};

// Root renames an entry of nobody's archive, which carries a set-user-id bit, a user attribute and an
// ACL whose mask is wider than the group's own entry. While written, the new archive is root's and
// private; afterwards it is nobody's again with every one of those facts as before.
TEST_F(RenameFileSafety, RootKeepsTheOwnersFileAsItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (to give the archive to nobody and rename it as root)";
    const fs::path archive = scratch_ / "s.zip";
    writeFile(archive, zipOf({"a", "b"}));
    ASSERT_EQ(::chown(archive.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(archive.c_str(), 04754), 0);
    const bool xattrs = ::setxattr(archive.c_str(), "user.origin", "kept", 4, 0) == 0;
    const bool acl = haveTool("setfacl") &&
                     run("setfacl", {"-m", "u:daemon:rw-,g::r--,m::rw-", archive.string()}).exitStatus == 0;
    if (!xattrs || !acl)
        std::printf("note: %s\n", !xattrs ? "this file system keeps no user attributes"
                                          : "setfacl (package acl) is absent or ACLs are off here");
    const struct stat before = lstatOf(archive);
    const auto attributesBefore = xattrsOf(archive);
    const std::string aclBefore =
        acl ? run("getfacl", {"-c", archive.string()}).standardOutput : std::string();

    bool sawPending = false;
    duringRename = [&](std::int32_t) {
        for (const auto &e : fs::directory_iterator(scratch_.path())) {
            if (e.path().filename().string().find(".quillon-new") == std::string::npos)
                continue;
            sawPending = true;
            const struct stat pending = lstatOf(e.path());
            EXPECT_TRUE(S_ISREG(pending.st_mode));
            EXPECT_EQ(pending.st_mode & 07077, 0u) << "group, others or set-id on the unfinished archive";
            EXPECT_EQ(pending.st_uid, 0u);
        }
    };
    const auto outcome = renameZip(archive, {{1, u"b2"}});
    ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
    EXPECT_TRUE(sawPending);
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a", "b2"}));

    const struct stat after = lstatOf(archive);
    EXPECT_NE(after.st_ino, before.st_ino) << "the archive was written anew";
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kNogroup);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(xattrsOf(archive), attributesBefore);
    if (acl) {
        EXPECT_EQ(run("getfacl", {"-c", archive.string()}).standardOutput, aclBefore);
    }
    EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{"s.zip"});
}

// A folder whose default ACL grants another user access: the new archive inherits that entry at its
// creation, but with nothing in the mask while it is written, and it goes again before the swap,
// since the archive had no ACL.
TEST_F(RenameFileSafety, AFoldersDefaultAclNeitherOpensNorReachesTheArchive) {
    const fs::path archive = scratch_ / "d.zip";
    writeFile(archive, zipOf({"a", "b"}));
    ASSERT_EQ(::chmod(archive.c_str(), 0600), 0);
    if (!haveTool("setfacl") ||
        run("setfacl", {"-d", "-m", "u:daemon:rwx", scratch_.path().string()}).exitStatus != 0)
        GTEST_SKIP() << "setfacl (package acl) is absent or ACLs are off here";
    const auto attributesBefore = xattrsOf(archive);
    bool sawPending = false;
    duringRename = [&](std::int32_t) {
        for (const auto &e : fs::directory_iterator(scratch_.path()))
            if (e.path().filename().string().find(".quillon-new") != std::string::npos) {
                sawPending = true;
                EXPECT_EQ(lstatOf(e.path()).st_mode & 077, 0u) << "the ACL mask or others admit someone";
            }
    };
    const auto outcome = renameZip(archive, {{0, u"a2"}});
    ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
    EXPECT_TRUE(sawPending);
    EXPECT_EQ(lstatOf(archive).st_mode & 07777, 0600u);
    EXPECT_EQ(xattrsOf(archive), attributesBefore);
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a2", "b"}));
}

// A user who may not give files away renames root's set-id archive in a folder open to all: the new
// archive is that user's, and so it gets neither set-id bit, nor the group's permissions (its group
// is not root's group either).
TEST_F(RenameFileSafety, WithoutTheOwnerTheSetIdBitsGo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (to rename as nobody an archive of root's)";
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
    const fs::path archive = scratch_ / "r.zip";
    writeFile(archive, zipOf({"a", "b"}));
    ASSERT_EQ(::chmod(archive.c_str(), 06755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(renameZip(archive, {{0, u"a2"}}).result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), QUILLON_OK);
    const struct stat after = lstatOf(archive);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, 0705u);
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a2", "b"}));
}

// An archive named through a symbolic link: the link stays a link to the same name, the file it
// leads to is renamed, and the kept backup stands beside that file.
TEST_F(RenameFileSafety, AnArchiveBehindALinkIsRenamedWhereItLies) {
    fs::create_directory(scratch_ / "real");
    const fs::path real = scratch_ / "real" / "a.zip";
    const std::string original = zipOf({"a", "b"});
    writeFile(real, original);
    fs::create_symlink("real/a.zip", scratch_ / "link.zip");

    const auto outcome = renameZip(scratch_ / "link.zip", {{0, u"a2"}}, QUILLON_BACKUP_KEEP);
    ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
    ASSERT_TRUE(fs::is_symlink(scratch_ / "link.zip"));
    EXPECT_EQ(fs::read_symlink(scratch_ / "link.zip"), fs::path("real/a.zip"));
    EXPECT_EQ(namesByPython(real), (std::vector<std::string>{"a2", "b"}));
    EXPECT_EQ(outcome.backupPath, fs::canonical(scratch_.path()) / "real" / "a.zip.bak");
    EXPECT_EQ(readFile(scratch_ / "real" / "a.zip.bak"), original);
    EXPECT_EQ(namesIn(scratch_.path()), (std::set<std::string>{"link.zip", "real"}));
    EXPECT_EQ(namesIn(scratch_ / "real"), (std::set<std::string>{"a.zip", "a.zip.bak"}));
}

// Whatever bears a pending name before the job (a user's file, a link to another file) is not the
// job's: it is neither removed, nor truncated, nor followed; the job writes under the next free name.
TEST_F(RenameFileSafety, NamesTheJobDidNotMakeAreLeftAlone) {
    const fs::path archive = scratch_ / "x.zip";
    writeFile(archive, zipOf({"a", "b"}));
    writeFile(scratch_ / "x.zip.quillon-new", "a user's own notes");
    writeFile(scratch_ / "victim", "someone else's file");
    fs::create_symlink("victim", scratch_ / "x.zip.quillon-new1");
    const ino_t notesInode = lstatOf(scratch_ / "x.zip.quillon-new").st_ino;

    const auto outcome = renameZip(archive, {{0, u"a2"}});
    ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a2", "b"}));
    EXPECT_EQ(readFile(scratch_ / "x.zip.quillon-new"), "a user's own notes");
    EXPECT_EQ(lstatOf(scratch_ / "x.zip.quillon-new").st_ino, notesInode);
    EXPECT_EQ(fs::read_symlink(scratch_ / "x.zip.quillon-new1"), fs::path("victim"));
    EXPECT_EQ(readFile(scratch_ / "victim"), "someone else's file");
    EXPECT_EQ(namesIn(scratch_.path()),
              (std::set<std::string>{"x.zip", "x.zip.quillon-new", "x.zip.quillon-new1", "victim"}));
}

// A folder that runs an action just before the swap, after every check of the job's: the moment
// another program's change is hardest to see.
class ActingAtTheSwap final : public platform::Folder {
  public:
    ActingAtTheSwap(std::unique_ptr<platform::Folder> inner, std::function<void()> action)
        : Folder(inner->path()), inner_(std::move(inner)), action_(std::move(action)) {}
    Result<std::unique_ptr<platform::File>> createNew(const platform::Path &name) override {
        return inner_->createNew(name);
    }
    Result<platform::FileIdentity> identityOf(const platform::Path &name) override {
        return inner_->identityOf(name);
    }
    bool nameExists(const platform::Path &name) override { return inner_->nameExists(name); }
    Status replace(const platform::Path &target, const platform::Path &replacement,
                   const platform::Path &backup) override {
        action_();
        return inner_->replace(target, replacement, backup);
    }
    Result<bool> replaceIfStill(const platform::Path &target, const platform::Path &replacement,
                                const platform::Path &backup, const platform::FileIdentity &old,
                                const platform::FileIdentity &written) override {
        action_();
        return inner_->replaceIfStill(target, replacement, backup, old, written);
    }
    Status remove(const platform::Path &name) override { return inner_->remove(name); }
    Status checkReplaceable(const platform::Path &name) override { return inner_->checkReplaceable(name); }
    Status sync() override { return inner_->sync(); }
    std::size_t nameLimit() override { return inner_->nameLimit(); }

  private:
    std::unique_ptr<platform::Folder> inner_;
    std::function<void()> action_;
};

class FoldersActingAtTheSwap final : public quillon::testing::ForwardingFileSystem {
  public:
    explicit FoldersActingAtTheSwap(std::function<void()> action)
        : ForwardingFileSystem(platform::osFileSystem()), action_(std::move(action)) {}
    Result<std::unique_ptr<platform::Folder>> openFolderOf(const platform::Path &p) override {
        auto inner = inner_.openFolderOf(p);
        if (!inner)
            return inner.status();
        return std::unique_ptr<platform::Folder>(
            std::make_unique<ActingAtTheSwap>(std::move(*inner), action_));
    }

  private:
    std::function<void()> action_;
};

// Another program changes the archive while it is rewritten: the lock that keeps other openers out
// is advisory, so the job compares the archive with what it listed before the swap and refuses. A
// change in the moment between that last look and the swap is seen in what the swap takes out, and
// the archive's name goes back to the changed file.
TEST_F(RenameFileSafety, AnArchiveChangedDuringTheRenameIsLeftAsItIsNow) {
    const std::string original = zipOf({"a", "b"});
    const fs::path archive = scratch_ / "x.zip";
    struct Case {
        const char *what;
        std::function<void()> change;
        std::function<std::string()> expected; // the archive's bytes afterwards
        bool seenAtTheSwap;                    // a change of attributes alone is not
    };
    const std::vector<Case> cases = {
        {"appended to",
         [&] {
             const int fd = ::open(archive.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "appended", 8), 8);
             ::close(fd);
         },
         [&] { return original + "appended"; }, true},
        {"saved anew under its name",
         [&] {
             writeFile(scratch_ / "other", "another program's version");
             fs::rename(scratch_ / "other", archive);
         },
         [] { return std::string("another program's version"); }, true},
        // The owner takes others' rights away: the new archive was given the old ones.
        {"its mode changed", [&] { ASSERT_EQ(::chmod(archive.c_str(), 0600), 0); }, [&] { return original; },
         true},
    };
    for (const bool atTheSwap : {false, true}) {
        for (const std::int32_t backup : {QUILLON_BACKUP_KEEP, QUILLON_BACKUP_REMOVE}) {
            for (const Case &c : cases) {
                if (atTheSwap && !c.seenAtTheSwap)
                    continue;
                SCOPED_TRACE(std::string(c.what) + (atTheSwap ? " at the swap" : " while written") +
                             (backup == QUILLON_BACKUP_KEEP ? ", backup kept" : ""));
                writeFile(archive, original);
                ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
                bool changed = false;
                const auto changeOnce = [&] {
                    if (!changed)
                        c.change();
                    changed = true;
                };
                FoldersActingAtTheSwap acting(atTheSwap ? std::function<void()>(changeOnce) : [] {});
                if (atTheSwap)
                    platform::installFileSystem(&acting);
                else
                    duringRename = [&](std::int32_t) { changeOnce(); };
                const auto outcome = renameZip(archive, {{0, u"a2"}}, backup);
                duringRename = nullptr;
                platform::installFileSystem(nullptr);
                EXPECT_TRUE(changed);
                EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN);
                EXPECT_NE(outcome.status.message().find("the archive changed during the rename"),
                          std::string::npos)
                    << outcome.status.message();
                EXPECT_EQ(readFile(archive), c.expected());
                EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{"x.zip"});
            }
        }
    }
}

// Another program (the folder's owner, say) puts a file of its own under the new archive's name
// in the moment before the swap: that file does not take the archive's name, the old archive stays,
// and the rename fails with the cause.
TEST_F(RenameFileSafety, AFileSlippedInPlaceOfTheNewArchiveDoesNotTakeTheName) {
    const std::string original = zipOf({"a", "b"});
    const fs::path archive = scratch_ / "x.zip";
    for (const std::int32_t backup : {QUILLON_BACKUP_KEEP, QUILLON_BACKUP_REMOVE}) {
        SCOPED_TRACE(backup == QUILLON_BACKUP_KEEP ? "backup kept" : "backup removed");
        for (const std::string &name : namesIn(scratch_.path()))
            fs::remove_all(scratch_ / name);
        writeFile(archive, original);
        bool slipped = false;
        FoldersActingAtTheSwap acting([&] {
            if (slipped)
                return;
            slipped = true;
            fs::rename(scratch_ / "x.zip.quillon-new", scratch_ / "taken");
            writeFile(scratch_ / "x.zip.quillon-new", "another program's file");
        });
        platform::installFileSystem(&acting);
        const auto outcome = renameZip(archive, {{0, u"a2"}}, backup);
        platform::installFileSystem(nullptr);
        EXPECT_TRUE(slipped);
        EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN);
        EXPECT_NE(outcome.status.message().find("another program put a file of its own there"),
                  std::string::npos)
            << outcome.status.message();
        EXPECT_EQ(readFile(archive), original);
        EXPECT_EQ(readFile(scratch_ / "x.zip.quillon-new"), "another program's file");
        EXPECT_EQ(namesIn(scratch_.path()), (std::set<std::string>{"x.zip", "x.zip.quillon-new", "taken"}));
    }
}

// The system calls quillon makes: the new archive is created exclusively, privately and without
// following a link, and it, like the archive, is changed only through descriptors.
TEST_F(RenameFileSafety, TheNewArchiveIsChangedOnlyThroughItsDescriptor) {
    if (!haveTool("strace"))
        GTEST_SKIP() << "strace is not installed";
    const fs::path archive = scratch_ / "t.zip";
    writeFile(archive, zipOf({"a", "b"}));
    ASSERT_EQ(::chmod(archive.c_str(), 0640), 0);
    const fs::path log = scratch_ / "trace";
    const CommandResult traced =
        // LeakSanitizer cannot work under ptrace: an AddressSanitizer build is traced without it.
        run("strace", {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log.string(), "-e",
                       "trace=%file,fchmod,fchown,fsetxattr,fremovexattr,ftruncate,futimesat,utimensat",
                       quillon::testing::quillonExecutable().string(), "--plugin-dir", QUILLON_PLUGIN_DIR,
                       "rename", "--no-sync", "--backup", "remove", "--set", "0=a2", archive.string()});
    ASSERT_EQ(traced.exitStatus, 0) << traced.standardError;
    std::istringstream lines(readFile(log));
    bool created = false, modeByDescriptor = false;
    for (std::string line; std::getline(lines, line);) {
        const bool ours = line.find("t.zip") != std::string::npos;
        if (ours && line.find("quillon-new") != std::string::npos &&
            line.find("O_CREAT") != std::string::npos) {
            created = true;
            for (const char *flag : {"O_EXCL", "O_NOFOLLOW", "O_CLOEXEC", "0600"})
                EXPECT_NE(line.find(flag), std::string::npos) << flag << " missing: " << line;
        }
        if (line.find("fchmod(") != std::string::npos)
            modeByDescriptor = true;
        for (const char *byPath :
             {"chmod(", "fchmodat(", "chown(", "lchown(", "fchownat(", "setxattr(", "lsetxattr(",
              "removexattr(", "truncate(", "utimensat(", "utime(", "utimes("}) {
            const std::size_t at = line.find(byPath);
            const bool descriptorForm = at != std::string::npos && at > 0 && line[at - 1] == 'f' &&
                                        std::string(byPath) != "fchmodat(" &&
                                        std::string(byPath) != "fchownat(";
            if (ours && at != std::string::npos && !descriptorForm)
                ADD_FAILURE() << "a change by name: " << line;
        }
    }
    EXPECT_TRUE(created) << readFile(log);
    EXPECT_TRUE(modeByDescriptor);
    EXPECT_EQ(lstatOf(archive).st_mode & 07777, 0640u);
}

// The archive's name cannot be looked at right after the new archive took it (an I/O error): with an
// exchange of names the exchange is taken back and the archive stays; without one (a plain rename,
// which cannot be taken back) the new archive stays. Either way the message gives the error, not
// another program's file.
TEST_F(RenameFileSafety, ANameThatCannotBeLookedAtAfterTheSwapIsSaidAsSuch) {
    if (!haveTool("strace"))
        GTEST_SKIP() << "strace is not installed (to make looking at the name fail)";
    struct Case {
        const char *what;
        std::vector<std::string> withoutExchange; // strace options taking the exchange of names away
        std::string backup;
        int failingLooks; // the look after the swap, and as many after it
        bool newArchiveStays;
        const char *said;
        std::set<std::string> left;
    };
    const std::vector<Case> cases = {
        {"exchange of names", {}, "remove", 1, false, "cannot look at", {"x.zip"}},
        {"plain rename",
         {"-e", "inject=renameat2:error=EINVAL"},
         "remove",
         1,
         true,
         "could not be looked at afterwards",
         {"x.zip"}},
        // The looks that would clear up fail as well: what stays is named.
        {"exchange of names, then the new archive cannot be looked at",
         {},
         "remove",
         2,
         false,
         "x.zip.quillon-new could not be removed and is left there",
         {"x.zip", "x.zip.quillon-new"}},
        {"exchange of names, then the backup cannot be looked at",
         {},
         "keep",
         2,
         false,
         "x.zip.bak\", which this rename gave the old archive as a second name, could not be looked at",
         {"x.zip", "x.zip.bak"}},
    };
    const std::string original = zipOf({"a", "b"});
    const fs::path archive = scratch_ / "x.zip";
    const auto traced = [&](const Case &c, const std::vector<std::string> &injected, const fs::path &log) {
        std::vector<std::string> arguments = {"-qq",        "-E", "ASAN_OPTIONS=detect_leaks=0",        "-o",
                                              log.string(), "-e", "trace=newfstatat,renameat,renameat2"};
        for (const std::vector<std::string> &options : {c.withoutExchange, injected})
            arguments.insert(arguments.end(), options.begin(), options.end());
        for (const std::string &argument :
             {quillon::testing::quillonExecutable().string(), std::string("--plugin-dir"),
              std::string(QUILLON_PLUGIN_DIR), std::string("rename"), std::string("--no-sync"),
              std::string("--backup"), c.backup, std::string("--set"), std::string("0=a2"), archive.string()})
            arguments.push_back(argument);
        return run("strace", arguments);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : namesIn(scratch_.path()))
            fs::remove_all(scratch_ / name);
        // A clean run: the new archive, and which look at the names comes right after the swap.
        writeFile(archive, original);
        const fs::path log = scratch_.path().parent_path() / (scratch_.path().filename().string() + ".trace");
        ASSERT_EQ(traced(c, {}, log).exitStatus, 0);
        const std::string renamed = readFile(archive);
        std::istringstream lines(readFile(log));
        fs::remove(log);
        int looks = 0, lookAfterSwap = 0;
        bool swapped = false;
        for (std::string line; std::getline(lines, line) && lookAfterSwap == 0;) {
            if (line.starts_with("newfstatat(")) {
                ++looks;
                if (swapped && line.find(", \"x.zip\", ") != std::string::npos)
                    lookAfterSwap = looks;
            } else if ((line.starts_with("renameat(") || line.starts_with("renameat2(")) &&
                       line.find("= 0") != std::string::npos && line.find("\"x.zip\"") != std::string::npos) {
                swapped = true;
            }
        }
        ASSERT_GT(lookAfterSwap, 0) << "no look at the archive's name after the swap";

        for (const std::string &name : namesIn(scratch_.path()))
            fs::remove_all(scratch_ / name);
        writeFile(archive, original);
        const CommandResult failed =
            traced(c,
                   {"-e", "inject=newfstatat:error=EIO:when=" + std::to_string(lookAfterSwap) + ".." +
                              std::to_string(lookAfterSwap + c.failingLooks - 1)},
                   "/dev/null");
        EXPECT_EQ(failed.exitStatus, 2);
        EXPECT_NE(failed.standardError.find(c.said), std::string::npos) << failed.standardError;
        EXPECT_NE(failed.standardError.find("Input/output error"), std::string::npos) << failed.standardError;
        EXPECT_EQ(failed.standardError.find("put a file of its own"), std::string::npos)
            << failed.standardError;
        EXPECT_EQ(readFile(archive), c.newArchiveStays ? renamed : original);
        EXPECT_EQ(namesIn(scratch_.path()), c.left);
    }
}

// Linux attributes that keep a folder's entries, or a file's names, as they are (chattr +a, +i): the
// swap could only fail, so the job refuses before it writes anything and leaves nothing beside the
// archive; quillon's dry run fails likewise.
TEST_F(RenameFileSafety, AFolderWhoseEntriesCannotBeReplacedIsRefusedBeforeAnyWrite) {
    if (::geteuid() != 0 || !haveTool("chattr"))
        GTEST_SKIP() << "needs root and chattr (to set the append-only and immutable attributes)";
    struct Case {
        const char *attribute;
        bool onFolder;
        const char *reason;
    };
    for (const Case &c :
         {Case{"+a", true, "is append-only (chattr +a)"}, Case{"+i", true, "is immutable (chattr +i)"},
          Case{"+a", false, "is append-only (chattr +a)"}, Case{"+i", false, "is immutable (chattr +i)"}}) {
        SCOPED_TRACE(std::string(c.attribute) + (c.onFolder ? " on the folder" : " on the archive"));
        const fs::path folder = scratch_ / (std::string("f") + c.attribute[1] + (c.onFolder ? "d" : "f"));
        fs::create_directory(folder);
        const fs::path archive = folder / "x.zip";
        const std::string original = zipOf({"a", "b"});
        writeFile(archive, original);
        const fs::path locked = c.onFolder ? folder : archive;
        if (run("chattr", {c.attribute, locked.string()}).exitStatus != 0)
            GTEST_SKIP() << "the file system here has no such attribute";
        const auto outcome = renameZip(archive, {{0, u"a2"}}, QUILLON_BACKUP_KEEP);
        const CommandResult dryRun = runQuillon(
            {"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--dry-run", "--set", "0=a2", archive.string()});
        (void)run("chattr", {"-ia", locked.string()});
        EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN);
        EXPECT_NE(outcome.status.message().find(c.reason), std::string::npos) << outcome.status.message();
        EXPECT_EQ(dryRun.exitStatus, 2);
        EXPECT_NE(dryRun.standardError.find(c.reason), std::string::npos) << dryRun.standardError;
        EXPECT_EQ(dryRun.standardOutput, "");
        EXPECT_EQ(readFile(archive), original);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"x.zip"});
    }
    // A folder its owner may search but not read (0311): the descriptor the job holds of it cannot
    // read the flags the usual way, and the attribute must show all the same.
    if (!fs::exists("/usr/bin/setpriv"))
        return;
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path folder = scratch_ / "search-only";
    fs::create_directory(folder);
    const fs::path archive = folder / "x.zip";
    const std::string original = zipOf({"a", "b"});
    writeFile(archive, original);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(archive.c_str(), 65534, 65534), 0);
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec);
    if (run("chattr", {"+a", folder.string()}).exitStatus != 0)
        GTEST_SKIP() << "the file system here has no such attribute";
    const CommandResult asOwner =
        runCommand("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        quillon::testing::quillonExecutable().string(), "--plugin-dir",
                                        QUILLON_PLUGIN_DIR, "rename", "--set", "0=a2", archive.string()});
    (void)run("chattr", {"-a", folder.string()});
    EXPECT_EQ(asOwner.exitStatus, 2);
    EXPECT_NE(asOwner.standardError.find("is append-only (chattr +a)"), std::string::npos)
        << asOwner.standardError;
    EXPECT_EQ(readFile(archive), original);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"x.zip"});
}

// The archive's Linux attributes that say how to keep it (chattr: d no dump, A no access times, S
// synchronous writes; where the file system has them, s secure deletion, u undeletion, t no tail
// merging, x direct access) reach the renamed archive, as lsattr shows them; the backup keeps them.
TEST_F(RenameFileSafety, TheArchivesLinuxAttributesReachTheRenamedArchive) {
    const fs::path archive = scratch_ / "x.zip";
    const std::string original = zipOf({"a", "b"});
    writeFile(archive, original);
    const auto attributesOf = [](const fs::path &path) {
        const CommandResult listed = run("lsattr", {"-d", path.string()});
        return listed.exitStatus == 0 ? listed.standardOutput.substr(0, listed.standardOutput.find(' '))
                                      : std::string();
    };
    const std::string plain = attributesOf(archive);
    if (!haveTool("chattr") || run("chattr", {"+dAS", archive.string()}).exitStatus != 0 ||
        attributesOf(archive) == plain)
        GTEST_SKIP() << "chattr and lsattr are absent, or the file system here has no such attributes";
    for (const char *fewer : {"+s", "+u", "+t", "+x"})
        (void)run("chattr", {fewer, archive.string()});
    const std::string before = attributesOf(archive);

    const auto outcome = renameZip(archive, {{0, u"a2"}}, QUILLON_BACKUP_KEEP);
    ASSERT_EQ(outcome.result, QUILLON_OK) << outcome.status.message();
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a2", "b"}));
    EXPECT_EQ(attributesOf(archive), before);
    EXPECT_EQ(attributesOf(scratch_ / "x.zip.bak"), before);
    EXPECT_EQ(readFile(scratch_ / "x.zip.bak"), original);

    // Attributes that cannot be read (an I/O error, not a file system without them) fail the
    // rename rather than leave them behind.
    if (!haveTool("strace"))
        GTEST_SKIP() << "strace is not installed (to make reading the attributes fail)";
    fs::remove(scratch_ / "x.zip.bak");
    const std::string renamed = readFile(archive);
    const CommandResult failed = run("strace", {"-f",
                                                "-qq",
                                                "-E",
                                                "ASAN_OPTIONS=detect_leaks=0",
                                                "-o",
                                                "/dev/null",
                                                "-e",
                                                "trace=ioctl",
                                                "-e",
                                                "inject=ioctl:error=EIO",
                                                quillon::testing::quillonExecutable().string(),
                                                "--plugin-dir",
                                                QUILLON_PLUGIN_DIR,
                                                "rename",
                                                "--no-sync",
                                                "--backup",
                                                "remove",
                                                "--set",
                                                "0=a3",
                                                archive.string()});
    EXPECT_NE(failed.exitStatus, 0);
    EXPECT_NE(failed.standardError.find("read the attributes (chattr) of"), std::string::npos)
        << failed.standardError;
    EXPECT_EQ(readFile(archive), renamed);
    EXPECT_EQ(attributesOf(archive), before);
    EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{"x.zip"});
}

// Every name in a folder with the file's bytes and inode: what another user of the folder sees.
std::map<std::string, std::pair<std::string, ino_t>> folderFacts(const fs::path &dir) {
    std::map<std::string, std::pair<std::string, ino_t>> facts;
    for (const auto &e : fs::directory_iterator(dir))
        facts[e.path().filename().string()] = {e.is_symlink() ? fs::read_symlink(e.path()).string()
                                                              : readFile(e.path()),
                                               lstatOf(e.path()).st_ino};
    return facts;
}

// The operating system's files and folders, but the first open for reading (the listing's) runs an
// action first.
class ActingBeforeTheListing final : public quillon::testing::ForwardingFileSystem {
  public:
    explicit ActingBeforeTheListing(std::function<void()> action)
        : ForwardingFileSystem(platform::osFileSystem()), action_(std::move(action)) {}
    Result<std::unique_ptr<platform::File>> openRead(const platform::Path &p) override {
        if (action_)
            std::exchange(action_, nullptr)();
        return inner_.openRead(p);
    }
    Result<std::unique_ptr<platform::Folder>> openFolderOf(const platform::Path &p) override {
        return inner_.openFolderOf(p);
    }

  private:
    std::function<void()> action_;
};

// Someone who may write to the folder that holds an archive swaps it, while root renames, for a
// symbolic link to another folder (one only root may write to, holding a file of the archive's
// name): as the archive is opened to be listed, at the first report of progress, or at the last
// one, just before the new archive takes the archive's name. Nothing in the other folder is
// created, linked, replaced or removed: the job either refuses, leaving the archive as it was and
// nothing beside it, or renames the archive in the folder where it lies now.
TEST_F(RenameFileSafety, AFolderSwappedForALinkDuringTheRenameLeadsNowhereElse) {
    const std::string original = zipOf({"a", "b"});
    const std::string othersFile = zipOf({"root's own"});
    const std::vector<frame::RenameRequestText> requests = {{0, u"a2"}};
    // Where the last report of progress comes: counted on a rename of the same archive.
    std::size_t reports = 0;
    {
        writeFile(scratch_ / "count.zip", original);
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.monitor = [&](const frame::JobProgress &) { return ++reports, true; };
        ASSERT_EQ(frame::runRenameJob(*binding, scratch_ / "count.zip", requests, settings).result,
                  QUILLON_OK);
        fs::remove(scratch_ / "count.zip");
    }
    ASSERT_GE(reports, 2u);
    enum class Moment { listing, firstReport, lastReport };
    for (const Moment moment : {Moment::listing, Moment::firstReport, Moment::lastReport}) {
        const char *what = moment == Moment::listing       ? "as the archive is listed"
                           : moment == Moment::firstReport ? "at the first report"
                                                           : "at the last report";
        SCOPED_TRACE(what);
        const fs::path base = scratch_ / std::to_string(static_cast<int>(moment));
        const fs::path folder = base / "home" / "d";
        const fs::path moved = base / "home" / "d.real";
        const fs::path other = base / "rootonly";
        fs::create_directories(folder);
        fs::create_directories(other);
        writeFile(folder / "x.zip", original);
        writeFile(other / "x.zip", othersFile);
        const auto otherBefore = folderFacts(other);
        const ino_t archiveInode = lstatOf(folder / "x.zip").st_ino;
        const auto swap = [&] {
            fs::rename(folder, moved);
            fs::create_directory_symlink(other, folder);
        };

        std::size_t seen = 0;
        bool swapped = false;
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.backupMode = QUILLON_BACKUP_KEEP;
        settings.monitor = [&](const frame::JobProgress &) {
            ++seen;
            if (!swapped &&
                (moment == Moment::firstReport || (moment == Moment::lastReport && seen == reports))) {
                swap();
                swapped = true;
            }
            return true;
        };
        ActingBeforeTheListing acting(moment == Moment::listing ? std::function<void()>([&] {
            swap();
            swapped = true;
        })
                                                                : nullptr);
        platform::installFileSystem(&acting);
        const auto outcome = frame::runRenameJob(*binding, folder / "x.zip", requests, settings);
        platform::installFileSystem(nullptr);

        ASSERT_TRUE(swapped);
        EXPECT_EQ(folderFacts(other), otherBefore);
        if (outcome.result == QUILLON_OK) {
            EXPECT_EQ(namesByPython(moved / "x.zip"), (std::vector<std::string>{"a2", "b"}));
            EXPECT_EQ(readFile(moved / "x.zip.bak"), original);
            EXPECT_EQ(lstatOf(moved / "x.zip.bak").st_ino, archiveInode);
            EXPECT_EQ(namesIn(moved), (std::set<std::string>{"x.zip", "x.zip.bak"}));
        } else {
            EXPECT_NE(outcome.status.message().find("the archive changed during the rename"),
                      std::string::npos)
                << outcome.status.message();
            EXPECT_EQ(readFile(moved / "x.zip"), original);
            EXPECT_EQ(lstatOf(moved / "x.zip").st_ino, archiveInode);
            EXPECT_EQ(namesIn(moved), std::set<std::string>{"x.zip"});
        }
        // Swapped before the listing: refused before anything is written.
        if (moment == Moment::listing) {
            EXPECT_EQ(outcome.result, QUILLON_CANNOT_OPEN);
            EXPECT_EQ(seen, 0u) << "the new archive was written";
        }
    }
}

// An archive whose name is not UTF-8 (a Latin-1 "é" and a stray byte) is listed and renamed through
// quillon: the name's bytes reach the plug-in and come back unchanged.
// A process given a file size limit (`ulimit -f`) that does not catch SIGXFSZ, as a host may be, is
// ended by a write past the limit, the new archive half written beside the old one. The job's
// writes fail instead: it takes away what it wrote and says why.
TEST_F(RenameFileSafety, AWritePastTheFileSizeLimitFailsAndLeavesNothingBeside) {
    ASSERT_TRUE(test::ChildProcess::supported());
    const fs::path archive = scratch_ / "x.zip";
    quillon::test::ZipBuilder zip;
    for (const char *name : {"a", "b", "c"})
        zip.entries.push_back({.name = name, .data = std::string(64 * 1024, *name)});
    const auto built = zip.build();
    writeFile(archive, std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
    const std::string before = readFile(archive);

    test::ChildProcess child([&](test::ChildProcess &) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        limit.rlim_cur = 100 * 1024;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 11;
        const auto outcome = renameZip(archive, {{0, u"a2"}});
        if (outcome.result == QUILLON_OK)
            return 12;
        return outcome.status.message().find("File too large") != std::string::npos ? 0 : 13;
    });
    EXPECT_EQ(child.wait(), 0) << "a negative value is the signal that ended the job";
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(namesIn(scratch_.path()), (std::set<std::string>{"x.zip"}));
}

TEST_F(RenameFileSafety, AnArchiveNameThatIsNotUtf8WorksEndToEnd) {
    const fs::path archive = scratch_ / fs::path(std::string("caf\xe9 \xff.zip"));
    writeFile(archive, zipOf({"a", "b"}));
    const CommandResult listed = runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "list", archive.string()});
    EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
    EXPECT_EQ(listed.outputLines().size(), 2u) << listed.standardOutput;
    const CommandResult renamed = runQuillon(
        {"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--no-sync", "--set", "1=b2", archive.string()});
    ASSERT_EQ(renamed.exitStatus, 0) << renamed.standardError;
    EXPECT_EQ(namesByPython(archive), (std::vector<std::string>{"a", "b2"}));
    EXPECT_EQ(namesIn(scratch_.path()),
              (std::set<std::string>{archive.filename().string(), archive.filename().string() + ".bak"}));
}

} // namespace
