// Loaded with LD_PRELOAD into quillon: fchmod succeeds without changing the mode, as on file
// systems that ignore it (FUSE mounts that take every chmod and keep their own permissions).
#include <sys/stat.h>

extern "C" __attribute__((visibility("default"))) int fchmod(int, mode_t) {
    return 0;
}
