// Facts about the running process: where its executable lies and what its environment holds.
#pragma once

#include "platform/file_system.h"

#include <optional>
#include <string>

namespace quillon::platform {

// The absolute path of the running executable, symbolic links resolved; empty if the system
// cannot tell.
Path executablePath();

// The value of an environment variable, empty when it is not set.
std::optional<std::string> environmentVariable(const std::string &name);

// The separator between the directories of a search-path variable (":" or ";").
char searchPathSeparator();

} // namespace quillon::platform
