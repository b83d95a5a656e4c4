/*
 * Passes the host's backup and leftover-name questions through resolvedArchive, so the frame's
 * naming rules see the same file the job writes beside.
 */
#include "host/backup_name.h"

#include "frame/job_names.h"

#include <filesystem>
#include <system_error>

namespace quillon::host {

platform::Path resolvedArchive(const platform::Path &archive) {
    std::error_code error;
    if (!std::filesystem::is_symlink(archive, error)) {
        return platform::asTheFolderSpellsIt(archive); // the name the job keeps, and backs up under
    }
    auto real = platform::fileSystem().resolve(archive);
    // A link that cannot be resolved falls back to the name as given.
    return real ? *real : archive;
}

platform::Path backupNameFor(const platform::Path &archive, bool &firstTaken) {
    return frame::chooseBackupName(resolvedArchive(archive), firstTaken);
}

std::vector<platform::Path> pendingLeftoversOf(const platform::Path &archive) {
    return frame::pendingLeftovers(resolvedArchive(archive));
}

} // namespace quillon::host
