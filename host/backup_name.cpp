#include "host/backup_name.h"

// The rule lives with the rename job for now; a module of its own (frame/job_names.h) is to hold
// it, and then only this include changes.
#include "frame/rename_job.h"

namespace quillon::host {

platform::Path backupNameFor(const platform::Path &archive, bool &firstTaken) {
    return frame::chooseBackupName(archive, firstTaken);
}

} // namespace quillon::host
