#include "host/backup_name.h"

#include "frame/job_names.h"

namespace quillon::host {

namespace {

platform::Path resolved(const platform::Path &archive) {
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
