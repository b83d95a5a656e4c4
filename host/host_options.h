// The options every subcommand shares, and the plug-ins they lead to.
#pragma once

#include "host/exit_status.h"
#include "host/plugin_catalog.h"
#include "platform/file_system.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::host {

struct HostOptions {
    std::optional<platform::Path> pluginDirectory; // --plugin-dir
    bool verbose = false;                          // --verbose
    std::optional<std::string> codePage;           // --code-page
};

// Loads the plug-ins from the search path the options give; notes go to standard error under
// --verbose. With until (an extension), loading stops at the first plug-in that serves it.
PluginCatalog loadPlugins(const HostOptions &options, std::u16string_view until = {});

// The formats --format accepts, each the extension of a plug-in without its dot.
inline constexpr const char *kFormatNames[] = {"lzh", "zip"};

// The plug-in for an archive: the one for --format when given, else the one whose extension the
// archive's name ends with. Reports the failure and returns nullptr when there is none.
const LoadedPlugin *selectPlugin(const PluginCatalog &catalog, const platform::Path &archive,
                                 const std::optional<std::string> &format);

// What every command that takes an archive starts with: the archive is a file, the plug-ins are
// loaded and one serves it. plugin is null when not; the failure has been reported and status
// says how to exit.
struct ArchivePlugin {
    ExitStatus status = ExitStatus::ok;
    std::optional<PluginCatalog> catalog;
    const LoadedPlugin *plugin = nullptr;
};
ArchivePlugin pluginForArchive(const HostOptions &options, const platform::Path &archive,
                               const std::optional<std::string> &format);

} // namespace quillon::host
