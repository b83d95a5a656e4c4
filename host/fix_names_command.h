// quillon fix-names [--from ENCODING] [--normalize nfc|nfd] [--backup remove|keep|first] [--dry-run]
//                   [--json] [--no-sync] [--format lzh|zip] ARCHIVE
//
// Gives every entry whose name is stored in a legacy encoding (ZIP without the UTF-8 flag, LHA
// without a UTF-16 name) the name those bytes say, read by the rules of name_fix_plan.h, through the
// plug-in's rename, which stores it so that every reader reads it alike. The plan comes first:
// "encoding: NAME (how sure)", then INDEX<TAB>STORED BYTES<TAB>NEW NAME<TAB>ENCODING per entry.
#pragma once

#include "host/exit_status.h"
#include "host/host_options.h"
#include "host/rename_command.h"

namespace quillon::host {

struct FixNamesOptions {
    RenameOptions rename; // archive, format, normalize, backupMode, dryRun, json, noSync
    std::optional<std::string> from;
};

ExitStatus runFixNamesCommand(const HostOptions &host, const FixNamesOptions &options);

// The encodings --from accepts, for --help: "CP437, CP850, ..., ISO-8859-1".
std::string fixNamesEncodingList();

} // namespace quillon::host
