// Paths as the wide Win32 calls take them.
#pragma once

#include "platform/file_system.h"

#include <string>

namespace quillon::platform {

// The path made absolute by the system's own rules (GetFullPathNameW): a drive path, a share
// (\\server\share\...) and a path that already has the "\\?\" prefix each stay what they are,
// where std::filesystem::absolute of MinGW's library would put the current drive before the last
// two. "." and ".." are resolved. The path as it is when the system cannot make it absolute.
std::wstring fullWin32Path(const Path &path);

// Gives a long absolute path (MAX_PATH and beyond) the "\\?\" prefix ("\\?\UNC\" for a share)
// that lifts the limit; a shorter path, or one that has the prefix, stays as it is.
std::wstring withLongPathPrefix(std::wstring full);

} // namespace quillon::platform
