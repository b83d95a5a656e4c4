// The traits of both formats as the plug-ins define them, for tests that drive the boundary's
// operations built into the test itself (over the in-memory file system, for one).
#pragma once

#include "frame/format_traits.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

namespace quillon::test {

inline constexpr frame::FormatTraits kLhaTraits{
    .extension = u".lzh",
    .description = u"LHA",
    .emptyAttributesShowArchive = true,
    .damagedResult = QUILLON_BAD_HEADER,
    .makeListing = lha::makeLhaListing,
    .makeBinding = lha::makeLhaBinding,
    .onInit = nullptr,
};

inline constexpr frame::FormatTraits kZipTraits{
    .extension = u".zip",
    .description = u"ZIP",
    .emptyAttributesShowArchive = false,
    .damagedResult = QUILLON_NO_ENTRY,
    .makeListing = zip::makeZipListing,
    .makeBinding = zip::makeZipBinding,
    .onInit = nullptr,
};

} // namespace quillon::test
