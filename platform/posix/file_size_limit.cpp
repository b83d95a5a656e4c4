#include "platform/file_size_limit.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace quillon::platform {

namespace {

sigset_t fileSizeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

} // namespace

FileSizeLimitGuard::FileSizeLimitGuard() {
    const sigset_t set = fileSizeSignal();
    sigset_t before;
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &before) == 0 && sigismember(&before, SIGXFSZ) == 0;
}

FileSizeLimitGuard::~FileSizeLimitGuard() {
    if (!held_) {
        return;
    }
    // Take the signal the job's writes raised (one at most: it does not queue) before letting it
    // through again.
    const sigset_t set = fileSizeSignal();
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const timespec now{};
        (void)::sigtimedwait(&set, nullptr, &now);
    }
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace quillon::platform
