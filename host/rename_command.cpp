#include "host/rename_command.h"

#include "frame/lone_surrogate.h"
#include "host/archive_file.h"
#include "host/archive_write_checks.h"
#include "host/backup_name.h"
#include "host/container_warnings.h"
#include "host/diagnostics.h"
#include "host/folder_warnings.h"
#include "host/name_text.h"
#include "host/name_warnings.h"
#include "host/plugin_failure.h"
#include "host/plugin_listing.h"
#include "host/plugin_rename.h"
#include "host/rename_plan.h"
#include "host/rename_request_sources.h"
#include "host/sed_expression.h"
#include "host/stream_text.h"
#include "platform/code_page.h"
#include "platform/path_text.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

namespace quillon::host {
namespace {

// What a further signal is told once the job has returned, while quillon says what became of the archive.
constexpr const char *kRenameDoneNote = "quillon: the rename is complete; quillon ends once it has said so\n";
constexpr const char *kRenameOverNote =
    "quillon: the rename has ended; quillon ends once it has said what became of the archive\n";

// The requests of --set and the parsed --sed expressions.
struct RequestSources {
    std::vector<PlannedRequest> explicitRequests;
    std::vector<SedExpression> seds;
};

Result<std::string> readMap(const std::string &source) {
    if (source == "-") {
        // Standard input read to its end; a stream that stops short (a folder given as input, say)
        // leaves the C library's error on it.
        errno = 0;
        std::string text = readWholeStream(std::cin);
        if (std::cin.bad() || std::ferror(stdin) != 0) {
            return Status(Errc::io,
                          fmt::format("--map -: cannot read standard input{}", streamFailureCause()));
        }
        return text;
    }
    const platform::Path path(std::u8string(source.begin(), source.end()));
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return Status(Errc::io, fmt::format("--map {}: is a folder, not a file", source));
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Status(Errc::notFound,
                      fmt::format("--map {}: cannot read the file{}", source, streamFailureCause()));
    }
    errno = 0;
    std::string text = readWholeStream(file);
    if (file.bad()) {
        return Status(Errc::io,
                      fmt::format("--map {}: cannot read the file{}", source, streamFailureCause()));
    }
    return text;
}

// The requests of the maps, in their order. Usage errors come back as Errc::invalidArgument,
// unreadable maps as file errors.
Result<std::vector<PlannedRequest>> readMapRequests(const RenameOptions &options) {
    std::vector<PlannedRequest> all;
    bool standardInputRead = false;
    for (const std::string &map : options.maps) {
        if (map == "-" && std::exchange(standardInputRead, true)) {
            return Status(Errc::invalidArgument, "--map -: standard input can be read only once");
        }
        auto text = readMap(map);
        if (!text) {
            return text.status();
        }
        auto requests = parseRenameMap(*text, map == "-" ? "standard input" : map);
        if (!requests) {
            return requests.status();
        }
        if (all.empty()) {
            all = std::move(*requests);
            continue;
        }
        for (PlannedRequest &request : *requests) {
            all.push_back(std::move(request));
        }
    }
    return all;
}

// The requests of --set and the parsed --sed expressions (usage errors as Errc::invalidArgument).
Result<RequestSources> parseCommandLineSources(const RenameOptions &options) {
    RequestSources sources;
    for (const std::string &set : options.sets) {
        auto request = parseSetArgument(set);
        if (!request) {
            return request.status();
        }
        sources.explicitRequests.push_back(std::move(request).value());
    }
    for (const std::string &text : options.seds) {
        auto sed = SedExpression::parse(text, options.extendedRegex ? SedSyntax::extended : SedSyntax::basic);
        if (!sed) {
            return sed.status();
        }
        sources.seds.push_back(std::move(sed).value());
    }
    return sources;
}

ExitStatus reportSourceFailure(const Status &failure) {
    reportError(failure.message());
    return failure.code() == Errc::invalidArgument ? ExitStatus::usage : ExitStatus::fileError;
}

// The --sed requests, in listing order, appended after the explicit ones. A link whose listed name
// carries its target gets its own name changed, and its target kept.
Status addSedRequests(const platform::Path &archive, const ListedNames &entries, const LinkNameParts &links,
                      const std::vector<SedExpression> &seds, std::vector<PlannedRequest> &requests) {
    if (seds.empty()) {
        return Status::ok();
    }
    const auto sedSource = std::make_shared<RequestSource>("--sed");
    std::vector<bool> matchedSome(seds.size(), false);
    std::set<std::int64_t> named;
    for (const PlannedRequest &request : requests) {
        named.insert(request.entryIndex);
    }
    std::u16string buffer;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries.truncated(index)) {
            reportError(archive, fmt::format("warning: the name of entry {} fills the name buffer and may be "
                                             "cut; --sed leaves it alone",
                                             index));
            continue;
        }
        if (named.count(static_cast<std::int64_t>(index)) != 0) {
            continue;
        }
        const std::u16string_view listed = entries.name(index, buffer);
        // A lone surrogate, which no expression can take, is matched as the U+FFFD it is shown as.
        const std::u16string shownOwn =
            frame::withLoneSurrogatesShown(listed.substr(0, links.ownLength(index, listed)));
        const std::u16string_view own = shownOwn;
        std::u16string name(own);
        for (std::size_t s = 0; s < seds.size(); ++s) {
            bool matched = false;
            auto replaced = seds[s].apply(name, matched);
            matchedSome[s] = matchedSome[s] || matched;
            if (!replaced) {
                return Status(Errc::invalidArgument,
                              fmt::format("entry {}: {}", index, replaced.status().message()));
            }
            name = std::move(replaced).value();
        }
        if (name == own) {
            continue;
        }
        if (const auto separator = links.separator(index, listed);
            separator && name.find(*separator) != std::u16string::npos) {
            return Status(Errc::invalidArgument,
                          fmt::format("entry {} is a link listed as '{}': --sed would give it the name "
                                      "'{}', which holds '{}', the character between a link's name and "
                                      "its target (--set can give a link a new target)",
                                      index, nameForTextLine(listed), nameForTextLine(name),
                                      nameForTextLine(std::u16string(1, *separator))));
        }
        // The request names the link's own name alone: the plug-in keeps the target as it is stored,
        // where a target written out again would be read as a new one (an LHA target's "\\" became "/").
        if (keepsUnreadBytes(own, name)) {
            reportError(archive,
                        fmt::format("warning: the name of entry {} holds bytes the plug-in could not "
                                    "read (shown as U+FFFD); --sed leaves it alone, since the new "
                                    "name would replace them; --set or --map can give its whole name",
                                    index));
            continue;
        }
        requests.push_back({static_cast<std::int64_t>(index), sedSource->keep(name), sedSource});
    }
    for (std::size_t s = 0; s < seds.size(); ++s) {
        if (!matchedSome[s]) {
            reportError(archive, fmt::format("warning: --sed {} matches no entry name", seds[s].text()));
        }
    }
    return Status::ok();
}

// A format may store a separator as a byte that is no text (LHA's directory headers: 0xFF) and
// list it as "/". Where the listed name, turned back into the code page it was read in, gives the
// stored bytes again but for a "/" in place of a byte outside ASCII, the "/" is taken, so that the
// name reads as text in its encoding. A backslash stays: it may be the second byte of a character.
std::string withListedSeparators(std::string stored, std::u16string_view listed, std::uint32_t codePage) {
    // The host's own conversions, not the platform's: those keep converters for the life of the
    // process, and closing them at exit while a plug-in's copies are closed as well deadlocks glibc.
    // The C1 controls stand for the bytes 0x80 to 0x9F that a Windows code page leaves undefined
    // (0x81, 0x8D, 0x8F, 0x90 and 0x9D in 1252, common lead bytes in Shift_JIS): the plug-ins read
    // them so, the host's conversion knows no such character.
    const std::string encoding = "CP" + std::to_string(codePage);
    std::string relisted;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= listed.size(); ++i) {
        if (i < listed.size() && (listed[i] < 0x80 || listed[i] > 0x9F)) {
            continue;
        }
        const auto part = encodeName(listed.substr(from, i - from), encoding);
        if (!part) {
            return stored;
        }
        relisted += *part;
        if (i < listed.size()) {
            relisted += static_cast<char>(listed[i]);
        }
        from = i + 1;
    }
    // Only where the bytes are the stored ones but for "/" in place of a byte outside ASCII.
    if (relisted.size() != stored.size()) {
        return stored;
    }
    std::string withSlashes = stored;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (relisted[i] == stored[i]) {
            continue;
        }
        if (relisted[i] != '/' || static_cast<unsigned char>(stored[i]) < 0x80) {
            return stored;
        }
        withSlashes[i] = '/';
    }
    return withSlashes;
}

} // namespace

ListingOutcome listForRename(const LoadedPlugin &plugin, const platform::Path &archive, bool storedNames,
                             bool linkParts) {
    ListingOutcome outcome;
    if (storedNames && plugin.extended() == nullptr) {
        reportError(archive,
                    fmt::format("the plug-in {} does not tell how names are stored (it lacks the quillon "
                                "extension); nothing is changed",
                                plugin.file().string()));
        outcome.status = ExitStatus::noPlugin;
        return outcome;
    }
    PluginListing listing(plugin, storedNames, false);
    const std::int32_t opened = listing.open(archive);
    if (opened == QUILLON_NO_ENTRY && holdsNoEntries(plugin)) {
        reportError(archive, "the archive holds no entries; nothing to rename");
        outcome.status = ExitStatus::refused;
        return outcome;
    }
    if (opened != QUILLON_OK) {
        const bool cannotOpen = opened == QUILLON_CANNOT_OPEN;
        const FailureMessage message = explainFailure(
            plugin, archive,
            cannotOpen ? "cannot open the archive (open returned 2)"
                       : fmt::format("no entry found (open returned {}); nothing to rename", opened),
            cannotOpen ? ExitStatus::fileError : ExitStatus::noEntryOrDamaged);
        reportError(archive, message.text);
        outcome.status = message.status;
        return outcome;
    }
    std::int32_t result = QUILLON_OK;
    for (; result == QUILLON_OK; result = listing.next()) {
        // Only the name matters here.
        const ListedEntry &entry = listing.entry();
        outcome.entries.add(entry.name, entry.truncated);
        if (const PluginExtension *extension = plugin.extended(); linkParts && extension != nullptr) {
            // The facts of most entries say no link: only the kind and the target are copied.
            if (const auto target = extension->linkTarget(listing.record())) {
                outcome.links.note(outcome.entries.size() - 1, entry.name, *target);
            }
        }
        if (storedNames) {
            if (!entry.facts) {
                reportError(archive, fmt::format("the plug-in gave no facts for entry {}; nothing is changed",
                                                 outcome.entries.size() - 1));
                outcome.status = ExitStatus::noEntryOrDamaged;
                return outcome;
            }
            std::string stored = entry.facts->storedName;
            const bool legacy = entry.facts->nameEncoding == QUILLON_NAME_CODE_PAGE;
            if (legacy) {
                stored = withListedSeparators(std::move(stored), entry.name, entry.facts->codePage);
            }
            outcome.stored.push_back(
                {.listedName = entry.name, .storedBytes = std::move(stored), .legacy = legacy});
        }
    }
    if (result != QUILLON_END) {
        const FailureMessage message = explainFailure(
            plugin, archive,
            fmt::format("entry {} is damaged (next returned {})", outcome.entries.size(), result),
            ExitStatus::noEntryOrDamaged);
        reportError(archive, message.text + "; only archives that list completely are renamed; the archive "
                                            "is unchanged");
        outcome.status = message.status;
    }
    return outcome;
}

namespace {

// The backup the plug-in will keep, chosen by the same rule: the first free name of ARCHIVE.bak,
// ARCHIVE.bk1, ARCHIVE.bk2, ...; "first" keeps it only when it is ARCHIVE.bak.
std::optional<platform::Path> backupToKeep(const platform::Path &archive, std::int32_t backupMode) {
    bool firstTaken = false;
    platform::Path backup = backupNameFor(archive, firstTaken);
    if (backupMode == QUILLON_BACKUP_REMOVE || (backupMode == QUILLON_BACKUP_KEEP_FIRST && firstTaken)) {
        return std::nullopt;
    }
    return backup;
}

// The name in the normal form, but for what follows separator when there is one: a link's target.
std::u16string normalizedOwnName(std::u16string_view name, std::optional<char16_t> separator,
                                 NormalForm form) {
    const std::size_t own = separator ? std::min(name.find(*separator), name.size()) : name.size();
    return normalized(name.substr(0, own), form).append(name.substr(own));
}

// --normalize: the new name of every request in the normal form, and a request for every other
// entry whose listed name is not in it. A link whose listed name carries its target gets its own
// name in the normal form, and keeps its target as it is.
void addNormalizingRequests(const ListedNames &entries, const LinkNameParts &links, NormalForm form,
                            std::vector<PlannedRequest> &requests) {
    const auto source = std::make_shared<RequestSource>("--normalize");
    std::vector<bool> named(entries.size(), false);
    std::u16string buffer;
    for (PlannedRequest &request : requests) {
        const bool listedIndex =
            request.entryIndex >= 0 && static_cast<std::uint64_t>(request.entryIndex) < entries.size();
        const auto index = static_cast<std::size_t>(request.entryIndex);
        const std::optional<char16_t> separator =
            listedIndex ? links.separator(index, entries.name(index, buffer)) : std::nullopt;
        if (const std::u16string name = normalizedOwnName(request.newName(), separator, form);
            name != request.newName()) {
            request.setNewName(request.source->keep(name));
        }
        if (listedIndex) {
            named[index] = true;
        }
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (named[index] || entries.truncated(index)) {
            continue;
        }
        const std::u16string_view listed = entries.name(index, buffer);
        // A link's own name alone, as --sed gives it: the plug-in keeps the target as it is stored.
        const std::u16string_view own = listed.substr(0, links.ownLength(index, listed));
        const std::u16string name = normalized(own, form);
        // A name with bytes the plug-in could not read is left as it is: the new one would replace them.
        if (name != own && !keepsUnreadBytes(own, name)) {
            requests.push_back({static_cast<std::int64_t>(index), source->keep(name), source});
        }
    }
}

struct Summary {
    const RenameOptions &options;
    const ListedNames &entries;
    const RenamePlan &plan;
    std::optional<platform::Path> backup;
    std::optional<std::int32_t> result; // the plug-in's result; none when it was not called
    const SummaryExtras &extras;
};

// A summary is written in pieces of about this size: it may have a line for each of a million entries.
constexpr std::size_t kSummaryPiece = 64 * 1024;

// A value as nlohmann's dump with an indent of two shows it at the given depth of nesting.
std::string jsonAtDepth(const nlohmann::ordered_json &value, int depth) {
    std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out += indent;
    }
    return out;
}

// The object as one dump of it would read, written in pieces: a million renamed entries make a
// summary of a hundred megabytes, which is never held whole, nor as a tree of JSON values.
void writeJsonSummary(const Summary &summary) {
    std::string out = "{\n";
    const auto writeOut = [&out] {
        platform::writeStandardText(platform::StandardStream::output, out);
        out.clear();
    };
    bool first = true;
    const auto key = [&](std::string_view name) {
        if (!first)
            out += ",\n";
        first = false;
        out += "  ";
        out += nlohmann::ordered_json(name).dump();
        out += ": ";
    };
    // An array of count values, each added by append(i), as the dump lays it out at the first level.
    const auto array = [&](std::size_t count, const auto &append) {
        if (count == 0) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < count; ++i) {
            out += i == 0 ? "    " : ",\n    ";
            append(i);
            if (out.size() >= kSummaryPiece)
                writeOut();
        }
        out += "\n  ]";
    };
    key("archive");
    out += jsonAtDepth(summary.options.archive.string(), 1);
    for (const auto &[name, value] : summary.extras.json.items()) {
        key(name);
        out += jsonAtDepth(value, 1);
    }
    key("dryRun");
    out += jsonAtDepth(summary.options.dryRun, 1);
    key("renamed");
    std::u16string oldName;
    array(summary.plan.renamed.size(), [&](std::size_t i) {
        const PlannedRename &rename = summary.plan.renamed[i];
        nlohmann::ordered_json item;
        item["index"] = rename.index;
        item["old"] = platform::utf16ToUtf8(summary.entries.name(rename.index, oldName));
        item["new"] = platform::utf16ToUtf8(rename.newName());
        out += jsonAtDepth(item, 2);
    });
    if (summary.options.reorder) {
        key("order");
        array(summary.plan.order.size(), [&](std::size_t i) {
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, summary.plan.order[i]).ptr);
        });
    }
    key("backup");
    out += jsonAtDepth(summary.backup ? nlohmann::ordered_json(summary.backup->string()) : nullptr, 1);
    key("result");
    out += jsonAtDepth(summary.result ? nlohmann::ordered_json(*summary.result) : nullptr, 1);
    out += "\n}\n";
    writeOut();
    platform::flushStandardOutput();
}

void writeTextSummary(const Summary &summary) {
    // Gathered and written in large pieces: a summary may have a line for each of a million entries.
    std::string out;
    const auto writeOut = [&out] {
        platform::writeStandardText(platform::StandardStream::output, out);
        out.clear();
    };
    for (const std::string &line : summary.extras.textLines) {
        out += line;
        out += '\n';
    }
    std::u16string oldName;
    for (const PlannedRename &rename : summary.plan.renamed) {
        if (summary.extras.replacesRenamedLines) {
            break;
        }
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, rename.index).ptr);
        out += '\t';
        // Most old names are printable ASCII, packed a byte per unit: they go out as they are.
        if (const auto narrow = summary.entries.narrowName(rename.index);
            narrow && isPrintableAscii(*narrow)) {
            out += *narrow;
        } else {
            appendNameForTextLine(out, summary.entries.name(rename.index, oldName));
        }
        out += " -> ";
        appendNameForTextLine(out, rename.newName());
        out += '\n';
        if (out.size() >= kSummaryPiece) {
            writeOut();
        }
    }
    if (summary.options.reorder) {
        out += "order:";
        for (const std::size_t index : summary.plan.order) {
            out += ' ';
            out += std::to_string(index);
            if (out.size() >= kSummaryPiece) {
                writeOut();
            }
        }
        out += '\n';
    }
    if (summary.backup) {
        out += fmt::format("backup: {}{}\n", summary.backup->string(),
                           summary.options.dryRun ? " (would be kept)" : "");
    }
    if (summary.options.dryRun) {
        out += "dry run: the archive is unchanged\n";
    }
    writeOut();
    platform::flushStandardOutput();
}

void writeSummary(const Summary &summary) {
    if (summary.options.json) {
        writeJsonSummary(summary);
    } else {
        writeTextSummary(summary);
    }
}

// After a failed rename, standard output shows nothing as done: the text lines are those of a
// rename that took place. The JSON summary keeps the plan beside its result.
void writeFailedSummary(const Summary &summary) {
    if (summary.options.json) {
        writeJsonSummary(summary);
    }
}

// The plan: quillon's own checks, then the plug-in's plan (names as they will be stored, the order,
// its refusals) or, for a plug-in without one, the names as requested; then the duplicate check.
// Nullopt when the plug-in could not read the archive (reported).
std::optional<RenamePlan> makePlan(const LoadedPlugin &plugin, const RenameOptions &options,
                                   const ListedNames &entries, std::vector<PlannedRequest> requests,
                                   ExitStatus &status) {
    RenamePlan plan = checkRequests(entries, std::move(requests));
    if (const PluginExtension *extension = plugin.extended()) {
        std::vector<RenameRequest> boundary;
        boundary.reserve(plan.requests.size());
        for (const PlannedRequest &request : plan.requests) {
            boundary.push_back({static_cast<std::int32_t>(request.entryIndex), request.newName().data()});
        }
        const std::size_t refusalsBefore = plan.refusals.size();
        PluginPlanTaker taker(entries, plan);
        // The names of the entries that keep theirs come from the listing: the plug-in need not
        // read the archive again for them.
        const std::int32_t result = extension->plan(
            platform::pathToUtf16(options.archive), boundary, options.reorder,
            [&](const PlanLine &line) { taker.take(line); }, true);
        if (result != QUILLON_OK && result != QUILLON_NO_ENTRY) {
            const FailureMessage message = explainFailure(
                plugin, options.archive, fmt::format("cannot plan the rename (plan returned {})", result),
                ExitStatus::fileError);
            reportError(options.archive, message.text + "; the archive is unchanged");
            status = message.status;
            return std::nullopt;
        }
        taker.finish();
        if (result == QUILLON_NO_ENTRY && plan.refusals.size() == refusalsBefore) {
            plan.refusals.push_back(explainFailure(plugin, options.archive,
                                                   "the plug-in refuses the requests", ExitStatus::refused)
                                        .text);
        }
    } else {
        takeRequestedNames(entries, options.reorder, plan);
    }
    checkFinalNames(entries, options.allowDuplicates, plan);
    return plan;
}

// Every refusal, one line each; the last says that nothing was written.
void reportRefusals(const platform::Path &archive, const std::vector<std::string> &refusals) {
    if (refusals.size() == 1) {
        reportError(archive, refusals.front() + "; the archive is unchanged");
        return;
    }
    for (const std::string &refusal : refusals) {
        reportError(archive, refusal);
    }
    reportError(archive, fmt::format("{} refusals; the archive is unchanged", refusals.size()));
}

} // namespace

ExitStatus runRenameCommand(const HostOptions &host, const RenameOptions &options) {
    const platform::Path &archive = options.archive;
    if (options.sets.empty() && options.maps.empty() && options.seds.empty() && !options.normalize) {
        reportError("rename: nothing to do; give --set, --map, --sed or --normalize");
        return ExitStatus::usage;
    }
    // The maps are read and parsed on a thread of their own while the archive is listed. A map
    // that cannot be read or parsed is then the only thing said, before any other fault of the
    // command line and whatever the listing had to say, as if the archive had not been looked at.
    auto pendingMaps = std::async(std::launch::async | std::launch::deferred,
                                  [&options] { return readMapRequests(options); });
    auto sources = parseCommandLineSources(options);
    if (!sources) {
        const auto maps = pendingMaps.get();
        return reportSourceFailure(maps ? sources.status() : maps.status());
    }
    std::optional<HeldDiagnostics> held(std::in_place);
    ArchivePlugin chosen = pluginForArchive(host, archive, options.format);
    ListingOutcome listed;
    if (chosen.plugin != nullptr) {
        reportNote(fmt::format("{}: renaming with {}", archive.string(), chosen.plugin->file().string()));
        // --sed and --normalize change the own names of links, which need their facts.
        listed = listForRename(*chosen.plugin, archive, false, !sources->seds.empty() || options.normalize);
    }
    auto maps = pendingMaps.get();
    if (!maps) {
        held.reset(); // what the listing had to say is dropped
        return reportSourceFailure(maps.status());
    }
    held->release();
    if (chosen.plugin == nullptr) {
        return chosen.status;
    }
    const LoadedPlugin *plugin = chosen.plugin;
    if (listed.status != ExitStatus::ok) {
        return listed.status;
    }
    // The maps' requests first, then those of --set, as given.
    std::vector<PlannedRequest> requests = std::move(*maps);
    requests.reserve(requests.size() + sources->explicitRequests.size());
    std::move(sources->explicitRequests.begin(), sources->explicitRequests.end(),
              std::back_inserter(requests));
    if (Status s = addSedRequests(archive, listed.entries, listed.links, sources->seds, requests); !s) {
        reportError(archive, s.message() + "; the archive is unchanged");
        return ExitStatus::refused;
    }
    if (options.normalize) {
        addNormalizingRequests(listed.entries, listed.links, *options.normalize, requests);
    }
    return carryOutRename(*plugin, options, listed.entries, std::move(requests), {});
}

ExitStatus carryOutRename(const LoadedPlugin &plugin, const RenameOptions &options,
                          const ListedNames &entries, std::vector<PlannedRequest> requests,
                          const SummaryExtras &extras) {
    const platform::Path &archive = options.archive;
    if (!mayRewriteArchive(archive, options.force)) {
        return ExitStatus::fileError;
    }
    ExitStatus planStatus = ExitStatus::ok;
    auto plan = makePlan(plugin, options, entries, std::move(requests), planStatus);
    if (!plan) {
        return planStatus;
    }
    if (!plan->refusals.empty()) {
        reportRefusals(archive, plan->refusals);
        return ExitStatus::refused;
    }
    for (const std::string &warning : plan->warnings) {
        reportError(archive, warning);
    }
    if (!options.allowUnsafeNames) {
        warnAboutUnsafeNames(archive, plan->renamed);
    }
    for (const std::string &warning : containerWarnings(entries, *plan)) {
        reportError(archive, warning);
    }
    for (const std::string &warning : folderWarnings(entries, *plan)) {
        reportError(archive, warning);
    }

    if (!plan->changesSomething()) {
        if (!options.dryRun) {
            reportError(archive, "no name or position changes; the archive is unchanged");
        }
        writeSummary({options, entries, *plan, std::nullopt, std::nullopt, extras});
        return ExitStatus::ok;
    }
    noteOtherLinks(archive, options.dryRun);
    noteOwnershipLost(archive, options.dryRun);
    const std::vector<platform::Path> leftoversBefore = pendingLeftoversOf(archive);
    for (const platform::Path &leftover : leftoversBefore) {
        reportError(archive, fmt::format("note: {} stands where a rename writes its new archive (left by an "
                                         "interrupted rename, or someone's file); it is left alone",
                                         leftover.string()));
    }
    const std::optional<platform::Path> backup = backupToKeep(archive, options.backupMode);
    if (options.dryRun) {
        if (!mayWriteBeside(archive)) {
            return ExitStatus::fileError;
        }
        writeSummary({options, entries, *plan, backup, std::nullopt, extras});
        return ExitStatus::ok;
    }

    // The file the archive is now: a backup the job keeps is that very file under the backup's name.
    const auto oldArchive = platform::fileSystem().identityOf(resolvedArchive(archive));
    // From here until quillon has said what became of the archive (the summary reaches standard
    // output, which may be a pipe that waits), a signal is answered, not the end.
    platform::InterruptCatcher catcher(stoppingNote(plugin));
    const std::int32_t result = runPluginRename(plugin, archive, *plan,
                                                {.reorder = options.reorder,
                                                 .backupMode = options.backupMode,
                                                 .noSync = options.noSync,
                                                 .entryCount = entries.size()});
    // The job is over: a further signal stops nothing of it now.
    catcher.changeRepeatNote(result == QUILLON_OK ? kRenameDoneNote : kRenameOverNote);
    ExitStatus status = ExitStatus::ok;
    // Whether the archive is as it was: a failure of the swap itself may leave the new one in place.
    bool unchanged = result != QUILLON_OK;
    switch (result) {
    case QUILLON_OK: {
        // Only the backup the job made: another program may have taken the predicted name since.
        const auto atBackup = backup ? platform::fileSystem().identityOf(*backup)
                                     : Result<platform::FileIdentity>(Errc::notFound, "");
        const bool kept = oldArchive && atBackup && atBackup->sameFile(*oldArchive);
        if (backup && (!oldArchive || (!atBackup && atBackup.code() != Errc::notFound))) {
            reportError(archive,
                        fmt::format("warning: whether the old archive is kept as {} could not be "
                                    "checked ({})",
                                    backup->string(),
                                    (oldArchive ? atBackup.status() : oldArchive.status()).message()));
        } else if (backup && !kept) {
            // The user asked for the old archive to be kept: that it is not must not pass unsaid.
            reportError(archive,
                        fmt::format("warning: the old archive was to be kept as {}, which does not hold "
                                    "it now (another program removed or replaced it during the "
                                    "rename, or the plug-in kept none)",
                                    backup->string()));
        }
        // The archive is renamed: a summary that cannot be written in full changes no status.
        try {
            writeSummary({options, entries, *plan, kept ? backup : std::nullopt, result, extras});
        } catch (const std::bad_alloc &) {
            reportError(archive, "warning: out of memory: the summary is incomplete; the archive holds "
                                 "the new names");
        }
        // The old archive, once the new one took its name, is removed, unless kept as the backup;
        // where that failed, it stays under a name of the job's.
        if (oldArchive) {
            for (const platform::Path &left : pendingLeftoversOf(archive)) {
                const auto identity = platform::fileSystem().identityOf(left);
                if (identity && identity->sameFile(*oldArchive)) {
                    reportError(archive, fmt::format("note: the old archive could not be removed after the "
                                                     "rename and stays beside it as {}",
                                                     left.string()));
                }
            }
        }
        break;
    }
    case QUILLON_CANCELLED:
        reportError(archive, "cancelled; the archive is unchanged");
        status = ExitStatus::fileError; // reached only when the progress failed without an interruption
        break;
    case QUILLON_CANNOT_OPEN: {
        writeFailedSummary({options, entries, *plan, std::nullopt, result, extras});
        // A plug-in without the boundary extension cannot say that a swap was cut short without
        // the old archive back under its name; the new archive it then keeps under a pending name
        // that was free before does. A plug-in with the extension says so in its reason.
        if (plugin.extended() == nullptr) {
            const std::vector<platform::Path> leftoversAfter = pendingLeftoversOf(archive);
            const auto kept =
                std::find_if(leftoversAfter.begin(), leftoversAfter.end(), [&](const platform::Path &p) {
                    return std::find(leftoversBefore.begin(), leftoversBefore.end(), p) ==
                           leftoversBefore.end();
                });
            if (kept != leftoversAfter.end()) {
                unchanged = false;
                reportError(archive,
                            fmt::format("a file operation failed (rename returned 2) while the new archive "
                                        "was being put in place; it is kept as {}, and the old one stands "
                                        "under the archive's name or its backup name",
                                        kept->string()));
                status = ExitStatus::fileError;
                break;
            }
        }
        const FailureMessage message = explainFailure(
            plugin, archive, "a file operation failed (rename returned 2)", ExitStatus::fileError);
        const bool incomplete = message.failure && message.failure->cause == QUILLON_CAUSE_INCOMPLETE;
        unchanged = !incomplete;
        reportError(archive, incomplete ? message.text : message.text + "; the archive is unchanged");
        status = message.status;
        break;
    }
    default: {
        writeFailedSummary({options, entries, *plan, std::nullopt, result, extras});
        const FailureMessage message = explainFailure(
            plugin, archive, fmt::format("the plug-in refused the rename (rename returned {})", result),
            ExitStatus::refused);
        reportError(archive, message.text + "; the archive is unchanged");
        status = message.status == ExitStatus::fileError ? ExitStatus::fileError : ExitStatus::refused;
        break;
    }
    }
    // A signal that came once the new archive was in place ends nothing: the status says what the
    // archive holds, and 130 and its kin promise an unchanged one.
    platform::flushStandardOutput();
    if (const platform::Interruption interruption = platform::pendingInterruption();
        interruption != platform::Interruption::none) {
        if (unchanged)
            platform::endAsInterrupted(interruption);
        if (result == QUILLON_OK)
            reportError(archive,
                        "interrupted after the rename was complete: the archive holds the new names");
    }
    return status;
}

} // namespace quillon::host
