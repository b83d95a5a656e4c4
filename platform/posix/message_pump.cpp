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
    // A plug-in runs one call at a time, so a plain load and store count exactly, without the
    // locked add that would wait for every write before it (twice per entry of a rewrite).
    pumps.store(pumps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
std::uint64_t pumpCount() {
    return pumps;
}

} // namespace quillon::platform
