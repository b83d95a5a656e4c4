// quillon plugins [--json]
//
// Text: one line per plug-in in the order of the search path,
// EXTENSION<TAB>DESCRIPTION<TAB>VERSION<TAB>FILE; JSON: an array of objects with the keys
// extension, description, version, file. Exit status 4 when no plug-in was found.
#pragma once

#include "host/exit_status.h"
#include "host/host_options.h"

namespace quillon::host {

struct PluginsOptions {
    bool json = false;
};

ExitStatus runPluginsCommand(const HostOptions &host, const PluginsOptions &options);

// The lines --version prints: quillon's own version, then each plug-in's file and version text.
ExitStatus runVersionRequest(const HostOptions &host, std::string_view hostVersion);

} // namespace quillon::host
