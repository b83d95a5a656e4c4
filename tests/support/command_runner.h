// Runs a command-line program once and hands back its exit status and what it wrote, for tests
// that drive a program one verb per call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::testing {

struct CommandResult {
    int exitStatus = -1; // -1 when the program did not exit normally (signal, not started)
    std::string standardOutput;
    std::string standardError;
    std::string description; // the command line, for failure messages

    // The lines of standard output or error, without their line ends.
    std::vector<std::string> outputLines() const;
    std::vector<std::string> errorLines() const;
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// standardInput is written to the program's standard input, which is then closed.
CommandResult runCommand(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                         const EnvironmentChanges &environment = {}, const std::string &standardInput = {});

// Runs the quillon executable built with the tests. QUILLON_PLUGIN_PATH is removed from the
// environment unless the changes set it, so the tests see only the plug-ins they mean to.
CommandResult runQuillon(const std::vector<std::string> &arguments,
                         const EnvironmentChanges &environment = {}, const std::string &standardInput = {});
std::filesystem::path quillonExecutable();
// The changes that load a library before the C library's in a program (LD_PRELOAD); an
// AddressSanitizer build, which wants its own library first, is told to allow it.
EnvironmentChanges preloading(const std::string &library);

// Splits text at "\n" (a final line end yields no empty last line).
std::vector<std::string> splitLines(const std::string &text);
// Splits one line at tabs.
std::vector<std::string> splitFields(const std::string &line);

} // namespace quillon::testing
