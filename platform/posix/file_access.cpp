/*
 * Answers questions about files and folders for the effective user: whether a file may be written,
 * why a folder takes no new file, how many hard links a file has, and what owner and group a
 * rewritten copy would get. It also finds the temporary folder and checks that a folder and every
 * folder above it are kept from other users. Each answer comes from a fresh stat or access call.
 */
#include "platform/file_access.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::platform {

bool isReadOnlyForUser(const Path &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    // Root passes every access check, so for root only the mode bits decide: 0444 counts as
    // read-only, 0644 does not.
    if (::geteuid() == 0) {
        return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }
    // The effective user, as an open for writing would be judged; a read-only file system too.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

std::optional<std::string> whyNoFileCanBeAddedBeside(const Path &path) {
    const Path folder = folderOf(path);
    // Only a denial or a read-only file system gives a reason, taken from the same errno. Any
    // other failure, such as a missing folder, is left to the step that creates the file.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ||
        (errno != EACCES && errno != EROFS)) {
        return std::nullopt;
    }
    return std::string(std::strerror(errno));
}

std::optional<std::uint64_t> hardLinkCount(const Path &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_nlink);
}

namespace {

// A user with no entry, or one whose entry does not fit the 16 KiB buffer, is shown by number: uid
// 1001 without an entry gives "1001".
std::string userName(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(user);
}

std::string groupName(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(group);
}

bool inGroup(gid_t group) {
    if (group == ::getegid())
        return true;
    // The first call only counts the supplementary groups. The second may return fewer, or -1, and
    // the loop goes by what it got.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int k = 0; k < got; ++k)
        if (groups[static_cast<std::size_t>(k)] == group)
            return true;
    return false;
}

} // namespace

std::optional<OwnershipChange> ownershipLostByRewrite(const Path &path) {
    struct stat status {};
    if (::geteuid() == 0 || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    const uid_t user = ::geteuid();
    // The group a new file starts with: the folder's in a set-group-ID folder, else the maker's.
    gid_t startGroup = ::getegid();
    // The folder the file's name leads to, through any symbolic link, where the new file is made.
    std::error_code error;
    const Path real = std::filesystem::canonical(path, error);
    struct stat folder {};
    if (::stat(folderOf(error ? path : real).c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0)
        startGroup = folder.st_gid;
    // A user in the old file's group can keep that group on the new file; otherwise the file takes
    // the starting group. For example, a file owned by 1000:100 and rewritten by uid 1001, who is
    // in group 100, gives 1001:100 with the group flag false.
    const gid_t group = inGroup(status.st_gid) ? status.st_gid : startGroup;
    if (user == status.st_uid && group == status.st_gid)
        return std::nullopt;
    return OwnershipChange{userName(status.st_uid) + ":" + groupName(status.st_gid),
                           userName(user) + ":" + groupName(group), group != status.st_gid};
}

Result<Path> temporaryFolder() {
    // As the C++ library looks, but an empty variable counts as unset, as in most tools.
    for (const char *variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char *value = std::getenv(variable); value != nullptr && *value != '\0')
            return Path(value);
    return Path("/tmp");
}

// false means the name already exists, whatever it names; the umask narrows the 0700 mode further.
Result<bool> createPrivateFolder(const Path &path) {
    if (::mkdir(path.c_str(), S_IRWXU) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    return Status(Errc::io, "cannot create " + path.string() + ": " + std::strerror(errno));
}

Result<Path> folderSafeFromOthers(const Path &folder) {
    const std::unique_ptr<char, void (*)(void *)> resolved(::realpath(folder.c_str(), nullptr), std::free);
    if (resolved == nullptr) {
        return Status(Errc::io, "cannot find " + folder.string() + ": " + std::strerror(errno));
    }
    const Path real(resolved.get());
    const uid_t me = ::geteuid();
    // Walks from the resolved folder up to the root and checks each step without following links.
    // A user's /tmp/work under a root-owned sticky /tmp passes, and the loop ends after "/", which
    // has no relative part.
    for (Path at = real;; at = at.parent_path()) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0) {
            return Status(Errc::io, "cannot examine " + at.string() + ": " + std::strerror(errno));
        }
        if (status.st_uid != me && status.st_uid != 0) {
            return Status(Errc::accessDenied,
                          at.string() + " belongs to another user (" + std::to_string(status.st_uid) + ")");
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
            return Status(Errc::accessDenied,
                          at.string() + " may be written by other users and is not sticky");
        }
        if (!at.has_relative_path()) {
            return real;
        }
    }
}

} // namespace quillon::platform
