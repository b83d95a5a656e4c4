// quillon edit [--reorder] [--backup remove|keep|first] [--dry-run] [--json] [--no-sync]
//              [--format lzh|zip] ARCHIVE
//
// The names go into a private temporary file, one line INDEX<TAB>NAME each (see edit_text.h), which
// opens in $VISUAL, else $EDITOR, else vi. The lines whose names changed become the requests of one
// rename, so swaps and cycles of names work; with --reorder the order of the lines is the new
// order. When the edited text has problems, or the rename is refused or fails, every problem is
// reported, nothing is written and the edited text is kept (its path is printed).
#pragma once

#include "host/exit_status.h"
#include "host/host_options.h"
#include "host/rename_command.h"

namespace quillon::host {

// Uses options.archive, format, reorder, backupMode, dryRun, json and noSync.
ExitStatus runEditCommand(const HostOptions &host, const RenameOptions &options);

} // namespace quillon::host
