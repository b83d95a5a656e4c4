// The first check of an archive named on the command line, before any plug-in is loaded.
#pragma once

#include "platform/file_system.h"

namespace quillon::host {

// True when the path names a regular file (or a link to one); otherwise reports why not.
bool isArchiveFile(const platform::Path &archive);

} // namespace quillon::host
