// What distinguishes the two plug-ins at the boundary. Each plug-in library defines one instance
// and instantiates the frame's operations for it (frame/plugin_operations.h).
#pragma once

#include "frame/archive_listing.h"
#include "quillon/arc_plugin.h"

#include <cstdint>
#include <memory>

namespace quillon::frame {

class FormatBinding;

struct FormatTraits {
    const char16_t *extension;       // ".lzh" or ".zip"
    const char16_t *description;     // the Japanese description text
    bool emptyAttributesShowArchive; // LHA: "-----" becomes "---A-"
    std::int32_t damagedResult;      // what next returns for a damaged entry: 5 (LHA) or 3 (ZIP)
    std::unique_ptr<ArchiveListing> (*makeListing)();
    // The binding the rename job writes the format through (frame/rename_job.h), or nullptr while
    // a format has none.
    std::unique_ptr<FormatBinding> (*makeBinding)();
    // The format's own step of init (LHA: building the CRC table), or nullptr.
    void (*onInit)();
};

// The version text both plug-ins report.
inline constexpr const char16_t *kVersionText = u"5.0.0.2";

} // namespace quillon::frame
