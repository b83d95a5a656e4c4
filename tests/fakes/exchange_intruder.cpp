// Loaded with LD_PRELOAD into quillon: right after the first exchange of two names, another program
// renames its file QUILLON_TEST_INTRUDER_FILE over one of them: "pending" the name the new archive
// had (where the old archive now stands), "archive" the archive's name (where the new one now
// stands), as a program that saves its own file there would; "backup" removes the backup's name
// (ARCHIVE.bak) instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int
renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char *, int, const char *, unsigned int);
    static bool done = false;
    const int result =
        reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"))(fromFolder, from, toFolder, to, flags);
    const char *where = std::getenv("QUILLON_TEST_INTRUDER");
    const char *file = std::getenv("QUILLON_TEST_INTRUDER_FILE");
    if (result == 0 && (flags & RENAME_EXCHANGE) != 0 && !done && where != nullptr && file != nullptr) {
        done = true;
        if (std::strcmp(where, "pending") == 0)
            (void)::renameat(AT_FDCWD, file, fromFolder, from);
        else if (std::strcmp(where, "archive") == 0)
            (void)::renameat(AT_FDCWD, file, toFolder, to);
        else if (std::strcmp(where, "backup") == 0)
            (void)::unlinkat(toFolder, (std::string(to) + ".bak").c_str(), 0);
    }
    return result;
}
