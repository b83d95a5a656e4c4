/*
 * Runs a program as a child process with piped standard input, output and error, then waits for it
 * and reports how it ended. Pipe owns each descriptor pair, childEnvironment merges this process's
 * environment with the request's changes, and pointersTo turns strings into the null-terminated
 * arrays execve takes. Everything is built before fork. The parent then polls the pipes, feeding
 * the input and collecting both outputs until each output pipe ends, with SIGPIPE ignored for that
 * time.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>

extern char **environ;

namespace quillon::platform {
namespace {

// A pipe whose ends close themselves.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    bool create() {
        std::array<int, 2> ends{};
        // O_CLOEXEC closes every pipe end at execve. Only the copies that dup2 places on 0, 1 and
        // 2 reach the new program, because dup2 clears the flag on its copy.
        if (pipe2(ends.data(), O_CLOEXEC) != 0) {
            return false;
        }
        readEnd = ends[0];
        writeEnd = ends[1];
        return true;
    }
    void closeRead() {
        if (readEnd >= 0) {
            ::close(readEnd);
            readEnd = -1;
        }
    }
    void closeWrite() {
        if (writeEnd >= 0) {
            ::close(writeEnd);
            writeEnd = -1;
        }
    }
};

// A request entry with a value overrides the inherited variable, and one without a value removes
// it. Entries lacking '=' are dropped. The map keeps the result sorted by name.
std::vector<std::string> childEnvironment(const ChildProcessRequest &request) {
    std::map<std::string, std::string> variables;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto &[name, value] : request.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto &[name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers point into texts, so texts must stay alive and unresized until execve. The trailing
// nullptr ends the array as execve requires.
std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto &text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Result<ChildProcessOutcome> runChildProcess(const ChildProcessRequest &request) {
    Pipe input, output, error;
    if (!input.create() || !output.create() || !error.create()) {
        return Status(Errc::io, std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
    std::string programText = request.program.string();
    std::vector<std::string> argumentTexts;
    // argv[0] is the program's path as given.
    argumentTexts.push_back(programText);
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environmentTexts = childEnvironment(request);
    std::vector<char *> argv = pointersTo(argumentTexts);
    std::vector<char *> envp = pointersTo(environmentTexts);

    const pid_t child = fork();
    if (child < 0) {
        return Status(Errc::io, std::string("cannot start a process: ") + std::strerror(errno));
    }
    if (child == 0) {
        dup2(input.readEnd, STDIN_FILENO);
        dup2(output.writeEnd, STDOUT_FILENO);
        dup2(error.writeEnd, STDERR_FILENO);
        // execve does not search PATH, so program must be a path. If it returns, the message goes
        // to the piped standard error and the child exits with 127.
        execve(programText.c_str(), argv.data(), envp.data());
        const char failure[] = "cannot run the program\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, failure, sizeof failure - 1);
        _exit(127);
    }
    // The parent closes the child's ends so that a read returns 0 once the child's copies close.
    // Without this, the loop would never see the end.
    input.closeRead();
    output.closeWrite();
    error.closeWrite();

    // Writing to a child that exited early must not end this process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    ChildProcessOutcome outcome;
    std::size_t inputWritten = 0;
    // With no input, closing at once gives the child end of input immediately.
    if (request.standardInput.empty()) {
        input.closeWrite();
    }
    std::array<char, 4096> chunk{};
    // The loop runs until both output pipes are closed. Input may still be open here and is closed
    // afterwards.
    while (output.readEnd >= 0 || error.readEnd >= 0) {
        std::array<pollfd, 3> watched{};
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            if (fd >= 0) {
                watched[count++] = pollfd{fd, events, 0};
            }
        };
        watch(output.readEnd, POLLIN);
        watch(error.readEnd, POLLIN);
        watch(input.writeEnd, POLLOUT);
        // A timeout of -1 blocks until some pipe is ready.
        if (poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            const pollfd &ready = watched[i];
            if (ready.revents == 0) {
                continue;
            }
            // Writes may be partial, so inputWritten tracks progress. A failed write, such as
            // EPIPE from a child that exited early, closes input. So does finishing.
            if (ready.fd == input.writeEnd) {
                const ssize_t written = write(input.writeEnd, request.standardInput.data() + inputWritten,
                                              request.standardInput.size() - inputWritten);
                if (written > 0) {
                    inputWritten += static_cast<std::size_t>(written);
                }
                if (written <= 0 || inputWritten == request.standardInput.size()) {
                    input.closeWrite();
                }
                continue;
            }
            const ssize_t got = read(ready.fd, chunk.data(), chunk.size());
            if (got > 0) {
                std::string &sink =
                    ready.fd == output.readEnd ? outcome.standardOutput : outcome.standardError;
                sink.append(chunk.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                if (ready.fd == output.readEnd) {
                    output.closeRead();
                } else {
                    error.closeRead();
                }
            }
        }
    }
    input.closeWrite();
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    // Retried on EINTR so that an interrupted wait still reaps the child.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return Status(Errc::io, std::string("cannot wait for the process: ") + std::strerror(errno));
        }
    }
    // If neither branch applies, both fields stay as ChildProcessOutcome initialises them.
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.terminatingSignal = WTERMSIG(status);
    }
    return outcome;
}

} // namespace quillon::platform
