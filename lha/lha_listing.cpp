#include "lha/lha_listing.h"

namespace quillon::lha {

std::unique_ptr<frame::ArchiveListing> makeLhaListing() { return nullptr; } // not written yet

} // namespace quillon::lha
