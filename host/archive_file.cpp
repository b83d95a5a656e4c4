#include "host/archive_file.h"

#include "host/diagnostics.h"

#include <string>
#include <system_error>

namespace quillon::host {

bool isArchiveFile(const platform::Path &archive) {
    std::error_code error;
    const auto status = std::filesystem::status(archive, error);
    if (!std::filesystem::exists(status)) {
        // A loop of links, a folder that cannot be searched, a name too long: the system's own text.
        const bool missing = !error || status.type() == std::filesystem::file_type::not_found;
        reportError(archive, missing ? std::string("no such file") : error.message());
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        reportError(archive, "is a directory, not an archive");
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        reportError(archive, "is not a regular file, not an archive"); // a pipe, a socket, a device
        return false;
    }
    return true;
}

} // namespace quillon::host
