// A plug-in library loaded into the test process and described through its arcPlugin, with small
// helpers to list an archive through the boundary the way a host does.
#pragma once

#include "quillon/arc_plugin.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

// One entry as the boundary reported it.
struct ListedRecord {
    std::u16string name;
    std::uint32_t size = 0;
    std::u16string dateTime;   // the 19 characters before the terminator
    std::u16string attributes; // the five characters
};

// A whole listing: open's result, the entries, and the result that ended it (next's first result
// other than 0, or open's when open failed).
struct ListingRun {
    std::int32_t openResult = -1;
    std::int32_t endResult = -1;
    std::vector<ListedRecord> entries;

    std::vector<std::u16string> names() const {
        std::vector<std::u16string> result;
        for (const ListedRecord &entry : entries) {
            result.push_back(entry.name);
        }
        return result;
    }
};

class LoadedPlugin {
  public:
    // Loads the library and calls arcPlugin once. ok() tells whether both worked.
    explicit LoadedPlugin(const std::filesystem::path &library);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;

    bool ok() const { return descriptor_.open != nullptr; }
    const std::string &error() const { return error_; }

    ArcPluginFunction entryPoint() const { return entryPoint_; }
    std::int32_t describeResult() const { return describeResult_; }
    const PluginDescriptor &descriptor() const { return descriptor_; }
    std::u16string extension() const { return extension_.data(); }
    std::u16string description() const { return description_.data(); }
    std::u16string version() const { return version_.data(); }

    // arcPlugin once more into a fresh descriptor whose extension buffer first holds the given
    // units (the rest of its 64 units '#'): what slot 2 then holds.
    void *slotTwoAfter(const std::u16string &extensionBufferContent) const;
    // The extension's table, asked for with QUILLON_EXTENSION_REQUEST; null when not answered.
    const QuillonExtension *askExtension() const;

    void init(void *hostWindow = nullptr);
    void exit() { descriptor_.exit(); }

    // open/next/close with the plug-in's own name buffer (QUILLON_NAME_CAPACITY units) in record.
    std::int32_t open(const std::filesystem::path &archive, EntryRecord &record);
    std::int32_t next(EntryRecord &record) { return descriptor_.next(&record); }
    void close(EntryRecord &record) { descriptor_.close(&record); }
    static ListedRecord read(const EntryRecord &record);

    // open, next until a result other than 0, and close when open succeeded.
    ListingRun list(const std::filesystem::path &archive);

    struct Request {
        std::int32_t entryIndex;
        std::u16string newName;
    };
    std::int32_t rename(const std::filesystem::path &archive, const std::vector<Request> &requests,
                        bool reorder, std::int32_t backupMode, ProgressCallback progress = nullptr);

  private:
    void *library_ = nullptr;
    ArcPluginFunction entryPoint_ = nullptr;
    std::int32_t describeResult_ = 0;
    std::string error_;
    PluginDescriptor descriptor_{};
    std::vector<char16_t> extension_ = std::vector<char16_t>(64);
    std::vector<char16_t> description_ = std::vector<char16_t>(64);
    std::vector<char16_t> version_ = std::vector<char16_t>(64);
    std::vector<char16_t> name_ = std::vector<char16_t>(QUILLON_NAME_CAPACITY);
};

} // namespace quillon::test
