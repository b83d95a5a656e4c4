// What a user would see of a file before asking to rewrite it: whether its permissions let them
// write it, and how many names (hard links) it has.
#pragma once

#include "platform/file_system.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::platform {

// True when the file is read-only for the user running this process: POSIX: the permissions (ACLs
// included) do not let them write it; for the superuser, whom permissions do not stop, when no
// write bit is set at all. Windows: the read-only attribute. False when the file cannot be examined.
bool isReadOnlyForUser(const Path &path);

// Why this process may not create files in the folder that holds the file (POSIX: the
// permissions, ACLs included, for the effective user, or a read-only file system), as the system
// says it ("Permission denied"); nullopt where nothing tells, and on Windows.
std::optional<std::string> whyNoFileCanBeAddedBeside(const Path &path);

// The number of names (hard links) of the file; nullopt when the system cannot tell.
std::optional<std::uint64_t> hardLinkCount(const Path &path);

// The owner and group a new file written by this process in the file's place would end up with,
// where they differ from the file's own: a user other than the superuser cannot give a file to
// another user, nor to a group they are not in. As "user:group", by name where the system knows
// one. nullopt when nothing would change, or the system has no such owners (Windows), or the file
// cannot be examined.
struct OwnershipChange {
    std::string before, after;
    bool groupChanges = false;
};
std::optional<OwnershipChange> ownershipLostByRewrite(const Path &path);

// The folder for temporary files: POSIX: the first of TMPDIR, TMP, TEMP and TEMPDIR that is set
// and not empty, else /tmp; Windows: the system's (TMP, TEMP, the profile's). Not checked.
Result<Path> temporaryFolder();

// Creates a folder that nobody but this process's user may enter, from the moment it exists (a
// folder made with the usual permissions and narrowed after could be entered, and a file planted
// in it, in between). True when created, false when something already bears the name.
Result<bool> createPrivateFolder(const Path &path);

// The folder, as a path without symbolic links, where no other user can replace what this process
// puts in it, nor the folder itself: neither it nor one that holds it belongs to someone other
// than this process's user and the superuser, or may be written by others without the sticky bit
// (chmod +t) that keeps them to their own files. Otherwise why not (Errc::accessDenied). The path
// is to be used from then on: a link on the path given may be led elsewhere. Windows: the folder
// as given.
Result<Path> folderSafeFromOthers(const Path &folder);

} // namespace quillon::platform
