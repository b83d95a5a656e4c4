/*
 * Loads archive plug-ins from a list of directories, in directory order and then by sorted file
 * path, into one catalog. Each library file loads only once, even when reached through more than
 * one directory. For each extension the first plug-in that loads keeps it, with ".lha" counted as
 * ".lzh". Files that fail to load are kept as messages in unloadable_ and reported through the
 * note sink. When a wanted extension is given, loading stops as soon as a plug-in for it is in the
 * catalog.
 */
#include "host/plugin_catalog.h"

#include "platform/code_page.h"
#include "platform/dynamic_library.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace quillon::host {
namespace {

// Only 'A' to 'Z' change; every other unit, including letters outside ASCII, stays as it is.
char16_t asciiLower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

std::u16string asciiLower(std::u16string_view text) {
    std::u16string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char16_t unit) { return asciiLower(unit); });
    return lower;
}

// Extensions that name the same format as another.
std::u16string canonicalExtension(std::u16string_view extension) {
    std::u16string lower = asciiLower(extension);
    // Example: ".LHA" lowers to ".lha" and becomes ".lzh", while ".ZIP" only lowers to ".zip".
    if (lower == u".lha") {
        return u".lzh";
    }
    return lower;
}

std::vector<platform::Path> librariesIn(const platform::Path &directory, const NoteSink &note) {
    std::vector<platform::Path> files;
    std::error_code error;
    // With an error code, exists() returns false on failure too, so a directory that cannot be
    // checked is skipped without a note.
    if (!std::filesystem::exists(directory, error)) {
        return files; // the search path names places that need not exist
    }
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        note(fmt::format("plug-in directory {}: {}", directory.string(), error.message()));
        return files;
    }
    for (const auto &entry : entries) {
        std::error_code typeError;
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        if (platform::isDynamicLibraryName(entry.path()) && entry.is_regular_file(typeError)) {
            files.push_back(entry.path());
        }
    }
    // Sorting fixes the load order within a directory, and that order decides which of two
    // plug-ins for one extension wins.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

PluginCatalog PluginCatalog::loadUntil(const std::vector<platform::Path> &directories,
                                       std::u16string_view wanted, const NoteSink &note) {
    const std::u16string wantedExtension = canonicalExtension(wanted);
    PluginCatalog catalog;
    catalog.directories_ = directories;
    std::vector<platform::Path> loadedFiles;
    for (const auto &directory : directories) {
        for (const auto &file : librariesIn(directory, note)) {
            std::error_code error;
            const platform::Path identity = std::filesystem::weakly_canonical(file, error);
            // When the path cannot be resolved, the path as found serves as the key.
            const platform::Path &key = error ? file : identity;
            if (std::find(loadedFiles.begin(), loadedFiles.end(), key) != loadedFiles.end()) {
                continue; // the same file reached through another directory
            }
            loadedFiles.push_back(key);
            auto plugin = LoadedPlugin::load(file);
            if (!plugin) {
                catalog.unloadable_.push_back(
                    fmt::format("{}: {}", file.string(), plugin.status().message()));
                note("skipped " + catalog.unloadable_.back());
                continue;
            }
            const std::u16string extension = canonicalExtension((*plugin)->extension());
            // A later plug-in for a taken extension is only noted, not counted as unloadable.
            if (const LoadedPlugin *earlier = catalog.forExtension(extension)) {
                note(fmt::format("skipped {}: {} archives are served by {}", file.string(),
                                 platform::utf16ToUtf8((*plugin)->extension()), earlier->file().string()));
                continue;
            }
            catalog.plugins_.push_back(std::move(plugin).value());
            // An empty wanted extension loads every directory; otherwise the remaining files and
            // directories stay unscanned.
            if (!wantedExtension.empty() && extension == wantedExtension) {
                return catalog;
            }
        }
    }
    return catalog;
}

const LoadedPlugin *PluginCatalog::forExtension(std::u16string_view extension) const {
    const std::u16string wanted = canonicalExtension(extension);
    for (const auto &plugin : plugins_) {
        if (canonicalExtension(plugin->extension()) == wanted) {
            return plugin.get();
        }
    }
    return nullptr;
}

std::u16string archiveExtension(const platform::Path &archive) {
    // The extension includes its dot: "a.tar.lzh" gives ".lzh", and a name without one gives an
    // empty string.
    const std::string extension = archive.filename().extension().string();
    return platform::utf8ToUtf16(extension);
}

} // namespace quillon::host
