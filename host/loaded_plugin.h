// One archive plug-in, loaded and started: arcPlugin has filled the descriptor and init has run.
// Destroying it calls exit and unloads the library.
#pragma once

#include "host/plugin_extension.h"
#include "platform/dynamic_library.h"
#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <memory>
#include <optional>
#include <string>

namespace quillon::host {

class LoadedPlugin {
  public:
    // Loads the library, asks for the boundary extension, calls arcPlugin and then init. Fails when the
    // library cannot be loaded, does not export arcPlugin, reports another boundary version, or leaves an
    // operation empty.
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
    // The boundary extension, when quillon asked for it (unless QUILLON_LEGACY_BOUNDARY is set)
    // and the plug-in has it; null for a plug-in served by the six operations alone.
    const PluginExtension *extended() const { return extensionTable_ ? &*extensionTable_ : nullptr; }

  private:
    explicit LoadedPlugin(platform::DynamicLibrary library) : library_(std::move(library)) {}

    platform::DynamicLibrary library_;
    PluginDescriptor descriptor_{};
    HostRecord hostRecord_{};
    std::u16string extension_;
    std::u16string description_;
    std::u16string version_;
    std::optional<PluginExtension> extensionTable_;
};

} // namespace quillon::host
