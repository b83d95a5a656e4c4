// The names a rename job gives the files it makes beside an archive: the backup of the old archive
// and the new archive while it is written ("pending"). Both are the archive's own path with a
// suffix, in the archive's directory; a name is taken when anything (file, directory, link) bears
// it. Where the archive's name and a suffix together would pass the longest name its directory
// allows, the archive's name is cut short at a character boundary and followed by "~" and eight
// hexadecimal digits of a digest of the whole name, so that the name with the suffix fits and
// archives whose names begin alike get names of their own; names that fit stay as they are. A
// taken name is never reused: a file left under a pending name by a job that was killed is not the
// job's to remove, so the next free name serves and the leftover stays for its owner to see
// (pendingLeftovers lists them).
#pragma once

#include "platform/file_system.h"
#include "platform/folder.h"

#include <vector>

namespace quillon::frame {

// Pending names tried before a job gives up.
inline constexpr unsigned kPendingNameAttempts = 100;

// Within a folder the job holds open, by names within it (the archive's name among them).

// The backup name the job would choose for an archive: its name + ".bak", else + ".bk1", ".bk2",
// ..., skipping every taken name. Sets firstTaken when ".bak" was taken. The job passes the folder
// of the archive's resolved path (symbolic links followed), so that the backup stands beside the
// real file.
platform::Path chooseBackupName(platform::Folder &folder, const platform::Path &archiveName,
                                bool &firstTaken);

// Candidate number attempt (0, 1, ...) for the new archive: its name + ".quillon-new", then
// ".quillon-new1", ".quillon-new2", ...
platform::Path pendingName(platform::Folder &folder, const platform::Path &archiveName, unsigned attempt);

// By path, for what a host shows: the names beside the archive at that path, looked up by path.

// chooseBackupName beside the archive at that path; the result is the backup's path.
platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken);

// Every pending name that is taken beside the archive: what interrupted jobs (or someone else)
// left there.
std::vector<platform::Path> pendingLeftovers(const platform::Path &archive);

} // namespace quillon::frame
