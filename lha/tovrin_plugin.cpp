// Tovrin: the LHA plug-in library. Its only export is arcPlugin.
#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "lha/crc16.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "quillon/arc_plugin.h"

namespace {

void buildCrcTable() {
    static_cast<void>(quillon::lha::crc16(nullptr, 0));
}

constexpr quillon::frame::FormatTraits kTovrinTraits{
    .extension = u".lzh",
    .description = u"LHAアーカイブ内ファイルリネーム",
    .emptyAttributesShowArchive = true,
    .damagedResult = QUILLON_BAD_HEADER,
    .makeListing = quillon::lha::makeLhaListing,
    .makeBinding = quillon::lha::makeLhaBinding,
    .onInit = buildCrcTable,
};

} // namespace

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    return quillon::frame::PluginOperations<kTovrinTraits>::describe(descriptor);
}
