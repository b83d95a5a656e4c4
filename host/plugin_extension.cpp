/*
 * Wraps a plug-in's boundary extension table: fromSlot accepts the table only after checking its
 * major version, its size and the function pointers it needs, and each method then calls through
 * that table. Texts the plug-in returns are copied into host strings before the result is handed
 * on. Plan and rename give the plug-in C callbacks with a context pointer: collectLine feeds the
 * host's PlanLineSink and reportProgress asks RenameProgress whether to stop. Both catch
 * std::exception, so none unwinds through the plug-in.
 */
#include "host/plugin_extension.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cstddef>
#include <exception>

namespace quillon::host {
namespace {

// A null pointer gives the empty string, so optional texts such as the failure's systemText need
// no separate check.
std::u16string zeroTerminated(const char16_t *text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// Copies up to the first terminator within limit units; a fixed array filled with no terminator is
// taken whole, limit units long.
std::u16string boundedText(const char16_t *units, std::size_t limit) {
    return std::u16string(units, std::find(units, units + limit, u'\0'));
}

std::int32_t requestCount(const std::vector<RenameRequest> &requests) {
    return static_cast<std::int32_t>(requests.size());
}

// Context is the host's PlanLineSink. A null storedName becomes an empty view, and refusal stays
// nullopt unless given; the views point into the plug-in's texts and last only for this call.
void QUILLON_CDECL collectLine(void *context, std::int32_t position, std::int32_t entryIndex,
                               const char16_t *storedName, std::int32_t changed, const char16_t *refusal) {
    const auto &onLine = *static_cast<const PlanLineSink *>(context);
    try {
        PlanLine line{position, entryIndex, storedName != nullptr ? std::u16string_view(storedName) : u"",
                      changed != 0, std::nullopt};
        if (refusal != nullptr) {
            line.refusal = std::u16string_view(refusal);
        }
        onLine(line);
    } catch (const std::exception &) {
        // Out of memory: the plan then lacks a line, which its reader notices.
    }
}

struct ProgressContext {
    const RenameProgress *progress;
    bool failed = false; // the host's function threw: the job is asked to stop
};

// Answers 1 to stop the job and 0 to go on; a throw from the host's function sets failed and also
// stops the job.
std::int32_t QUILLON_CDECL reportProgress(void *context, std::int32_t position, std::uint64_t bytesDone,
                                          std::uint64_t bytesTotal) {
    auto &progress = *static_cast<ProgressContext *>(context);
    try {
        return (*progress.progress)(position, bytesDone, bytesTotal) ? 1 : 0;
    } catch (const std::exception &) {
        progress.failed = true; // nothing crosses the boundary as an exception
        return 1;
    }
}

} // namespace

std::optional<PluginExtension> PluginExtension::fromSlot(const void *slot) {
    if (slot == nullptr) {
        return std::nullopt;
    }
    const auto &table = *static_cast<const QuillonExtension *>(slot);
    // The size must cover the rename field before any function pointer is tested, and a table
    // failing either check is refused.
    if (table.majorVersion != QUILLON_EXTENSION_MAJOR ||
        table.structSize < offsetof(QuillonExtension, rename) + sizeof(table.rename) ||
        table.entryFacts == nullptr || table.lastFailure == nullptr || table.plan == nullptr ||
        table.rename == nullptr) {
        return std::nullopt;
    }
    return PluginExtension(table);
}

std::string PluginExtension::versionText() const {
    return std::to_string(table_->majorVersion) + "." + std::to_string(table_->minorVersion);
}

std::optional<EntryFacts> PluginExtension::entryFacts(const EntryRecord &record) const {
    // structSize tells the plug-in how much of the struct the host has room for; the zeroed rest
    // leaves pointers null where the plug-in fills none.
    QuillonEntryFacts facts{};
    facts.structSize = sizeof(facts);
    if (table_->entryFacts(&record, &facts) != QUILLON_OK) {
        return std::nullopt;
    }
    EntryFacts copied;
    copied.kind = facts.kind;
    copied.size = facts.size;
    copied.compressedSize = facts.compressedSize;
    copied.headerOffset = facts.headerOffset;
    copied.nameEncoding = facts.nameEncoding;
    copied.codePage = facts.codePage;
    copied.method = boundedText(facts.method, std::size(facts.method));
    if (facts.linkTarget != nullptr) {
        copied.linkTarget = zeroTerminated(facts.linkTarget);
    }
    if (facts.storedName != nullptr) {
        // The stored name is bytes of a given length, not terminated text, so it may hold zero
        // bytes.
        copied.storedName.assign(reinterpret_cast<const char *>(facts.storedName), facts.storedNameLength);
    }
    return copied;
}

std::optional<std::u16string> PluginExtension::linkTarget(const EntryRecord &record) const {
    QuillonEntryFacts facts{};
    facts.structSize = sizeof(facts);
    if (table_->entryFacts(&record, &facts) != QUILLON_OK || facts.kind != QUILLON_KIND_LINK ||
        facts.linkTarget == nullptr) {
        return std::nullopt;
    }
    return zeroTerminated(facts.linkTarget);
}

std::optional<PluginFailure> PluginExtension::lastFailure() const {
    QuillonFailure failure{};
    failure.structSize = sizeof(failure);
    if (table_->lastFailure(&failure) != QUILLON_OK || failure.cause == QUILLON_CAUSE_NONE) {
        return std::nullopt;
    }
    return PluginFailure{failure.cause,
                         failure.fileOffset,
                         failure.entryIndex,
                         failure.systemError,
                         platform::utf16ToUtf8(zeroTerminated(failure.reason)),
                         platform::utf16ToUtf8(zeroTerminated(failure.systemText))};
}

std::int32_t PluginExtension::plan(const std::u16string &archive, const std::vector<RenameRequest> &requests,
                                   bool reorder, const PlanLineSink &onLine, bool renamedNamesOnly) const {
    // The sink is only read through; the cast is needed because the callback's context is a plain
    // void pointer.
    auto *context = const_cast<PlanLineSink *>(&onLine);
    // Without planWith the plain plan runs, and the request for renamed names only is dropped.
    if (renamedNamesOnly && hasPlanWith()) {
        return table_->planWith(archive.c_str(), requestCount(requests), requests.data(), reorder ? 1 : 0,
                                QUILLON_PLAN_RENAMED_NAMES_ONLY, collectLine, context);
    }
    return table_->plan(archive.c_str(), requestCount(requests), requests.data(), reorder ? 1 : 0,
                        collectLine, context);
}

bool PluginExtension::hasPlanWith() const {
    // The size check keeps a table that claims minor version 2 but is too short from being read
    // past its end.
    return table_->minorVersion >= 2 &&
           table_->structSize >= offsetof(QuillonExtension, planWith) + sizeof(table_->planWith) &&
           table_->planWith != nullptr;
}

std::int32_t PluginExtension::rename(const std::u16string &archive,
                                     const std::vector<RenameRequest> &requests, bool reorder,
                                     std::int32_t backupMode, std::uint32_t flags,
                                     const RenameProgress &progress) const {
    // The context lives on this frame, so the plug-in may call reportProgress only until rename
    // returns.
    ProgressContext context{&progress};
    return table_->rename(archive.c_str(), requestCount(requests), requests.data(), reorder ? 1 : 0,
                          backupMode, flags, reportProgress, &context);
}

} // namespace quillon::host
