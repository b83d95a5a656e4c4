// The name under which a rename will keep the old archive, for what quillon shows before and after
// the plug-in runs. The rule is the plug-ins' own; this is the one place quillon reaches it.
#pragma once

#include "platform/file_system.h"

namespace quillon::host {

// ARCHIVE.bak, else the first free ARCHIVE.bk1, ARCHIVE.bk2, ...; firstTaken tells whether
// ARCHIVE.bak was taken.
platform::Path backupNameFor(const platform::Path &archive, bool &firstTaken);

} // namespace quillon::host
