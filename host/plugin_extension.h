// The boundary extension of a plug-in, for quillon: entry facts, failure reasons, the plan of a
// rename and a rename that can stop. A plug-in without it (slot 2 left 0) is served by the six
// operations alone, with their limits.
#pragma once

#include "quillon/arc_plugin.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// What the plug-in knows of a listed entry beyond the record.
struct EntryFacts {
    std::uint32_t kind = QUILLON_KIND_FILE;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t headerOffset = 0;
    std::uint32_t nameEncoding = QUILLON_NAME_CODE_PAGE;
    std::uint32_t codePage = 0;
    std::u16string method;
    std::optional<std::u16string> linkTarget;
    std::string storedName; // the name's bytes as the archive stores them
};

// Why the plug-in's last open, next, plan or rename failed.
struct PluginFailure {
    std::uint32_t cause = QUILLON_CAUSE_NONE;
    std::int64_t fileOffset = -1;
    std::int32_t entryIndex = -1;
    std::int32_t systemError = 0;
    std::string reason;     // UTF-8, a whole sentence
    std::string systemText; // UTF-8, "" when none
};

// One line of a plan (see QuillonPlanSink); the texts last only for the call that hands it over.
struct PlanLine {
    std::int32_t position = 0;
    std::int32_t entryIndex = -1; // -1: a refusal that concerns no single entry
    std::u16string_view storedName;
    bool changed = false;
    std::optional<std::u16string_view> refusal;
};
using PlanLineSink = std::function<void(const PlanLine &)>;

// Answers whether the job should stop; gets the entry position and the bytes written so far.
using RenameProgress =
    std::function<bool(std::int32_t position, std::uint64_t bytesDone, std::uint64_t bytesTotal)>;

class PluginExtension {
  public:
    // The table in slot 2, when it is one this host can use (major version 1, every function
    // present); nullopt otherwise.
    static std::optional<PluginExtension> fromSlot(const void *slot);

    // "1.1": the major and minor version of the table.
    std::string versionText() const;

    std::optional<EntryFacts> entryFacts(const EntryRecord &record) const;
    // The target the facts give for a link; nothing for any other entry (and where they give none).
    // Copies only that, for a listing of many entries that needs no other fact.
    std::optional<std::u16string> linkTarget(const EntryRecord &record) const;
    // nullopt when the last operation did not fail.
    std::optional<PluginFailure> lastFailure() const;
    // Result of the plan operation: 0, 2 or 3; each line goes to onLine as the plug-in gives it.
    // Should onLine throw, the plan lacks that line (the rest still come), which its reader notices.
    // With renamedNamesOnly, a plug-in that can (planWith) gives the lines of entries that keep
    // their names without the name, for a host that has them from its listing.
    std::int32_t plan(const std::u16string &archive, const std::vector<RenameRequest> &requests, bool reorder,
                      const PlanLineSink &onLine, bool renamedNamesOnly = false) const;
    // Whether the table has planWith (minor version 2).
    bool hasPlanWith() const;
    // Result of the extension's rename: 0, 2, 3 or 4 (cancelled).
    std::int32_t rename(const std::u16string &archive, const std::vector<RenameRequest> &requests,
                        bool reorder, std::int32_t backupMode, std::uint32_t flags,
                        const RenameProgress &progress) const;

  private:
    explicit PluginExtension(const QuillonExtension &table) : table_(&table) {}
    const QuillonExtension *table_;
};

} // namespace quillon::host
