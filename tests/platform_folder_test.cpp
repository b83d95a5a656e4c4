// A folder held open on POSIX: once opened, its names are found in that very folder, even after
// someone swapped its path for a symbolic link to another folder; opening it refuses a path that
// holds a link, whether the kernel walks the path or the walk goes part by part; and a folder its
// user may search but not read serves as well.
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/posix/folder_descriptor.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

std::span<const std::byte> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::byte *>(text.data()), text.size()};
}

// Every name in a folder with its bytes (a link's target for a link), and its inode.
std::map<std::string, std::pair<std::string, ino_t>> contentsOf(const Path &folder) {
    std::map<std::string, std::pair<std::string, ino_t>> all;
    for (const auto &entry : fs::directory_iterator(folder)) {
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        all[entry.path().filename().string()] = {entry.is_symlink() ? fs::read_symlink(entry.path()).string()
                                                                    : readFile(entry.path()),
                                                 info.st_ino};
    }
    return all;
}

class HeldFolder : public ::testing::Test {
  protected:
    HeldFolder() {
        fs::create_directory(folder_);
        fs::create_directory(other_);
        writeFile(folder_ / "a", "the user's file");
        writeFile(other_ / "a", "another folder's file");
    }
    // The folder goes to a new name, and a link to the other folder takes its place.
    void swapForLink() {
        fs::rename(folder_, moved_);
        fs::create_directory_symlink(other_, folder_);
    }

    testing::ScratchDirectory scratch_{"quillon-folder"};
    const Path root_ = fs::canonical(scratch_.path());
    const Path folder_ = root_ / "d";
    const Path moved_ = root_ / "d.real";
    const Path other_ = root_ / "other";
};

TEST_F(HeldFolder, NamesStayInTheFolderOpenedAfterItsPathBecameALink) {
    auto held = osFileSystem().openFolderOf(folder_ / "a");
    ASSERT_TRUE(held) << held.status().message();
    Folder &folder = **held;
    const auto before = contentsOf(other_);
    swapForLink();

    EXPECT_EQ(folder.path(), folder_); // messages keep the path it was opened by
    EXPECT_TRUE(folder.checkReplaceable("a"));
    auto created = folder.createNew("a.new");
    ASSERT_TRUE(created) << created.status().message();
    ASSERT_TRUE((*created)->writeAt(0, bytesOf("the new file")));
    const auto identity = (*created)->identity();
    ASSERT_TRUE((*created)->close());
    auto named = folder.identityOf("a.new");
    ASSERT_TRUE(named) << named.status().message();
    EXPECT_TRUE(named->sameFile(*identity));
    EXPECT_TRUE(folder.nameExists("a.new"));
    EXPECT_FALSE(folder.nameExists("a.bak"));
    EXPECT_EQ(folder.createNew("a").code(), Errc::alreadyExists);

    ASSERT_TRUE(folder.replace("a", "a.new", "a.bak"));
    EXPECT_TRUE(folder.sync());
    EXPECT_GE(folder.nameLimit(), 255u);
    EXPECT_EQ(readFile(moved_ / "a"), "the new file");
    EXPECT_EQ(readFile(moved_ / "a.bak"), "the user's file");
    ASSERT_TRUE(folder.remove("a.bak"));
    EXPECT_EQ(contentsOf(moved_).size(), 1u);
    EXPECT_EQ(contentsOf(other_), before);

    // A failure names the path the folder was opened by.
    const Status gone = folder.remove("a.bak");
    EXPECT_EQ(gone.code(), Errc::notFound);
    EXPECT_NE(gone.message().find('"' + (folder_ / "a.bak").string() + '"'), std::string::npos)
        << gone.message();
}

TEST_F(HeldFolder, APathThatHoldsALinkIsRefused) {
    fs::create_directory(other_ / "sub");
    swapForLink();
    for (const posix::FolderWalk walk :
         {posix::FolderWalk::kernelWherePossible, posix::FolderWalk::partByPart}) {
        SCOPED_TRACE(walk == posix::FolderWalk::partByPart ? "part by part" : "by the kernel");
        bool readable = false;
        for (const Path &linked : {folder_, folder_ / ".", folder_ / "sub"}) {
            errno = 0;
            EXPECT_EQ(posix::openFolderWithoutLinks(linked, readable, walk), -1) << linked;
            EXPECT_EQ(errno, ELOOP) << linked;
        }
        const int fd = posix::openFolderWithoutLinks(moved_, readable, walk);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_TRUE(readable);
        struct stat opened {};
        struct stat real {};
        ASSERT_EQ(::fstat(fd, &opened), 0);
        ASSERT_EQ(::stat(moved_.c_str(), &real), 0);
        EXPECT_EQ(opened.st_ino, real.st_ino);
        ::close(fd);
        EXPECT_EQ(posix::openFolderWithoutLinks(moved_ / "a", readable, walk), -1);
        EXPECT_EQ(errno, ENOTDIR);
    }
    auto held = osFileSystem().openFolderOf(folder_ / "a");
    ASSERT_FALSE(held);
    EXPECT_NE(held.status().message().find("symbolic link"), std::string::npos) << held.status().message();
}

// A user's folder she may write to and search, but not read (mode 0300): the folder is held all the
// same, and every step of a rename works in it.
TEST_F(HeldFolder, AFolderTheUserMaySearchButNotReadServes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (to run as nobody in a folder of nobody's)";
    constexpr uid_t kNobody = 65534;
    const Path hidden = root_ / "hidden";
    fs::create_directory(hidden);
    writeFile(hidden / "a", "nobody's file");
    ASSERT_EQ(::chown(hidden.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((hidden / "a").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(hidden.c_str(), 0300), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        bool readable = true;
        const int fd = posix::openFolderWithoutLinks(hidden, readable);
        if (fd < 0 || readable)
            _exit(3);
        ::close(fd);
        auto held = osFileSystem().openFolderOf(hidden / "a");
        if (!held)
            _exit(4);
        Folder &folder = **held;
        auto created = folder.createNew("a.new");
        if (!created || !(*created)->writeAt(0, bytesOf("renamed")) || !(*created)->close())
            _exit(5);
        if (!folder.checkReplaceable("a") || !folder.replace("a", "a.new", "a.bak") || !folder.sync() ||
            !folder.identityOf("a.bak") || !folder.remove("a.bak") || folder.nameExists("a.new"))
            _exit(6);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status) << " failed";
    ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
    EXPECT_EQ(readFile(hidden / "a"), "renamed");
    EXPECT_EQ(contentsOf(hidden).size(), 1u);
}

} // namespace
} // namespace quillon::platform
