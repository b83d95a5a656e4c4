// The CRC-16 that seals the level-2 headers Tovrin writes: CRC-16/ARC (reflected polynomial 0xA001,
// initial value 0, no final exclusive-or), computed through a table of 256 values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon::lha {

// The table the computation reads. It holds the correct values from load time on, so a checksum
// computed before init is already right; init rebuilds it in place with the same values.
const std::array<std::uint16_t, 256> &crcTable();

// CRC-16/ARC of length bytes at data. With data == nullptr the table is (re)built, length is ignored
// and the result is 0.
std::uint16_t crc16(const std::byte *data, std::uint32_t length);

} // namespace quillon::lha
