// quillon rename [--set INDEX=NAME]... [--map FILE]... [--sed EXPR]... [--reorder]
//                [--backup remove|keep|first] [--dry-run] [--json] [--no-sync] [--allow-duplicates]
//                [--format lzh|zip] ARCHIVE
//
// Requests reach the plug-in in this order: the lines of each --map (maps in command-line order,
// lines in file order), then each --set in command-line order, then the --sed requests in listing
// order. --sed (expressions applied one after the other to the listed name) gives a request to
// every entry whose name it changes, except entries that a --map or --set request already names
// and entries whose listed name was cut; a link whose listed name carries its target (LHA:
// "name|target") has its own name substituted, as --normalize does, and keeps its target. The
// latest request for an entry decides its name and, with --reorder, its position.
//
// quillon lists the archive first, asks the plug-in's plan (where it has one) how each name would be
// stored, and refuses, listing every refusal, before anything is written: an index that is not
// listed, an empty name, a request for a cut name, what the plug-in's plan refuses, and (unless
// --allow-duplicates) a name that two entries would share. Ctrl-C or SIGTERM during the rename stops
// it through the plug-in's progress callback (exit status 130 or 143). Text output: "INDEX<TAB>OLD -> NEW"
// per renamed entry, "order: ..." with
// --reorder, "backup: PATH" when a backup is kept; --json writes one object instead.
#pragma once

#include "host/exit_status.h"
#include "host/host_options.h"
#include "host/link_name_parts.h"
#include "host/name_encoding.h"
#include "host/name_fix_plan.h"
#include "host/rename_plan.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::host {

struct RenameOptions {
    platform::Path archive;
    std::vector<std::string> sets; // --set INDEX=NAME, in command-line order
    std::vector<std::string> maps; // --map FILE ("-": standard input)
    std::vector<std::string> seds; // --sed s/REGEX/REPLACEMENT/FLAGS
    bool extendedRegex = false;    // -E: the --sed expressions are extended regular expressions
    bool reorder = false;
    std::int32_t backupMode = QUILLON_BACKUP_KEEP_FIRST;
    bool dryRun = false;
    bool json = false;
    bool noSync = false;
    bool allowDuplicates = false;
    bool allowUnsafeNames = false; // no warning for names that leave the folder or hold controls
    bool force = false;            // rename a read-only archive too
    std::optional<std::string> format;
    std::optional<NormalForm> normalize; // --normalize nfc|nfd
};

ExitStatus runRenameCommand(const HostOptions &host, const RenameOptions &options);

// The listing a rename starts from; with storedNames also each entry's stored name, through the
// plug-in's extension (a plug-in without it is reported and gives status noPlugin). Any status but
// ok has been reported. With linkParts also the links whose listed names carry their targets, where
// the plug-in's extension tells them.
struct ListingOutcome {
    ExitStatus status = ExitStatus::ok;
    ListedNames entries;
    std::vector<StoredEntryName> stored; // with storedNames, one per entry
    LinkNameParts links;                 // with linkParts
};
ListingOutcome listForRename(const LoadedPlugin &plugin, const platform::Path &archive, bool storedNames,
                             bool linkParts = false);

// What the summary of a command that renames adds to rename's: lines written before the renamed
// entries, and keys added to the JSON object after "archive".
struct SummaryExtras {
    std::vector<std::string> textLines;
    bool replacesRenamedLines = false; // the text lines stand for rename's INDEX<TAB>OLD -> NEW lines
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
};

// The part every command that renames shares once it has its requests: the plan and its refusals,
// the warnings (names differing in case, unsafe names, containers a rename breaks), the read-only
// refusal, the dry run, the plug-in's rename and the summary. Uses options.archive, reorder,
// backupMode, dryRun, json, noSync, allowDuplicates, allowUnsafeNames and force.
ExitStatus carryOutRename(const LoadedPlugin &plugin, const RenameOptions &options,
                          const ListedNames &entries, std::vector<PlannedRequest> requests,
                          const SummaryExtras &extras);

} // namespace quillon::host
