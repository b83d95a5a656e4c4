// The ZIP listing: walks the central directory and reads each entry's local header.
#pragma once

#include "frame/archive_listing.h"

#include <memory>

namespace quillon::zip {

std::unique_ptr<frame::ArchiveListing> makeZipListing();

} // namespace quillon::zip
