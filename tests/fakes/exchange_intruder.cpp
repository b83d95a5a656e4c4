// Loaded with LD_PRELOAD into quillon: right after the first exchange of two names, another program
// renames its file QUILLON_TEST_INTRUDER_FILE over one of them: "pending" the name the new archive
// had (where the old archive now stands), "archive" the archive's name (where the new one now
// stands), as a program that saves its own file there would; "backup" removes the backup's name
// (ARCHIVE.bak) instead. With QUILLON_TEST_NO_EXCHANGE, the file system cannot exchange names
// (EINVAL, as some FUSE file systems answer), and the other program acts while it is asked to.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void intrude(int fromFolder, const char *from, int toFolder, const char *to) {
    const char *where = std::getenv("QUILLON_TEST_INTRUDER");
    const char *file = std::getenv("QUILLON_TEST_INTRUDER_FILE");
    if (where == nullptr || file == nullptr)
        return;
    if (std::strcmp(where, "pending") == 0)
        (void)::renameat(AT_FDCWD, file, fromFolder, from);
    else if (std::strcmp(where, "archive") == 0)
        (void)::renameat(AT_FDCWD, file, toFolder, to);
    else if (std::strcmp(where, "backup") == 0)
        (void)::unlinkat(toFolder, (std::string(to) + ".bak").c_str(), 0);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char *, int, const char *, unsigned int);
    static bool done = false;
    const bool first = (flags & RENAME_EXCHANGE) != 0 && !done;
    if (first && std::getenv("QUILLON_TEST_NO_EXCHANGE") != nullptr) {
        done = true;
        intrude(fromFolder, from, toFolder, to);
        errno = EINVAL;
        return -1;
    }
    const int result =
        reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"))(fromFolder, from, toFolder, to, flags);
    if (result == 0 && first) {
        done = true;
        intrude(fromFolder, from, toFolder, to);
    }
    return result;
}
