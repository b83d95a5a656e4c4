// Running a plug-in's rename for quillon: the progress bar on a terminal, and Ctrl-C, a hang-up or
// SIGTERM turned into a request to stop. With the boundary extension the request reaches the job
// through the progress callback's answer, and the job stops, removes what it wrote and leaves the
// archive as it was; the six-operation rename cannot stop, so quillon waits for it. While the job
// runs no interruption ends quillon at once (that could leave a half-written file beside the
// archive); before and after it, the system's default ends it.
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

struct PluginRenameOutcome {
    std::int32_t result = QUILLON_OK;
    // The first interruption that came while the job ran; none without one.
    platform::Interruption interruption = platform::Interruption::none;
};

PluginRenameOutcome runPluginRename(const LoadedPlugin &plugin, const platform::Path &archive,
                                    const RenamePlan &plan, const PluginRenameSettings &settings);

} // namespace quillon::host
