// quillon: lists (and renames) the entries of LHA and ZIP archives through the archive plug-ins.
#include "host/code_page_choice.h"
#include "host/diagnostics.h"
#include "host/edit_command.h"
#include "host/exit_status.h"
#include "host/fix_names_command.h"
#include "host/host_options.h"
#include "host/list_command.h"
#include "host/plugins_command.h"
#include "host/rename_command.h"
#include "platform/path_text.h"
#include "platform/process.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef QUILLON_VERSION
#error "QUILLON_VERSION must name the host's version"
#endif

namespace {

using quillon::host::ExitStatus;

// The footer of the top-level help, so quillon --help shows the exit statuses, the plug-in search
// path and the --code-page advice.
constexpr const char *kExitStatusHelp =
    "Exit status:\n"
    "  0  success (an archive without entries lists nothing)\n"
    "  1  usage error\n"
    "  2  the archive cannot be opened, or another file error (rename: the archive is unchanged)\n"
    "  3  the archive is damaged or not in the plug-in's format; rename: the requests were refused\n"
    "     (by quillon or the plug-in) and the archive is unchanged\n"
    "  4  no plug-in for the archive (or no plug-in found at all)\n"
    "  130, 143, 129  rename: stopped by Ctrl-C, SIGTERM or a hang-up; the archive is unchanged\n"
    "  128+N  rename: stopped by another signal N that ends a program (131: Ctrl-\\, SIGQUIT)\n"
    "\n"
    "Plug-ins are searched in --plugin-dir, each directory of QUILLON_PLUGIN_PATH\n"
    "(':'-separated; ';' on Windows), the directory of quillon, and ../lib/quillon beside it.\n"
    "\n"
    "Names look garbled (mojibake)? LHA names and ZIP names without the UTF-8 flag are stored in\n"
    "the code page of the system that made the archive; name it with --code-page (or QUILLON_ACP):\n"
    "  quillon --code-page cp932 list old.lzh     (Japanese; also 936/gbk, 949/euc-kr, 950/big5,\n"
    "  1250 to 1258, cp1251, windows-1252, 874, 65001/utf-8)";

// An archive or a folder named on the command line, into path (a Path or an optional one); false,
// said on standard error, where the system's paths cannot carry it.
template <class Into> bool takePath(const std::string &text, Into &path) {
    // pathFromArgument takes the UTF-8 argument. Its failure message is reported as is, and the
    // caller turns false into a file-error exit.
    auto taken = quillon::platform::pathFromArgument(text);
    if (!taken) {
        quillon::host::reportError(taken.status().message());
        return false;
    }
    // Assigning engages an optional path, which is how --plugin-dir counts as given.
    path = std::move(taken).value();
    return true;
}

// Where an archive is missing and an argument taken for options names a file, the user most
// likely meant that file: zip and sed need "--" before such a name too.
std::string optionLikeArchiveHint(const CLI::ParseError &error, const std::vector<std::string> &arguments) {
    // Only a missing required argument gets a hint: there the archive positional was left empty.
    if (dynamic_cast<const CLI::RequiredError *>(&error) == nullptr) {
        return {};
    }
    for (const std::string &argument : arguments) {
        // Arguments after "--" are already positionals, so only those before it can have been read
        // as options.
        if (argument == "--") {
            break;
        }
        // The error_code overload keeps is_regular_file from throwing; a path it cannot check
        // counts as no file.
        std::error_code ignored;
        const auto path = quillon::platform::pathFromArgument(argument);
        // A lone "-" is skipped by size > 1, and arguments the system's paths cannot carry are
        // skipped too.
        if (argument.size() > 1 && argument.front() == '-' && path &&
            std::filesystem::is_regular_file(*path, ignored)) {
            return fmt::format("; {} was read as options: put -- before an archive whose name begins "
                               "with -",
                               argument);
        }
    }
    return {};
}

// The footer of the rename help: it sets out the order in which requests reach the plug-in, what
// is refused and what is printed.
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
    "A link listed as NAME|TARGET keeps its target under --sed and --normalize.\n"
    "\n"
    "Refused before anything is written (exit status 3), every refusal on its own line: an index\n"
    "that is not listed, an empty name, a name of 32766 units or more, an entry whose listed name\n"
    "was cut, a name the plug-in cannot store, and a renamed entry whose new name another entry\n"
    "has (exact comparison; --allow-duplicates permits it). Names that differ only in case are\n"
    "allowed with a warning; so are new names that leave the extraction folder (.., /abs, C:,\n"
    "\\\\server) or hold control characters (--allow-unsafe-names: no warning). A read-only archive\n"
    "is refused (exit status 2) unless --force. A request file or expression that is malformed is a\n"
    "usage error (exit status 1).\n"
    "\n"
    "New names are shown and compared as the plug-in will store them. Ctrl-C, SIGTERM or another\n"
    "signal that ends a program, during the rename, stops it and leaves the archive as it was.\n"
    "\n"
    "Output: INDEX<TAB>OLD -> NEW per renamed entry; with --reorder \"order: \" and the old indices\n"
    "in their new order; \"backup: PATH\" when a backup is kept.";

// The footer of the fix-names help.
constexpr const char *kFixNamesHelp =
    "An entry's name is in a legacy encoding when nothing in the archive says how it is encoded (ZIP:\n"
    "no UTF-8 flag; LHA: no UTF-16 name). Such a name is read as UTF-8 when its bytes are UTF-8, and\n"
    "otherwise in one encoding for the whole archive: --from, or the one uchardet finds in all those\n"
    "names together, provided every name reads in it and no other reading is as plausible. Names\n"
    "stored as ASCII, UTF-8 or UTF-16 are left alone. The plug-in stores the new names so that every\n"
    "reader reads them alike.\n"
    "\n"
    "Refused before anything is written (exit status 3): no encoding reads every name, two readings\n"
    "are equally plausible and uchardet cannot tell them apart, and two entries that would get one\n"
    "name.\n"
    "\n"
    "Output: \"encoding: NAME (how sure)\", then INDEX<TAB>STORED BYTES<TAB>NEW NAME<TAB>ENCODING per\n"
    "fixed entry (bytes outside printable ASCII as \\xNN).";

// The editor last in line is the system's (vi; notepad on Windows).
constexpr const char *kEditHelp =
    "The names open in $VISUAL, else $EDITOR, else {}, one line INDEX<TAB>NAME per entry, in a\n"
    "private temporary file (\\\\ is a backslash, \\t a tab, \\n a line end, \\xNN another control\n"
    "character; lines starting with # are ignored). Change the names after the tab; every changed\n"
    "line becomes a request of one rename, so names can be swapped or cycled. With --reorder the\n"
    "order of the lines is the new order of the entries.\n"
    "\n"
    "Refused, with every problem listed (exit status 3): a malformed line, an unknown index, an\n"
    "index on two lines, a removed line, an empty name and two entries with one name. The edited\n"
    "text is then kept and its path printed, so no work is lost.";

// The --format value as the catalog expects it; nullopt when none was given.
std::optional<std::string> lowerFormat(const std::string &format) {
    // CLI11 leaves format empty when --format is absent, so empty means no format and the plug-in
    // is chosen by the archive's extension.
    if (format.empty()) {
        return std::nullopt;
    }
    std::string lower;
    for (const char c : format) {
        // Only ASCII letters are lowered, by adding 32: "ZIP" becomes "zip", the spelling
        // kFormatNames uses. Other bytes pass unchanged.
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return lower;
}

// The options of every command that rewrites an archive.
void addRewriteOptions(CLI::App *command, quillon::host::RenameOptions &options, std::string &backup,
                       std::string &format) {
    // rename, fix-names and edit all take these options through this one function, so they accept
    // the same values.
    command
        ->add_option("--backup", backup,
                     "remove: keep no backup; keep: always keep ARCHIVE.bak (or .bk1, .bk2, ... when taken); "
                     "first (default): keep it only when it is ARCHIVE.bak")
        ->check(CLI::IsMember({"remove", "keep", "first"}));
    command->add_flag("--dry-run", options.dryRun, "Show what would change; write nothing");
    command->add_flag(
        "--no-sync", options.noSync,
        "Do not wait until the new archive has reached the disk (faster, less safe on power loss)");
    command->add_option("--format", format, "Use the plug-in for this format, whatever the extension")
        ->check(CLI::IsMember({"lzh", "zip"}, CLI::ignore_case));
    command->add_flag("--allow-unsafe-names", options.allowUnsafeNames,
                      "No warning for new names that leave the extraction folder (.., /, C:, \\\\) or hold "
                      "control characters");
    command->add_flag("--force", options.force,
                      "Rename in an archive that is read-only for you too (it stays read-only)");
}

std::optional<quillon::host::NormalForm> normalFormNamed(const std::string &name) {
    // An empty name means --normalize was not given.
    if (name.empty()) {
        return std::nullopt;
    }
    // Any name but "nfd" gives NFC; the IsMember check on --normalize lets only "nfc" and "nfd"
    // through.
    return name == "nfd" ? quillon::host::NormalForm::nfd : quillon::host::NormalForm::nfc;
}

std::int32_t backupModeNamed(const std::string &backup) {
    // Any value but remove or keep, the default "first" included, maps to
    // QUILLON_BACKUP_KEEP_FIRST.
    return backup == "remove" ? QUILLON_BACKUP_REMOVE
           : backup == "keep" ? QUILLON_BACKUP_KEEP
                              : QUILLON_BACKUP_KEEP_FIRST;
}

// Set once a command that may rewrite an archive runs (not a dry run).
bool archiveMayChange = false;

// Notes whether the command may rewrite an archive. One that may lives on when its output's reader
// goes away (`| head -1`): killed by SIGPIPE after the rename, its status would say it failed.
void mayRewriteArchive(bool mayChange) {
    // withStandardOutputWritten reads this again once run has returned.
    archiveMayChange = mayChange;
    if (mayChange) {
        // Only rename, fix-names and edit call this, and only outside a dry run; list, plugins and
        // dry runs never ask for surviveClosedPipes.
        quillon::platform::surviveClosedPipes();
    }
}

// Output that did not all reach standard output (a full disk, /dev/full, a closed descriptor)
// fails the command: a listing cut short would pass for a whole one. Where an archive may have
// been renamed, the status still says what became of the archive, and the message what was lost.
int withStandardOutputWritten(int status) {
    // Checked once, after the command has finished, so it covers every subcommand and the
    // exception paths in main.
    const std::optional<std::string> failure = quillon::platform::standardOutputFailure();
    if (!failure) {
        return status;
    }
    // A rewrite that succeeded keeps status 0 and only gets a warning, because the archive did
    // change.
    if (archiveMayChange && status == quillon::host::exitCode(ExitStatus::ok)) {
        quillon::host::reportError("warning: standard output could not be written (" + *failure +
                                   "): what it shows is incomplete; the exit status tells what "
                                   "became of the archive");
        return status;
    }
    quillon::host::reportError("cannot write to standard output: " + *failure);
    // Otherwise status 0 becomes the file-error status, and any failure status already set is
    // kept. E.g. list > /dev/full exits with 2.
    return status == quillon::host::exitCode(ExitStatus::ok) ? quillon::host::exitCode(ExitStatus::fileError)
                                                             : status;
}

// Builds the whole command line with CLI11, parses it, then hands the parsed values to one command
// at most. Every return value is an exit status from exitCode.
int run(int argc, char **argv) {
    CLI::App app{"quillon: list and rename the entries of LHA and ZIP archives through the archive plug-ins",
                 "quillon"};
    app.footer(kExitStatusHelp);
    app.allow_windows_style_options(false); // "/path" is an archive, not an option
    // At most one subcommand is accepted. With none and no --version, the help goes to standard
    // error with the usage status.
    app.require_subcommand(0, 1);

    quillon::host::HostOptions host;
    std::string pluginDirectory;
    bool showVersion = false;
    // Kept as text until after parsing, when takePath turns it into a path.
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
    // fallthrough passes options the subcommand does not know to the top level, so --verbose or
    // --code-page may follow the subcommand name.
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
    // required() makes a missing archive a RequiredError, the case optionLikeArchiveHint inspects.
    list->add_option("archive", archive, "The archive to list")->required();

    quillon::host::RenameOptions renameOptions;
    std::string renameArchive;
    std::string renameFormat;
    // The default matches the help's "first (default)".
    std::string backup = "first";
    CLI::App *rename =
        app.add_subcommand("rename", "Give entries of an archive new names, and optionally a new order");
    rename->fallthrough();
    rename->footer(kRenameHelp);
    // expected(1) with allow_extra_args(false) takes exactly one value per --set, so the archive
    // after it stays positional. TakeAll keeps every occurrence in command-line order.
    rename
        ->add_option("--set", renameOptions.sets,
                     "Rename entry INDEX (as `list` shows it) to NAME; repeatable")
        ->type_name("INDEX=NAME")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rename
        ->add_option("--map", renameOptions.maps,
                     "Read requests from FILE (- for standard input): UTF-8 lines INDEX<TAB>NEWNAME; "
                     "repeatable")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The --sed values keep their order because they are applied one after another.
    rename
        ->add_option(
            "--sed", renameOptions.seds,
            "Substitute in every listed name; an entry whose name changes gets a request; repeatable "
            "(applied one after the other)")
        ->type_name("s/REGEX/REPLACEMENT/FLAGS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rename->add_flag(
        "--reorder", renameOptions.reorder,
        "Write the requested entries first, in the order of their last requests, then the others");
    addRewriteOptions(rename, renameOptions, backup, renameFormat);
    rename->add_flag("--json", renameOptions.json,
                     "Write a JSON object with the keys archive, dryRun, renamed, order, backup, result");
    rename->add_flag("-E,--regexp-extended", renameOptions.extendedRegex,
                     "The --sed expressions are extended regular expressions (as sed -E)");
    rename->add_flag("--allow-duplicates", renameOptions.allowDuplicates,
                     "Allow a renamed entry to get a name that another entry has");
    // Stays empty unless --normalize is given; normalFormNamed turns empty into no normal form.
    std::string renameNormalize;
    rename
        ->add_option("--normalize", renameNormalize,
                     "Put every new name, and every listed name no request changes, in this Unicode normal "
                     "form (nfc: composed, as most systems write; nfd: decomposed, as macOS writes)")
        ->check(CLI::IsMember({"nfc", "nfd"}));
    rename->add_option("archive", renameArchive, "The archive to rename entries in")->required();

    quillon::host::FixNamesOptions fixOptions;
    // Each rewriting command has its own variables for archive, format and backup, and each backup
    // defaults to "first".
    std::string fixArchive, fixFormat, fixBackup = "first", fixFrom, fixNormalize;
    CLI::App *fixNames = app.add_subcommand(
        "fix-names", "Give entries whose names are stored in a legacy encoding the names their bytes say");
    fixNames->fallthrough();
    fixNames->footer(kFixNamesHelp);
    // --from takes free text; the encodings the help names come from fixNamesEncodingList.
    fixNames
        ->add_option("--from", fixFrom,
                     "Read the legacy names in this encoding instead of guessing it: " +
                         quillon::host::fixNamesEncodingList() + " (also Shift_JIS, GBK, Big5, latin1, ...)")
        ->type_name("ENCODING");
    fixNames
        ->add_option("--normalize", fixNormalize,
                     "Also put every name in this Unicode normal form (nfc: composed; nfd: decomposed)")
        ->check(CLI::IsMember({"nfc", "nfd"}));
    addRewriteOptions(fixNames, fixOptions.rename, fixBackup, fixFormat);
    fixNames->add_flag(
        "--json", fixOptions.rename.json,
        "Write a JSON object with the keys archive, encoding, certainty, fixes, dryRun, renamed, "
        "backup, result");
    fixNames->add_option("archive", fixArchive, "The archive whose names to fix")->required();

    quillon::host::RenameOptions editOptions;
    std::string editArchive, editFormat, editBackup = "first";
    // edit fills a RenameOptions like rename does, but only through --reorder, --json and the
    // rewrite options.
    CLI::App *edit = app.add_subcommand("edit", "Rename entries by editing their names in a text editor");
    edit->fallthrough();
    // kEditHelp is a fmt format string whose one {} takes the system's default editor, so a
    // literal brace added to it must be doubled.
    edit->footer(fmt::format(kEditHelp, quillon::platform::defaultEditor()));
    edit->add_flag("--reorder", editOptions.reorder,
                   "The order of the lines is the new order of the entries");
    addRewriteOptions(edit, editOptions, editBackup, editFormat);
    edit->add_flag("--json", editOptions.json,
                   "Write a JSON object with the keys archive, dryRun, renamed, order, backup, result");
    edit->add_option("archive", editArchive, "The archive whose names to edit")->required();

    // UTF-8 on every system, without the program name.
    std::vector<std::string> arguments = quillon::platform::commandLineArguments(argc, argv);
    if (!arguments.empty()) {
        // Drops the program name so that CLI11 and the hint see only the real arguments.
        arguments.erase(arguments.begin());
    }
    try {
        // CLI11 takes the arguments last one first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ParseError &error) {
        // --help and --version end here with status 0; a usage error is one line like any other.
        if (error.get_exit_code() == 0) {
            // app.exit prints what the exception carries, such as the help, and returns its exit
            // code.
            return app.exit(error);
        }
        // Every other parse error becomes one line on standard error, with the hint built from the
        // arguments in their given order, and exits with the usage status.
        quillon::host::reportError(std::string(error.what()) + optionLikeArchiveHint(error, arguments) +
                                   " (quillon --help lists the options)");
        return quillon::host::exitCode(ExitStatus::usage);
    }

    if (!pluginDirectory.empty()) {
        // A --plugin-dir the system's paths cannot carry ends the run with the file-error status
        // before any plug-in loads.
        if (!takePath(pluginDirectory, host.pluginDirectory)) {
            return quillon::host::exitCode(ExitStatus::fileError);
        }
    }
    // Notes are enabled before any command loads plug-ins, so --verbose covers the loading.
    quillon::host::enableNotes(host.verbose);
    // --version skips the code-page choice, so a bad --code-page still lets the versions print.
    // Otherwise a choice that fails is a usage error.
    if (!showVersion && !quillon::host::applyCodePageChoice(host.codePage)) {
        return quillon::host::exitCode(ExitStatus::usage);
    }

    // --version wins over any subcommand given with it.
    if (showVersion) {
        // QUILLON_VERSION is the build-time macro that the #error at the top demands.
        return quillon::host::exitCode(quillon::host::runVersionRequest(host, QUILLON_VERSION));
    }
    // Only one of these branches can run, since at most one subcommand is accepted.
    if (plugins->parsed()) {
        return quillon::host::exitCode(quillon::host::runPluginsCommand(host, pluginsOptions));
    }
    if (list->parsed()) {
        // An archive the system's paths cannot carry gets the file-error status, as in the other
        // commands.
        if (!takePath(archive, listOptions.archive)) {
            return quillon::host::exitCode(ExitStatus::fileError);
        }
        listOptions.format = lowerFormat(format);
        return quillon::host::exitCode(quillon::host::runListCommand(host, listOptions));
    }
    if (rename->parsed()) {
        if (!takePath(renameArchive, renameOptions.archive)) {
            return quillon::host::exitCode(ExitStatus::fileError);
        }
        renameOptions.format = lowerFormat(renameFormat);
        renameOptions.backupMode = backupModeNamed(backup);
        renameOptions.normalize = normalFormNamed(renameNormalize);
        // --normalize needs name-encoding support; without it the request is a usage error before
        // runRenameCommand starts.
        if (renameOptions.normalize && !quillon::host::nameEncodingAvailable()) {
            quillon::host::reportError("rename --normalize: this quillon was built without utf8proc");
            return quillon::host::exitCode(ExitStatus::usage);
        }
        // A dry run rewrites nothing, so it keeps the ordinary handling of a closed output and of
        // output failures.
        mayRewriteArchive(!renameOptions.dryRun);
        return quillon::host::exitCode(quillon::host::runRenameCommand(host, renameOptions));
    }
    if (fixNames->parsed()) {
        // fix-names cannot run at all without this support, so the check comes before the
        // archive's path is taken.
        if (!quillon::host::nameEncodingAvailable()) {
            quillon::host::reportError(
                "fix-names: this quillon was built without iconv, uchardet and utf8proc");
            return quillon::host::exitCode(ExitStatus::usage);
        }
        if (!takePath(fixArchive, fixOptions.rename.archive)) {
            return quillon::host::exitCode(ExitStatus::fileError);
        }
        fixOptions.rename.format = lowerFormat(fixFormat);
        fixOptions.rename.backupMode = backupModeNamed(fixBackup);
        fixOptions.rename.normalize = normalFormNamed(fixNormalize);
        // Left unset without --from, which leaves the encoding to be found from the names.
        if (!fixFrom.empty()) {
            fixOptions.from = fixFrom;
        }
        mayRewriteArchive(!fixOptions.rename.dryRun);
        return quillon::host::exitCode(quillon::host::runFixNamesCommand(host, fixOptions));
    }
    if (edit->parsed()) {
        if (!takePath(editArchive, editOptions.archive)) {
            return quillon::host::exitCode(ExitStatus::fileError);
        }
        editOptions.format = lowerFormat(editFormat);
        editOptions.backupMode = backupModeNamed(editBackup);
        // edit takes no --normalize, so only format and backup are carried over.
        mayRewriteArchive(!editOptions.dryRun);
        return quillon::host::exitCode(quillon::host::runEditCommand(host, editOptions));
    }
    // Reached with no subcommand and no --version.
    quillon::platform::writeStandardText(quillon::platform::StandardStream::error, app.help());
    return quillon::host::exitCode(ExitStatus::usage);
}

} // namespace

int main(int argc, char **argv) {
    // These three platform set-ups run before run, so they are in force for parsing, for every
    // command and for the final output check.
    quillon::platform::keepStandardDescriptorsTaken();
    quillon::platform::surviveFileSizeLimit();
    quillon::platform::useBinaryStandardStreams();
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        quillon::host::reportError("out of memory (the system gave no more; see ulimit -v)");
        status = quillon::host::exitCode(ExitStatus::fileError);
    } catch (const std::exception &error) {
        // Any other exception ends with its what() text and the file-error status.
        quillon::host::reportError(error.what());
        status = quillon::host::exitCode(ExitStatus::fileError);
    }
    // The standard-output check also runs after an exception, so a failed write is reported
    // whichever way run ended.
    return withStandardOutputWritten(status);
}
