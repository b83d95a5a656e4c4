// Marrisk: the ZIP plug-in library. Its only export is arcPlugin.
#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "quillon/arc_plugin.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

namespace {

constexpr quillon::frame::FormatTraits kMarriskTraits{
    .extension = u".zip",
    .description = u"ZIPアーカイブ内ファイルリネーム",
    .emptyAttributesShowArchive = false,
    .damagedResult = QUILLON_NO_ENTRY,
    .makeListing = quillon::zip::makeZipListing,
    .makeBinding = quillon::zip::makeZipBinding,
    .onInit = nullptr,
};

} // namespace

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    return quillon::frame::PluginOperations<kMarriskTraits>::describe(descriptor);
}
