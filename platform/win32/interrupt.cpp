#include "platform/interrupt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace quillon::platform {
namespace {

std::atomic<int> first{static_cast<int>(Interruption::none)};
std::atomic<bool> noteWritten{false};
std::atomic<bool> catching{false};
std::atomic<const char *> note{nullptr};
// Set when the catcher goes away: a closing console waits for it before the system ends the process.
HANDLE released = nullptr;

// The system allows a handler of a closing console about five seconds before it ends the process.
constexpr DWORD kCloseWaitMilliseconds = 4500;

BOOL WINAPI recordEvent(DWORD event) {
    Interruption interruption = Interruption::none;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interruption = Interruption::interrupt;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interruption = Interruption::terminate;
        break;
    default:
        return FALSE;
    }
    if (!catching.load()) {
        return FALSE; // the default: end the process
    }
    int expected = static_cast<int>(Interruption::none);
    const char *const repeatNote = note.load();
    if (!first.compare_exchange_strong(expected, static_cast<int>(interruption)) && repeatNote != nullptr &&
        !noteWritten.exchange(true)) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), repeatNote, static_cast<DWORD>(std::strlen(repeatNote)),
                  &written, nullptr);
    }
    if (interruption == Interruption::terminate && released != nullptr) {
        // Returning ends the process now: give the job the time the system allows to stop.
        WaitForSingleObject(released, kCloseWaitMilliseconds);
    }
    return TRUE;
}

} // namespace

InterruptCatcher::InterruptCatcher(const char *repeatNote) {
    note = repeatNote;
    first = static_cast<int>(Interruption::none);
    noteWritten = false;
    if (released == nullptr) {
        released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } else {
        ResetEvent(released);
    }
    catching = true;
    SetConsoleCtrlHandler(recordEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    catching = false;
    if (released != nullptr) {
        SetEvent(released);
    }
    SetConsoleCtrlHandler(recordEvent, FALSE);
    note = nullptr;
}

void InterruptCatcher::changeRepeatNote(const char *repeatNote) {
    note = repeatNote;
}

Interruption pendingInterruption() {
    return static_cast<Interruption>(first.load());
}

int interruptionExitStatus(Interruption interruption) {
    switch (interruption) {
    case Interruption::interrupt:
        return 130;
    case Interruption::hangUp:
        return 129;
    case Interruption::terminate:
        return 143;
    case Interruption::other: // no such event on Windows
    case Interruption::none:
        break;
    }
    return 128;
}

void endAsInterrupted(Interruption interruption) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(interruptionExitStatus(interruption));
}

} // namespace quillon::platform
