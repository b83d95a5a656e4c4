// What quillon says when an operation of a plug-in failed: the plug-in's own reason (with the
// system's text) where the boundary extension gives one, else what the result code alone tells.
#pragma once

#include "host/exit_status.h"
#include "host/loaded_plugin.h"

#include <optional>
#include <string>

namespace quillon::host {

struct FailureMessage {
    std::string text; // for reportError(archive, text)
    ExitStatus status;
    std::optional<PluginFailure> failure; // what the plug-in reported, if anything
};

// Asks the plug-in why its last open, next, plan or rename failed. Without an answer the message
// is fallback and the status fallbackStatus; with one, the reason (without a leading repetition of
// the archive's path), the system's text when the reason lacks it, and the status its cause
// implies: 2 for a failure of the file system, 3 for a damaged archive or a refused request.
FailureMessage explainFailure(const LoadedPlugin &plugin, const platform::Path &archive, std::string fallback,
                              ExitStatus fallbackStatus);

// After open returned 3: whether the archive is valid and merely holds no entries. A plug-in with
// the extension then records no failure (lastFailure answers 1); one without cannot tell.
bool holdsNoEntries(const LoadedPlugin &plugin);

} // namespace quillon::host
