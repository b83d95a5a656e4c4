// Paths as the wide Win32 calls take them.
#pragma once

#include "platform/file_system.h"

#include <string>

namespace quillon::platform {

// The path made absolute by the system's own rules (GetFullPathNameW), where MinGW's
// std::filesystem::absolute would put the current drive before a share (\\server\share\...) or a
// "\\?\" path; "." and ".." resolved. A long one (MAX_PATH and beyond) gets the "\\?\" prefix
// ("\\?\UNC\" for a share) that lifts the limit. Every wide call takes it wherever the current
// directory is (Wine's ReplaceFileW fails for a name without a directory).
std::wstring absoluteWin32Path(const Path &path);

} // namespace quillon::platform
