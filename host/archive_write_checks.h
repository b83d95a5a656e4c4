// What quillon checks of the archive file itself before it has it rewritten, as archive tools do:
// a read-only archive is refused (it is the user's sign that it must not change), and an archive
// with further hard links gets a notice, since the rename writes a new file under this one name.
#pragma once

#include "platform/file_system.h"

namespace quillon::host {

// False, with the reason on standard error, when the archive is read-only for this user
// (platform::isReadOnlyForUser) and force is not set.
bool mayRewriteArchive(const platform::Path &archive, bool force);

// For a dry run, which writes nothing: false, with the reason on standard error, where the rename
// would fail before it could write the new archive beside the old one: the folder takes no new
// file (permissions, a read-only file system), or it or the archive keeps its names as they are
// (Linux: append-only or immutable).
bool mayWriteBeside(const platform::Path &archive);

// When the archive has other names (hard links), says on standard error that they keep the old
// content.
void noteOtherLinks(const platform::Path &archive, bool dryRun);

// When the renamed archive cannot keep the owner or group of the archive (the user is not its
// owner, or not in its group), says on standard error what it will belong to.
void noteOwnershipLost(const platform::Path &archive, bool dryRun);

} // namespace quillon::host
