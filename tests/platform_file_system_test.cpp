/*
 * Exercises the operating system's FileSystem backend on POSIX, each test in a fresh temporary
 * directory. It covers exclusive opens within and across processes, waiting on a briefly held
 * handle, record locks counting as open handles, private folder creation, exclusive creation with
 * positional reads and writes, offsets past 4 GiB, copies, replace with a backup, moves,
 * attributes, refusal of non-regular files, and swapping the process-wide backend. Multiprocess
 * cases fork a child that calls osFileSystem() itself and reports only through its exit status or
 * a byte on a pipe, because assertions made in the child would never reach the parent's results.
 */
#include "platform/file_access.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

// Views the characters as bytes without copying, so the span is valid only while the viewed text
// lives; callers pass it straight into a write.
std::span<const std::byte> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::byte *>(text.data()), text.size()};
}

// Reads the file back through the standard library rather than the backend under test, so checks
// see what actually reached the disk; a file that cannot be opened yields an empty string.
std::string readWhole(const Path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PosixFileSystemTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place and creates the directory owner-only; the
        // assertion ends the test at once if it fails.
        char pattern[] = "/tmp/quillon-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are put back first so remove_all can enter and delete anything a test
        // left read-only; errors are ignored so teardown itself never fails.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    Path make(const std::string &name, std::string_view content) {
        const Path path = dir_ / name;
        // The temporary stream is flushed and closed at the end of this full expression, so the
        // file is complete and closed before the backend opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Bound once to the process-wide OS backend; forked children call osFileSystem() again instead
    // of using this member.
    FileSystem &fs_ = osFileSystem();
    Path dir_;
};

TEST_F(PosixFileSystemTest, AnOpenFileIsSharedWithNobodyInThisProcessOrAnother) {
    const Path path = make("a.lzh", "abc");
    auto first = fs_.openRead(path);
    ASSERT_TRUE(first) << first.status().message();

    // While the first handle stays open, a second open in the same process must fail with
    // sharingViolation and put the path in its message.
    auto second = fs_.openRead(path);
    EXPECT_EQ(second.code(), Errc::sharingViolation);
    EXPECT_NE(second.status().message().find(path.string()), std::string::npos);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto other = osFileSystem().openRead(path);
        // Exit code 0 means the other process was refused too; _exit skips exit handlers and the
        // test framework's teardown in the forked copy.
        _exit(other.code() == Errc::sharingViolation ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could open the file";

    // Once the first handle is closed, the file can be opened again.
    ASSERT_TRUE(first.value()->close());
    auto again = fs_.openRead(path);
    EXPECT_TRUE(again) << again.status().message();
}

// Another listing of a small archive holds it for a moment: an open waits for it (as Windows waits
// for a sharing violation) rather than failing at once.
TEST_F(PosixFileSystemTest, AHandleHeldForAMomentIsWaitedFor) {
    const Path path = make("a.zip", "abc");
    // The child writes one byte once it holds the file, so the parent's open starts only while the
    // handle is held; the child keeps it for 100 ms (100 * 1000 microseconds), then exits and
    // releases it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = osFileSystem().openRead(path);
        const char byte = held ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        usleep(100 * 1000);
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child reports; 'y' means the child really holds the file, so the parent's
    // success below comes from waiting.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto waited = fs_.openRead(path);
    EXPECT_TRUE(waited) << waited.status().message();
    int status = 0;
    // Reaps the child so no zombie outlives the test.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A writer that marks its work with a record lock (lockf) in another process holds the file as an
// open without sharing would: an open fails, and succeeds once the lock is gone.
TEST_F(PosixFileSystemTest, AWriteLockOfAnotherProcessCountsAsAnOpenHandle) {
    const Path path = make("a.zip", "abc");
    // ready tells the parent the lock is taken; done keeps the child holding the lock until the
    // parent has finished its check.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        // lockf with F_LOCK and length 0 locks from the current offset (0) to the end of the file
        // and beyond, and needs a descriptor open for writing, hence O_RDWR.
        char byte = fd >= 0 && lockf(fd, F_LOCK, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto locked = fs_.openRead(path);
    EXPECT_EQ(locked.code(), Errc::sharingViolation);
    EXPECT_NE(locked.status().message().find("write lock"), std::string::npos) << locked.status().message();
    (void)!write(done[1], &byte, 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
    auto unlocked = fs_.openRead(path);
    EXPECT_TRUE(unlocked) << unlocked.status().message();
}

// quillon edit's folder for the file of names: private from the moment it exists, whatever the
// umask lets a folder have, and never one that is there already.
TEST_F(PosixFileSystemTest, APrivateFolderIsTheOwnersAloneFromItsCreation) {
    // With the umask at 0, a mode of exactly 0700 must come from the function itself, not from the
    // umask masking bits away; the old mask is restored right after.
    const mode_t before = ::umask(0);
    auto created = createPrivateFolder(dir_ / "names");
    ::umask(before);
    ASSERT_TRUE(created.isOk()) << created.status().message();
    // true means the folder was newly created.
    EXPECT_TRUE(*created);
    struct stat status {};
    // lstat does not follow links, so a link in place of the folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat((dir_ / "names").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, so any extra
    // bit fails the check.
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // Both an existing folder and a link to one must give an ok result holding false, not an error
    // and not reuse of the folder.
    std::filesystem::create_directory_symlink(dir_ / "names", dir_ / "planted");
    for (const char *taken : {"names", "planted"}) {
        auto again = createPrivateFolder(dir_ / taken);
        ASSERT_TRUE(again.isOk()) << again.status().message();
        EXPECT_FALSE(*again) << taken;
    }
    // A missing parent is an error; the parent is not created on the way.
    EXPECT_FALSE(createPrivateFolder(dir_ / "missing" / "names").isOk());
}

TEST_F(PosixFileSystemTest, CreateIsExclusiveAndReadsStopAtTheEnd) {
    const Path path = dir_ / "new.zip";
    auto created = fs_.createNew(path);
    ASSERT_TRUE(created) << created.status().message();
    File &file = *created.value();
    ASSERT_TRUE(file.writeAt(0, bytesOf("hello world")));
    // Overwrites bytes 6 to 10 in place, so the size stays 11.
    ASSERT_TRUE(file.writeAt(6, bytesOf("WORLD")));
    EXPECT_EQ(*file.size(), 11u);
    EXPECT_EQ(fs_.createNew(path).code(), Errc::alreadyExists);
    // The handle from createNew is held without sharing, so openRead is refused while it is open.
    EXPECT_EQ(fs_.openRead(path).code(), Errc::sharingViolation);

    std::string buffer(8, '\0');
    // Asking for 8 bytes at offset 7 of an 11-byte file returns only 11 - 7 = 4, "ORLD".
    auto got = file.readAt(7, std::as_writable_bytes(std::span(buffer)));
    ASSERT_TRUE(got);
    EXPECT_EQ(buffer.substr(0, *got), "ORLD");
    // A read starting past the end returns 0 bytes rather than an error.
    EXPECT_EQ(*file.readAt(100, std::as_writable_bytes(std::span(buffer))), 0u);
    EXPECT_TRUE(file.sync());
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readWhole(path), "hello WORLD");

    EXPECT_EQ(fs_.openRead(dir_ / "missing").code(), Errc::notFound);
    // A directory cannot be opened as a file (accessDenied); fileExists is false for it while
    // nameExists is true for any entry.
    EXPECT_EQ(fs_.openRead(dir_).code(), Errc::accessDenied);
    EXPECT_TRUE(fs_.fileExists(path));
    EXPECT_FALSE(fs_.fileExists(dir_));
    EXPECT_TRUE(fs_.nameExists(dir_));
}

TEST_F(PosixFileSystemTest, OffsetsBeyondFourGibibytes) {
    const Path path = dir_ / "sparse";
    auto created = fs_.createNew(path);
    ASSERT_TRUE(created);
    // 2^32 + 7 does not fit in 32 bits; the file stays sparse, so no 4 GiB of data is written.
    const std::uint64_t far = (std::uint64_t{1} << 32) + 7;
    const Status written = created.value()->writeAt(far, bytesOf("xy"));
    if (written.code() == Errc::noSpace || written.code() == Errc::io) {
        GTEST_SKIP() << "this file system holds no file past 4 GiB: " << written.message();
    }
    ASSERT_TRUE(written) << written.message();
    EXPECT_EQ(*created.value()->size(), far + 2);
    char out[4] = {};
    // Four bytes asked for at far - 1 give 3: one byte of the hole, read as zero, then "xy", then
    // the end of the file.
    EXPECT_EQ(*created.value()->readAt(far - 1, std::as_writable_bytes(std::span(out))), 3u);
    EXPECT_EQ(std::string(out, 3), std::string("\0xy", 3));
}

TEST_F(PosixFileSystemTest, CopiesBetweenFilesAtOffsets) {
    // 3 << 20 is 3 MiB; the distinct first and last bytes show that nothing was shifted or cut off
    // at either end.
    std::string source(3 << 20, 'a');
    source[0] = 'S';
    source.back() = 'E';
    const Path from = make("from", source);
    auto in = fs_.openRead(from);
    auto out = fs_.createNew(dir_ / "to");
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(out.value()->writeAt(0, bytesOf("head")));
    // Copies from offset 0 of the source to offset 4 of the destination, after "head"; 100 more
    // bytes are asked for than the source holds.
    auto copied = out.value()->copyFrom(*in.value(), 0, 4, source.size() + 100);
    ASSERT_TRUE(copied) << copied.status().message();
    EXPECT_EQ(*copied, source.size()); // fewer only at the source's end
    ASSERT_TRUE(out.value()->close());
    EXPECT_EQ(readWhole(dir_ / "to"), "head" + source);
}

TEST_F(PosixFileSystemTest, ReplaceKeepsTheNameAndTheOldBytesUnderTheBackupName) {
    const Path target = make("a.zip", "old");
    const Path replacement = make("a.zip.tmp", "new");
    const Path backup = dir_ / "a.zip.bak";
    // The replacement takes the target's name, the old target bytes move to the backup name, and
    // the replacement's own name disappears.
    ASSERT_TRUE(fs_.replace(target, replacement, backup));
    EXPECT_EQ(readWhole(target), "new");
    EXPECT_EQ(readWhole(backup), "old");
    EXPECT_FALSE(fs_.nameExists(replacement));

    // A backup name already taken (here by a directory) leaves everything as it was.
    const Path second = make("b.zip.tmp", "newer");
    std::filesystem::create_directory(dir_ / "taken");
    // A backup name taken by a directory fails with alreadyExists and leaves both files as they
    // were.
    EXPECT_EQ(fs_.replace(target, second, dir_ / "taken").code(), Errc::alreadyExists);
    EXPECT_EQ(readWhole(target), "new");
    EXPECT_EQ(readWhole(second), "newer");

    // With an empty backup path, no backup is kept and the target is simply replaced.
    ASSERT_TRUE(fs_.replace(target, second, {}));
    EXPECT_EQ(readWhole(target), "newer");
    EXPECT_FALSE(fs_.nameExists(second));
}

TEST_F(PosixFileSystemTest, MovesWithoutReplacingAndRemoves) {
    const Path a = make("a", "1");
    const Path b = make("b", "2");
    // moveNoReplace refuses an existing destination and leaves its contents unchanged.
    EXPECT_EQ(fs_.moveNoReplace(a, b).code(), Errc::alreadyExists);
    EXPECT_EQ(readWhole(b), "2");
    ASSERT_TRUE(fs_.moveNoReplace(a, dir_ / "c"));
    EXPECT_FALSE(fs_.nameExists(a));
    EXPECT_EQ(readWhole(dir_ / "c"), "1");
    ASSERT_TRUE(fs_.remove(dir_ / "c"));
    // Removing a name a second time reports notFound.
    EXPECT_EQ(fs_.remove(dir_ / "c").code(), Errc::notFound);
    EXPECT_TRUE(fs_.syncDirectoryOf(b));
}

TEST_F(PosixFileSystemTest, AttributesRoundTripIncludingReadOnly) {
    const Path path = make("f", "x");
    // 0640 is read and write for the owner, read for the group, nothing for others.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    auto attributes = fs_.attributes(path);
    ASSERT_TRUE(attributes);
    EXPECT_FALSE(attributes->readOnly());
    EXPECT_EQ(attributes->posixMode, 0640u);

    // Setting the read-only bit with a posixMode of 0 clears the write bit: 0640 becomes 0440;
    // clearing it again gives back 0640.
    ASSERT_TRUE(fs_.setAttributes(path, {kAttrReadOnly, 0}));
    EXPECT_TRUE(fs_.attributes(path)->readOnly());
    EXPECT_EQ(fs_.attributes(path)->posixMode, 0440u);
    ASSERT_TRUE(fs_.setAttributes(path, {0, 0}));
    EXPECT_EQ(fs_.attributes(path)->posixMode, 0640u);

    // The whole mode carries over from one file to another.
    const Path other = make("g", "y");
    // The attributes read earlier (0640) applied to another file give it the same mode.
    ASSERT_TRUE(fs_.setAttributes(other, *attributes));
    EXPECT_EQ(fs_.attributes(other)->posixMode, 0640u);

    // A directory is reported with kAttrDirectory among its DOS bits.
    EXPECT_EQ(fs_.attributes(dir_)->dosBits & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ(fs_.attributes(dir_ / "none").code(), Errc::notFound);
}

// Opening a named pipe must not wait for a writer; the open runs in a child with an alarm, so that
// a wait fails the test instead of hanging it.
TEST_F(PosixFileSystemTest, OnlyRegularFilesAreOpenedAndAPipeIsRefusedAtOnce) {
    const Path pipe = dir_ / "pipe.lzh";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        Path path;
        const char *message;
    } cases[] = {{pipe, "it is not a regular file"},
                 {"/dev/null", "it is not a regular file"},
                 {dir_, "Is a directory"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // If the open blocks, SIGALRM ends the child after 10 seconds by its default action,
            // and the parent sees the signal instead of a hang.
            alarm(10);
            auto opened = osFileSystem().openRead(c.path);
            // Exit 0 only when the open is refused with accessDenied and exactly the expected
            // message.
            _exit(!opened && opened.code() == Errc::accessDenied &&
                          opened.status().message() == "cannot open \"" + c.path.string() + "\": " + c.message
                      ? 0
                      : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the open waited";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not refused as it should be";
    }
}

TEST(FileSystemSwitch, InstallsAndRestoresTheBackend) {
    // Before anything is installed, fileSystem() is the OS backend.
    EXPECT_EQ(&fileSystem(), &osFileSystem());
    // A backend whose calls succeed trivially or fail with io; the test compares only its address.
    struct : FileSystem {
        Result<std::unique_ptr<File>> openRead(const Path &) override { return Status(Errc::io, ""); }
        Result<std::unique_ptr<File>> createNew(const Path &) override { return Status(Errc::io, ""); }
        Result<Path> resolve(const Path &p) override { return p; }
        Result<FileIdentity> identityOf(const Path &) override { return Status(Errc::io, ""); }
        bool fileExists(const Path &) override { return false; }
        bool nameExists(const Path &) override { return false; }
        Status moveNoReplace(const Path &, const Path &) override { return {}; }
        Status replace(const Path &, const Path &, const Path &) override { return {}; }
        Status remove(const Path &) override { return {}; }
        Result<FileAttributes> attributes(const Path &) override { return FileAttributes{}; }
        Status setAttributes(const Path &, const FileAttributes &) override { return {}; }
        Status syncDirectoryOf(const Path &) override { return {}; }
    } fake;
    // installFileSystem returns the backend it displaces; installing that again restores the
    // default for later tests.
    FileSystem *previous = installFileSystem(&fake);
    EXPECT_EQ(&fileSystem(), &fake);
    installFileSystem(previous);
    EXPECT_EQ(&fileSystem(), &osFileSystem());
}

} // namespace
} // namespace quillon::platform
