/*
 * Wraps platform::runChildProcess for tests. runCommand copies the program, arguments, environment
 * changes and input into a request and builds a quoted command line for failure messages. A child
 * that cannot be started leaves exitStatus at -1, with the status message in standardError.
 * runQuillon adds the removal of QUILLON_PLUGIN_PATH unless the caller sets it, and splitLines and
 * splitFields take the captured output apart.
 */
#include "support/command_runner.h"

#include "platform/child_process.h"

#include <algorithm>
#include <cstdlib>

namespace quillon::testing {

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        // For example, "a\nb\n" gives {"a", "b"} and "a\n\nb" gives {"a", "", "b"}; empty text
        // gives no lines.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find('\t', start);
        // npos as a length takes the rest of the line, so a line without tabs is one field, an
        // empty line is one empty field, and "a\t" gives {"a", ""}.
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

std::vector<std::string> CommandResult::outputLines() const {
    return splitLines(standardOutput);
}
std::vector<std::string> CommandResult::errorLines() const {
    return splitLines(standardError);
}

CommandResult runCommand(const std::filesystem::path &program, const std::vector<std::string> &arguments,
                         const EnvironmentChanges &environment, const std::string &standardInput) {
    CommandResult result;
    result.description = program.string();
    for (const auto &argument : arguments) {
        // Each argument is shown in single quotes, only for reading; quotes inside an argument are
        // not escaped.
        result.description += " '" + argument + "'";
    }
    platform::ChildProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = environment;
    request.standardInput = standardInput;
    auto outcome = platform::runChildProcess(request);
    if (!outcome) {
        result.standardError = outcome.status().message();
        return result;
    }
    // A child ended by a signal reports -1, whatever exit status came with it.
    result.exitStatus = outcome->terminatingSignal == 0 ? outcome->exitStatus : -1;
    result.standardOutput = std::move(outcome->standardOutput);
    result.standardError = std::move(outcome->standardError);
    return result;
}

std::filesystem::path quillonExecutable() {
#ifdef QUILLON_EXE
    // QUILLON_EXE comes from the build; without it the path is empty.
    return QUILLON_EXE;
#else
    return {};
#endif
}

EnvironmentChanges preloading(const std::string &library) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", library},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

CommandResult runQuillon(const std::vector<std::string> &arguments, const EnvironmentChanges &environment,
                         const std::string &standardInput) {
    EnvironmentChanges changes = environment;
    const bool setsPluginPath = std::any_of(changes.begin(), changes.end(), [](const auto &change) {
        return change.first == "QUILLON_PLUGIN_PATH";
    });
    if (!setsPluginPath) {
        // nullopt removes the variable from the child's environment.
        changes.emplace_back("QUILLON_PLUGIN_PATH", std::nullopt);
    }
    return runCommand(quillonExecutable(), arguments, changes, standardInput);
}

} // namespace quillon::testing
