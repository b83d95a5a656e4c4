// Facts about the running process: where its executable lies and what its environment holds.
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

// The separator between the directories of a search-path variable (":" or ";").
char searchPathSeparator();

// The program's arguments in UTF-8, the program name first. Windows hands main its arguments in
// the ANSI code page; they are read again from the wide command line. POSIX: argv as it is.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Makes standard output and standard error carry bytes exactly as written (Windows: no carriage
// return before each line feed). POSIX streams already do.
void useBinaryStandardStreams();

} // namespace quillon::platform
