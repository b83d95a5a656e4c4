#include "platform/process.h"

#include "platform/interrupt.h"
#include "platform/standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace quillon::platform {

Path executablePath() {
    std::error_code error;
    Path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return path;
}

std::optional<std::string> environmentVariable(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void setEnvironmentVariable(const std::string &name, const std::string &value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

char searchPathSeparator() {
    return ':';
}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
    return {argv, argv + argc};
}

void useBinaryStandardStreams() {}

void keepStandardDescriptorsTaken() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open returns the lowest free descriptor: this one, the others below it being taken.
            // Input gets a folder, from which no read gives bytes, not even through /dev/stdin.
            if ((fd == STDIN_FILENO ? ::open("/", O_RDONLY | O_DIRECTORY) : ::open("/dev/null", O_RDONLY)) !=
                fd) {
                return;
            }
        }
    }
}

namespace {

void survived(int) {}

// The signal does nothing from now on, and the system call that raised it fails instead. A
// handler, not SIG_IGN: a program started by exec gets the default action back.
void survive(int signal) {
    struct sigaction action {};
    action.sa_handler = survived;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void surviveClosedPipes() {
    survive(SIGPIPE);
}

void surviveFileSizeLimit() {
    survive(SIGXFSZ);
}

bool isTerminal(StandardStream stream) {
    switch (stream) {
    case StandardStream::input:
        return ::isatty(STDIN_FILENO) == 1;
    case StandardStream::output:
        return ::isatty(STDOUT_FILENO) == 1;
    case StandardStream::error:
        return ::isatty(STDERR_FILENO) == 1;
    }
    return false;
}

void clearStandardOutputError() {
    errno = 0;
}

int lastStandardOutputError() {
    return errno;
}

void writeStandardText(StandardStream stream, std::string_view text) {
    if (stream == StandardStream::error) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    clearStandardOutputError();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        noteStandardOutputFailure(lastStandardOutputError());
    }
}

int runShellCommand(const std::string &command) {
    // As std::system: the terminal's Ctrl-C and Ctrl-\ are the command's alone while it runs.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction interrupt = {};
    struct sigaction quit = {};
    ::sigaction(SIGINT, &ignore, &interrupt);
    ::sigaction(SIGQUIT, &ignore, &quit);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const char *arguments[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char *const *>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    int status = -1;
    if (spawned == 0) {
        // Under an InterruptCatcher a signal only records itself, and a wait for a child goes on
        // through it: the wait looks for one now and then, and passes it on to the command.
        bool passedOn = false;
        for (;;) {
            const pid_t ended = ::waitpid(child, &status, passedOn ? 0 : WNOHANG);
            if (ended == child || (ended == -1 && errno != EINTR)) {
                break;
            }
            if (const Interruption interruption = pendingInterruption();
                !passedOn && interruption != Interruption::none) {
                ::kill(child, interruptionExitStatus(interruption) - 128); // the signal's number
                passedOn = true;
                continue;
            }
            ::poll(nullptr, 0, 100);
        }
    } else {
        status = W_EXITCODE(127, 0); // as the shell says when it cannot run a command
    }
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGQUIT, &quit, nullptr);
    return status;
}

std::string inPlaceOfTheShell(const std::string &command) {
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos || command.find_first_of(";&|()`\n") != std::string::npos)
        return command;
    const std::size_t firstWordEnd = command.find_first_of(" \t", start);
    if (command.substr(start, firstWordEnd - start).find('=') != std::string::npos)
        return command;
    return "exec " + command;
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string defaultEditor() {
    return "vi";
}

std::string describeCommandStatus(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return "exit status " + std::to_string(code) + (code == 127 ? ", the command was not found" : "");
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

} // namespace quillon::platform
