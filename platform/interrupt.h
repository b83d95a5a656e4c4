// Ctrl-C and requests to end the program (SIGINT, SIGTERM, SIGHUP and the other signals whose
// default action ends a program, as SIGQUIT, SIGALRM, SIGUSR1 or SIGXCPU; the console's control events
// on Windows), turned into a request that the program answers where it can do so safely.
#pragma once

namespace quillon::platform {

enum class Interruption {
    none,
    interrupt, // Ctrl-C (SIGINT; Ctrl-C or Ctrl-Break on a Windows console)
    hangUp,    // the terminal went away (SIGHUP)
    terminate, // asked to end (SIGTERM; the console window closing, log-off, shutdown on Windows)
    other,     // another signal that ends a program: Ctrl-\ (SIGQUIT), a timer, a CPU time limit, ...
};

// While an InterruptCatcher lives, an interruption only records itself: pendingInterruption()
// tells which came first, and a further one writes repeatNote (one line) to standard error once.
// Before and after, the program ends at once as the system's default has it. One catcher at a
// time. An interruption that was ignored when the catcher was made (a job started in the
// background by a non-interactive shell ignores Ctrl-C) stays ignored.
class InterruptCatcher {
  public:
    explicit InterruptCatcher(const char *repeatNote);
    InterruptCatcher(const InterruptCatcher &) = delete;
    InterruptCatcher &operator=(const InterruptCatcher &) = delete;
    ~InterruptCatcher();

    // The line a further interruption writes from now on, as what the program is doing changes.
    void changeRepeatNote(const char *repeatNote);
};

// The first interruption a catcher recorded; none without one. Safe to call from any thread.
Interruption pendingInterruption();

// The exit status a shell shows for a program that an interruption ended: 128 + the signal's
// number (130 for Ctrl-C, 129 for a hang-up, 143 for SIGTERM, 131 for SIGQUIT).
int interruptionExitStatus(Interruption interruption);

// Ends the program as the interruption's default action would, so that a calling shell knows it
// was interrupted (and stops a loop): POSIX raises the signal again with its default action;
// Windows exits with interruptionExitStatus. Standard output is flushed first.
[[noreturn]] void endAsInterrupted(Interruption interruption);

} // namespace quillon::platform
