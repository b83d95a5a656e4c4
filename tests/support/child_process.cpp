/*
 * Implements ChildProcess with fork and two pipes: toParent_ carries the child's one-byte signal
 * that it has reached a point, and toChild_ carries the parent's release. Right after the fork
 * each side closes the pipe ends it does not use, so each process keeps the read end of one pipe
 * and the write end of the other. kill, wait and the destructor share pid_, reaped_ and status_,
 * so a child is reaped only once.
 */
#include "support/child_process.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::test {

bool ChildProcess::supported() {
    return true;
}

ChildProcess::ChildProcess(std::function<int(ChildProcess &)> body) {
    // If either pipe fails, no child is made and pid_ stays -1, so kill returns false and wait
    // returns -1.
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(toParent_[0]);
        ::close(toChild_[1]);
        // Exits with 126 when body throws; _exit leaves without running the test process's exit
        // handlers or flushing its streams.
        int code = 127;
        try {
            code = body(*this);
        } catch (...) {
            code = 126;
        }
        ::_exit(code);
    }
    ::close(toParent_[1]);
    ::close(toChild_[0]);
    // The closed ends are marked -1, so the destructor closes only the ends this process still
    // holds.
    toParent_[1] = toChild_[0] = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {toParent_[0], toChild_[1]})
        if (fd >= 0)
            ::close(fd);
}

void ChildProcess::signalAndWait() {
    const char byte = 1;
    if (::write(toParent_[1], &byte, 1) != 1)
        return;
    char reply = 0;
    (void)::read(toChild_[0], &reply, 1);
}

bool ChildProcess::waitForSignal(std::chrono::milliseconds timeout) {
    pollfd watch{toParent_[0], POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    char byte = 0;
    return ::read(toParent_[0], &byte, 1) == 1;
}

void ChildProcess::release() {
    const char byte = 1;
    (void)::write(toChild_[1], &byte, 1);
}

bool ChildProcess::kill() {
    if (pid_ <= 0 || reaped_)
        return false;
    // A child that has ended but is not reaped yet is not running any more.
    int status = 0;
    // WNOHANG reaps a child that has already ended without blocking, and its status is kept for
    // wait.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return ::kill(pid_, SIGKILL) == 0;
}

int ChildProcess::wait() {
    if (pid_ <= 0)
        return -1;
    if (!reaped_) {
        // Keeps calling waitpid until it succeeds, so a failed or interrupted call does not leave
        // the child unreaped.
        while (::waitpid(pid_, &status_, 0) < 0) {
        }
        reaped_ = true;
    }
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    // A child ended by a signal gives minus that signal, for example -9 after SIGKILL.
    return WIFSIGNALED(status_) ? -WTERMSIG(status_) : -1;
}

} // namespace quillon::test
