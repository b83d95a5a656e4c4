// The CRC-32 of ZIP (reflected polynomial 0xEDB88320, initial value and final exclusive-or
// 0xFFFFFFFF), computed through a table of 256 values. The rewrite needs it only for the name check
// of the Unicode Path extra field; entry data is never checked.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon::zip {

std::uint32_t crc32(std::string_view bytes);

} // namespace quillon::zip
