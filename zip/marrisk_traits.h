// What makes the frame's boundary operations Marrisk's: the ZIP plug-in's traits.
#pragma once

#include "frame/format_traits.h"
#include "quillon/arc_plugin.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

namespace quillon::zip {

inline constexpr frame::FormatTraits kMarriskTraits{
    .extension = u".zip",
    .description = u"ZIPアーカイブ内ファイルリネーム",
    .emptyAttributesShowArchive = false,
    .damagedResult = QUILLON_NO_ENTRY,
    .makeListing = makeZipListing,
    .makeBinding = makeZipBinding,
    .onInit = nullptr,
};

} // namespace quillon::zip
