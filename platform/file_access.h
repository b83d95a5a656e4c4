// What a user would see of a file before asking to rewrite it: whether its permissions let them
// write it, and how many names (hard links) it has.
#pragma once

#include "platform/file_system.h"

#include <cstdint>
#include <optional>

namespace quillon::platform {

// True when the file is read-only for the user running this process: POSIX: the permissions (ACLs
// included) do not let them write it; for the superuser, whom permissions do not stop, when no
// write bit is set at all. Windows: the read-only attribute. False when the file cannot be examined.
bool isReadOnlyForUser(const Path &path);

// The number of names (hard links) of the file; nullopt when the system cannot tell.
std::optional<std::uint64_t> hardLinkCount(const Path &path);

} // namespace quillon::platform
