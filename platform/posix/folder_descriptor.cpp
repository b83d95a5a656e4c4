#include "platform/posix/folder_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillon::platform::posix {

namespace {

constexpr int kPinned = O_PATH | O_DIRECTORY | O_CLOEXEC;

int retrying(int (*call)(int, const char *, int), int at, const char *name, int flags) {
    int fd;
    do {
        fd = call(at, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAt(int at, const char *name, int flags) {
    return ::openat(at, name, flags);
}

// The kernel's walk; -1 with ENOSYS where the kernel (or a filter in front of it) has no openat2.
int openByKernel(const Path &path) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = kPinned;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
#else
    (void)path;
    errno = ENOSYS;
    return -1;
#endif
}

// One part at a time, none followed: a link where a folder was expected is ELOOP.
int openPartByPart(const Path &path) {
    int at = retrying(openAt, AT_FDCWD, path.is_absolute() ? "/" : ".", kPinned);
    for (const Path &part : path.relative_path()) {
        if (at < 0)
            return -1;
        if (part.empty() || part == ".")
            continue;
        const int next = retrying(openAt, at, part.c_str(), kPinned | O_NOFOLLOW);
        int error = errno;
        if (next < 0 && error == ENOTDIR) {
            struct stat info {};
            if (::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                error = ELOOP;
        }
        ::close(at);
        errno = error;
        at = next;
    }
    return at;
}

bool kernelLacksIt(int error) {
    // ENOSYS: an older kernel; EPERM: a system-call filter (containers) that does not know it.
    return error == ENOSYS || error == EPERM;
}

} // namespace

int openFolderWithoutLinks(const Path &path, bool &readable, FolderWalk walk) {
    readable = false;
    int pinned = -1;
    if (walk == FolderWalk::kernelWherePossible)
        pinned = openByKernel(path);
    if (pinned < 0 && (walk == FolderWalk::partByPart || kernelLacksIt(errno)))
        pinned = openPartByPart(path);
    if (pinned < 0)
        return -1;
    // The folder itself, once more, for reading where the user may: "." within it follows no link.
    const int opened = retrying(openAt, pinned, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        if (errno == EACCES)
            return pinned; // searchable, not readable: the O_PATH descriptor serves for names
        const int error = errno;
        ::close(pinned);
        errno = error;
        return -1;
    }
    ::close(pinned);
    readable = true;
    return opened;
}

} // namespace quillon::platform::posix
