// Warnings about new names that are unsafe to extract: names that would land outside the folder an
// archive is extracted into (a ".." component, an absolute path, a drive letter such as "C:", a UNC
// path "\\server\share"), and names holding control characters (U+0000 to U+001F, U+007F and the C1
// controls U+0080 to U+009F), which terminals and scripts mangle. Both "/" and "\" count as
// separators, as extracting tools on Windows read them.
#pragma once

#include "host/rename_plan.h"
#include "platform/file_system.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// Why the name is unsafe and what may follow, as one phrase ("has a '..' component, so extracting it
// may write outside the target folder"); empty when it is not.
std::string unsafeNameReason(std::u16string_view name);

// One warning line on standard error per renamed entry whose new name is unsafe.
void warnAboutUnsafeNames(const platform::Path &archive, const std::vector<PlannedRename> &renamed);

} // namespace quillon::host
