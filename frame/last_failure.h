// Why the last open, next, rename or plan of this plug-in failed: kept until the next of these
// calls, for the extension's lastFailure. One record per loaded plug-in, like its listing state.
#pragma once

#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillon::frame {

// Forgets the last failure: the operation now starting has not failed (yet).
void clearLastFailure() noexcept;
// Keeps status as the last failure; entry is the listing position it concerns, if one.
void recordFailure(const Status &status, std::optional<std::size_t> entry = {}) noexcept;
// Keeps the exception being handled as the last failure; call it inside a catch block.
void recordCurrentException() noexcept;
// The boundary's lastFailure: fills what fits in failure->structSize.
std::int32_t copyLastFailure(QuillonFailure *failure) noexcept;

} // namespace quillon::frame
