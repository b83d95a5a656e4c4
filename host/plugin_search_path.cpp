/*
 * Builds the ordered plug-in search path from the command line, the environment variable and the
 * executable's location. Each directory is normalised, and empties and repeats are skipped, so the
 * first occurrence keeps its place.
 */
#include "host/plugin_search_path.h"

#include "platform/process.h"

#include <algorithm>
#include <string>

namespace quillon::host {

std::vector<platform::Path> pluginSearchPath(const std::optional<platform::Path> &commandLineDirectory) {
    std::vector<platform::Path> directories;
    auto add = [&directories](const platform::Path &directory) {
        if (directory.empty()) {
            return;
        }
        // Repeats are compared after normalisation, so "x/" and "x/./" count as one.
        const platform::Path normal = directory.lexically_normal();
        if (std::find(directories.begin(), directories.end(), normal) == directories.end()) {
            directories.push_back(normal);
        }
    };
    if (commandLineDirectory) {
        add(*commandLineDirectory);
    }
    if (const auto variable = platform::environmentVariable(kPluginPathVariable)) {
        const char separator = platform::searchPathSeparator();
        std::size_t start = 0;
        // The <= lets a trailing separator yield one last empty piece, which add drops; for
        // example, "a::b:" splits into a, "", b and "".
        while (start <= variable->size()) {
            std::size_t end = variable->find(separator, start);
            if (end == std::string::npos) {
                end = variable->size();
            }
            add(platform::Path(variable->substr(start, end - start)));
            start = end + 1;
        }
    }
    const platform::Path executable = platform::executablePath();
    if (!executable.empty()) {
        const platform::Path directory = executable.parent_path();
        add(directory);
        add(directory / ".." / "lib" / "quillon");
    }
    return directories;
}

} // namespace quillon::host
