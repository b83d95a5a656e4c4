#include "host/rename_command.h"

#include "frame/rename_job.h"
#include "host/archive_file.h"
#include "host/container_warnings.h"
#include "host/diagnostics.h"
#include "host/name_text.h"
#include "host/plugin_listing.h"
#include "host/progress_bar.h"
#include "host/rename_plan.h"
#include "host/rename_request_sources.h"
#include "host/sed_expression.h"
#include "platform/code_page.h"
#include "platform/process.h"

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

namespace quillon::host {
namespace {

constexpr const char *kNoSyncVariable = "QUILLON_NO_SYNC";

// The requests of the command line and the maps, and the parsed --sed expressions.
struct RequestSources {
    std::vector<PlannedRequest> explicitRequests;
    std::vector<SedExpression> seds;
};

Result<std::string> readMap(const std::string &source) {
    if (source == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream file(platform::Path(std::u8string(source.begin(), source.end())), std::ios::binary);
    if (!file) {
        return Status(Errc::notFound, fmt::format("--map {}: cannot read the file", source));
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return Status(Errc::io, fmt::format("--map {}: cannot read the file", source));
    }
    return text;
}

// Usage errors come back as Errc::invalidArgument, unreadable maps as file errors.
Result<RequestSources> readRequestSources(const RenameOptions &options) {
    RequestSources sources;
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
        for (PlannedRequest &request : *requests) {
            sources.explicitRequests.push_back(std::move(request));
        }
    }
    for (const std::string &set : options.sets) {
        auto request = parseSetArgument(set);
        if (!request) {
            return request.status();
        }
        sources.explicitRequests.push_back(std::move(request).value());
    }
    for (const std::string &text : options.seds) {
        auto sed = SedExpression::parse(text);
        if (!sed) {
            return sed.status();
        }
        sources.seds.push_back(std::move(sed).value());
    }
    return sources;
}

// The --sed requests, in listing order, appended after the explicit ones.
Status addSedRequests(const platform::Path &archive, const std::vector<ListedName> &entries,
                      const std::vector<SedExpression> &seds, std::vector<PlannedRequest> &requests) {
    if (seds.empty()) {
        return Status::ok();
    }
    const auto sedSource = std::make_shared<const std::string>("--sed");
    std::set<std::int64_t> named;
    for (const PlannedRequest &request : requests) {
        named.insert(request.entryIndex);
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const ListedName &entry = entries[index];
        if (entry.truncated) {
            reportError(archive, fmt::format("warning: the name of entry {} fills the name buffer and may be "
                                             "cut; --sed leaves it alone",
                                             index));
            continue;
        }
        if (named.count(static_cast<std::int64_t>(index)) != 0) {
            continue;
        }
        std::u16string name = entry.name;
        for (const SedExpression &sed : seds) {
            auto replaced = sed.apply(name);
            if (!replaced) {
                return Status(Errc::invalidArgument,
                              fmt::format("entry {}: {}", index, replaced.status().message()));
            }
            name = std::move(replaced).value();
        }
        if (name != entry.name) {
            requests.push_back({static_cast<std::int64_t>(index), std::move(name), sedSource});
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
    const std::string encoding = "CP" + std::to_string(codePage);
    const auto relisted = encodeName(listed, encoding);
    if (!relisted || relisted->size() != stored.size() || decodeName(*relisted, encoding) != listed) {
        return stored;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if ((*relisted)[i] == '/' && static_cast<unsigned char>(stored[i]) >= 0x80) {
            stored[i] = '/';
        }
    }
    return stored;
}

} // namespace

ListingOutcome listForRename(const LoadedPlugin &plugin, const platform::Path &archive, bool storedNames) {
    ListingOutcome outcome;
    const QuillonExtension *extension = plugin.extensionTable();
    if (storedNames && extension == nullptr) {
        reportError(archive,
                    fmt::format("the plug-in {} does not tell how names are stored (it lacks the quillon "
                                "extension); nothing is changed",
                                plugin.file().string()));
        outcome.status = ExitStatus::noPlugin;
        return outcome;
    }
    PluginListing listing(plugin);
    const std::int32_t opened = listing.open(archive);
    if (opened == QUILLON_CANNOT_OPEN) {
        reportError(archive, "cannot open the archive (open returned 2)");
        outcome.status = ExitStatus::fileError;
        return outcome;
    }
    if (opened != QUILLON_OK) {
        reportError(archive, fmt::format("no entry found (open returned {}); nothing to rename", opened));
        outcome.status = ExitStatus::noEntryOrDamaged;
        return outcome;
    }
    std::int32_t result = QUILLON_OK;
    for (; result == QUILLON_OK; result = listing.next()) {
        // Only the name and whether the attributes show a directory matter here.
        const ListedEntry &entry = listing.entry();
        outcome.entries.push_back({.name = entry.name,
                                   .truncated = entry.truncated,
                                   .directory = entry.attributes.find(u'D') != std::u16string::npos});
        if (storedNames) {
            QuillonEntryFacts facts{};
            facts.structSize = sizeof(facts);
            if (extension->entryFacts(&listing.record(), &facts) != QUILLON_OK) {
                reportError(archive, fmt::format("the plug-in gave no facts for entry {}; nothing is changed",
                                                 outcome.entries.size() - 1));
                outcome.status = ExitStatus::noEntryOrDamaged;
                return outcome;
            }
            const auto *bytes = reinterpret_cast<const char *>(facts.storedName);
            std::string stored =
                bytes == nullptr ? std::string() : std::string(bytes, facts.storedNameLength);
            const bool legacy = facts.nameEncoding == QUILLON_NAME_CODE_PAGE;
            if (legacy) {
                stored = withListedSeparators(std::move(stored), entry.name, facts.codePage);
            }
            outcome.stored.push_back(
                {.listedName = entry.name, .storedBytes = std::move(stored), .legacy = legacy});
        }
    }
    if (result != QUILLON_END) {
        reportError(archive, fmt::format("entry {} is damaged (next returned {}); only archives that list "
                                         "completely are renamed; the archive is unchanged",
                                         outcome.entries.size(), result));
        outcome.status = ExitStatus::noEntryOrDamaged;
    }
    return outcome;
}

namespace {

// The backup the plug-in will keep, chosen by the same rule: the first free name of ARCHIVE.bak,
// ARCHIVE.bk1, ARCHIVE.bk2, ...; "first" keeps it only when it is ARCHIVE.bak.
std::optional<platform::Path> backupToKeep(const platform::Path &archive, std::int32_t backupMode) {
    bool firstTaken = false;
    platform::Path backup = frame::chooseBackupName(archive, firstTaken);
    if (backupMode == QUILLON_BACKUP_REMOVE || (backupMode == QUILLON_BACKUP_KEEP_FIRST && firstTaken)) {
        return std::nullopt;
    }
    return backup;
}

// --normalize: the new name of every request in the normal form, and a request for every other
// entry whose listed name is not in it.
void addNormalizingRequests(const std::vector<ListedName> &entries, NormalForm form,
                            std::vector<PlannedRequest> &requests) {
    const auto source = std::make_shared<const std::string>("--normalize");
    std::vector<bool> named(entries.size(), false);
    for (PlannedRequest &request : requests) {
        request.newName = normalized(request.newName, form);
        if (request.entryIndex >= 0 && static_cast<std::uint64_t>(request.entryIndex) < entries.size()) {
            named[static_cast<std::size_t>(request.entryIndex)] = true;
        }
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (named[index] || entries[index].truncated) {
            continue;
        }
        std::u16string name = normalized(entries[index].name, form);
        if (name != entries[index].name) {
            requests.push_back({static_cast<std::int64_t>(index), std::move(name), source});
        }
    }
}

struct Summary {
    const RenameOptions &options;
    const RenamePlan &plan;
    std::optional<platform::Path> backup;
    std::optional<std::int32_t> result; // the plug-in's result; none when it was not called
    const SummaryExtras &extras;
};

void writeJsonSummary(const Summary &summary) {
    nlohmann::ordered_json object;
    object["archive"] = summary.options.archive.string();
    for (const auto &[key, value] : summary.extras.json.items()) {
        object[key] = value;
    }
    object["dryRun"] = summary.options.dryRun;
    object["renamed"] = nlohmann::ordered_json::array();
    for (const PlannedRename &rename : summary.plan.renamed) {
        nlohmann::ordered_json item;
        item["index"] = rename.index;
        item["old"] = platform::utf16ToUtf8(rename.oldName);
        item["new"] = platform::utf16ToUtf8(rename.newName);
        object["renamed"].push_back(std::move(item));
    }
    if (summary.options.reorder) {
        object["order"] = summary.plan.order;
    }
    object["backup"] = summary.backup ? nlohmann::ordered_json(summary.backup->string()) : nullptr;
    object["result"] = summary.result ? nlohmann::ordered_json(*summary.result) : nullptr;
    fmt::print("{}\n", object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    std::fflush(stdout);
}

void writeTextSummary(const Summary &summary) {
    for (const std::string &line : summary.extras.textLines) {
        fmt::print("{}\n", line);
    }
    for (const PlannedRename &rename : summary.plan.renamed) {
        if (summary.extras.replacesRenamedLines) {
            break;
        }
        fmt::print("{}\t{} -> {}\n", rename.index, nameForTextLine(rename.oldName),
                   nameForTextLine(rename.newName));
    }
    if (summary.options.reorder) {
        fmt::print("order:");
        for (const std::size_t index : summary.plan.order) {
            fmt::print(" {}", index);
        }
        fmt::print("\n");
    }
    if (summary.backup) {
        fmt::print("backup: {}{}\n", summary.backup->string(),
                   summary.options.dryRun ? " (would be kept)" : "");
    }
    if (summary.options.dryRun) {
        fmt::print("dry run: the archive is unchanged\n");
    }
    std::fflush(stdout);
}

void writeSummary(const Summary &summary) {
    if (summary.options.json) {
        writeJsonSummary(summary);
    } else {
        writeTextSummary(summary);
    }
}

// A request whose entry keeps its name as stored (an LHA name asked with "\" for "/", a directory
// without its closing "/") is sent with the listed name, so that the plug-in leaves that entry as it
// is rather than rebuilding its header.
std::int32_t callRename(const LoadedPlugin &plugin, const RenameOptions &options, const RenamePlan &plan,
                        const std::vector<ListedName> &entries) {
    std::vector<bool> renamed(entries.size(), false);
    for (const PlannedRename &rename : plan.renamed) {
        renamed[rename.index] = true;
    }
    std::vector<RenameRequest> requests;
    requests.reserve(plan.requests.size());
    for (const PlannedRequest &request : plan.requests) {
        const auto index = static_cast<std::size_t>(request.entryIndex);
        const std::u16string &name = renamed[index] ? request.newName : entries[index].name;
        requests.push_back({static_cast<std::int32_t>(request.entryIndex), name.c_str()});
    }
    const std::size_t entryCount = entries.size();
    const std::u16string path = platform::utf8ToUtf16(options.archive.string());
    std::optional<ProgressBar> bar;
    if (platform::isTerminal(platform::StandardStream::error)) {
        bar.emplace(options.archive.filename().string(), entryCount);
    }
    return plugin.operations().rename(path.c_str(), static_cast<std::int32_t>(requests.size()),
                                      requests.data(), options.reorder ? 1 : 0, options.backupMode,
                                      bar ? ProgressBar::callback() : nullptr);
}

} // namespace

ExitStatus runRenameCommand(const HostOptions &host, const RenameOptions &options) {
    const platform::Path &archive = options.archive;
    if (options.sets.empty() && options.maps.empty() && options.seds.empty() && !options.normalize) {
        reportError("rename: nothing to do; give --set, --map, --sed or --normalize");
        return ExitStatus::usage;
    }
    auto sources = readRequestSources(options);
    if (!sources) {
        reportError(sources.status().message());
        return sources.code() == Errc::invalidArgument ? ExitStatus::usage : ExitStatus::fileError;
    }
    const ArchivePlugin chosen = pluginForArchive(host, archive, options.format);
    if (chosen.plugin == nullptr) {
        return chosen.status;
    }
    const PluginCatalog &catalog = *chosen.catalog;
    const LoadedPlugin *plugin = chosen.plugin;
    reportNote(fmt::format("{}: renaming with {}", archive.string(), plugin->file().string()));

    ListingOutcome listed = listForRename(*plugin, archive, false);
    if (listed.status != ExitStatus::ok) {
        return listed.status;
    }
    std::vector<PlannedRequest> requests = std::move(sources->explicitRequests);
    if (Status s = addSedRequests(archive, listed.entries, sources->seds, requests); !s) {
        reportError(archive, s.message() + "; the archive is unchanged");
        return ExitStatus::refused;
    }
    if (options.normalize) {
        addNormalizingRequests(listed.entries, *options.normalize, requests);
    }
    return carryOutRename(*plugin, catalog, options, listed.entries, std::move(requests), {});
}

ExitStatus carryOutRename(const LoadedPlugin &plugin, const PluginCatalog &catalog,
                          const RenameOptions &options, const std::vector<ListedName> &entries,
                          std::vector<PlannedRequest> requests, const SummaryExtras &extras) {
    const platform::Path &archive = options.archive;
    // The plug-in that serves LHA archives stores names by the LHA rule.
    const bool lha = catalog.forExtension(u".lzh") == &plugin;
    auto plan = planRename(entries, std::move(requests),
                           {.reorder = options.reorder,
                            .allowDuplicates = options.allowDuplicates,
                            .storedNames = lha ? StoredNameRule::lha : StoredNameRule::asRequested});
    if (!plan) {
        reportError(archive, plan.status().message() + "; the archive is unchanged");
        return ExitStatus::refused;
    }
    for (const std::string &warning : plan->warnings) {
        reportError(archive, warning);
    }
    for (const std::string &warning : containerWarnings(entries, *plan)) {
        reportError(archive, warning);
    }

    if (!plan->changesSomething()) {
        if (!options.dryRun) {
            reportError(archive, "no name or position changes; the archive is unchanged");
        }
        writeSummary({options, *plan, std::nullopt, std::nullopt, extras});
        return ExitStatus::ok;
    }
    const std::optional<platform::Path> backup = backupToKeep(archive, options.backupMode);
    if (options.dryRun) {
        writeSummary({options, *plan, backup, std::nullopt, extras});
        return ExitStatus::ok;
    }

    if (options.noSync) {
        platform::setEnvironmentVariable(kNoSyncVariable, "1");
    }
    // The plug-ins write the new archive beside the old one under this name; it remains only where
    // a swap was cut short without the old archive back under its name.
    platform::Path pending = archive;
    pending += ".quillon-new";
    std::error_code error;
    const bool pendingBefore = std::filesystem::exists(pending, error);
    const std::int32_t result = callRename(plugin, options, *plan, entries);
    switch (result) {
    case QUILLON_OK: {
        const bool kept = backup && std::filesystem::exists(*backup, error);
        writeSummary({options, *plan, kept ? backup : std::nullopt, result, extras});
        return ExitStatus::ok;
    }
    case QUILLON_CANNOT_OPEN:
        writeSummary({options, *plan, std::nullopt, result, extras});
        if (!pendingBefore && std::filesystem::exists(pending, error)) {
            reportError(archive,
                        fmt::format("a file operation failed (rename returned 2) while the new archive "
                                    "was being put in place; it is kept as {}, and the old one stands "
                                    "under the archive's name or its backup name",
                                    pending.string()));
        } else {
            reportError(archive, "a file operation failed (rename returned 2); the archive is unchanged");
        }
        return ExitStatus::fileError;
    default:
        writeSummary({options, *plan, std::nullopt, result, extras});
        reportError(archive,
                    fmt::format("the plug-in refused the rename (rename returned {}); the archive is "
                                "unchanged",
                                result));
        return ExitStatus::refused;
    }
}

} // namespace quillon::host
