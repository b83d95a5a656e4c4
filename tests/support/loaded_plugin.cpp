/*
 * Loads a plug-in shared library with dlopen, resolves its entry point and calls it once to fill a
 * descriptor whose three text buffers belong to the object, then drives the descriptor's
 * operations the way a host does. init, open, next, close, list and rename call descriptor
 * pointers without checking them, so they are only meaningful once ok() is true. list chains open,
 * next and close over one EntryRecord whose name buffer is the object's own, and copies each entry
 * out before the next call.
 */
#include "support/loaded_plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace quillon::test {

LoadedPlugin::LoadedPlugin(const std::filesystem::path &library) {
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than on a
    // later call; RTLD_LOCAL keeps the plug-in's symbols out of libraries loaded afterwards.
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        error_ = dlerror();
        return;
    }
    entryPoint_ = reinterpret_cast<ArcPluginFunction>(dlsym(library_, QUILLON_ENTRY_POINT));
    if (entryPoint_ == nullptr) {
        error_ = "no export " QUILLON_ENTRY_POINT;
        return;
    }
    // The buffers must be set before the entry point runs, since extension(), description() and
    // version() read whatever text ends up in these 64-unit vectors.
    descriptor_.extensionBuffer = extension_.data();
    descriptor_.descriptionBuffer = description_.data();
    descriptor_.versionBuffer = version_.data();
    // The result is only stored; ok() judges success by whether open was filled in, not by this
    // value.
    describeResult_ = entryPoint_(&descriptor_);
    if (descriptor_.open == nullptr) {
        error_ = "arcPlugin left the operations empty";
    }
}

LoadedPlugin::~LoadedPlugin() {
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

void *LoadedPlugin::slotTwoAfter(const std::u16string &extensionBufferContent) const {
    // A throwaway descriptor with local buffers, so the object's own descriptor and text stay as
    // the constructor left them.
    std::vector<char16_t> extension(64, u'#'), description(64), version(64);
    std::copy(extensionBufferContent.begin(), extensionBufferContent.end(), extension.begin());
    PluginDescriptor descriptor{};
    descriptor.extensionBuffer = extension.data();
    descriptor.descriptionBuffer = description.data();
    descriptor.versionBuffer = version.data();
    entryPoint_(&descriptor);
    return descriptor.reserved;
}

const QuillonExtension *LoadedPlugin::askExtension() const {
    // The length comes from QUILLON_EXTENSION_REQUEST_UNITS rather than a terminator, so every
    // unit of the request, including any zero unit, reaches the buffer.
    static constexpr char16_t kRequest[] = QUILLON_EXTENSION_REQUEST;
    return static_cast<const QuillonExtension *>(
        slotTwoAfter(std::u16string(kRequest, QUILLON_EXTENSION_REQUEST_UNITS)));
}

void LoadedPlugin::init(void *hostWindow) {
    HostRecord host{hostWindow, u"", u""};
    descriptor_.init(&host);
}

std::int32_t LoadedPlugin::open(const std::filesystem::path &archive, EntryRecord &record) {
    // Every entry's name lands in this one buffer and is overwritten by the next call; read copies
    // it out.
    record.nameBuffer = name_.data();
    return descriptor_.open(archive.u16string().c_str(), &record);
}

ListedRecord LoadedPlugin::read(const EntryRecord &record) {
    // name stops at the first zero unit, while dateTime and attributes copy a fixed count whatever
    // the units hold; dateTime leaves out the terminator.
    return ListedRecord{
        .name = record.nameBuffer,
        .size = record.entrySize,
        .dateTime = std::u16string(record.dateTimeText, QUILLON_DATETIME_UNITS - 1),
        .attributes = std::u16string(record.attributeText, QUILLON_ATTRIBUTE_UNITS),
    };
}

ListingRun LoadedPlugin::list(const std::filesystem::path &archive) {
    ListingRun run;
    EntryRecord record{};
    run.openResult = open(archive, record);
    if (run.openResult != QUILLON_OK) {
        // On a failed open, no entry is recorded and close is not called; endResult repeats
        // openResult.
        run.endResult = run.openResult;
        return run;
    }
    // open already fills the first entry, so it is read before the first next.
    run.entries.push_back(read(record));
    for (;;) {
        run.endResult = next(record);
        if (run.endResult != QUILLON_OK) {
            break;
        }
        run.entries.push_back(read(record));
    }
    close(record);
    return run;
}

std::int32_t LoadedPlugin::rename(const std::filesystem::path &archive, const std::vector<Request> &requests,
                                  bool reorder, std::int32_t backupMode, ProgressCallback progress) {
    // Each RenameRequest points into a string of requests, so those strings must stay alive until
    // the call returns.
    std::vector<RenameRequest> raw;
    raw.reserve(requests.size());
    for (const Request &request : requests) {
        raw.push_back(RenameRequest{request.entryIndex, request.newName.c_str()});
    }
    return descriptor_.rename(archive.u16string().c_str(), static_cast<std::int32_t>(raw.size()), raw.data(),
                              reorder ? 1 : 0, backupMode, progress);
}

} // namespace quillon::test
