// One archive plug-in, loaded and started: arcPlugin has filled the descriptor and init has run.
// Destroying it calls exit and unloads the library.
#pragma once

#include "platform/dynamic_library.h"
#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <memory>
#include <string>

namespace quillon::host {

class LoadedPlugin {
  public:
    // Loads the library, calls arcPlugin and then init. Fails when the library cannot be loaded,
    // does not export arcPlugin, reports another boundary version, or leaves an operation empty.
    static Result<std::unique_ptr<LoadedPlugin>> load(const platform::Path &file);

    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;
    ~LoadedPlugin();

    const platform::Path &file() const { return library_.path(); }
    // The three texts arcPlugin copied, e.g. ".lzh", the description and "5.0.0.2".
    const std::u16string &extension() const { return extension_; }
    const std::u16string &description() const { return description_; }
    const std::u16string &version() const { return version_; }
    // The operations; valid as long as this object lives.
    const PluginDescriptor &operations() const { return descriptor_; }
    // The plug-in's extension table (entry facts, failures, plan, rename with flags); null when
    // the plug-in does not offer major version QUILLON_EXTENSION_MAJOR.
    const QuillonExtension *extensionTable() const { return extensionTable_; }

  private:
    explicit LoadedPlugin(platform::DynamicLibrary library) : library_(std::move(library)) {}

    platform::DynamicLibrary library_;
    PluginDescriptor descriptor_{};
    HostRecord hostRecord_{};
    const QuillonExtension *extensionTable_ = nullptr;
    std::u16string extension_;
    std::u16string description_;
    std::u16string version_;
};

} // namespace quillon::host
