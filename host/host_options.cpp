#include "host/host_options.h"

#include "host/archive_file.h"
#include "host/diagnostics.h"
#include "host/plugin_search_path.h"
#include "platform/code_page.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <system_error>
#include <vector>

namespace quillon::host {
namespace {

// What was loaded, and what could not be, which may be the plug-in the archive wants.
std::string loadedExtensions(const PluginCatalog &catalog) {
    std::vector<std::string> extensions;
    for (const auto &plugin : catalog.plugins()) {
        extensions.push_back(platform::utf16ToUtf8(plugin->extension()));
    }
    std::string loaded = extensions.empty()
                             ? "no plug-in was found"
                             : fmt::format("plug-ins loaded for {}", fmt::join(extensions, ", "));
    for (const std::string &unloadable : catalog.unloadable()) {
        loaded += "; not loaded: " + unloadable;
    }
    return loaded;
}

// The extension of the plug-in an archive command asks for: --format's, else the archive's own.
std::u16string wantedExtension(const platform::Path &archive, const std::optional<std::string> &format) {
    return format ? platform::utf8ToUtf16("." + *format) : archiveExtension(archive);
}

} // namespace

PluginCatalog loadPlugins(const HostOptions &options, std::u16string_view until) {
    // The search path may name folders that do not exist; the one given on the command line was
    // meant to be a folder of plug-ins, and those found elsewhere may not be the ones wanted.
    if (options.pluginDirectory) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.pluginDirectory, error)) {
            const bool missing = !error && !std::filesystem::exists(*options.pluginDirectory, error);
            const std::error_code cause = error ? error
                                          : missing
                                              ? std::make_error_code(std::errc::no_such_file_or_directory)
                                              : std::make_error_code(std::errc::not_a_directory);
            reportError(
                fmt::format("warning: --plugin-dir {}: {}; the plug-ins come from the other places searched",
                            options.pluginDirectory->string(), cause.message()));
        }
    }
    return PluginCatalog::loadUntil(pluginSearchPath(options.pluginDirectory), until,
                                    [](const std::string &note) { reportNote(note); });
}

const LoadedPlugin *selectPlugin(const PluginCatalog &catalog, const platform::Path &archive,
                                 const std::optional<std::string> &format) {
    const std::u16string extension = wantedExtension(archive, format);
    const LoadedPlugin *plugin = extension.empty() ? nullptr : catalog.forExtension(extension);
    if (plugin == nullptr && format) {
        reportError(archive,
                    fmt::format("no plug-in for --format {} ({})", *format, loadedExtensions(catalog)));
    } else if (plugin == nullptr) {
        const std::string shown = extension.empty() ? "names without an extension"
                                                    : fmt::format("'{}'", platform::utf16ToUtf8(extension));
        reportError(archive, fmt::format("no plug-in for {} ({}); choose one with --format lzh|zip", shown,
                                         loadedExtensions(catalog)));
    }
    return plugin;
}

ArchivePlugin pluginForArchive(const HostOptions &options, const platform::Path &archive,
                               const std::optional<std::string> &format) {
    ArchivePlugin chosen;
    if (!isArchiveFile(archive)) {
        chosen.status = ExitStatus::fileError;
        return chosen;
    }
    // Only the libraries up to the one that serves the archive are loaded.
    chosen.catalog.emplace(loadPlugins(options, wantedExtension(archive, format)));
    chosen.plugin = selectPlugin(*chosen.catalog, archive, format);
    if (chosen.plugin == nullptr) {
        chosen.status = ExitStatus::noPlugin;
    }
    return chosen;
}

} // namespace quillon::host
