#include "frame/plugin_operations.h"

#include "frame/entry_record.h"
#include "platform/message_pump.h"
#include "platform/path_text.h"
#include "platform/regional.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

namespace {

struct RegisteredListing {
    const FormatTraits *traits;
    std::unique_ptr<ArchiveListing> listing;
};

// The listings this module has open, by the handle open gave out. Handles count up from 1 and
// are not reused until the counter wraps, so a stale handle finds nothing.
class ListingRegistry {
  public:
    std::intptr_t add(const FormatTraits &traits, std::unique_ptr<ArchiveListing> listing) {
        std::intptr_t handle = next_;
        while (listings_.contains(handle)) {
            handle = advance(handle);
        }
        listings_.emplace(handle, RegisteredListing{&traits, std::move(listing)});
        next_ = advance(handle);
        return handle;
    }

    ArchiveListing *find(const FormatTraits &traits, std::intptr_t handle) {
        const auto it = listings_.find(handle);
        if (it == listings_.end() || it->second.traits != &traits) {
            return nullptr;
        }
        return it->second.listing.get();
    }

    // Removes the listing from the registry and hands it to the caller (empty when unknown).
    std::unique_ptr<ArchiveListing> take(const FormatTraits &traits, std::intptr_t handle) {
        const auto it = listings_.find(handle);
        if (it == listings_.end() || it->second.traits != &traits) {
            return nullptr;
        }
        std::unique_ptr<ArchiveListing> listing = std::move(it->second.listing);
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

} // namespace

std::int32_t describePlugin(const FormatTraits &traits, const OperationTable &operations,
                            PluginDescriptor *descriptor) noexcept {
    if (descriptor != nullptr) {
        descriptor->init = operations.init;
        descriptor->reserved = nullptr;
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
    if (record == nullptr) {
        return QUILLON_CANNOT_OPEN;
    }
    record->fileHandle = kNoListingHandle;
    try {
        if (archivePath == nullptr || traits.makeListing == nullptr) {
            return QUILLON_CANNOT_OPEN;
        }
        std::unique_ptr<ArchiveListing> listing = traits.makeListing();
        if (!listing) {
            return QUILLON_CANNOT_OPEN;
        }
        const auto path = platform::pathFromUtf16(archivePath);
        if (!path) {
            return QUILLON_CANNOT_OPEN;
        }
        ListedEntry entry;
        switch (listing->open(*path, entry)) {
        case OpenOutcome::cannotOpen:
            listing->close();
            return QUILLON_CANNOT_OPEN;
        case OpenOutcome::noEntry:
            listing->close();
            return QUILLON_NO_ENTRY;
        case OpenOutcome::entry:
            break;
        }
        ListingRegistry &listings = registry();
        const std::intptr_t handle = listings.add(traits, std::move(listing));
        try {
            writeEntry(*record, entry, traits.emptyAttributesShowArchive);
        } catch (...) {
            listings.take(traits, handle).reset();
            throw;
        }
        record->fileHandle = handle;
        return QUILLON_OK;
    } catch (...) {
        return QUILLON_CANNOT_OPEN;
    }
}

std::int32_t nextEntry(const FormatTraits &traits, EntryRecord *record) noexcept {
    try {
        if (record == nullptr) {
            return traits.damagedResult;
        }
        ArchiveListing *listing = registry().find(traits, record->fileHandle);
        if (listing == nullptr) {
            return traits.damagedResult;
        }
        ListedEntry entry;
        switch (listing->next(entry)) {
        case NextOutcome::end:
            return QUILLON_END;
        case NextOutcome::damaged:
            return traits.damagedResult;
        case NextOutcome::entry:
            break;
        }
        writeEntry(*record, entry, traits.emptyAttributesShowArchive);
        return QUILLON_OK;
    } catch (...) {
        return traits.damagedResult;
    }
}

void closeListing(const FormatTraits &traits, EntryRecord *record) noexcept {
    if (record == nullptr) {
        return;
    }
    try {
        std::unique_ptr<ArchiveListing> listing = registry().take(traits, record->fileHandle);
        record->fileHandle = kNoListingHandle;
        if (listing) {
            listing->close();
        }
    } catch (...) {
        // The listing is out of the registry; its destructor has released the file.
    }
}

std::int32_t renameEntries(const FormatTraits &traits, const char16_t *archivePath, std::int32_t requestCount,
                           const RenameRequest *requests, std::int32_t reorder, std::int32_t backupMode,
                           ProgressCallback progress) noexcept {
    if (traits.rename == nullptr) {
        return QUILLON_CANNOT_OPEN;
    }
    try {
        return traits.rename(archivePath, requestCount, requests, reorder, backupMode, progress);
    } catch (...) {
        return QUILLON_CANNOT_OPEN;
    }
}

std::size_t openListingCount() noexcept {
    return registry().size();
}

} // namespace quillon::frame
