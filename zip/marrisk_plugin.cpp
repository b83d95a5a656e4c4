// Marrisk: the ZIP plug-in library. Its only export is arcPlugin.
#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "frame/rename_job.h"
#include "quillon/arc_plugin.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

namespace {

std::int32_t renameZipArchive(const char16_t *archivePath, std::int32_t requestCount,
                              const RenameRequest *requests, std::int32_t reorder, std::int32_t backupMode,
                              ProgressCallback progress) {
    return quillon::frame::renameOperation(quillon::zip::makeZipBinding, archivePath, requestCount, requests,
                                           reorder, backupMode, progress);
}

constexpr quillon::frame::FormatTraits kMarriskTraits{
    .extension = u".zip",
    .description = u"ZIPアーカイブ内ファイルリネーム",
    .emptyAttributesShowArchive = false,
    .damagedResult = QUILLON_NO_ENTRY,
    .makeListing = quillon::zip::makeZipListing,
    .rename = renameZipArchive,
    .onInit = nullptr,
};

} // namespace

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    return quillon::frame::PluginOperations<kMarriskTraits>::describe(descriptor);
}
