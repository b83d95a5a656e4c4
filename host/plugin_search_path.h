// Where quillon looks for plug-ins, in order: the directory given on the command line, each
// directory of QUILLON_PLUGIN_PATH, the directory of the quillon executable, and ../lib/quillon
// beside that directory (the installed layout).
#pragma once

#include "platform/file_system.h"

#include <optional>
#include <vector>

namespace quillon::host {

inline constexpr const char *kPluginPathVariable = "QUILLON_PLUGIN_PATH";

// The directories to search, first first, without duplicates; empty entries of the variable are
// skipped. Directories that do not exist are kept: the catalog says so under --verbose.
std::vector<platform::Path> pluginSearchPath(const std::optional<platform::Path> &commandLineDirectory);

} // namespace quillon::host
