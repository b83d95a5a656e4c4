#include "platform/process.h"

#include "platform/standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

void writeStandardText(StandardStream stream, std::string_view text) {
    if (stream == StandardStream::error) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        noteStandardOutputFailure(errno);
    }
}

int runShellCommand(const std::string &command) {
    return std::system(command.c_str());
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
