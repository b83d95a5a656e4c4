// Facts about the running process: where its executable lies, what its environment holds and where
// its standard streams lead.
#pragma once

#include "platform/file_system.h"

#include <optional>
#include <string>
#include <vector>

namespace quillon::platform {

// The absolute path of the running executable, symbolic links resolved; empty if the system
// cannot tell.
Path executablePath();

// The value of an environment variable, empty when it is not set.
std::optional<std::string> environmentVariable(const std::string &name);

// Sets an environment variable of this process (and so of the libraries it has loaded).
void setEnvironmentVariable(const std::string &name, const std::string &value);

// The separator between the directories of a search-path variable (":" or ";").
char searchPathSeparator();

// The program's arguments in UTF-8, the program name first. Windows hands main its arguments in
// the ANSI code page; they are read again from the wide command line. POSIX: argv as it is.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Makes standard output and standard error carry bytes exactly as written (Windows: no carriage
// return before each line feed). POSIX streams already do.
void useBinaryStandardStreams();

enum class StandardStream { input, output, error };

// True when the stream leads to a terminal (not a file or a pipe).
bool isTerminal(StandardStream stream);

// How a command run through std::system ended, from the status it returned, for a message:
// "exit status 1", "exit status 127, the command was not found", "killed by signal 9".
std::string describeCommandStatus(int status);

} // namespace quillon::platform
