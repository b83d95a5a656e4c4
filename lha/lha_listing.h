// The LHA listing: finds the first header behind any leading bytes and walks the members.
#pragma once

#include "frame/archive_listing.h"

#include <memory>

namespace quillon::lha {

std::unique_ptr<frame::ArchiveListing> makeLhaListing();

} // namespace quillon::lha
