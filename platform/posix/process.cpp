#include "platform/process.h"

#include <cstdlib>
#include <system_error>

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

char searchPathSeparator() {
    return ':';
}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
    return {argv, argv + argc};
}

void useBinaryStandardStreams() {}

} // namespace quillon::platform
