// Running another program to completion and collecting what it wrote: for tests and tools that
// drive a command-line program one call at a time.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::platform {

struct ChildProcessRequest {
    Path program;                       // run directly, not through a shell
    std::vector<std::string> arguments; // without the program name
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::string standardInput; // written to the child's input, which is then closed
};

struct ChildProcessOutcome {
    int exitStatus = -1;       // the status the program exited with, -1 if it did not exit
    int terminatingSignal = 0; // the signal that ended it, 0 if it exited
    std::string standardOutput;
    std::string standardError;
};

// Runs the program and waits for it. Fails only when the program cannot be started.
Result<ChildProcessOutcome> runChildProcess(const ChildProcessRequest &request);

} // namespace quillon::platform
