// A function run in a child process, for the tests that need a second process: one to kill at a
// chosen moment, or one that holds an archive while this process tries to use it. The child is a
// copy of the test process (POSIX fork); it leaves with the function's result as its exit code and
// runs nothing of the test framework's. Two one-byte handshakes let the two sides wait for each other.
#pragma once

#include <chrono>
#include <functional>

namespace quillon::test {

class ChildProcess {
  public:
    // False where child processes cannot be made this way.
    static bool supported();

    // Starts body in a child; body gets this object to signal through.
    explicit ChildProcess(std::function<int(ChildProcess &)> body);
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // In the child: tells the parent it reached a point, then waits until the parent lets it go on.
    void signalAndWait();
    // In the parent: waits until the child signals (false when it exits or the time runs out first).
    bool waitForSignal(std::chrono::milliseconds timeout);
    // In the parent: lets a child waiting in signalAndWait go on.
    void release();

    // Kills the child at once (SIGKILL); true when it was still running then.
    bool kill();
    // Waits for the child to end: its exit code, or minus the signal that ended it.
    int wait();

  private:
    int pid_ = -1;
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace quillon::test
