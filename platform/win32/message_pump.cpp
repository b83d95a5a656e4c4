// The host's window messages, dispatched from the calling thread's queue while a long job runs.
#include "platform/message_pump.h"

#include <atomic>

#include <windows.h>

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
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The host's own loop must still see it.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::uint64_t pumpCount() {
    return pumps;
}

} // namespace quillon::platform
