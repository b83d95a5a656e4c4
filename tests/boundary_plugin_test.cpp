// Both plug-in libraries loaded as a host loads them: the one export, the descriptor it fills,
// and the operations reached through it.
#include "support/loaded_plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quillon::test::LoadedPlugin;

struct PluginCase {
    const char *library;
    std::u16string extension;
    std::u16string description;
};

// Built once on first use; each case pairs a library path with the extension and description it
// must report.
const std::vector<PluginCase> &pluginCases() {
    static const std::vector<PluginCase> cases = {
        {QUILLON_TOVRIN_PATH, u".lzh", u"LHAアーカイブ内ファイルリネーム"},
        {QUILLON_MARRISK_PATH, u".zip", u"ZIPアーカイブ内ファイルリネーム"},
    };
    return cases;
}

// Each library is loaded afresh, and its descriptor is checked once through LoadedPlugin and once
// by calling the entry point directly.
TEST(PluginLibrary, ArcPluginFillsTheDescriptorTheSameWayEveryTime) {
    for (const PluginCase &c : pluginCases()) {
        LoadedPlugin plugin(c.library);
        ASSERT_TRUE(plugin.ok()) << c.library << ": " << plugin.error();
        EXPECT_EQ(plugin.describeResult(), QUILLON_ARC_PLUGIN_VERSION) << c.library;
        EXPECT_EQ(plugin.extension(), c.extension) << c.library;
        EXPECT_EQ(plugin.description(), c.description) << c.library;
        EXPECT_EQ(plugin.version(), u"5.0.0.2") << c.library;

        // A second call into a descriptor full of other bytes gives the same slots and texts.
        PluginDescriptor again;
        // Filler bytes and '#' buffers show which slots and which units the second call actually
        // writes.
        std::memset(static_cast<void *>(&again), 0x77, sizeof again);
        std::array<char16_t, 64> extension, description, version;
        extension.fill(u'#');
        description.fill(u'#');
        version.fill(u'#');
        again.extensionBuffer = extension.data();
        again.descriptionBuffer = description.data();
        again.versionBuffer = version.data();
        EXPECT_EQ(plugin.entryPoint()(&again), QUILLON_ARC_PLUGIN_VERSION);
        EXPECT_EQ(again.reserved, nullptr) << c.library << ": slot 2";
        const PluginDescriptor &first = plugin.descriptor();
        EXPECT_EQ(again.init, first.init);
        EXPECT_EQ(again.open, first.open);
        EXPECT_EQ(again.next, first.next);
        EXPECT_EQ(again.close, first.close);
        EXPECT_EQ(again.rename, first.rename);
        EXPECT_EQ(again.exit, first.exit);
        // Every operation slot must be filled with a real function in both libraries.
        for (const void *operation : {(void *)again.init, (void *)again.open, (void *)again.next,
                                      (void *)again.close, (void *)again.rename, (void *)again.exit}) {
            EXPECT_NE(operation, nullptr) << c.library;
        }
        EXPECT_EQ(std::u16string(extension.data()), c.extension);
        EXPECT_EQ(std::u16string(version.data()), u"5.0.0.2");
        EXPECT_EQ(version[8], u'#') << "nothing written after the version's terminator";
        EXPECT_EQ(std::u16string(description.data()), c.description);
    }
}

TEST(PluginLibrary, InitTwiceExitAndAFailedOpenNeedNoClose) {
    // A directory that is expected not to exist, so opening an archive inside it fails without
    // touching any real file.
    const auto missing = std::filesystem::temp_directory_path() / "quillon-no-such-archive" / "missing";
    for (const PluginCase &c : pluginCases()) {
        LoadedPlugin plugin(c.library);
        ASSERT_TRUE(plugin.ok()) << c.library << ": " << plugin.error();
        int window = 0;
        plugin.init(&window);
        plugin.init(&window);
        // A third init, made straight through the descriptor with a null host, must also be
        // accepted.
        plugin.descriptor().init(nullptr);

        std::filesystem::path archive = missing;
        archive += std::filesystem::path(c.extension);
        EntryRecord record{};
        // Preset to 42 so the test shows that a failed open overwrites the handle with -1.
        record.fileHandle = 42;
        EXPECT_EQ(plugin.open(archive, record), QUILLON_CANNOT_OPEN) << c.library;
        EXPECT_EQ(record.fileHandle, -1) << c.library;
        EXPECT_NE(plugin.next(record), QUILLON_OK) << c.library << ": next without an open listing";
        plugin.exit();
        // A second exit must be harmless too.
        plugin.exit();
    }
}

// Runs nm on a library and returns the names of the dynamic symbols it defines, or nothing when
// nm could not run.
std::optional<std::vector<std::string>> definedDynamicSymbols(const std::string &library) {
    // The path is single-quoted for the shell, and nm's error output is discarded.
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    // pclose is the deleter, so the pipe is closed on every early return.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    std::array<char, 512> chunk;
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
        output += chunk.data();
    }
    // The pointer is released before pclose is called by hand, so the deleter does not close it
    // again; a nonzero exit status counts as failure.
    if (pclose(pipe.release()) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The symbol name is the last space-separated field of each line, and a line without a
        // space is kept whole.
        const auto space = line.find_last_of(' ');
        names.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return names;
}

TEST(PluginLibrary, ExportsExactlyArcPlugin) {
    // Skipped rather than failed when nm is missing.
    if (std::system("nm --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm (binutils) is not installed; cannot read the export tables";
    }
    for (const PluginCase &c : pluginCases()) {
        const auto names = definedDynamicSymbols(c.library);
        ASSERT_TRUE(names.has_value()) << "nm failed on " << c.library;
        // The export table must hold arcPlugin and nothing else.
        EXPECT_EQ(*names, std::vector<std::string>{"arcPlugin"}) << c.library;
    }
}

} // namespace
