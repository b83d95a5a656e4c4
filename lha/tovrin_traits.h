// What makes the frame's boundary operations Tovrin's: the LHA plug-in's traits.
#pragma once

#include "frame/format_traits.h"
#include "lha/crc16.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "quillon/arc_plugin.h"

namespace quillon::lha {

inline void buildCrcTable() {
    static_cast<void>(crc16(nullptr, 0));
}

inline constexpr frame::FormatTraits kTovrinTraits{
    .extension = u".lzh",
    .description = u"LHAアーカイブ内ファイルリネーム",
    .emptyAttributesShowArchive = true,
    .damagedResult = QUILLON_BAD_HEADER,
    .makeListing = makeLhaListing,
    .makeBinding = makeLhaBinding,
    .onInit = buildCrcTable,
};

} // namespace quillon::lha
