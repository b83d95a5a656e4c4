// The operating system's files on POSIX. Opens take an exclusive flock on their own open file
// description, so that a second open of a file some handle holds fails the way an open without
// sharing fails on Windows, whether it comes from this process or another.
#include "platform/file_system.h"

#include "platform/folder.h"
#include "platform/posix/folder_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <stdio.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillon::platform {

namespace {

Errc errcForErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Errc::notFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Errc::accessDenied;
    case EEXIST:
    case ENOTEMPTY:
        return Errc::alreadyExists;
    case ENOSPC:
    case EDQUOT:
        return Errc::noSpace;
    case EWOULDBLOCK:
        return Errc::sharingViolation;
    default:
        return Errc::io;
    }
}

std::string quoted(const Path &path) {
    return "\"" + path.string() + "\"";
}

// "cannot <what> "<path>": <the system's text>"
Status osFailure(int error, std::string_view what, const Path &path) {
    const std::string text = std::generic_category().message(error);
    return Status(errcForErrno(error), "cannot " + std::string(what) + " " + quoted(path) + ": " + text)
        .fromSystem(error, text);
}

Status osFailure(int error, std::string_view what, const Path &from, const Path &to) {
    const std::string text = std::generic_category().message(error);
    // One replaces a file with another, and moves or backs up one to another.
    const char *between = what == "replace" ? " with " : " to ";
    return Status(errcForErrno(error),
                  "cannot " + std::string(what) + " " + quoted(from) + between + quoted(to) + ": " + text)
        .fromSystem(error, text);
}

bool linksUnsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}
bool flagsUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int closeKeepingErrno(int fd) {
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

std::int64_t nanoseconds(const struct timespec &time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityFrom(const struct stat &info) {
    return {static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim),
            static_cast<std::uint32_t>(info.st_mode),
            static_cast<std::uint32_t>(info.st_uid),
            static_cast<std::uint32_t>(info.st_gid)};
}

FileAttributes attributesFrom(const struct stat &info) {
    FileAttributes attributes;
    if ((info.st_mode & 0222) == 0) {
        attributes.dosBits |= kAttrReadOnly;
    }
    if (S_ISDIR(info.st_mode)) {
        attributes.dosBits |= kAttrDirectory;
    }
    attributes.posixMode = info.st_mode & 07777;
    return attributes;
}

// The kernel's and the administrator's labels: a process that may not set them leaves the copy with
// the labels the system gives it.
bool isSystemLabel(const std::string &name) {
    return name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0;
}

bool xattrsUnsupported(int error) {
    return error == ENOTSUP || error == ENOSYS;
}

int openRetrying(const Path &path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A mode as chmod takes it: "0644".
std::string octal(mode_t mode) {
    char digits[8] = {};
    const auto end = std::to_chars(std::begin(digits), std::end(digits), static_cast<unsigned>(mode), 8).ptr;
    const std::string text(std::begin(digits), end);
    return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

// The file's Linux inode flags (chattr), read through a descriptor; nullopt with errno set where
// they cannot be read, the file system having no such flags among the causes.
std::optional<int> inodeFlags(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return std::nullopt;
    }
    return flags;
}

// The flags a copy carries: how to keep the file (no dump, no access times, synchronous writes,
// compression or none), then those fewer file systems know (secure deletion, undeletion, no tail
// merging, direct access), which one that knows the first alone may refuse as a whole. Not
// immutable or append-only, which would lock the copy, nor those that only a new, empty file may
// take (no copy on write, data journalling) or that the kernel manages.
constexpr int kCommonInodeFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL;
constexpr int kCarriedInodeFlags = kCommonInodeFlags | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL
#ifdef FS_DAX_FL
                                   | FS_DAX_FL
#endif
    ;

// A file system without the flags, or without the one asked for.
bool inodeFlagsUnsupported(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == ENOSYS;
}

// Names looked up within a folder: through a descriptor of it, or AT_FDCWD for paths as they are
// given. Messages give the folder's path joined with the name (the name alone with AT_FDCWD).
struct Within {
    int fd;
    const Path &shown; // the folder's path, empty with AT_FDCWD
    Path pathOf(const Path &name) const { return shown / name; }
    Path folderShown() const { return shown.empty() ? Path(".") : shown; }
};

const Path kAsGiven;
const Within kPathsAsGiven{AT_FDCWD, kAsGiven};

int openAtRetrying(const Within &in, const Path &name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(in.fd, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What an append-only or immutable attribute of an open file or folder forbids, or nothing: the
// reason a rename cannot replace or remove an entry of it (a folder), or it (the file itself).
std::optional<std::string> renameForbiddenBy(int fd, const Path &shown, bool folder) {
    std::optional<int> flags;
    // statx tells these two through any descriptor, also one of a folder the user may search but
    // not read (opened only to be searched), where the flags' ioctl cannot.
    struct statx extended {};
    constexpr std::uint64_t kLocking = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if (::statx(fd, "", AT_EMPTY_PATH, 0, &extended) == 0 &&
        (extended.stx_attributes_mask & kLocking) == kLocking) {
        flags = ((extended.stx_attributes & STATX_ATTR_IMMUTABLE) != 0 ? FS_IMMUTABLE_FL : 0) |
                ((extended.stx_attributes & STATX_ATTR_APPEND) != 0 ? FS_APPEND_FL : 0);
    } else {
        flags = inodeFlags(fd);
    }
    if (!flags) {
        return std::nullopt; // none here
    }
    const char *attribute = (*flags & FS_IMMUTABLE_FL) != 0 ? " is immutable (chattr +i)"
                            : (*flags & FS_APPEND_FL) != 0  ? " is append-only (chattr +a)"
                                                            : nullptr;
    if (attribute == nullptr) {
        return std::nullopt;
    }
    return (folder ? "the folder " : "the file ") + quoted(shown) + attribute +
           (folder ? ", so none of its files can be replaced or removed"
                   : ", so it can be neither replaced nor given another name");
}

// The same for the file of that name in the folder, not followed if it is a link.
std::optional<std::string> renameOfFileForbidden(const Within &in, const Path &name) {
    const int fd = openAtRetrying(in, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt; // the step that needs it says why
    }
    auto forbidden = renameForbiddenBy(fd, in.pathOf(name), false);
    ::close(fd);
    return forbidden;
}

// In a sticky folder (chmod +t, as /tmp) only the file's owner, the folder's owner and the superuser
// may replace or remove a file: the swap would fail after the whole new archive is written.
std::optional<std::string> stickyFolderForbids(int folderFd, const Within &in, const Path &name) {
    struct stat folderStatus {};
    struct stat fileStatus {};
    if (::fstat(folderFd, &folderStatus) != 0 || (folderStatus.st_mode & S_ISVTX) == 0 ||
        ::fstatat(in.fd, name.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    const uid_t user = ::geteuid();
    if (user == 0 || user == fileStatus.st_uid || user == folderStatus.st_uid) {
        return std::nullopt;
    }
    return "the folder " + quoted(in.folderShown()) +
           " is sticky (chmod +t) and the file belongs to another user, so only its owner, the folder's "
           "owner or the superuser can replace it";
}

// Linux keeps an append-only or immutable folder's entries, and an append-only or immutable
// file's names, as they are: the swap would fail only after the whole new archive is written.
// folderFd is a descriptor of the folder in which names are looked up.
Status checkReplaceableIn(int folderFd, const Within &in, const Path &name) {
    auto forbidden = renameForbiddenBy(folderFd, in.folderShown(), true);
    if (!forbidden) {
        forbidden = renameOfFileForbidden(in, name);
    }
    if (!forbidden) {
        forbidden = stickyFolderForbids(folderFd, in, name);
    }
    if (forbidden) {
        return Status(Errc::accessDenied, "cannot replace " + quoted(in.pathOf(name)) + ": " + *forbidden);
    }
    return Status::ok();
}

Status syncFolder(int fd, const Path &shown) {
    // Some file systems cannot sync a directory (EINVAL); their entries are as durable as they get.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return osFailure(errno, "flush the directory", shown);
    }
    return Status::ok();
}

// pathconf's answer for the longest name: -1 without an error means no limit; with one (the
// directory is gone, say) none is known, and the creation of a name that is too long says so itself.
std::size_t nameLimitFrom(long limit) {
    return limit > 0 ? static_cast<std::size_t>(limit) : SIZE_MAX;
}

class PosixFile final : public File {
  public:
    PosixFile(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int descriptor() const { return fd_; }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return osFailure(errno, "read", path_);
            }
            if (got == 0) {
                break; // end of file
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t put =
                ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return osFailure(errno, "write", path_);
            }
            if (put == 0) {
                return osFailure(ENOSPC, "write", path_);
            }
            done += static_cast<std::size_t>(put);
        }
        return Status::ok();
    }

    Result<std::uint64_t> size() override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "get the size of", path_);
        }
        return static_cast<std::uint64_t>(info.st_size);
    }

    Status sync() override {
        if (::fsync(fd_) != 0) {
            return osFailure(errno, "flush", path_);
        }
        return Status::ok();
    }

    Result<std::uint64_t> copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                   std::uint64_t length) override {
        auto *posixSource = dynamic_cast<PosixFile *>(&source);
        if (posixSource == nullptr) {
            return File::copyFrom(source, sourceOffset, offset, length);
        }
        std::uint64_t copied = 0;
        while (copied < length) {
            auto in = static_cast<off_t>(sourceOffset + copied);
            auto out = static_cast<off_t>(offset + copied);
            const ssize_t moved = ::copy_file_range(posixSource->fd_, &in, fd_, &out, length - copied, 0);
            if (moved < 0 && errno == EINTR) {
                continue;
            }
            if (moved < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO)) {
                return osFailure(errno, "write", path_);
            }
            if (moved <= 0) {
                // Not supported here (another file system, an old kernel, a special file) or a
                // zero that some file systems return before the real end: the buffered copy
                // finishes the job and finds the true end itself.
                auto rest = File::copyFrom(source, sourceOffset + copied, offset + copied, length - copied);
                if (!rest) {
                    return rest;
                }
                return copied + *rest;
            }
            copied += static_cast<std::uint64_t>(moved);
        }
        return copied;
    }

    void startWriteBack(std::uint64_t offset, std::uint64_t length) override {
        // Queues the range for writing and returns; errors come back from the fsync that follows.
        (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                                SYNC_FILE_RANGE_WRITE);
    }

    Status close() override {
        if (fd_ < 0) {
            return Status::ok();
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            return osFailure(errno, "close", path_);
        }
        return Status::ok();
    }

    Result<FileIdentity> identity() override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "read the status of", path_);
        }
        return identityFrom(info);
    }

    Result<FileMetadata> metadata() override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "read the attributes of", path_);
        }
        FileMetadata metadata;
        metadata.attributes = attributesFrom(info);
        metadata.owner = info.st_uid;
        metadata.group = info.st_gid;
        const std::optional<int> flags = inodeFlags(fd_);
        if (!flags && !inodeFlagsUnsupported(errno)) {
            return osFailure(errno, "read the attributes (chattr) of", path_);
        }
        metadata.inodeFlags = static_cast<std::uint32_t>(flags.value_or(0));
        auto names = attributeNames();
        if (!names) {
            return names.status();
        }
        for (const std::string &name : *names) {
            auto value = attributeValue(name);
            if (!value) {
                return value.status();
            }
            if (*value) {
                metadata.extendedAttributes.push_back({name, std::move(**value)});
            }
        }
        return metadata;
    }

    Result<OwnerKept> setOwner(const FileMetadata &metadata) override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "read the owner of", path_);
        }
        // The superuser gives every copy the original's owner and group. A file system that refuses
        // it or ignores it (root squashed on NFS, some FUSE mounts) would leave the owner a copy they
        // cannot write: that fails the copy rather than pass the archive to root.
        const bool superuser = ::geteuid() == 0;
        const auto theirs = "the archive's owner and group (" + std::to_string(metadata.owner) + ":" +
                            std::to_string(metadata.group) + ")";
        if (info.st_uid != metadata.owner || info.st_gid != metadata.group) {
            if (::fchown(fd_, metadata.owner, metadata.group) != 0) {
                if (errno != EPERM || superuser) {
                    return osFailure(errno, "give " + theirs + " to", path_);
                }
                // Not allowed to give the file away: the group alone, where the user belongs to it.
                if (info.st_gid != metadata.group &&
                    ::fchown(fd_, static_cast<uid_t>(-1), metadata.group) != 0 && errno != EPERM) {
                    return osFailure(errno, "give the group to", path_);
                }
            }
            if (::fstat(fd_, &info) != 0) {
                return osFailure(errno, "read the owner of", path_);
            }
        }
        const OwnerKept kept{info.st_uid == metadata.owner, info.st_gid == metadata.group};
        // Another user's copy may become the user's own, never a third user's (a file system that
        // creates every file as the user who mounted it).
        if (!superuser && !kept.owner && info.st_uid != ::geteuid()) {
            return Status(Errc::accessDenied,
                          "cannot give " + theirs + " to " + quoted(path_) + ": the file system makes it " +
                              std::to_string(info.st_uid) + "'s, neither the archive's owner's nor yours (" +
                              std::to_string(::geteuid()) + ")");
        }
        if (superuser && !(kept.owner && kept.group)) {
            return Status(Errc::accessDenied, "cannot give " + theirs + " to " + quoted(path_) +
                                                  ": the file system keeps " + std::to_string(info.st_uid) +
                                                  ":" + std::to_string(info.st_gid) + " instead");
        }
        return kept;
    }

    Status setExtendedAttributes(const FileMetadata &metadata) override {
        // What the file got at its creation (a default ACL of the directory, say) and the original
        // lacks goes first.
        auto present = attributeNames();
        if (!present) {
            return present.status();
        }
        for (const std::string &name : *present) {
            const bool wanted =
                std::any_of(metadata.extendedAttributes.begin(), metadata.extendedAttributes.end(),
                            [&](const ExtendedAttribute &a) { return a.name == name; });
            if (!wanted && ::fremovexattr(fd_, name.c_str()) != 0 && errno != ENODATA &&
                !(isSystemLabel(name) && (errno == EPERM || errno == EACCES || xattrsUnsupported(errno)))) {
                return osFailure(errno, "remove the extended attribute " + name + " of", path_);
            }
        }
        for (const ExtendedAttribute &attribute : metadata.extendedAttributes) {
            if (::fsetxattr(fd_, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) !=
                0) {
                const int error = errno;
                if (isSystemLabel(attribute.name) &&
                    (error == EPERM || error == EACCES || xattrsUnsupported(error))) {
                    continue;
                }
                return osFailure(error, "give the extended attribute " + attribute.name + " to", path_);
            }
        }
        return Status::ok();
    }

    // The mode, where the file does not have it already (some file systems refuse any change, even
    // to the mode a file has). A file system that takes the change without making it (chmod ignored
    // on some FUSE mounts) would leave the copy with other permissions than the archive: that fails
    // the copy. The set-id bits are the kernel's to drop (a group the user is not in).
    Status setAttributes(const FileAttributes &attributes) override {
        const auto wanted = static_cast<mode_t>(attributes.posixMode & 07777);
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "read the attributes of", path_);
        }
        if ((info.st_mode & 07777) == wanted) {
            return Status::ok();
        }
        if (::fchmod(fd_, wanted) != 0) {
            return osFailure(errno, "set the attributes of", path_);
        }
        if (::fstat(fd_, &info) != 0) {
            return osFailure(errno, "read the attributes of", path_);
        }
        // A mount that shows every file with bits of its own (bindfs --perms) gives the copy the very
        // permissions the archive shows there, which is no change: unless the copy's group is another
        // and its bits give that group what others lack.
        const mode_t kept = info.st_mode & 0777;
        const mode_t copied = attributes.copiedPosixMode & 0777;
        const bool sameGroup = (wanted & 070) == (copied & 070);
        const bool asTheArchive = kept == copied && (sameGroup || ((kept >> 3) & ~kept & 07) == 0);
        if (kept != (wanted & 0777) && !asTheArchive) {
            return Status(Errc::accessDenied, "cannot give " + quoted(path_) + " the permissions " +
                                                  octal(wanted & 0777) + ": the file system keeps " +
                                                  octal(kept) + " instead");
        }
        return Status::ok();
    }

    Status setInodeFlags(const FileMetadata &metadata) override {
        const std::optional<int> present = inodeFlags(fd_);
        if (!present) {
            if (!inodeFlagsUnsupported(errno)) {
                return osFailure(errno, "read the attributes (chattr) of", path_);
            }
            return Status::ok(); // no such flags here
        }
        for (const int carried : {kCarriedInodeFlags, kCommonInodeFlags}) {
            const int wanted = (*present & ~carried) | (static_cast<int>(metadata.inodeFlags) & carried);
            if (wanted == *present || ::ioctl(fd_, FS_IOC_SETFLAGS, &wanted) == 0) {
                return Status::ok();
            }
            if (!inodeFlagsUnsupported(errno)) {
                return osFailure(errno, "give the attributes (chattr) of the archive to", path_);
            }
        }
        return Status::ok();
    }

  private:
    // The names of the file's extended attributes; none where the file system has none.
    Result<std::vector<std::string>> attributeNames() {
        std::vector<char> list;
        for (;;) {
            const ssize_t needed = ::flistxattr(fd_, nullptr, 0);
            if (needed < 0) {
                if (xattrsUnsupported(errno)) {
                    return std::vector<std::string>{};
                }
                return osFailure(errno, "list the extended attributes of", path_);
            }
            list.resize(static_cast<std::size_t>(needed));
            const ssize_t got = needed == 0 ? 0 : ::flistxattr(fd_, list.data(), list.size());
            if (got >= 0) {
                list.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) { // ERANGE: one was added meanwhile
                return osFailure(errno, "list the extended attributes of", path_);
            }
        }
        std::vector<std::string> names;
        for (std::size_t start = 0; start < list.size();) {
            const std::size_t end =
                std::find(list.begin() + static_cast<std::ptrdiff_t>(start), list.end(), '\0') - list.begin();
            if (end > start) {
                names.emplace_back(list.data() + start, end - start);
            }
            start = end + 1;
        }
        return names;
    }

    // One attribute's value; empty when it went away meanwhile.
    Result<std::optional<std::vector<std::byte>>> attributeValue(const std::string &name) {
        for (;;) {
            const ssize_t needed = ::fgetxattr(fd_, name.c_str(), nullptr, 0);
            if (needed < 0) {
                if (errno == ENODATA) {
                    return std::optional<std::vector<std::byte>>();
                }
                return osFailure(errno, "read the extended attribute " + name + " of", path_);
            }
            std::vector<std::byte> value(static_cast<std::size_t>(needed));
            const ssize_t got = needed == 0 ? 0 : ::fgetxattr(fd_, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                return std::optional(std::move(value));
            }
            if (errno != ERANGE) {
                return osFailure(errno, "read the extended attribute " + name + " of", path_);
            }
        }
    }

    int fd_;
    Path path_;
};

// Takes the lock that stands in for "shared with nobody"; closes fd on failure. A handle held for
// a moment (another listing of a small archive, say) is waited for, as Windows waits for a
// sharing violation: 0.4 s in all.
Status lockExclusively(int fd, const Path &path) {
    constexpr int kBusyAttempts = 5;
    constexpr auto kBusyPause = std::chrono::milliseconds(40);
    for (int round = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        if (error == EWOULDBLOCK && ++round < kBusyAttempts) {
            std::this_thread::sleep_for(kBusyPause * round);
            continue;
        }
        closeKeepingErrno(fd);
        if (error == EWOULDBLOCK) {
            return {Errc::sharingViolation,
                    "cannot open " + quoted(path) +
                        ": the file is in use by another handle (another listing or rename of it, or a "
                        "program that holds it for itself)"};
        }
        return osFailure(error, "lock", path);
    }
    // A program that writes a file may say so with a record lock (lockf, fcntl) in place of flock:
    // a write lock of another process counts as a handle that shares with nobody as well. Where
    // the file system makes flock a record lock (NFS), the one just taken shows with this process's
    // own number; a lock of an open file description (OFD) shows -1.
    struct flock held = {};
    held.l_type = F_RDLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK && held.l_pid != ::getpid()) {
        closeKeepingErrno(fd);
        return {Errc::sharingViolation, "cannot open " + quoted(path) +
                                            ": the file is in use by another program, which holds a "
                                            "write lock on it"};
    }
    return Status::ok();
}

int renameWithin(const Within &in, const Path &from, const Path &to, unsigned flags) {
    return ::renameat2(in.fd, from.c_str(), in.fd, to.c_str(), flags);
}

// The object that owns a descriptor from now on; should it not be made (no memory), the
// descriptor is closed rather than left open, holding its lock, for the rest of the process.
template <typename Made, typename... Arguments>
std::unique_ptr<Made> owning(int fd, Arguments &&...arguments) {
    try {
        return std::make_unique<Made>(fd, std::forward<Arguments>(arguments)...);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Private from the start: nobody but the process's user may open the file while it is written,
// and a name that was made a symbolic link is refused rather than followed.
Result<std::unique_ptr<File>> createNewIn(const Within &in, const Path &name) {
    const Path path = in.pathOf(name);
    const int fd = openAtRetrying(in, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return osFailure(errno, "create", path);
    }
    if (auto locked = lockExclusively(fd, path); !locked) {
        ::unlinkat(in.fd, name.c_str(), 0); // made by the open above, so ours to take back
        return locked;
    }
    try {
        return std::unique_ptr<File>(owning<PosixFile>(fd, path));
    } catch (...) {
        ::unlinkat(in.fd, name.c_str(), 0);
        throw;
    }
}

Result<FileIdentity> identityIn(const Within &in, const Path &name) {
    struct stat info {};
    if (::fstatat(in.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return osFailure(errno, "read the status of", in.pathOf(name));
    }
    return identityFrom(info);
}

bool nameExistsIn(const Within &in, const Path &name) {
    struct stat info {};
    return ::fstatat(in.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

Status removeIn(const Within &in, const Path &name) {
    if (::unlinkat(in.fd, name.c_str(), 0) != 0) {
        return osFailure(errno, "delete", in.pathOf(name));
    }
    return Status::ok();
}

// The file taken out from under target by the swap is not old as the caller last saw it: another
// file, written to, or its mode or owners changed (the swap itself sets the time of the last change,
// which therefore tells nothing here).
bool notAsSeen(const struct stat &taken, const FileIdentity &old) {
    return !identityFrom(taken).stillAsSeen(old);
}

// Whether the name holds the file; a failure where the name could not be looked at (a missing
// name holds nothing).
Result<bool> nameHolds(const Within &in, const Path &name, const FileIdentity &file) {
    struct stat info {};
    if (::fstatat(in.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        return osFailure(error, "look at", in.pathOf(name));
    }
    return identityFrom(info).sameFile(file);
}

Status newArchiveReplaced(const Within &in, const Path &replacement) {
    return Status(Errc::io,
                  "the new archive was no longer under " + quoted(in.pathOf(replacement)) +
                      " as it was to take the archive's name: another program put a file of its own "
                      "there, or replaced the archive at that moment");
}

// What became of the name second, given as a second name of the file under the name kept.
enum class SecondName {
    removed,     // it was a second name of kept's file, and is gone
    absent,      // no such name (or none given)
    another,     // it names another file than kept does (or kept could not be looked at): left
    unlookable,  // it could not be looked at: left
    unremovable, // a second name that could not be removed: left
};
struct SecondNameLook {
    SecondName what;
    int error = 0;
};

// Removes the name second where the name kept holds the same file; leaves it otherwise.
SecondNameLook removeSecondName(const Within &in, const Path &kept, const Path &second) {
    struct stat info {};
    if (kept.empty() || second.empty())
        return {SecondName::absent};
    if (::fstatat(in.fd, second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? SecondName::absent : SecondName::unlookable, errno};
    if (const Result<bool> holds = nameHolds(in, kept, identityFrom(info)); !holds || !*holds)
        return {SecondName::another};
    if (::unlinkat(in.fd, second.c_str(), 0) != 0)
        return {SecondName::unremovable, errno};
    return {SecondName::removed};
}

// The failure, with what became of the backup's name that this call gave the old file.
Status withBackupSaid(const Within &in, const Path &backup, SecondNameLook look, Status failed) {
    switch (look.what) {
    case SecondName::removed:
    case SecondName::absent:
        return failed;
    case SecondName::another:
        // Target's name no longer holds the old file: the backup is its only name.
        return failed.withMessage(failed.message() + "; the old archive is kept as " +
                                  quoted(in.pathOf(backup)));
    case SecondName::unlookable:
        // Not known to be a second name of the archive: left, and said.
        return failed.withMessage(failed.message() + "; " + quoted(in.pathOf(backup)) +
                                  ", which this rename gave the old archive as a second name, could not be "
                                  "looked at (" +
                                  std::generic_category().message(look.error) + ") and is left there");
    case SecondName::unremovable:
        // The backup's name is a second name of the archive: nothing is lost, but it stays.
        return failed.withMessage(failed.message() + "; the backup " + quoted(in.pathOf(backup)) +
                                  " could not be removed and is left there (" +
                                  std::generic_category().message(look.error) + ")");
    }
    return failed;
}

// Removes the backup's name that this call gave the old file, unless target's name no longer holds
// that file (another program removed or replaced it): the backup is then the old archive's only name,
// which the message adds.
Status withoutSecondName(const Within &in, const Path &target, const Path &backup, Status failed) {
    return withBackupSaid(in, backup, removeSecondName(in, target, backup), std::move(failed));
}

// After an exchange of target's and replacement's names: whether target's name now holds the new
// archive (written) and replacement's the old file as the caller last saw it (old); replacement's
// name held written just before the exchange.
// - The old file written to or changed: the names are given back and the result is false.
// - Another file taken out from under target (another program put its own under target's name
//   before the exchange, or under replacement's after it): the names are given back, so that the
//   other program's file has target's name, and the new archive is kept under replacement's name
//   (incomplete), for the old archive may have no name left.
// - Target's name not holding the new archive (another program saved its file over target's name
//   after the exchange): that file stays; the old archive is kept (incomplete).
// Incomplete as well where the names could not be given back; the messages say where each file is.
Result<bool> keepExchangeIfAsSeen(const Within &in, const Path &target, const Path &replacement,
                                  const Path &backup, const FileIdentity *old, const FileIdentity *written) {
    struct stat taken {};
    const bool looked =
        old != nullptr && ::fstatat(in.fd, replacement.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0;
    const bool tookOld = !looked || identityFrom(taken).sameFile(*old);
    const bool oldChanged = looked && notAsSeen(taken, *old);
    // Where the new archive cannot be looked at under target's name, the names are given back too.
    const Result<bool> newThere =
        oldChanged || written == nullptr ? Result<bool>(true) : nameHolds(in, target, *written);
    if (!oldChanged && newThere && *newThere)
        return true;
    const std::string targetShown = quoted(in.pathOf(target));
    const std::string replacementShown = quoted(in.pathOf(replacement));
    if (newThere && !*newThere) {
        // The exchange put the new archive under target's name, where another program's file now
        // stands: it is left there, and the old archive under a name the message gives.
        std::string message = "the new archive took the name " + targetShown +
                              ", but another program put a file of its own there at once: " + targetShown +
                              " is now that program's file";
        if (removeSecondName(in, backup, replacement).what == SecondName::removed)
            return Status(Errc::incomplete,
                          message + "; the old archive is kept as " + quoted(in.pathOf(backup)));
        return Status(Errc::incomplete, message + "; the old archive is kept as " + replacementShown);
    }
    const Status notThere =
        newThere.status().withMessage(newThere.status().message() + " after it took the new archive's name");
    if (renameWithin(in, replacement, target, RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (oldChanged)
            return Status(Errc::incomplete, "another program changed or replaced " + targetShown +
                                                " as the new archive took its name, which could not be given "
                                                "back (" +
                                                std::generic_category().message(error) +
                                                "): the new archive is " + targetShown +
                                                ", the other program's file is kept as " + replacementShown);
        return Status(Errc::incomplete, notThere.message() + "; the names could not be given back (" +
                                            std::generic_category().message(error) +
                                            "): the old archive is kept as " + replacementShown);
    }
    if (!tookOld)
        return withoutSecondName(
            in, target, backup,
            Status(Errc::incomplete,
                   "another program put a file of its own where the old archive stood as the "
                   "new archive took its name: that file now has the name " +
                       targetShown + ", and the new archive is kept as " + replacementShown));
    if (oldChanged) {
        (void)removeSecondName(in, target, backup);
        return false;
    }
    return notThere;
}

// For file systems without hard links: swap the two files under their names, then give the old
// file (now under replacement's name) the backup's name.
Result<bool> replaceByExchangeIn(const Within &in, const Path &target, const Path &replacement,
                                 const Path &backup, const FileIdentity *old, const FileIdentity *written) {
    if (nameExistsIn(in, backup)) {
        return osFailure(EEXIST, "back up", in.pathOf(target), in.pathOf(backup));
    }
    if (renameWithin(in, replacement, target, RENAME_EXCHANGE) != 0) {
        if (flagsUnsupported(errno)) {
            return Status{Errc::unsupported,
                          "cannot replace " + quoted(in.pathOf(target)) +
                              " keeping a backup: the file system has neither hard links nor "
                              "an atomic exchange of names"};
        }
        return osFailure(errno, "replace", in.pathOf(target), in.pathOf(replacement));
    }
    if (auto kept = keepExchangeIfAsSeen(in, target, replacement, Path(), old, written); !kept || !*kept)
        return kept;
    if (renameWithin(in, replacement, backup, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        // Put both files back where they were; should that fail too, the old file stands under
        // replacement's name, which must then be kept.
        if (renameWithin(in, replacement, target, RENAME_EXCHANGE) != 0) {
            return Status{Errc::incomplete, "cannot back up " + quoted(in.pathOf(target)) + " as " +
                                                quoted(in.pathOf(backup)) + ": " +
                                                std::generic_category().message(error) +
                                                "; the new archive is " + quoted(in.pathOf(target)) +
                                                ", the old one is kept as " + quoted(in.pathOf(replacement))};
        }
        return osFailure(error, "back up", in.pathOf(target), in.pathOf(backup));
    }
    return true;
}

// FileSystem::replace, with the three names looked up within one folder; with old and written, as
// Folder::replaceIfStill: false when target's file was not old as it was.
Result<bool> replaceIn(const Within &in, const Path &target, const Path &replacement, const Path &backup,
                       const FileIdentity *old, const FileIdentity *written) {
    // The old file gets its second name first, so target never stands empty.
    if (!backup.empty() && ::linkat(in.fd, target.c_str(), in.fd, backup.c_str(), 0) != 0) {
        if (!linksUnsupported(errno)) {
            return osFailure(errno, "back up", in.pathOf(target), in.pathOf(backup));
        }
        return replaceByExchangeIn(in, target, replacement, backup, old, written);
    }
    // The names are looked at just before the swap: target's file must be old as it was, and
    // replacement's the new archive (a file another program put there never takes target's name).
    // What changes after this look, the exchange shows; a plain rename looks again just before.
    const auto changedBeforeSwap = [&]() -> std::optional<Result<bool>> {
        if (struct stat seen{}; old != nullptr) {
            if (::fstatat(in.fd, target.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
                return withoutSecondName(
                    in, target, backup,
                    osFailure(errno, "replace", in.pathOf(target), in.pathOf(replacement)));
            if (notAsSeen(seen, *old)) {
                // Another program's file under the name: the backup may be the old archive's only name.
                const SecondNameLook look = removeSecondName(in, target, backup);
                if (look.what != SecondName::another && look.what != SecondName::unremovable)
                    return false;
                return withBackupSaid(in, backup, look,
                                      Status(Errc::io, "another program put a file of its own under the "
                                                       "archive's name during the rename, which is left as "
                                                       "it is"));
            }
        }
        if (written != nullptr) {
            const Result<bool> holds = nameHolds(in, replacement, *written);
            if (!holds || !*holds)
                return withoutSecondName(in, target, backup,
                                         holds ? newArchiveReplaced(in, replacement) : holds.status());
        }
        return std::nullopt;
    };
    if (auto changed = changedBeforeSwap())
        return *changed;
    // Exchanging the two names rather than renaming over target: ext4 (and others) write out
    // every delayed block of a file that a rename puts over another one, which costs about as
    // much as copying it; an exchange does not. The durable mode has flushed the file already.
    if (renameWithin(in, replacement, target, RENAME_EXCHANGE) == 0) {
        auto kept = keepExchangeIfAsSeen(in, target, replacement, backup, old, written);
        if (!kept) {
            if (kept.code() == Errc::incomplete)
                return kept;
            return withoutSecondName(in, target, backup, kept.status());
        }
        if (!*kept)
            return false;
        // The old file: the backup, or nothing to keep; a file another program has put under the
        // name since is left alone. Should this fail, it stays there as a leftover that the caller
        // may find.
        if (const Result<bool> holds = old == nullptr ? Result<bool>(true) : nameHolds(in, replacement, *old);
            holds && *holds)
            (void)::unlinkat(in.fd, replacement.c_str(), 0);
        return true;
    }
    if (!flagsUnsupported(errno)) {
        return withoutSecondName(in, target, backup,
                                 osFailure(errno, "replace", in.pathOf(target), in.pathOf(replacement)));
    }
    // Without an exchange of names (some network and user-space file systems), a plain rename, which
    // cannot be taken back: the names are looked at again just before it (the failed exchange may
    // have taken a while), and the new archive under the archive's name just after.
    if (auto changed = changedBeforeSwap())
        return *changed;
    if (::renameat(in.fd, replacement.c_str(), in.fd, target.c_str()) != 0) {
        return withoutSecondName(in, target, backup,
                                 osFailure(errno, "replace", in.pathOf(target), in.pathOf(replacement)));
    }
    const std::string backupKept =
        backup.empty() ? std::string() : ", the old archive is kept as " + quoted(in.pathOf(backup));
    const Result<bool> holds = written == nullptr ? Result<bool>(true) : nameHolds(in, target, *written);
    if (!holds) {
        return Status(Errc::incomplete, "the new archive took the name " + quoted(in.pathOf(target)) +
                                            ", which could not be looked at afterwards to see that no other "
                                            "program replaced it (" +
                                            holds.status().message() + ")" + backupKept);
    }
    if (!*holds) {
        return Status(Errc::incomplete, newArchiveReplaced(in, replacement).message() + ": " +
                                            quoted(in.pathOf(target)) + " is now that program's file" +
                                            backupKept);
    }
    return true;
}

// A folder held by a descriptor, opened so that no symbolic link led to it; names within it are
// looked up through the descriptor, never through the folder's path again.
class PosixFolder final : public Folder {
  public:
    PosixFolder(int fd, bool readable, Path path) : Folder(std::move(path)), fd_(fd), readable_(readable) {}
    ~PosixFolder() override { ::close(fd_); }

    Result<std::unique_ptr<File>> createNew(const Path &name) override { return createNewIn(within(), name); }
    Result<FileIdentity> identityOf(const Path &name) override { return identityIn(within(), name); }
    bool nameExists(const Path &name) override { return nameExistsIn(within(), name); }
    Status replace(const Path &target, const Path &replacement, const Path &backup) override {
        return replaceIn(within(), target, replacement, backup, nullptr, nullptr).status();
    }
    Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                const FileIdentity &old, const FileIdentity &written) override {
        return replaceIn(within(), target, replacement, backup, &old, &written);
    }
    Status remove(const Path &name) override { return removeIn(within(), name); }
    Status checkReplaceable(const Path &name) override { return checkReplaceableIn(fd_, within(), name); }
    // A folder the user may search but not read cannot be flushed by itself: its entries reach the
    // disk with the file system's next commit.
    Status sync() override { return readable_ ? syncFolder(fd_, within().folderShown()) : Status::ok(); }
    std::size_t nameLimit() override { return nameLimitFrom(::fpathconf(fd_, _PC_NAME_MAX)); }

  private:
    Within within() const { return {fd_, path()}; }

    int fd_;
    bool readable_;
};

class PosixFileSystem final : public FileSystem {
  public:
    // Only regular files are opened. O_NONBLOCK keeps the open of a named pipe from waiting for a
    // writer (and a device's open from waiting for the device); it is cleared once the file is
    // known to be regular, where it changes nothing anyway.
    Result<std::unique_ptr<File>> openRead(const Path &path) override {
        const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return osFailure(errno, "open", path);
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            return osFailure(error, "open", path);
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return Status(Errc::accessDenied,
                          "cannot open " + quoted(path) + ": " +
                              (S_ISDIR(info.st_mode) ? std::generic_category().message(EISDIR)
                                                     : "it is not a regular file"));
        }
        if (const int flags = ::fcntl(fd, F_GETFL);
            flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            return osFailure(error, "open", path);
        }
        if (auto locked = lockExclusively(fd, path); !locked) {
            return locked;
        }
        return std::unique_ptr<File>(owning<PosixFile>(fd, path));
    }

    Result<std::unique_ptr<File>> createNew(const Path &path) override {
        return createNewIn(kPathsAsGiven, path);
    }

    Result<Path> resolve(const Path &path) override {
        // Freed even where the path cannot be made (no memory).
        const std::unique_ptr<char, void (*)(void *)> resolved(::realpath(path.c_str(), nullptr), std::free);
        if (resolved == nullptr) {
            return osFailure(errno, "find the file named", path);
        }
        return Path(resolved.get());
    }

    Result<FileIdentity> identityOf(const Path &path) override { return identityIn(kPathsAsGiven, path); }

    bool fileExists(const Path &path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    bool nameExists(const Path &path) override { return nameExistsIn(kPathsAsGiven, path); }

    Status moveNoReplace(const Path &from, const Path &to) override {
        if (renameWithin(kPathsAsGiven, from, to, RENAME_NOREPLACE) == 0) {
            return Status::ok();
        }
        if (!flagsUnsupported(errno)) {
            return osFailure(errno, "move", from, to);
        }
        // No RENAME_NOREPLACE on this file system: a hard link fails atomically on an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) != 0) {
                const int error = errno;
                ::unlink(to.c_str());
                return osFailure(error, "move", from, to);
            }
            return Status::ok();
        }
        if (!linksUnsupported(errno)) {
            return osFailure(errno, "move", from, to);
        }
        // Neither is available (FAT and the like): test, then rename.
        if (nameExists(to)) {
            return osFailure(EEXIST, "move", from, to);
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return osFailure(errno, "move", from, to);
        }
        return Status::ok();
    }

    Status replace(const Path &target, const Path &replacement, const Path &backup) override {
        return replaceIn(kPathsAsGiven, target, replacement, backup, nullptr, nullptr).status();
    }
    Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                const FileIdentity &old) override {
        return replaceIn(kPathsAsGiven, target, replacement, backup, &old, nullptr);
    }

    Status remove(const Path &path) override { return removeIn(kPathsAsGiven, path); }

    Status checkReplaceable(const Path &path) override {
        const Path folder = folderOf(path);
        int fd = openRetrying(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            fd = openRetrying(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) {
            return Status::ok(); // the step that needs the folder says why
        }
        const Path shown = path.parent_path();
        Status verdict = checkReplaceableIn(fd, Within{fd, shown}, path.filename());
        ::close(fd);
        return verdict;
    }

    Result<FileAttributes> attributes(const Path &path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return osFailure(errno, "read the attributes of", path);
        }
        return attributesFrom(info);
    }

    // Through a descriptor of the file itself: a symbolic link at the name is not followed.
    Status setAttributes(const Path &path, const FileAttributes &attributes) override {
        const int fd = openRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return osFailure(errno, "set the attributes of", path);
        }
        mode_t mode = static_cast<mode_t>(attributes.posixMode & 07777);
        struct stat info {};
        int failed = 0;
        if (mode == 0) {
            if (::fstat(fd, &info) != 0) {
                failed = errno;
            }
            mode = info.st_mode & 07777;
            mode = attributes.readOnly() ? static_cast<mode_t>(mode & ~mode_t{0222}) : (mode | S_IWUSR);
        }
        if (failed == 0 && ::fchmod(fd, mode) != 0) {
            failed = errno;
        }
        ::close(fd);
        if (failed != 0) {
            return osFailure(failed, "set the attributes of", path);
        }
        return Status::ok();
    }

    Status syncDirectoryOf(const Path &path) override {
        const Path directory = folderOf(path);
        const int fd = openRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return osFailure(errno, "open the directory", directory);
        }
        Status synced = syncFolder(fd, directory);
        ::close(fd);
        return synced;
    }

    std::size_t nameLimit(const Path &directory) override {
        return nameLimitFrom(::pathconf((directory.empty() ? Path(".") : directory).c_str(), _PC_NAME_MAX));
    }

    // Opened without following any symbolic link, so that the folder is the one path named when it
    // was resolved; a link on the way now means that someone changed the path since.
    Result<std::unique_ptr<Folder>> openFolderOf(const Path &path) override {
        const Path folder = folderOf(path);
        bool readable = false;
        const int fd = posix::openFolderWithoutLinks(folder, readable);
        if (fd < 0 && errno == ELOOP) {
            return Status(Errc::io, "cannot open the folder " + quoted(folder) +
                                        ": part of its path is a symbolic link now (it changed after "
                                        "the path was resolved)");
        }
        if (fd < 0) {
            return osFailure(errno, "open the folder", folder);
        }
        return std::unique_ptr<Folder>(owning<PosixFolder>(fd, readable, path.parent_path()));
    }
};

} // namespace

Path asTheFolderSpellsIt(const Path &path) {
    return path; // a name is the bytes it is
}

FileSystem &osFileSystem() {
    static PosixFileSystem instance;
    return instance;
}

} // namespace quillon::platform
