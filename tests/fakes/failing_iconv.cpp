// Loaded with LD_PRELOAD into quillon: iconv_open fails for the encoding named by
// QUILLON_TEST_FAILING_ICONV, as it does where the C library cannot load that encoding's table;
// every other conversion is the C library's own.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>

extern "C" __attribute__((visibility("default"))) iconv_t iconv_open(const char *to, const char *from) {
    const char *failing = std::getenv("QUILLON_TEST_FAILING_ICONV");
    if (failing != nullptr && (std::strcmp(to, failing) == 0 || std::strcmp(from, failing) == 0)) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    using Open = iconv_t (*)(const char *, const char *);
    return reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"))(to, from);
}
