/*
 * Implements the plugins command and the version request over a freshly loaded catalog. plugins
 * writes one tab-separated line or one JSON object per plug-in, in catalog order, and fails with
 * noPlugin when the catalog is empty. The version request always succeeds and prints quillon's
 * version first, even when no plug-in loads.
 */
#include "host/plugins_command.h"

#include "host/diagnostics.h"
#include "platform/code_page.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace quillon::host {
namespace {

// Joins the searched directories with ", " for the error shown when nothing loads.
std::string searchedDirectories(const PluginCatalog &catalog) {
    std::vector<std::string> directories;
    for (const auto &directory : catalog.searchedDirectories()) {
        directories.push_back(directory.string());
    }
    return fmt::format("{}", fmt::join(directories, ", "));
}

} // namespace

ExitStatus runPluginsCommand(const HostOptions &host, const PluginsOptions &options) {
    const PluginCatalog catalog = loadPlugins(host);
    if (catalog.plugins().empty()) {
        reportError(fmt::format("no plug-in found in {}", searchedDirectories(catalog)));
        return ExitStatus::noPlugin;
    }
    if (options.json) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto &plugin : catalog.plugins()) {
            nlohmann::ordered_json object;
            object["extension"] = platform::utf16ToUtf8(plugin->extension());
            object["description"] = platform::utf16ToUtf8(plugin->description());
            object["version"] = platform::utf16ToUtf8(plugin->version());
            object["file"] = plugin->file().string();
            const PluginExtension *extension = plugin->extended();
            // boundaryExtension holds the table's version text, or JSON null for a plug-in without
            // the extension.
            object["boundaryExtension"] =
                extension ? nlohmann::ordered_json(extension->versionText()) : nullptr;
            array.push_back(std::move(object));
        }
        // Indented by two spaces; error_handler_t::replace puts the replacement character in place
        // of invalid UTF-8 instead of throwing.
        platform::writeStandardText(platform::StandardStream::output,
                                    array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                                        "\n");
        return ExitStatus::ok;
    }
    // The text form leaves out the boundary extension's version, which only the JSON form gives.
    for (const auto &plugin : catalog.plugins()) {
        platform::writeStandardText(
            platform::StandardStream::output,
            fmt::format("{}\t{}\t{}\t{}\n", platform::utf16ToUtf8(plugin->extension()),
                        platform::utf16ToUtf8(plugin->description()),
                        platform::utf16ToUtf8(plugin->version()), plugin->file().string()));
    }
    return ExitStatus::ok;
}

ExitStatus runVersionRequest(const HostOptions &host, std::string_view hostVersion) {
    platform::writeStandardText(platform::StandardStream::output, fmt::format("quillon {}\n", hostVersion));
    const PluginCatalog catalog = loadPlugins(host);
    for (const auto &plugin : catalog.plugins()) {
        // Only the file's name is printed here, not the full path that the plugins command shows.
        platform::writeStandardText(platform::StandardStream::output,
                                    fmt::format("{} ({}) {}\n", plugin->file().filename().string(),
                                                platform::utf16ToUtf8(plugin->extension()),
                                                platform::utf16ToUtf8(plugin->version())));
    }
    return ExitStatus::ok;
}

} // namespace quillon::host
