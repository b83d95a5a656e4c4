#include "host/backup_name.h"

#include "frame/job_names.h"

#include <filesystem>
#include <system_error>

namespace quillon::host {

namespace {

// The job puts its files beside the file the archive's name leads to. Only a symbolic link at the
// name itself moves them elsewhere; otherwise the name as given shows where they are.
platform::Path resolved(const platform::Path &archive) {
    std::error_code error;
    if (!std::filesystem::is_symlink(archive, error)) {
        return archive;
    }
    auto real = platform::fileSystem().resolve(archive);
    return real ? *real : archive;
}

} // namespace

platform::Path backupNameFor(const platform::Path &archive, bool &firstTaken) {
    return frame::chooseBackupName(resolved(archive), firstTaken);
}

std::vector<platform::Path> pendingLeftoversOf(const platform::Path &archive) {
    return frame::pendingLeftovers(resolved(archive));
}

} // namespace quillon::host
