// Running a plug-in's rename for quillon: the progress bar on a terminal, and Ctrl-C, a hang-up,
// SIGTERM or another signal that ends a program turned into a request to stop. With the boundary
// extension the request reaches the job through the progress callback's answer, and the job stops,
// removes what it wrote and leaves the archive as it was; the six-operation rename cannot stop, so
// quillon waits for it. The caller holds a platform::InterruptCatcher (made with stoppingNote)
// from before the rename until it has said what became of the archive: no interruption then ends
// quillon at once, which could leave a half-written file beside the archive, or end a renamed one's
// report with a status that says it is unchanged.
#pragma once

#include "host/loaded_plugin.h"
#include "host/rename_plan.h"
#include "platform/interrupt.h"

#include <cstdint>
#include <string>

namespace quillon::host {

struct PluginRenameSettings {
    bool reorder = false;
    std::int32_t backupMode = QUILLON_BACKUP_KEEP_FIRST;
    bool noSync = false;
    std::size_t entryCount = 0; // for the progress bar of the six-operation rename
};

// What a further interruption writes while the plug-in's rename runs.
const char *stoppingNote(const LoadedPlugin &plugin);

// The rename's result code.
std::int32_t runPluginRename(const LoadedPlugin &plugin, const platform::Path &archive,
                             const RenamePlan &plan, const PluginRenameSettings &settings);

} // namespace quillon::host
