// Win32 error codes as the rest of the code base sees them: an Errc and a message that names the
// file and quotes the system's own explanation.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <string>
#include <string_view>

#include <windows.h>

namespace quillon::platform {

Errc errcForWin32Error(DWORD error);
// The system's text for a Win32 error code, in UTF-8, without the trailing line break.
std::string win32ErrorText(DWORD error);
// A path for messages, in UTF-8.
std::string displayPath(const Path &path);

// "cannot <what> "<path>": <the system's text>"
Status win32Failure(DWORD error, std::string_view what, const Path &path);
// "cannot <what> "<from>" <between> "<to>": <the system's text>"
Status win32Failure(DWORD error, std::string_view what, const Path &from, const Path &to,
                    std::string_view between = "to");

} // namespace quillon::platform
