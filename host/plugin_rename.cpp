/*
 * Runs a plug-in's rename, with a progress bar when standard error is a terminal. With the
 * boundary extension, progress goes by bytes and each callback answers whether an interruption is
 * pending, so the job can stop. Without it, the six-operation rename gets only the bar's position
 * callback, and no-sync reaches it through the environment variable it reads.
 */
#include "host/plugin_rename.h"

#include "host/progress_bar.h"
#include "platform/code_page.h"
#include "platform/path_text.h"
#include "platform/process.h"

#include <optional>
#include <vector>

namespace quillon::host {
namespace {

constexpr const char *kNoSyncVariable = "QUILLON_NO_SYNC";

constexpr const char *kStoppingNote = "quillon: stopping: the plug-in is removing what it wrote\n";
constexpr const char *kCannotStopNote =
    "quillon: this plug-in cannot stop a rename once begun; quillon ends when it is done\n";

// --no-sync, or QUILLON_NO_SYNC set in the environment (neither empty nor "0"), which the
// six-operation rename reads itself.
bool noSync(const PluginRenameSettings &settings) {
    const auto variable = platform::environmentVariable(kNoSyncVariable);
    return settings.noSync || (variable && !variable->empty() && *variable != "0");
}

// Each request points at the name's text through data() rather than holding its own, so the plan
// must stay alive while the requests are used.
std::vector<RenameRequest> boundaryRequests(const RenamePlan &plan) {
    std::vector<RenameRequest> requests;
    requests.reserve(plan.requests.size());
    for (const PlannedRequest &request : plan.requests) {
        requests.push_back({static_cast<std::int32_t>(request.entryIndex), request.newName().data()});
    }
    return requests;
}

} // namespace

const char *stoppingNote(const LoadedPlugin &plugin) {
    return plugin.extended() != nullptr ? kStoppingNote : kCannotStopNote;
}

std::int32_t runPluginRename(const LoadedPlugin &plugin, const platform::Path &archive,
                             const RenamePlan &plan, const PluginRenameSettings &settings) {
    const std::vector<RenameRequest> requests = boundaryRequests(plan);
    const std::u16string path = platform::pathToUtf16(archive);
    std::optional<ProgressBar> bar;
    if (platform::isTerminal(platform::StandardStream::error)) {
        bar.emplace(archive.filename().string(), settings.entryCount);
    }
    const PluginExtension *extension = plugin.extended();
    if (extension != nullptr) {
        // The bar is captured by reference; bytes are drawn only when a bar exists, but the
        // interruption is asked for either way.
        const RenameProgress progress = [&bar](std::int32_t, std::uint64_t done, std::uint64_t total) {
            if (bar) {
                bar->showBytes(done, total);
            }
            return platform::pendingInterruption() != platform::Interruption::none;
        };
        return extension->rename(path, requests, settings.reorder, settings.backupMode,
                                 noSync(settings) ? QUILLON_RENAME_NO_SYNC : 0u, progress);
    }
    // Only the flag is written to the environment; a variable already set is left for the plug-in
    // to read as it stands.
    if (settings.noSync) {
        platform::setEnvironmentVariable(kNoSyncVariable, "1");
    }
    return plugin.operations().rename(path.c_str(), static_cast<std::int32_t>(requests.size()),
                                      requests.data(), settings.reorder ? 1 : 0, settings.backupMode,
                                      bar ? ProgressBar::callback() : nullptr);
}

} // namespace quillon::host
