// quillon: lists (and renames) the entries of LHA and ZIP archives through the archive plug-ins.
#include "host/code_page_choice.h"
#include "host/diagnostics.h"
#include "host/exit_status.h"
#include "host/host_options.h"
#include "host/list_command.h"
#include "host/plugins_command.h"
#include "host/rename_command.h"
#include "platform/process.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#ifndef QUILLON_VERSION
#error "QUILLON_VERSION must name the host's version"
#endif

namespace {

using quillon::host::ExitStatus;

constexpr const char *kExitStatusHelp =
    "Exit status:\n"
    "  0  success (an archive without entries lists nothing)\n"
    "  1  usage error\n"
    "  2  the archive cannot be opened, or another file error (rename: the archive is unchanged)\n"
    "  3  the archive is damaged or not in the plug-in's format; rename: the requests were refused\n"
    "     (by quillon or the plug-in) and the archive is unchanged\n"
    "  4  no plug-in for the archive (or no plug-in found at all)\n"
    "  130, 143  rename: stopped by Ctrl-C or SIGTERM; the archive is unchanged\n"
    "\n"
    "Plug-ins are searched in --plugin-dir, each directory of QUILLON_PLUGIN_PATH\n"
    "(':'-separated; ';' on Windows), the directory of quillon, and ../lib/quillon beside it.\n"
    "\n"
    "Names look garbled (mojibake)? LHA names and ZIP names without the UTF-8 flag are stored in\n"
    "the code page of the system that made the archive; name it with --code-page (or QUILLON_ACP):\n"
    "  quillon --code-page cp932 list old.lzh     (Japanese; also 936/gbk, 949/euc-kr, 950/big5,\n"
    "  1250 to 1258, cp1251, windows-1252, 874, 65001/utf-8)";

quillon::platform::Path pathFromUtf8(const std::string &text) {
    return quillon::platform::Path(std::u8string(text.begin(), text.end()));
}

constexpr const char *kRenameHelp =
    "Requests go to the plug-in in this order: the lines of each --map (maps in command-line order),\n"
    "then each --set in command-line order, then the --sed requests in listing order. --sed leaves\n"
    "alone the entries a --map or --set request names. The latest request for an entry gives its\n"
    "name and, with --reorder, its position.\n"
    "\n"
    "--sed s/REGEX/REPLACEMENT/FLAGS as sed reads it, over the characters of the name (\".\" is one\n"
    "character, also outside ASCII): a basic regular expression (\\( \\) groups, \\{m,n\\}, \\+ \\? \\|;\n"
    "+ ? | ( ) { } literal), or an extended one with -E; REPLACEMENT: & the match, \\1..\\9 the groups;\n"
    "FLAGS: g every match, N the N-th, i or I ignore case. Any character after s may be the\n"
    "delimiter. An expression that matches no name says so on standard error (exit status 0).\n"
    "\n"
    "Refused before anything is written (exit status 3), every refusal on its own line: an index\n"
    "that is not listed, an empty name, an entry whose listed name was cut, a name the plug-in\n"
    "cannot store, and a renamed entry whose new name another entry has (exact comparison;\n"
    "--allow-duplicates permits it). Names that differ only in case are allowed with a warning;\n"
    "so are new names that leave the extraction folder (.., /abs, C:, \\\\server) or hold control\n"
    "characters (--allow-unsafe-names: no warning). A read-only archive is refused (exit status 2)\n"
    "unless --force. A request file or expression that is malformed is a usage error (exit status 1).\n"
    "\n"
    "New names are shown and compared as the plug-in will store them. Ctrl-C or SIGTERM during the\n"
    "rename stops it and leaves the archive as it was.\n"
    "\n"
    "Output: INDEX<TAB>OLD -> NEW per renamed entry; with --reorder \"order: \" and the old indices\n"
    "in their new order; \"backup: PATH\" when a backup is kept.";

// The --format value as the catalog expects it; nullopt when none was given.
std::optional<std::string> lowerFormat(const std::string &format) {
    if (format.empty()) {
        return std::nullopt;
    }
    std::string lower;
    for (const char c : format) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return lower;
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
    app.add_option("--code-page", host.codePage,
                   "Code page of names stored without an encoding (LHA, ZIP without the UTF-8 flag): "
                   "a number or a name such as 932, cp932, shift_jis, gbk, big5, euc-kr, cp1251, "
                   "windows-1252, utf-8; default: QUILLON_ACP, else the system's")
        ->type_name("CODEPAGE");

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
                   "Write a JSON array of objects with the keys index, name, size, datetime, attributes "
                   "(and compressedSize, method, kind, nameEncoding where the plug-in tells them)");
    list->add_option("--format", format, "Use the plug-in for this format, whatever the extension")
        ->check(CLI::IsMember({"lzh", "zip"}, CLI::ignore_case));
    list->add_option("archive", archive, "The archive to list")->required();

    quillon::host::RenameOptions renameOptions;
    std::string renameArchive;
    std::string renameFormat;
    std::string backup = "first";
    CLI::App *rename =
        app.add_subcommand("rename", "Give entries of an archive new names, and optionally a new order");
    rename->fallthrough();
    rename->footer(kRenameHelp);
    rename
        ->add_option("--set", renameOptions.sets,
                     "Rename entry INDEX (as `list` shows it) to NAME; repeatable")
        ->type_name("INDEX=NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rename
        ->add_option("--map", renameOptions.maps,
                     "Read requests from FILE (- for standard input): UTF-8 lines INDEX<TAB>NEWNAME; "
                     "repeatable")
        ->type_name("FILE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rename
        ->add_option(
            "--sed", renameOptions.seds,
            "Substitute in every listed name; an entry whose name changes gets a request; repeatable "
            "(applied one after the other)")
        ->type_name("s/REGEX/REPLACEMENT/FLAGS")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rename->add_flag(
        "--reorder", renameOptions.reorder,
        "Write the requested entries first, in the order of their last requests, then the others");
    rename
        ->add_option("--backup", backup,
                     "remove: keep no backup; keep: always keep ARCHIVE.bak (or .bk1, .bk2, ... when taken); "
                     "first (default): keep it only when it is ARCHIVE.bak")
        ->check(CLI::IsMember({"remove", "keep", "first"}));
    rename->add_flag("--dry-run", renameOptions.dryRun, "Show what would change; write nothing");
    rename->add_flag("--json", renameOptions.json,
                     "Write a JSON object with the keys archive, dryRun, renamed, order, backup, result");
    rename->add_flag(
        "--no-sync", renameOptions.noSync,
        "Do not wait until the new archive has reached the disk (faster, less safe on power loss)");
    rename->add_flag("-E,--regexp-extended", renameOptions.extendedRegex,
                     "The --sed expressions are extended regular expressions (as sed -E)");
    rename->add_flag("--allow-duplicates", renameOptions.allowDuplicates,
                     "Allow a renamed entry to get a name that another entry has");
    rename->add_flag("--allow-unsafe-names", renameOptions.allowUnsafeNames,
                     "No warning for new names that leave the extraction folder (.., /, C:, \\\\) or hold "
                     "control characters");
    rename->add_flag("--force", renameOptions.force,
                     "Rename in an archive that is read-only for you too (it stays read-only)");
    rename->add_option("--format", renameFormat, "Use the plug-in for this format, whatever the extension")
        ->check(CLI::IsMember({"lzh", "zip"}, CLI::ignore_case));
    rename->add_option("archive", renameArchive, "The archive to rename entries in")->required();

    try {
        // UTF-8 on every system; CLI11 takes the arguments last one first, without the program name.
        std::vector<std::string> arguments = quillon::platform::commandLineArguments(argc, argv);
        if (!arguments.empty()) {
            arguments.erase(arguments.begin());
        }
        std::reverse(arguments.begin(), arguments.end());
        app.parse(std::move(arguments));
    } catch (const CLI::ParseError &error) {
        // --help and --version end here with status 0; a usage error is one line like any other.
        if (error.get_exit_code() == 0) {
            return app.exit(error);
        }
        quillon::host::reportError(std::string(error.what()) + " (quillon --help lists the options)");
        return quillon::host::exitCode(ExitStatus::usage);
    }

    if (!pluginDirectory.empty()) {
        host.pluginDirectory = pathFromUtf8(pluginDirectory);
    }
    quillon::host::enableNotes(host.verbose);
    if (!showVersion && !quillon::host::applyCodePageChoice(host.codePage)) {
        return quillon::host::exitCode(ExitStatus::usage);
    }

    if (showVersion) {
        return quillon::host::exitCode(quillon::host::runVersionRequest(host, QUILLON_VERSION));
    }
    if (plugins->parsed()) {
        return quillon::host::exitCode(quillon::host::runPluginsCommand(host, pluginsOptions));
    }
    if (list->parsed()) {
        listOptions.archive = pathFromUtf8(archive);
        listOptions.format = lowerFormat(format);
        return quillon::host::exitCode(quillon::host::runListCommand(host, listOptions));
    }
    if (rename->parsed()) {
        renameOptions.archive = pathFromUtf8(renameArchive);
        renameOptions.format = lowerFormat(renameFormat);
        renameOptions.backupMode = backup == "remove" ? QUILLON_BACKUP_REMOVE
                                   : backup == "keep" ? QUILLON_BACKUP_KEEP
                                                      : QUILLON_BACKUP_KEEP_FIRST;
        return quillon::host::exitCode(quillon::host::runRenameCommand(host, renameOptions));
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
