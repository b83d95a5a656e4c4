/*
 * Resolves --from, finds the archive's plug-in, lists the entries and asks planNameFixes for names
 * read from the stored bytes. Before anything is written, it refuses a plan that gives a fixed
 * entry a name another entry already has. Each fix then becomes a rename request, except a name
 * that fills the name buffer. The requests go to carryOutRename with the plan's summary, in text
 * or in JSON.
 */
#include "host/fix_names_command.h"

#include "host/archive_file.h"
#include "host/diagnostics.h"
#include "host/name_fix_plan.h"
#include "host/name_text.h"
#include "platform/code_page.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>

namespace quillon::host {
namespace {

// Two upper-case hex digits per byte with no separator, e.g. bytes 0x41 0xFF give "41FF", so the
// JSON keeps bytes that are not text.
std::string hexBytes(std::string_view bytes) {
    std::string hex;
    for (const char c : bytes) {
        hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
    }
    return hex;
}

// The fix-names part of the summary, in the one form asked for: a line and a JSON object for each of
// a million entries would cost several times the names.
SummaryExtras planSummary(const NameFixPlan &plan, bool json) {
    SummaryExtras extras;
    extras.replacesRenamedLines = true;
    if (!json) {
        // The encoding line and its notes appear only when the plan names an encoding.
        if (!plan.encoding.empty()) {
            extras.textLines.push_back(fmt::format("encoding: {} ({})", plan.encoding, plan.certainty));
            for (const std::string &note : plan.notes) {
                extras.textLines.push_back(fmt::format("  {}", note));
            }
        }
        for (const NameFix &fix : plan.fixes) {
            // A fix with an empty encoding is shown as "normal form".
            extras.textLines.push_back(fmt::format("{}\t{}\t{}\t{}", fix.index, escapedBytes(fix.storedBytes),
                                                   nameForTextLine(fix.newName),
                                                   fix.encoding.empty() ? "normal form" : fix.encoding));
        }
        return extras;
    }
    // JSON gives null rather than an empty string for a missing encoding, both here and in each
    // fix.
    extras.json["encoding"] =
        plan.encoding.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(plan.encoding);
    extras.json["certainty"] = plan.certainty;
    extras.json["fixes"] = nlohmann::ordered_json::array();
    for (const NameFix &fix : plan.fixes) {
        nlohmann::ordered_json item;
        item["index"] = fix.index;
        item["stored"] = hexBytes(fix.storedBytes);
        item["listed"] = platform::utf16ToUtf8(fix.listedName);
        item["new"] = platform::utf16ToUtf8(fix.newName);
        item["encoding"] =
            fix.encoding.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(fix.encoding);
        extras.json["fixes"].push_back(std::move(item));
    }
    return extras;
}

} // namespace

std::string fixNamesEncodingList() {
    return fmt::format("{}, GB18030", fmt::join(legacyEncodings(), ", "));
}

ExitStatus runFixNamesCommand(const HostOptions &host, const FixNamesOptions &options) {
    const platform::Path &archive = options.rename.archive;
    NameFixSettings settings{.from = std::nullopt, .normalize = options.rename.normalize};
    // An unknown --from is a usage error that lists what is accepted; a known one is stored under
    // the name encodingToReadFrom returns.
    if (options.from) {
        const auto encoding = encodingToReadFrom(*options.from);
        if (!encoding) {
            reportError(fmt::format("fix-names --from {}: not an encoding fix-names knows ({})",
                                    *options.from, fixNamesEncodingList()));
            return ExitStatus::usage;
        }
        settings.from = std::string(*encoding);
    }
    const ArchivePlugin chosen = pluginForArchive(host, archive, options.rename.format);
    // chosen carries the status: fileError when the path is not an archive file, noPlugin when no
    // plug-in serves it.
    if (chosen.plugin == nullptr) {
        return chosen.status;
    }
    const LoadedPlugin *plugin = chosen.plugin;
    reportNote(fmt::format("{}: fixing names with {}", archive.string(), plugin->file().string()));
    ListingOutcome listed = listForRename(*plugin, archive, true);
    if (listed.status != ExitStatus::ok) {
        return listed.status;
    }
    auto plan = planNameFixes(listed.stored, settings);
    // A plan that cannot be made stops the command with refused, before anything is written.
    if (!plan) {
        reportError(archive, plan.status().message() + "; the archive is unchanged");
        return ExitStatus::refused;
    }
    // Two entries that would get one name stay apart: which one a reader shows is anybody's guess.
    // Names the archive already shares are left as they are.
    std::map<std::u16string_view, std::size_t> finalNames;
    std::vector<std::u16string> names;
    for (ListedName entry : listed.entries) {
        names.push_back(std::move(entry.name));
    }
    // fixed marks the entries the plan renames, so a clash can be told apart from names the
    // archive already shares.
    std::vector<bool> fixed(names.size(), false);
    for (const NameFix &fix : plan->fixes) {
        names[fix.index] = fix.newName;
        fixed[fix.index] = true;
    }
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Keys are views into names, which is complete before this loop, and each maps to the
        // first index with that name. E.g. entry 0 named x and entry 1 fixed to x give "entries 0
        // and 1 would both be named x".
        const auto [place, added] = finalNames.emplace(names[index], index);
        if (!added && (fixed[index] || fixed[place->second])) {
            reportError(archive,
                        fmt::format("entries {} and {} would both be named {}; the archive is unchanged",
                                    place->second, index, nameForTextLine(names[index])));
            return ExitStatus::refused;
        }
    }
    const auto source = std::make_shared<RequestSource>("fix-names");
    std::vector<PlannedRequest> requests;
    for (const NameFix &fix : plan->fixes) {
        // A name that fills the buffer is only warned about and left out; the other fixes still go
        // ahead.
        if (listed.entries.truncated(fix.index)) {
            reportError(archive,
                        fmt::format("warning: the name of entry {} fills the name buffer and may be cut; "
                                    "fix-names leaves it alone",
                                    fix.index));
            continue;
        }
        requests.push_back({static_cast<std::int64_t>(fix.index), source->keep(fix.newName), source});
    }
    return carryOutRename(*plugin, options.rename, listed.entries, std::move(requests),
                          planSummary(*plan, options.rename.json));
}

} // namespace quillon::host
