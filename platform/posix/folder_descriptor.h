// Opening a folder by a resolved path so that no part of the path can have been a symbolic link:
// between the resolution of an archive's path and the opening of its folder, someone who may write
// to a folder on the way could have put a link there, leading the job into a folder of her choice.
#pragma once

#include "platform/file_system.h"

namespace quillon::platform::posix {

// How the path is walked: by the kernel in one call (openat2 with RESOLVE_NO_SYMLINKS) where it has
// that call, else one part at a time from "/" (or the current folder for a relative path), none
// of them followed if it is a link; or always one part at a time (to test that way too).
enum class FolderWalk { kernelWherePossible, partByPart };

// A descriptor of the folder at path, which must be a folder reached without following any
// symbolic link (ELOOP otherwise, whichever part was one). readable tells whether it may be read
// (and so flushed and asked for its attributes); a folder the user may search but not read gives
// an O_PATH descriptor, which serves for every lookup of a name within it. -1 with errno on failure.
int openFolderWithoutLinks(const Path &path, bool &readable,
                           FolderWalk walk = FolderWalk::kernelWherePossible);

} // namespace quillon::platform::posix
