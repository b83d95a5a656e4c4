// quillon list [--json] [--format lzh|zip] ARCHIVE
//
// Text: one line per entry, INDEX<TAB>SIZE<TAB>DATETIME<TAB>ATTRIBUTES<TAB>NAME in UTF-8, index
// from 0 in the order the plug-in delivers the entries. Control characters in a name are written
// as \xNN so that every entry stays on its line; --json gives every name exactly.
// JSON: an array of objects with the keys index, name, size, datetime, attributes, and
// "truncated": true on an entry whose name filled the plug-in's name buffer; from a plug-in with the
// boundary extension also compressedSize, method, kind, nameEncoding (codePage, linkTarget).
// SIZE is 64 bits where the plug-in tells it, else the record's 32 bits.
// When an entry is damaged, the entries before it are still written (text and JSON), then one
// line on standard error names the damaged entry (with the plug-in's reason where it gives one), and
// the exit status is 3. A valid archive without entries lists nothing (exit status 0) where the
// plug-in can tell it from one it cannot read.
#pragma once

#include "host/exit_status.h"
#include "host/host_options.h"

#include <optional>
#include <string>

namespace quillon::host {

struct ListOptions {
    platform::Path archive;
    bool json = false;
    std::optional<std::string> format; // --format
};

ExitStatus runListCommand(const HostOptions &host, const ListOptions &options);

} // namespace quillon::host
