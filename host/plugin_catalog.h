// The plug-ins found on the search path, and the choice of one for an archive.
#pragma once

#include "host/loaded_plugin.h"
#include "platform/file_system.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// Receives the notes worth showing under --verbose (skipped files, shadowed plug-ins).
using NoteSink = std::function<void(const std::string &)>;

class PluginCatalog {
  public:
    // Loads the libraries in the directories, in order, each directory's files by name. A file
    // that is no plug-in is skipped with a note; a plug-in whose extension an earlier one already
    // serves is unloaded again with a note, so the first directory wins. Loading stops once a
    // plug-in serves `wanted` (an extension, ".lha" standing for ".lzh"): the libraries after it
    // are not loaded, which is the same choice, made sooner. With `wanted` empty, or no plug-in
    // for it, every library is loaded.
    static PluginCatalog loadUntil(const std::vector<platform::Path> &directories, std::u16string_view wanted,
                                   const NoteSink &note);

    const std::vector<std::unique_ptr<LoadedPlugin>> &plugins() const { return plugins_; }
    // The libraries that could not be loaded, each as "FILE: why" (a broken file, one of another
    // system, or one the system had no memory to map).
    const std::vector<std::string> &unloadable() const { return unloadable_; }
    const std::vector<platform::Path> &searchedDirectories() const { return directories_; }

    // The plug-in whose extension text equals extension, ignoring ASCII case, or nullptr.
    // ".lha" is another name of ".lzh".
    const LoadedPlugin *forExtension(std::u16string_view extension) const;

  private:
    std::vector<platform::Path> directories_;
    std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
    std::vector<std::string> unloadable_;
};

// The extension by which an archive's plug-in is chosen: its file name's last "." and what
// follows ("" when there is none).
std::u16string archiveExtension(const platform::Path &archive);

} // namespace quillon::host
