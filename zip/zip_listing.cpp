#include "zip/zip_listing.h"

namespace quillon::zip {

std::unique_ptr<frame::ArchiveListing> makeZipListing() { return nullptr; } // not written yet

} // namespace quillon::zip
