// The boundary operations of a plug-in, made for one FormatTraits. A plug-in library defines its
// traits as a constant and exports
//
//     extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *d) {
//         return quillon::frame::PluginOperations<kTraits>::describe(d);
//     }
//
// Every operation is noexcept in effect: its body runs under one catch-all that turns any exception
// into the operation's failure result (and the last failure's reason), so nothing crosses the C
// boundary as an exception.
//
// Listings are kept in a registry inside the module, keyed by the value open stores in
// EntryRecord::fileHandle. next, close and entryFacts look the handle up there, so a handle that
// open never returned, or one already closed, is answered with a failure result instead of being
// trusted.
//
// Renames (the six-operation one and the extension's) and plans run the rename job
// (frame/rename_job.h) directly with the binding the format's traits make.
#pragma once

#include "frame/format_traits.h"
#include "quillon/arc_plugin.h"

#include <cstddef>
#include <cstdint>

namespace quillon::frame {

// fileHandle of a record whose open failed (and after close).
inline constexpr std::intptr_t kNoListingHandle = -1;

struct OperationTable {
    InitOperation init;
    OpenOperation open;
    NextOperation next;
    CloseOperation close;
    RenameOperation rename;
    ExitOperation exit;
};

// The steps behind the operations; PluginOperations binds them to one FormatTraits.
std::int32_t describePlugin(const FormatTraits &traits, const OperationTable &operations,
                            const QuillonExtension &extension, PluginDescriptor *descriptor) noexcept;
void initPlugin(const FormatTraits &traits, const HostRecord *host) noexcept;
std::int32_t openListing(const FormatTraits &traits, const char16_t *archivePath,
                         EntryRecord *record) noexcept;
std::int32_t nextEntry(const FormatTraits &traits, EntryRecord *record) noexcept;
void closeListing(const FormatTraits &traits, EntryRecord *record) noexcept;
std::int32_t renameEntries(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                           const RenameRequest *requests, std::int32_t reorder, std::int32_t backupMode,
                           ProgressCallback progress) noexcept;
std::int32_t entryFacts(const FormatTraits &traits, const EntryRecord *record,
                        QuillonEntryFacts *facts) noexcept;
std::int32_t lastFailure(QuillonFailure *failure) noexcept;
std::int32_t planRename(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                        const RenameRequest *requests, std::int32_t reorder, std::uint32_t flags,
                        QuillonPlanSink sink, void *context) noexcept;
std::int32_t renameEntriesWatched(const FormatTraits &traits, const char16_t *archivePath,
                                  std::int32_t requestCount, const RenameRequest *requests,
                                  std::int32_t reorder, std::int32_t backupMode, std::uint32_t flags,
                                  QuillonProgress progress, void *context) noexcept;

// Lets go of what a plan kept for the rename that follows it (at exit, and before any other call).
void letKeptListingGo() noexcept;

// How many listings are open in this module (for tests).
std::size_t openListingCount() noexcept;

template <const FormatTraits &traits> struct PluginOperations {
    static void QUILLON_CDECL init(HostRecord *host) { initPlugin(traits, host); }
    static std::int32_t QUILLON_CDECL open(const char16_t *archivePath, EntryRecord *record) {
        return openListing(traits, archivePath, record);
    }
    static std::int32_t QUILLON_CDECL next(EntryRecord *record) { return nextEntry(traits, record); }
    static void QUILLON_CDECL close(EntryRecord *record) { closeListing(traits, record); }
    static std::int32_t QUILLON_CDECL rename(const char16_t *archivePath, std::int32_t requestCount,
                                             const RenameRequest *requests, std::int32_t reorder,
                                             std::int32_t backupMode, ProgressCallback progress) {
        return renameEntries(traits, archivePath, requestCount, requests, reorder, backupMode, progress);
    }
    static void QUILLON_CDECL exit() { letKeptListingGo(); }

    // The extension's operations.
    static std::int32_t QUILLON_CDECL facts(const EntryRecord *record, QuillonEntryFacts *out) {
        return entryFacts(traits, record, out);
    }
    static std::int32_t QUILLON_CDECL failure(QuillonFailure *out) { return lastFailure(out); }
    static std::int32_t QUILLON_CDECL plan(const char16_t *archivePath, std::int32_t requestCount,
                                           const RenameRequest *requests, std::int32_t reorder,
                                           QuillonPlanSink sink, void *context) {
        return planRename(traits, archivePath, requestCount, requests, reorder, 0, sink, context);
    }
    static std::int32_t QUILLON_CDECL planWith(const char16_t *archivePath, std::int32_t requestCount,
                                               const RenameRequest *requests, std::int32_t reorder,
                                               std::uint32_t flags, QuillonPlanSink sink, void *context) {
        return planRename(traits, archivePath, requestCount, requests, reorder, flags, sink, context);
    }
    static std::int32_t QUILLON_CDECL renameWatched(const char16_t *archivePath, std::int32_t requestCount,
                                                    const RenameRequest *requests, std::int32_t reorder,
                                                    std::int32_t backupMode, std::uint32_t flags,
                                                    QuillonProgress progress, void *context) {
        return renameEntriesWatched(traits, archivePath, requestCount, requests, reorder, backupMode, flags,
                                    progress, context);
    }
    // The table a host that asks receives in slot 2: static, read-only.
    static constexpr QuillonExtension kExtension{
        .structSize = sizeof(QuillonExtension),
        .majorVersion = QUILLON_EXTENSION_MAJOR,
        .minorVersion = QUILLON_EXTENSION_MINOR,
        .reserved = 0,
        .entryFacts = facts,
        .lastFailure = failure,
        .plan = plan,
        .rename = renameWatched,
        .planWith = planWith,
    };

    // What arcPlugin does: fills slots 1 to 7 (slot 2 with kExtension when the host asked for it),
    // copies the three texts, returns 5002.
    static std::int32_t describe(PluginDescriptor *descriptor) {
        return describePlugin(traits, OperationTable{init, open, next, close, rename, exit}, kExtension,
                              descriptor);
    }
};

} // namespace quillon::frame
