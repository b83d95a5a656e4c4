#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quillon::platform {
namespace {

// Every signal whose default action ends the program, the real-time ones too, but for those that
// tell of a fault of the program itself (SIGSEGV and its kin), SIGPIPE (failed writes say what they
// must) and SIGXFSZ (the writes past the file size limit fail).
constexpr int kNamedSignals[] = {
    SIGINT,    SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool endsTheProgram(int signal) {
    for (const int named : kNamedSignals) {
        if (signal == named) {
            return true;
        }
    }
#ifdef SIGRTMIN
    return signal >= SIGRTMIN && signal <= SIGRTMAX;
#else
    return false;
#endif
}

// Written by the handler, read by the program: lock-free atomics are safe in a signal handler.
std::atomic<int> firstSignal{0};
std::atomic<bool> noteWritten{false};
std::atomic<const char *> note{nullptr};
struct sigaction previous[NSIG];
bool installed[NSIG] = {};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const char *>::is_always_lock_free);

extern "C" void recordSignal(int signal) {
    int expected = 0;
    if (firstSignal.compare_exchange_strong(expected, signal)) {
        return;
    }
    const char *const repeatNote = note.load();
    if (repeatNote != nullptr && !noteWritten.exchange(true)) {
        const ssize_t written = ::write(STDERR_FILENO, repeatNote, std::strlen(repeatNote));
        static_cast<void>(written); // nothing to do when standard error is gone
    }
}

Interruption fromSignal(int signal) {
    switch (signal) {
    case SIGINT:
        return Interruption::interrupt;
    case SIGHUP:
        return Interruption::hangUp;
    case SIGTERM:
        return Interruption::terminate;
    case 0:
        return Interruption::none;
    default:
        return Interruption::other;
    }
}

int toSignal(Interruption interruption) {
    switch (interruption) {
    case Interruption::interrupt:
        return SIGINT;
    case Interruption::hangUp:
        return SIGHUP;
    case Interruption::terminate:
        return SIGTERM;
    case Interruption::other:
        return firstSignal.load(); // the one that came
    case Interruption::none:
        break;
    }
    return 0;
}

} // namespace

InterruptCatcher::InterruptCatcher(const char *repeatNote) {
    note = repeatNote;
    firstSignal = 0;
    noteWritten = false;
    struct sigaction action = {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (endsTheProgram(signal)) {
            sigaddset(&action.sa_mask, signal); // one handler at a time
        }
    }
    action.sa_flags = SA_RESTART; // reads and writes of the plug-in go on undisturbed
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current = {};
        if (!endsTheProgram(signal) || ::sigaction(signal, nullptr, &current) != 0 ||
            current.sa_handler == SIG_IGN) {
            continue;
        }
        installed[signal] = ::sigaction(signal, &action, &previous[signal]) == 0;
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (installed[signal]) {
            ::sigaction(signal, &previous[signal], nullptr);
            installed[signal] = false;
        }
    }
    note = nullptr;
}

void InterruptCatcher::changeRepeatNote(const char *repeatNote) {
    note = repeatNote;
}

Interruption pendingInterruption() {
    return fromSignal(firstSignal.load());
}

int interruptionExitStatus(Interruption interruption) {
    return 128 + toSignal(interruption);
}

void endAsInterrupted(Interruption interruption) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int signal = toSignal(interruption);
    if (signal != 0) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        sigset_t unblocked;
        sigemptyset(&unblocked);
        sigaddset(&unblocked, signal);
        ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
        ::raise(signal);
    }
    std::_Exit(interruptionExitStatus(interruption)); // the signal was ignored or is unknown
}

} // namespace quillon::platform
