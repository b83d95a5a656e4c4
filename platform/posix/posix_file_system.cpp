// The operating system's files on POSIX. Opens take an exclusive flock on their own open file
// description, so that a second open of a file some handle holds fails the way an open without
// sharing fails on Windows, whether it comes from this process or another.
#include "platform/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
    return Status(errcForErrno(error),
                  "cannot " + std::string(what) + " " + quoted(from) + " to " + quoted(to) + ": " + text)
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
            if (moved < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EIO)) {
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

  private:
    int fd_;
    Path path_;
};

// Takes the lock that stands in for "shared with nobody"; closes fd on failure.
Status lockExclusively(int fd, const Path &path) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        closeKeepingErrno(fd);
        if (error == EWOULDBLOCK) {
            return {Errc::sharingViolation,
                    "cannot open " + quoted(path) + ": the file is in use by another handle"};
        }
        return osFailure(error, "lock", path);
    }
    return Status::ok();
}

int openRetrying(const Path &path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int renameNoReplace(const Path &from, const Path &to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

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
        return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
    }

    Result<std::unique_ptr<File>> createNew(const Path &path) override {
        const int fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            return osFailure(errno, "create", path);
        }
        if (auto locked = lockExclusively(fd, path); !locked) {
            ::unlink(path.c_str()); // made by the open above, so ours to take back
            return locked;
        }
        return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
    }

    bool fileExists(const Path &path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    bool nameExists(const Path &path) override {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    Status moveNoReplace(const Path &from, const Path &to) override {
        if (renameNoReplace(from, to) == 0) {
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
        // The old file gets its second name first, so target never stands empty.
        if (!backup.empty() && ::link(target.c_str(), backup.c_str()) != 0) {
            if (!linksUnsupported(errno)) {
                return osFailure(errno, "back up", target, backup);
            }
            return replaceByExchange(target, replacement, backup);
        }
        // Exchanging the two names rather than renaming over target: ext4 (and others) write out
        // every delayed block of a file that a rename puts over another one, which costs about as
        // much as copying it; an exchange does not. The durable mode has flushed the file already.
        if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            // replacement's name now stands for the old file: the backup, or nothing to keep. Should
            // this fail, the next job beside the archive removes it as a leftover.
            (void)::unlink(replacement.c_str());
            return Status::ok();
        }
        if (!flagsUnsupported(errno) || ::rename(replacement.c_str(), target.c_str()) != 0) {
            const int error = errno;
            if (!backup.empty()) {
                ::unlink(backup.c_str());
            }
            return osFailure(error, "replace", target, replacement);
        }
        return Status::ok();
    }

    Status remove(const Path &path) override {
        if (::unlink(path.c_str()) != 0) {
            return osFailure(errno, "delete", path);
        }
        return Status::ok();
    }

    Result<FileAttributes> attributes(const Path &path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return osFailure(errno, "read the attributes of", path);
        }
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

    Status setAttributes(const Path &path, const FileAttributes &attributes) override {
        mode_t mode = static_cast<mode_t>(attributes.posixMode & 07777);
        if (mode == 0) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) {
                return osFailure(errno, "set the attributes of", path);
            }
            mode = info.st_mode & 07777;
            mode = attributes.readOnly() ? static_cast<mode_t>(mode & ~mode_t{0222}) : (mode | S_IWUSR);
        }
        if (::chmod(path.c_str(), mode) != 0) {
            return osFailure(errno, "set the attributes of", path);
        }
        return Status::ok();
    }

    Status syncDirectoryOf(const Path &path) override {
        Path directory = path.parent_path();
        if (directory.empty()) {
            directory = ".";
        }
        const int fd = openRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return osFailure(errno, "open the directory", directory);
        }
        const int result = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        // Some file systems cannot sync a directory (EINVAL); their entries are as durable as they get.
        if (result != 0 && error != EINVAL) {
            return osFailure(error, "flush the directory", directory);
        }
        return Status::ok();
    }

  private:
    // For file systems without hard links: swap the two files under their names, then give the
    // old file (now under replacement's name) the backup's name.
    Status replaceByExchange(const Path &target, const Path &replacement, const Path &backup) {
        if (nameExists(backup)) {
            return osFailure(EEXIST, "back up", target, backup);
        }
        if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            if (flagsUnsupported(errno)) {
                return {Errc::unsupported,
                        "cannot replace " + quoted(target) +
                            " keeping a backup: the file system has neither hard links nor "
                            "an atomic exchange of names"};
            }
            return osFailure(errno, "replace", target, replacement);
        }
        if (renameNoReplace(replacement, backup) != 0) {
            const int error = errno;
            // Put both files back where they were; should that fail too, the old file stands under
            // replacement's name, which must then be kept.
            if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
                return {Errc::incomplete, "cannot back up " + quoted(target) + " as " + quoted(backup) +
                                              ": " + std::generic_category().message(error) +
                                              "; the new archive is " + quoted(target) +
                                              ", the old one is kept as " + quoted(replacement)};
            }
            return osFailure(error, "back up", target, backup);
        }
        return Status::ok();
    }
};

} // namespace

FileSystem &osFileSystem() {
    static PosixFileSystem instance;
    return instance;
}

} // namespace quillon::platform
