// The exit statuses of quillon, shared by every subcommand.
#pragma once

namespace quillon::host {

enum class ExitStatus : int {
    ok = 0,
    usage = 1,            // the command line is wrong
    fileError = 2,        // the archive cannot be opened, or another file operation failed
    noEntryOrDamaged = 3, // the archive has no entry, or an entry is damaged
    refused = 3,          // rename: the requests were refused before anything was written
    noPlugin = 4,         // no plug-in serves the archive (or none was found at all)
};

inline int exitCode(ExitStatus status) {
    return static_cast<int>(status);
}

} // namespace quillon::host
