#include "host/plugin_listing.h"

#include "platform/code_page.h"
#include "platform/path_text.h"

#include <algorithm>

namespace quillon::host {

PluginListing::PluginListing(const LoadedPlugin &plugin, bool withFacts, bool withTexts)
    : plugin_(plugin), nameBuffer_(QUILLON_NAME_CAPACITY, u'\0'), withFacts_(withFacts),
      withTexts_(withTexts) {
    record_.nameBuffer = nameBuffer_.data();
}

PluginListing::~PluginListing() {
    close();
}

std::int32_t PluginListing::open(const platform::Path &archive) {
    close();
    const std::u16string path = platform::pathToUtf16(archive);
    record_ = EntryRecord{};
    record_.nameBuffer = nameBuffer_.data();
    const std::int32_t result = plugin_.operations().open(path.c_str(), &record_);
    if (result == QUILLON_OK) {
        isOpen_ = true;
        takeEntry();
    }
    return result;
}

std::int32_t PluginListing::next() {
    if (!isOpen_) {
        return QUILLON_END;
    }
    const std::int32_t result = plugin_.operations().next(&record_);
    if (result == QUILLON_OK) {
        takeEntry();
    }
    return result;
}

void PluginListing::close() {
    if (isOpen_) {
        plugin_.operations().close(&record_);
        isOpen_ = false;
    }
}

void PluginListing::takeEntry() {
    // A plug-in writes at most the capacity, terminator included, and cuts a longer name at a
    // code-point boundary: a cut name ends at the last unit before the terminator, or at the one
    // before it when a surrogate pair stood at the cut.
    // assign, not a new string: the room of the previous entry's texts is reused.
    entry_.name.assign(nameBuffer_.data(),
                       std::find(nameBuffer_.data(), nameBuffer_.data() + nameBuffer_.size(), u'\0'));
    entry_.truncated = entry_.name.size() >= QUILLON_NAME_CAPACITY - 2;
    entry_.size = record_.entrySize;
    if (withTexts_) {
        entry_.dateTime.assign(
            record_.dateTimeText,
            std::find(record_.dateTimeText, record_.dateTimeText + QUILLON_DATETIME_UNITS, u'\0'));
        entry_.attributes.assign(record_.attributeText, QUILLON_ATTRIBUTE_UNITS);
    }
    entry_.facts.reset();
    if (const PluginExtension *extension = plugin_.extended(); extension != nullptr && withFacts_) {
        entry_.facts = extension->entryFacts(record_);
        if (entry_.facts) {
            entry_.size = entry_.facts->size;
        }
    }
    // Nothing of this entry may show through in the next one.
    const std::size_t written = std::min(entry_.name.size() + 1, nameBuffer_.size());
    std::fill_n(nameBuffer_.begin(), written, u'\0');
}

} // namespace quillon::host
