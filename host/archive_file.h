// The first check of an archive named on the command line, before any plug-in is loaded.
#pragma once

#include "platform/file_system.h"

namespace quillon::host {

// True when the path names something that is not a directory; otherwise reports why not.
bool isArchiveFile(const platform::Path &archive);

} // namespace quillon::host
