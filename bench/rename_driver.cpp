// A minimal rename host for the benchmarks: loads one plug-in, gives entry i the name on line i of
// a UTF-8 file (all entries, listing order) and calls rename once. QUILLON_NO_SYNC=1 in the
// environment skips the flush to the disk, as the plug-ins define it.
//
//   rename_driver PLUGIN ARCHIVE NEW_NAMES_FILE
#include "platform/code_page.h"
#include "platform/dynamic_library.h"
#include "quillon/arc_plugin.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rename_driver PLUGIN ARCHIVE NEW_NAMES_FILE\n");
        return 1;
    }
    auto library = quillon::platform::DynamicLibrary::open(argv[1]);
    if (!library) {
        std::fprintf(stderr, "rename_driver: %s\n", library.status().message().c_str());
        return 2;
    }
    auto entry = reinterpret_cast<ArcPluginFunction>(library->symbol(QUILLON_ENTRY_POINT));
    if (entry == nullptr) {
        std::fprintf(stderr, "rename_driver: no %s in %s\n", QUILLON_ENTRY_POINT, argv[1]);
        return 2;
    }
    std::vector<char16_t> extension(64), description(64), version(64);
    PluginDescriptor descriptor{};
    descriptor.extensionBuffer = extension.data();
    descriptor.descriptionBuffer = description.data();
    descriptor.versionBuffer = version.data();
    entry(&descriptor);
    HostRecord host{};
    descriptor.init(&host);

    std::vector<std::u16string> names;
    std::ifstream file(argv[3], std::ios::binary);
    for (std::string line; std::getline(file, line);)
        names.push_back(quillon::platform::utf8ToUtf16(line));
    std::vector<RenameRequest> requests(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        requests[i] = {static_cast<std::int32_t>(i), names[i].c_str()};

    const std::u16string archive = quillon::platform::utf8ToUtf16(argv[2]);
    const std::int32_t result = descriptor.rename(archive.c_str(), static_cast<std::int32_t>(requests.size()),
                                                  requests.data(), 0, QUILLON_BACKUP_REMOVE, nullptr);
    descriptor.exit();
    if (result != QUILLON_OK)
        std::fprintf(stderr, "rename_driver: rename returned %d\n", static_cast<int>(result));
    return result;
}
