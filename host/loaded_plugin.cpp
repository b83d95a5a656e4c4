#include "host/loaded_plugin.h"

#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <iterator>

namespace quillon::host {
namespace {

// Each of the descriptor's text buffers; the plug-ins' texts are far shorter.
constexpr std::size_t kDescriptorTextUnits = 64;
using DescriptorText = std::array<char16_t, kDescriptorTextUnits>;

// The text up to its terminator, never past the buffer.
std::u16string terminatedText(const DescriptorText &buffer) {
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != u'\0') {
        ++length;
    }
    return std::u16string(buffer.data(), length);
}

// Set (to anything but "0" or empty), quillon serves every plug-in as a host that does not know the
// boundary extension: for trying what such a host gets.
constexpr const char *kLegacyBoundaryVariable = "QUILLON_LEGACY_BOUNDARY";

bool asksForExtension() {
    const auto legacy = platform::environmentVariable(kLegacyBoundaryVariable);
    return !legacy || legacy->empty() || *legacy == "0";
}

} // namespace

Result<std::unique_ptr<LoadedPlugin>> LoadedPlugin::load(const platform::Path &file) {
    auto library = platform::DynamicLibrary::open(file);
    if (!library) {
        return library.status();
    }
    auto *entryPoint = reinterpret_cast<ArcPluginFunction>(library->symbol(QUILLON_ENTRY_POINT));
    if (entryPoint == nullptr) {
        return Status(Errc::unsupported, fmt::format("exports no {}", QUILLON_ENTRY_POINT));
    }
    std::unique_ptr<LoadedPlugin> plugin(new LoadedPlugin(std::move(library).value()));

    DescriptorText extension{}, description{}, version{};
    PluginDescriptor &descriptor = plugin->descriptor_;
    descriptor.extensionBuffer = extension.data();
    descriptor.descriptionBuffer = description.data();
    descriptor.versionBuffer = version.data();
    if (asksForExtension()) {
        constexpr char16_t request[QUILLON_EXTENSION_REQUEST_UNITS] = QUILLON_EXTENSION_REQUEST;
        std::copy(std::begin(request), std::end(request), extension.begin());
    }
    const std::int32_t boundaryVersion = entryPoint(&descriptor);
    if (boundaryVersion != QUILLON_ARC_PLUGIN_VERSION) {
        // No operation of a plug-in built for another boundary may be called, exit included.
        descriptor = PluginDescriptor{};
        return Status(Errc::unsupported, fmt::format("{} returned {}, not {}", QUILLON_ENTRY_POINT,
                                                     boundaryVersion, QUILLON_ARC_PLUGIN_VERSION));
    }
    if (descriptor.init == nullptr || descriptor.open == nullptr || descriptor.next == nullptr ||
        descriptor.close == nullptr || descriptor.rename == nullptr || descriptor.exit == nullptr) {
        descriptor = PluginDescriptor{};
        return Status(Errc::unsupported, "left an operation of its descriptor empty");
    }
    // The buffers belong to this function; the descriptor must not point at them afterwards.
    descriptor.extensionBuffer = nullptr;
    descriptor.descriptionBuffer = nullptr;
    descriptor.versionBuffer = nullptr;
    plugin->extension_ = terminatedText(extension);
    plugin->description_ = terminatedText(description);
    plugin->version_ = terminatedText(version);
    if (asksForExtension()) {
        plugin->extensionTable_ = PluginExtension::fromSlot(descriptor.reserved);
    }

    descriptor.init(&plugin->hostRecord_);
    return plugin;
}

LoadedPlugin::~LoadedPlugin() {
    if (descriptor_.exit != nullptr) {
        descriptor_.exit();
    }
}

} // namespace quillon::host
