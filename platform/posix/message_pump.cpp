// POSIX has no window message queue: pumping is only counted, so tests can see when it happens.
#include "platform/message_pump.h"

#include <atomic>

namespace quillon::platform {

namespace {

std::atomic<void *> adoptedWindow{nullptr};
std::atomic<std::uint64_t> pumps{0};

} // namespace

void adoptHostWindow(void *window) {
    adoptedWindow = window;
}
void *hostWindow() {
    return adoptedWindow;
}

void pumpMessages() {
    ++pumps;
}
std::uint64_t pumpCount() {
    return pumps;
}

} // namespace quillon::platform
