// Loaded with LD_PRELOAD into quillon: fstat reports the files whose names end in ".quillon-new" as
// the user QUILLON_TEST_FOREIGN_UID's, as on file systems that make every new file the user's who
// mounted them; every other file is as the C library finds it.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat *info) {
    using Fstat = int (*)(int, struct stat *);
    const int result = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"))(fd, info);
    const char *foreign = std::getenv("QUILLON_TEST_FOREIGN_UID");
    if (result != 0 || foreign == nullptr)
        return result;
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string_view name(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (name.ends_with(".quillon-new"))
        info->st_uid = static_cast<uid_t>(std::strtoul(foreign, nullptr, 10));
    return result;
}
