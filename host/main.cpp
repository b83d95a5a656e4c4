// quillon: lists (and renames) the entries of LHA and ZIP archives through the archive plug-ins.
#include "host/diagnostics.h"
#include "host/exit_status.h"
#include "host/host_options.h"
#include "host/list_command.h"
#include "host/plugins_command.h"
#include "platform/process.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <string>
#include <vector>

#ifndef QUILLON_VERSION
#error "QUILLON_VERSION must name the host's version"
#endif

namespace {

using quillon::host::ExitStatus;

constexpr const char *kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  usage error\n"
    "  2  the archive cannot be opened, or another file error\n"
    "  3  the archive has no entry, or an entry is damaged\n"
    "  4  no plug-in for the archive (or no plug-in found at all)\n"
    "\n"
    "Plug-ins are searched in --plugin-dir, each directory of QUILLON_PLUGIN_PATH\n"
    "(':'-separated), the directory of quillon, and ../lib/quillon beside it.";

quillon::platform::Path pathFromUtf8(const std::string &text) {
    return quillon::platform::Path(std::u8string(text.begin(), text.end()));
}

int run(int argc, char **argv) {
    CLI::App app{"quillon: list and rename the entries of LHA and ZIP archives through the archive plug-ins",
                 "quillon"};
    app.footer(kExitStatusHelp);
    app.allow_windows_style_options(false); // "/path" is an archive, not an option
    app.require_subcommand(0, 1);

    quillon::host::HostOptions host;
    std::string pluginDirectory;
    bool showVersion = false;
    app.add_option("--plugin-dir", pluginDirectory, "Search this directory for plug-ins first");
    app.add_flag("-v,--verbose", host.verbose, "Tell which files were skipped while loading plug-ins");
    app.add_flag("--version", showVersion, "Print the versions of quillon and of its plug-ins");

    quillon::host::PluginsOptions pluginsOptions;
    CLI::App *plugins =
        app.add_subcommand("plugins", "Show the plug-ins: extension, description, version, file");
    plugins->fallthrough();
    plugins->add_flag("--json", pluginsOptions.json, "Write a JSON array");

    quillon::host::ListOptions listOptions;
    std::string archive;
    std::string format;
    CLI::App *list = app.add_subcommand(
        "list",
        "List the entries of an archive: INDEX<TAB>SIZE<TAB>DATETIME<TAB>ATTRIBUTES<TAB>NAME per line");
    list->fallthrough();
    list->add_flag("--json", listOptions.json,
                   "Write a JSON array of objects with the keys index, name, size, datetime, attributes");
    list->add_option("--format", format, "Use the plug-in for this format, whatever the extension")
        ->check(CLI::IsMember({"lzh", "zip"}, CLI::ignore_case));
    list->add_option("archive", archive, "The archive to list")->required();

    try {
        // UTF-8 on every system; CLI11 takes the arguments last one first, without the program name.
        std::vector<std::string> arguments = quillon::platform::commandLineArguments(argc, argv);
        if (!arguments.empty()) {
            arguments.erase(arguments.begin());
        }
        std::reverse(arguments.begin(), arguments.end());
        app.parse(std::move(arguments));
    } catch (const CLI::ParseError &error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : quillon::host::exitCode(ExitStatus::usage);
    }

    if (!pluginDirectory.empty()) {
        host.pluginDirectory = pathFromUtf8(pluginDirectory);
    }
    quillon::host::enableNotes(host.verbose);

    if (showVersion) {
        return quillon::host::exitCode(quillon::host::runVersionRequest(host, QUILLON_VERSION));
    }
    if (plugins->parsed()) {
        return quillon::host::exitCode(quillon::host::runPluginsCommand(host, pluginsOptions));
    }
    if (list->parsed()) {
        listOptions.archive = pathFromUtf8(archive);
        if (!format.empty()) {
            std::string lower;
            for (const char c : format) {
                lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            }
            listOptions.format = lower;
        }
        return quillon::host::exitCode(quillon::host::runListCommand(host, listOptions));
    }
    fmt::print(stderr, "{}", app.help());
    return quillon::host::exitCode(ExitStatus::usage);
}

} // namespace

int main(int argc, char **argv) {
    quillon::platform::useBinaryStandardStreams();
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        quillon::host::reportError(error.what());
        return quillon::host::exitCode(ExitStatus::fileError);
    }
}
