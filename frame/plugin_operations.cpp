#include "frame/plugin_operations.h"

#include "frame/entry_record.h"
#include "frame/last_failure.h"
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "platform/message_pump.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/regional.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::frame {

// The layout the host relies on. A 32-bit target has every slot four bytes wide at fixed offsets;
// elsewhere pointer- and handle-sized fields are native and the rest follows naturally.
static_assert(sizeof(intptr_t) == sizeof(void *));
static_assert(offsetof(PluginDescriptor, extensionBuffer) == 0 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, init) == 1 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, reserved) == 2 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, open) == 3 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, next) == 4 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, close) == 5 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, rename) == 6 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, exit) == 7 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, descriptionBuffer) == 8 * sizeof(void *));
static_assert(offsetof(PluginDescriptor, versionBuffer) == 9 * sizeof(void *));
static_assert(offsetof(HostRecord, hostWindow) == 0);
static_assert(offsetof(EntryRecord, fileHandle) == 0);
static_assert(offsetof(EntryRecord, nameBuffer) == sizeof(intptr_t));
static_assert(offsetof(EntryRecord, entrySize) == 2 * sizeof(void *));
static_assert(offsetof(EntryRecord, dateTimeText) == offsetof(EntryRecord, entrySize) + 4);
static_assert(offsetof(EntryRecord, attributeText) == offsetof(EntryRecord, dateTimeText) + 40);
static_assert(offsetof(RenameRequest, entryIndex) == 0);
static_assert(offsetof(RenameRequest, newName) == sizeof(void *));
static_assert(sizeof(char16_t) == 2);

// On a 32-bit target every slot is four bytes wide at a fixed offset.
constexpr bool kFourByteSlots = sizeof(void *) == 4;
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, extensionBuffer) == 0));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, init) == 4));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, reserved) == 8));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, open) == 12));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, next) == 16));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, close) == 20));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, rename) == 24));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, exit) == 28));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, descriptionBuffer) == 32));
static_assert(!kFourByteSlots || (offsetof(PluginDescriptor, versionBuffer) == 36));
static_assert(!kFourByteSlots ||
              (offsetof(HostRecord, hostText1) == 4 && offsetof(HostRecord, hostText2) == 8));
static_assert(!kFourByteSlots || (offsetof(EntryRecord, fileHandle) == 0));
static_assert(!kFourByteSlots || (offsetof(EntryRecord, nameBuffer) == 4));
static_assert(!kFourByteSlots || (offsetof(EntryRecord, entrySize) == 8));
static_assert(!kFourByteSlots || (offsetof(EntryRecord, dateTimeText) == 12));
static_assert(!kFourByteSlots || (offsetof(EntryRecord, attributeText) == 52));
static_assert(!kFourByteSlots || (sizeof(EntryRecord) >= 62));
static_assert(!kFourByteSlots || (sizeof(RenameRequest) == 8));
static_assert(kFourByteSlots || (sizeof(EntryRecord) >= offsetof(EntryRecord, attributeText) + 10));
static_assert(kFourByteSlots || (sizeof(RenameRequest) == 2 * sizeof(void *)));

// The extension's records are laid out without padding, the same on every compiler.
static_assert(offsetof(QuillonEntryFacts, size) == 8 && offsetof(QuillonEntryFacts, headerOffset) == 24);
static_assert(offsetof(QuillonEntryFacts, method) == 48 && offsetof(QuillonEntryFacts, storedName) == 80);
static_assert(offsetof(QuillonEntryFacts, linkTarget) == 80 + sizeof(void *));
static_assert(sizeof(QuillonEntryFacts) == 80 + 2 * sizeof(void *));
static_assert(offsetof(QuillonFailure, fileOffset) == 8 && offsetof(QuillonFailure, reason) == 24);
static_assert(sizeof(QuillonFailure) == 24 + 2 * sizeof(void *));
static_assert(offsetof(QuillonExtension, entryFacts) == 16);
static_assert(sizeof(QuillonExtension) == 16 + 5 * sizeof(void *));

namespace {

// A listing of the six operations. Where the format can rename, its binding's listing walks the
// archive, so that what the archive was is known to the job that follows; where the binding can
// also keep a listing, it captures each entry as a job's listing would: a plan or rename of the
// same archive after the listing reached its end need not list it again.
struct RegisteredListing {
    const FormatTraits *traits = nullptr;
    std::unique_ptr<ArchiveListing> own;    // a listing of its own, or
    std::unique_ptr<FormatBinding> binding; // the binding whose listing walks
    std::string archive;                    // for the reasons of failures
    ListedEntry entry;                      // the entry delivered last, for entryFacts
    std::size_t position = 0;               // its listing position
    // With a binding: the archive as named, what was captured so far and what the archive was.
    std::u16string archivePath;
    std::vector<RenameItem *> items;
    std::optional<platform::FileIdentity> listedAs;
    bool capturing = false; // every entry so far was captured
    bool whole = false;     // and the listing reached its end
    ListingDigest entries;  // of the entries delivered so far, where they were not captured

    ArchiveListing &listing() { return binding ? binding->listing() : *own; }
};

// The listings this module has open, by the handle open gave out. Handles count up from 1 and
// are not reused until the counter wraps, so a stale handle finds nothing.
class ListingRegistry {
  public:
    std::intptr_t add(RegisteredListing listing) {
        std::intptr_t handle = next_;
        while (listings_.contains(handle)) {
            handle = advance(handle);
        }
        listings_.emplace(handle, std::move(listing));
        next_ = advance(handle);
        return handle;
    }

    RegisteredListing *find(const FormatTraits &traits, std::intptr_t handle) {
        const auto it = listings_.find(handle);
        if (it == listings_.end() || it->second.traits != &traits) {
            return nullptr;
        }
        return &it->second;
    }

    // Removes the listing from the registry and hands it to the caller (empty when unknown).
    std::optional<RegisteredListing> take(const FormatTraits &traits, std::intptr_t handle) {
        const auto it = listings_.find(handle);
        if (it == listings_.end() || it->second.traits != &traits) {
            return std::nullopt;
        }
        std::optional<RegisteredListing> listing = std::move(it->second);
        listings_.erase(it);
        return listing;
    }

    std::size_t size() const { return listings_.size(); }

  private:
    static std::intptr_t advance(std::intptr_t handle) {
        return handle == std::numeric_limits<std::intptr_t>::max() ? 1 : handle + 1;
    }

    std::map<std::intptr_t, RegisteredListing> listings_;
    std::intptr_t next_ = 1;
};

ListingRegistry &registry() {
    static ListingRegistry instance;
    return instance;
}

void copyText(char16_t *buffer, const char16_t *text) {
    if (buffer == nullptr) {
        return;
    }
    const std::u16string_view view(text);
    std::copy(view.begin(), view.end(), buffer);
    buffer[view.size()] = 0;
}

// Whether the host wrote the extension's request into its extension buffer. Reads one unit at a
// time and stops at the first that differs: at most the five units that arcPlugin writes anyway.
bool asksForExtension(const char16_t *buffer) {
    static constexpr char16_t kRequest[QUILLON_EXTENSION_REQUEST_UNITS] = QUILLON_EXTENSION_REQUEST;
    if (buffer == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < QUILLON_EXTENSION_REQUEST_UNITS; ++i) {
        if (buffer[i] != kRequest[i]) {
            return false;
        }
    }
    return true;
}

std::string describePath(const char16_t *archivePath) {
    auto path = platform::pathFromUtf16(archivePath);
    return path ? path->string() : platform::utf16ToUtf8(archivePath);
}

// A failure of the boundary's own checks (no job ran).
std::int32_t refuseCall(std::int32_t result, std::string reason) {
    recordFailure(Status(Errc::invalidArgument, std::move(reason)));
    return result;
}

// The host's requests as they stand (their names stay the host's for the call); empty when one of
// them cannot be read (reason recorded).
std::optional<std::span<const RenameRequest>> takeRequests(std::int32_t requestCount,
                                                           const RenameRequest *requests) {
    if (requestCount <= 0)
        return std::span<const RenameRequest>();
    if (requests == nullptr) {
        refuseCall(QUILLON_NO_ENTRY, "the requests are missing");
        return std::nullopt;
    }
    const std::span<const RenameRequest> given(requests, static_cast<std::size_t>(requestCount));
    for (std::size_t k = 0; k < given.size(); ++k) {
        if (given[k].newName == nullptr) {
            refuseCall(QUILLON_NO_ENTRY, "request " + std::to_string(k) + " has no new name");
            return std::nullopt;
        }
    }
    return given;
}

// What the renames and the plan start from: the format's binding, the archive and the requests.
struct JobCall {
    std::unique_ptr<FormatBinding> binding;
    platform::Path archive;
    RenameRequests requests;
};

// Empty, with result set and the reason recorded, when the call cannot start.
std::optional<JobCall> startJob(const FormatTraits &traits, const char16_t *archivePath,
                                std::int32_t requestCount, const RenameRequest *requests,
                                std::int32_t &result) {
    if (traits.makeBinding == nullptr) {
        result = refuseCall(QUILLON_CANNOT_OPEN, "this plug-in cannot rename");
        return std::nullopt;
    }
    if (archivePath == nullptr) {
        result = refuseCall(QUILLON_NO_ENTRY, "no archive was named");
        return std::nullopt;
    }
    auto given = takeRequests(requestCount, requests);
    if (!given) {
        result = QUILLON_NO_ENTRY;
        return std::nullopt;
    }
    auto path = platform::pathFromUtf16(archivePath);
    if (!path) {
        result =
            refuseCall(QUILLON_CANNOT_OPEN, describePath(archivePath) +
                                                ": the name holds a lone surrogate that stands for no byte");
        return std::nullopt;
    }
    auto binding = traits.makeBinding();
    if (!binding) {
        result = refuseCall(QUILLON_CANNOT_OPEN, "this plug-in cannot rename");
        return std::nullopt;
    }
    return JobCall{std::move(binding), std::move(*path), RenameRequests(*given)};
}

// A listing kept for the job that follows it, so that the job need not list the archive again: a
// plan's for the rename, or a whole listing of the six operations' for a plan or rename. It holds
// no open file. Where the format cannot keep a listing (no binding), what the archive was alone:
// the job that follows lists the archive itself and goes on only if it finds that file, since the
// host's requests were made for the entries listed. The boundary's calls come one at a time; the
// next open, plan, rename or exit takes it or lets it go.
struct KeptListing {
    const FormatTraits *traits = nullptr;
    std::u16string archivePath;
    std::unique_ptr<FormatBinding> binding;
    ListedArchive listed;
};

std::optional<KeptListing> &keptListing() {
    static std::optional<KeptListing> kept;
    return kept;
}

std::optional<KeptListing> takeKeptListing() {
    return std::exchange(keptListing(), std::nullopt);
}

// Keeps the kept listing where it was made with the same format for the archive of the same name,
// and lets it go otherwise (the job lists the archive itself). Where the file under the name is not
// the one listed, unchanged, a job held to the host's listing (holdToListing) lists it itself and
// goes on only if it finds the entries listed: else it would apply the host's requests to entries
// the host never saw. A job not held to it (the six operations' rename, which lists the archive
// itself) just lists it. A failure to take the listing back fails a held job (false, the reason
// recorded).
bool resumeKeptListing(std::optional<KeptListing> &kept, const FormatTraits &traits,
                       const char16_t *archivePath, const platform::Path &archive, bool holdToListing) {
    if (!kept || kept->traits != &traits || kept->archivePath != archivePath) {
        kept.reset();
        return true;
    }
    if (!kept->binding) {
        if (!holdToListing)
            kept.reset();
        return true;
    }
    auto same = resumeListedArchive(*kept->binding, archive, kept->listed);
    if (same && *same)
        return true;
    if (!holdToListing) {
        kept.reset();
        return true;
    }
    if (!same) {
        recordFailure(same.status());
        return false;
    }
    // The items live in the binding: their digest first.
    ListedArchive entries{{}, kept->listed.listedAs, digestOf(kept->listed.items)};
    kept->binding->listing().close();
    kept->binding.reset();
    kept->listed = std::move(entries);
    return true;
}

// A listing of the six operations captures the entry it delivered last; one that cannot (the
// item limit, or no memory for it) lists on without, and keeps the digest of its entries instead.
void captureForJob(RegisteredListing &registered) noexcept {
    if (registered.capturing) {
        try {
            if (registered.items.size() < INT32_MAX) {
                registered.items.push_back(
                    &captureListedEntry(*registered.binding, registered.entry, registered.items.size()));
                return;
            }
        } catch (...) {
        }
        registered.capturing = false;
        registered.entries = digestOf(registered.items);
        registered.items = {};
        registered.binding->dropCaptured();
    }
    registered.entries.add(registered.position, nameDigest(registered.entry.name), registered.entry.size);
}

// At close: a listing that captured every entry to the end is kept for the job that follows; any
// other lets the archive go, and what the archive was (and, where it got to the end, what it found)
// is kept for that job.
void keepOrClose(RegisteredListing &registered) {
    if (registered.binding && registered.capturing && registered.whole && registered.listedAs &&
        registered.binding->setAside()) {
        keptListing() =
            KeptListing{registered.traits, std::move(registered.archivePath), std::move(registered.binding),
                        ListedArchive{std::move(registered.items), *registered.listedAs}};
        return;
    }
    registered.listing().close();
    if (registered.listedAs)
        keptListing() =
            KeptListing{registered.traits, std::move(registered.archivePath), nullptr,
                        ListedArchive{{},
                                      *registered.listedAs,
                                      registered.whole ? std::optional<ListingDigest>(registered.entries)
                                                       : std::nullopt}};
}

// Both renames: the job with the binding the format makes, or with the one a plan of the same
// archive kept, where its listing still stands for the archive (see resumeKeptListing).
std::int32_t runRename(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                       const RenameRequest *requests, const RenameJobSettings &settings,
                       std::optional<KeptListing> kept, bool holdToListing) {
    std::int32_t result = QUILLON_OK;
    auto call = startJob(traits, archivePath, requestCount, requests, result);
    if (!call) {
        return result;
    }
    if (!resumeKeptListing(kept, traits, archivePath, call->archive, holdToListing)) {
        return QUILLON_CANNOT_OPEN;
    }
    std::optional<ListedArchive> listed;
    if (kept)
        listed = std::move(kept->listed);
    const RenameJobOutcome outcome = runRenameJob(kept && kept->binding ? *kept->binding : *call->binding,
                                                  call->archive, call->requests, settings, std::move(listed));
    if (outcome.result != QUILLON_OK) {
        recordFailure(outcome.status, outcome.entry);
    }
    return outcome.result;
}

// The legacy way to ask for no flush: the variable QUILLON_NO_SYNC, set and neither empty nor "0".
bool noSyncRequested() {
    const std::optional<std::string> value = platform::environmentVariable("QUILLON_NO_SYNC");
    return value && !value->empty() && *value != "0";
}

void copyMethod(const std::string &method, char16_t (&out)[16]) {
    const std::size_t length = std::min<std::size_t>(method.size(), std::size(out) - 1);
    std::transform(method.begin(), method.begin() + static_cast<std::ptrdiff_t>(length), out,
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    out[length] = 0;
}

std::uint32_t kindCode(EntryKind kind) {
    switch (kind) {
    case EntryKind::directory:
        return QUILLON_KIND_DIRECTORY;
    case EntryKind::link:
        return QUILLON_KIND_LINK;
    case EntryKind::file:
        break;
    }
    return QUILLON_KIND_FILE;
}

std::uint32_t encodingCode(NameEncoding encoding) {
    switch (encoding) {
    case NameEncoding::utf8:
        return QUILLON_NAME_UTF8;
    case NameEncoding::utf16:
        return QUILLON_NAME_UTF16;
    case NameEncoding::unicodePath:
        return QUILLON_NAME_UNICODE_PATH;
    case NameEncoding::codePage:
        break;
    }
    return QUILLON_NAME_CODE_PAGE;
}

std::int32_t position32(std::size_t position) {
    return static_cast<std::int32_t>(std::min<std::size_t>(position, INT32_MAX));
}

} // namespace

std::int32_t describePlugin(const FormatTraits &traits, const OperationTable &operations,
                            const QuillonExtension &extension, PluginDescriptor *descriptor) noexcept {
    if (descriptor != nullptr) {
        const bool asked = asksForExtension(descriptor->extensionBuffer);
        descriptor->init = operations.init;
        descriptor->reserved = asked ? const_cast<QuillonExtension *>(&extension) : nullptr;
        descriptor->open = operations.open;
        descriptor->next = operations.next;
        descriptor->close = operations.close;
        descriptor->rename = operations.rename;
        descriptor->exit = operations.exit;
        copyText(descriptor->extensionBuffer, traits.extension);
        copyText(descriptor->descriptionBuffer, traits.description);
        copyText(descriptor->versionBuffer, kVersionText);
    }
    return QUILLON_ARC_PLUGIN_VERSION;
}

void initPlugin(const FormatTraits &traits, const HostRecord *host) noexcept {
    try {
        platform::adoptHostWindow(host != nullptr ? host->hostWindow : nullptr);
        static_cast<void>(platform::regionalSeparators()); // fixes the separators for the listing texts
        if (traits.onInit != nullptr) {
            traits.onInit();
        }
    } catch (...) {
        // init has no result; a failure here shows later as failed operations.
    }
}

std::int32_t openListing(const FormatTraits &traits, const char16_t *archivePath,
                         EntryRecord *record) noexcept {
    clearLastFailure();
    keptListing().reset();
    if (record == nullptr) {
        return refuseCall(QUILLON_CANNOT_OPEN, "no entry record was given");
    }
    record->fileHandle = kNoListingHandle;
    try {
        if (archivePath == nullptr || traits.makeListing == nullptr) {
            return refuseCall(QUILLON_CANNOT_OPEN, "no archive was named");
        }
        RegisteredListing opened;
        opened.traits = &traits;
        opened.archive = describePath(archivePath);
        if (traits.makeBinding != nullptr) {
            try {
                if (auto binding = traits.makeBinding()) {
                    opened.binding = std::move(binding);
                    opened.archivePath = archivePath;
                }
            } catch (...) {
                // Listed without: a job that follows lists the archive itself.
            }
        }
        if (!opened.binding) {
            opened.own = traits.makeListing();
            if (!opened.own) {
                return refuseCall(QUILLON_CANNOT_OPEN, "this plug-in cannot list");
            }
        }
        ArchiveListing &listing = opened.listing();
        listing.factsOnRequest(); // entryFacts asks for them
        const auto path = platform::pathFromUtf16(archivePath);
        if (!path) {
            return refuseCall(QUILLON_CANNOT_OPEN,
                              opened.archive + ": the name holds a lone surrogate that stands for no byte");
        }
        switch (listing.open(*path, opened.entry)) {
        case OpenOutcome::cannotOpen:
            recordFailure(listing.lastError());
            listing.close();
            return QUILLON_CANNOT_OPEN;
        case OpenOutcome::noEntry:
            recordFailure(listing.lastError().withMessage(
                opened.archive + ": no entry found: " + listing.lastError().message()));
            listing.close();
            return QUILLON_NO_ENTRY;
        case OpenOutcome::empty:
            // Nothing to list, and nothing wrong: the result stays 3 for the hosts that know only
            // the six operations, and no failure is recorded for those that ask.
            listing.close();
            return QUILLON_NO_ENTRY;
        case OpenOutcome::entry:
            break;
        }
        if (opened.binding) {
            if (auto identity = opened.binding->source().identity()) {
                opened.listedAs = *identity;
                opened.capturing = opened.binding->canSetAside();
                captureForJob(opened);
            }
        }
        ListingRegistry &listings = registry();
        const std::intptr_t handle = listings.add(std::move(opened));
        try {
            writeEntry(*record, listings.find(traits, handle)->entry, traits.emptyAttributesShowArchive);
        } catch (...) {
            if (auto taken = listings.take(traits, handle))
                taken->listing().close();
            throw;
        }
        record->fileHandle = handle;
        return QUILLON_OK;
    } catch (...) {
        recordCurrentException();
        return QUILLON_CANNOT_OPEN;
    }
}

std::int32_t nextEntry(const FormatTraits &traits, EntryRecord *record) noexcept {
    clearLastFailure();
    try {
        RegisteredListing *registered =
            record != nullptr ? registry().find(traits, record->fileHandle) : nullptr;
        if (registered == nullptr) {
            return refuseCall(traits.damagedResult, "the entry record holds no open listing");
        }
        switch (registered->listing().next(registered->entry)) {
        case NextOutcome::end:
            registered->whole = true;
            return QUILLON_END;
        case NextOutcome::damaged: {
            registered->capturing = false;
            const Status &why = registered->listing().lastError();
            recordFailure(why.withMessage(registered->archive + ": entry " +
                                          std::to_string(registered->position + 1) +
                                          " is damaged: " + why.message()),
                          registered->position + 1);
            return traits.damagedResult;
        }
        case NextOutcome::entry:
            break;
        }
        ++registered->position;
        captureForJob(*registered);
        writeEntry(*record, registered->entry, traits.emptyAttributesShowArchive);
        return QUILLON_OK;
    } catch (...) {
        recordCurrentException();
        return traits.damagedResult;
    }
}

void closeListing(const FormatTraits &traits, EntryRecord *record) noexcept {
    if (record == nullptr) {
        return;
    }
    try {
        std::optional<RegisteredListing> registered = registry().take(traits, record->fileHandle);
        record->fileHandle = kNoListingHandle;
        if (registered) {
            keepOrClose(*registered);
        }
    } catch (...) {
        // The listing is out of the registry; its destructor has released the file.
    }
}

std::int32_t renameEntries(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                           const RenameRequest *requests, std::int32_t reorder, std::int32_t backupMode,
                           ProgressCallback progress) noexcept {
    clearLastFailure();
    try {
        RenameJobSettings settings;
        settings.reorder = reorder != 0;
        settings.backupMode = backupMode;
        settings.progress = progress;
        settings.durable = !noSyncRequested();
        return runRename(traits, archivePath, requestCount, requests, settings, takeKeptListing(), false);
    } catch (...) {
        recordCurrentException();
        return QUILLON_CANNOT_OPEN;
    }
}

std::int32_t renameEntriesWatched(const FormatTraits &traits, const char16_t *archivePath,
                                  std::int32_t requestCount, const RenameRequest *requests,
                                  std::int32_t reorder, std::int32_t backupMode, std::uint32_t flags,
                                  QuillonProgress progress, void *context) noexcept {
    clearLastFailure();
    try {
        std::optional<KeptListing> kept = takeKeptListing();
        if ((flags & ~QUILLON_RENAME_NO_SYNC) != 0) {
            return refuseCall(QUILLON_NO_ENTRY, "unknown rename flags " + std::to_string(flags));
        }
        RenameJobSettings settings;
        settings.reorder = reorder != 0;
        settings.backupMode = backupMode;
        settings.durable = (flags & QUILLON_RENAME_NO_SYNC) == 0;
        if (progress != nullptr) {
            settings.monitor = [progress, context](const JobProgress &at) {
                return progress(context, position32(at.position), at.bytesDone, at.bytesTotal) == 0;
            };
        }
        return runRename(traits, archivePath, requestCount, requests, settings, std::move(kept), true);
    } catch (...) {
        recordCurrentException();
        return QUILLON_CANNOT_OPEN;
    }
}

std::int32_t entryFacts(const FormatTraits &traits, const EntryRecord *record,
                        QuillonEntryFacts *facts) noexcept {
    if (record == nullptr || facts == nullptr || facts->structSize < 8) {
        return QUILLON_NO_ENTRY;
    }
    try {
        RegisteredListing *registered = registry().find(traits, record->fileHandle);
        if (registered == nullptr) {
            return QUILLON_NO_ENTRY;
        }
        registered->listing().completeFacts(registered->entry);
        const ListedEntry &entry = registered->entry;
        QuillonEntryFacts out{};
        out.structSize = facts->structSize;
        out.kind = kindCode(entry.kind);
        out.size = entry.size;
        out.compressedSize = entry.compressedSize;
        out.headerOffset = entry.headerOffset;
        out.nameEncoding = encodingCode(entry.nameEncoding);
        out.codePage = entry.codePage;
        out.storedNameLength =
            static_cast<std::uint32_t>(std::min<std::size_t>(entry.storedName.size(), UINT32_MAX));
        out.attributes = entry.attributes;
        copyMethod(entry.method, out.method);
        out.storedName = reinterpret_cast<const std::uint8_t *>(entry.storedName.data());
        out.linkTarget =
            entry.kind == EntryKind::link && !entry.linkTarget.empty() ? entry.linkTarget.c_str() : nullptr;
        std::memcpy(static_cast<void *>(facts), &out, std::min<std::size_t>(facts->structSize, sizeof out));
        return QUILLON_OK;
    } catch (...) {
        return QUILLON_NO_ENTRY;
    }
}

std::int32_t lastFailure(QuillonFailure *failure) noexcept {
    return copyLastFailure(failure);
}

std::int32_t planRename(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                        const RenameRequest *requests, std::int32_t reorder, std::uint32_t flags,
                        QuillonPlanSink sink, void *context) noexcept {
    clearLastFailure();
    try {
        std::optional<KeptListing> kept = takeKeptListing();
        if ((flags & ~QUILLON_PLAN_RENAMED_NAMES_ONLY) != 0) {
            return refuseCall(QUILLON_NO_ENTRY, "unknown plan flags " + std::to_string(flags));
        }
        std::int32_t result = QUILLON_OK;
        auto call = startJob(traits, archivePath, requestCount, requests, result);
        if (!call) {
            return result;
        }
        if (!resumeKeptListing(kept, traits, archivePath, call->archive, true)) {
            return QUILLON_CANNOT_OPEN;
        }
        std::int32_t position = 0;
        std::u16string refusal;
        std::u16string name;
        const auto toSink = [&](const PlannedEntry &entry) {
            if (entry.refusal)
                refusal = platform::utf8ToUtf16(entry.refusal->message());
            // The name goes with its terminator: a view into the job's names is copied first.
            name.assign(entry.listedName);
            sink(context, position++, position32(entry.listingPosition), name.c_str(), entry.renamed ? 1 : 0,
                 entry.refusal ? refusal.c_str() : nullptr);
        };
        std::unique_ptr<FormatBinding> binding =
            kept && kept->binding ? std::move(kept->binding) : std::move(call->binding);
        std::optional<ListedArchive> listed;
        const RenamePlan plan =
            planRenameJob(*binding, call->archive, call->requests, reorder != 0,
                          sink != nullptr ? PlannedEntrySink(toSink) : nullptr, &listed,
                          kept ? std::optional<ListedArchive>(std::move(kept->listed)) : std::nullopt,
                          (flags & QUILLON_PLAN_RENAMED_NAMES_ONLY) == 0);
        if (listed) {
            const bool itemsKept = listed->keepsItems();
            keptListing() = KeptListing{&traits, archivePath, itemsKept ? std::move(binding) : nullptr,
                                        std::move(*listed)};
        }
        if (plan.outcome.result != QUILLON_OK) {
            recordFailure(plan.outcome.status, plan.outcome.entry);
        }
        if (sink != nullptr) {
            for (const JobRefusal &other : plan.otherRefusals) {
                const std::u16string reason = platform::utf8ToUtf16(other.reason.message());
                sink(context, -1, other.entry ? position32(*other.entry) : -1, u"", 0, reason.c_str());
            }
        }
        return plan.outcome.result;
    } catch (...) {
        recordCurrentException();
        return QUILLON_CANNOT_OPEN;
    }
}

void letKeptListingGo() noexcept {
    keptListing().reset();
}

std::size_t openListingCount() noexcept {
    return registry().size();
}

} // namespace quillon::frame
