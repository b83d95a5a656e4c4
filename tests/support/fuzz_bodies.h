// The bodies of the fuzz targets in fuzz/, shared with the test that replays their seeds and every
// input they ever crashed on. Each runs on a fresh in-memory file system (installed for the call)
// and returns the first broken promise it saw, or an empty text.
#pragma once

#include "support/archive_contents.h"

#include <cstdint>
#include <span>
#include <string>

namespace quillon::test {

// Lists input as an archive through the boundary operations (open, next, close) and directly
// through the format's listing; both must agree on the entries and leave nothing open.
std::string listingFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input);

// Reads input as a rename plan (support/rename_plan.h) and runs the rename job on its archive.
// Whatever the bytes: a job that succeeds leaves the archive renamed, reordered and with every
// entry's data as it was; one that fails returns 2 or 3 and leaves the archive byte for byte as it
// was, with nothing beside it.
std::string renameFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input);

// Reads input as a host's session (support/rename_plan.h, BoundaryPlan) and plays it through the
// plug-in's boundary as a host does: arcPlugin asking for the extension, init, a listing with
// entryFacts, optionally a plan, then a rename (the extension's or the six operations') with a
// progress callback that may ask to stop. Every call must give a documented result and, where it
// fails, a reason; a rename that fails leaves the archive byte for byte as it was with nothing
// beside it; one that succeeds lists through the boundary with the intended names in the intended
// order, the names the plan gave, and every other fact of every entry (its header and data bytes
// where it was not renamed) as before.
std::string boundaryFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input);

} // namespace quillon::test
