/*
 * Computes a CRC-32 of a byte string using a 256-entry lookup table built at compile time, so
 * crc32 does one table lookup per input byte.
 */
#include "zip/crc32.h"

#include <array>

namespace quillon::zip {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

} // namespace

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = kTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    // The final inversion undoes the all-ones start, so empty input gives 0.
    return c ^ 0xFFFFFFFFu;
}

static_assert(makeTable()[1] == 0x77073096u);

} // namespace quillon::zip
