/*
 * Computes CRC-16/ARC checksums byte by byte through a 256-entry lookup table that is built at
 * compile time. crc16 reads that shared table, and a call with null data rebuilds it in place and
 * returns 0.
 */
#include "lha/crc16.h"

namespace quillon::lha {

namespace {

constexpr std::uint16_t kReflectedPolynomial = 0xA001;

constexpr std::array<std::uint16_t, 256> buildCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        std::uint32_t value = i;
        // Each entry is its index put through eight right-shift-and-xor steps. For index 128,
        // seven shifts leave 1, and the eighth carries that bit out and leaves 0xA001, as the
        // second static_assert checks.
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (value & 1u) != 0;
            value >>= 1;
            if (carry) {
                value ^= kReflectedPolynomial;
            }
        }
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}

// Constant-initialised: correct before any code of the module runs.
constinit std::array<std::uint16_t, 256> table = buildCrcTable();

static_assert(buildCrcTable()[1] == 0xC0C1);
static_assert(buildCrcTable()[128] == 0xA001);

} // namespace

const std::array<std::uint16_t, 256> &crcTable() {
    return table;
}

std::uint16_t crc16(const std::byte *data, std::uint32_t length) {
    if (data == nullptr) {
        table = buildCrcTable();
        return 0;
    }
    std::uint16_t crc = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        // The low byte of crc, combined with the data byte, picks the table entry. The high byte
        // of crc shifts down into the low position.
        const auto index = static_cast<std::uint8_t>(crc ^ std::to_integer<std::uint8_t>(data[i]));
        crc = static_cast<std::uint16_t>(table[index] ^ (crc >> 8));
    }
    return crc;
}

} // namespace quillon::lha
