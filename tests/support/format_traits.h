// The traits of both formats, the plug-ins' own, for tests that drive the boundary's operations
// built into the test itself (over the in-memory file system, for one).
#pragma once

#include "lha/tovrin_traits.h"
#include "zip/marrisk_traits.h"

namespace quillon::test {

inline constexpr const frame::FormatTraits &kLhaTraits = lha::kTovrinTraits;
inline constexpr const frame::FormatTraits &kZipTraits = zip::kMarriskTraits;

} // namespace quillon::test
