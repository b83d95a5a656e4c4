// Listing one archive through a plug-in's open, next and close. The record and the name buffer
// belong to the listing; close runs when the listing ends or the object goes away, never after a
// failed open.
#pragma once

#include "host/loaded_plugin.h"
#include "platform/file_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::host {

// One entry as the plug-in reported it.
struct ListedEntry {
    std::u16string name;
    // The name filled the buffer: it may have been cut and must not be the base of a new name.
    bool truncated = false;
    std::uint64_t size = 0;          // from the facts when there are any, else the record's 32 bits
    std::u16string dateTime;         // 19 characters (empty where the listing left the texts)
    std::u16string attributes;       // exactly five characters (likewise)
    std::optional<EntryFacts> facts; // what the boundary extension tells besides
};

class PluginListing {
  public:
    // withFacts: ask the boundary extension for each entry's facts (the 64-bit size among them);
    // a listing that needs the names alone leaves them. withTexts: copy each entry's date-time and
    // attribute texts (a rename has no use for them).
    explicit PluginListing(const LoadedPlugin &plugin, bool withFacts = true, bool withTexts = true);
    PluginListing(const PluginListing &) = delete;
    PluginListing &operator=(const PluginListing &) = delete;
    ~PluginListing();

    // Calls open; on QUILLON_OK entry() holds the first entry. Any other result is returned as
    // the plug-in gave it, and nothing is left open.
    std::int32_t open(const platform::Path &archive);
    // Calls next; on QUILLON_OK entry() holds the following entry. The archive stays open
    // whatever the result, until close() or the destructor.
    std::int32_t next();
    void close();

    const ListedEntry &entry() const { return entry_; }
    // The record the plug-in filled, for its extension's entryFacts; valid until the next call.
    const EntryRecord &record() const { return record_; }

  private:
    void takeEntry();

    const LoadedPlugin &plugin_;
    EntryRecord record_{};
    std::vector<char16_t> nameBuffer_;
    ListedEntry entry_;
    bool withFacts_;
    bool withTexts_;
    bool isOpen_ = false;
};

} // namespace quillon::host
