// The names a rename gives the files beside an archive, for what quillon shows before and after
// the plug-in runs. The rules are the plug-ins' own (frame/job_names); this is the one place quillon
// reaches them. Both follow symbolic links as the job does: its files stand beside the real file.
#pragma once

#include "platform/file_system.h"

#include <vector>

namespace quillon::host {

// The file the archive's name leads to, beside which the job puts its files: only a symbolic link
// at the name itself moves them elsewhere; otherwise the name as given.
platform::Path resolvedArchive(const platform::Path &archive);

// ARCHIVE.bak, else the first free ARCHIVE.bk1, ARCHIVE.bk2, ...; firstTaken tells whether
// ARCHIVE.bak was taken.
platform::Path backupNameFor(const platform::Path &archive, bool &firstTaken);

// Files under the names a rename writes its new archive to (ARCHIVE.quillon-new, ...): what an
// interrupted rename, or someone else, left there. A rename leaves them alone.
std::vector<platform::Path> pendingLeftoversOf(const platform::Path &archive);

} // namespace quillon::host
