/*
 * Checks the LHA CRC-16 table and function: four known cells of the table, that a null pointer or
 * zero length gives 0 and leaves the table unchanged, the standard check value, and every cell
 * against a one-byte CRC.
 */
#include "lha/crc16.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using quillon::lha::crc16;
using quillon::lha::crcTable;

std::uint16_t crcOf(std::string_view text) {
    return crc16(reinterpret_cast<const std::byte *>(text.data()), static_cast<std::uint32_t>(text.size()));
}

TEST(Crc16, TableIsCorrectBeforeAndAfterTheBuild) {
    const std::array<std::uint16_t, 256> beforeBuild = crcTable();
    EXPECT_EQ(beforeBuild[0], 0x0000);
    EXPECT_EQ(beforeBuild[1], 0xC0C1);
    EXPECT_EQ(beforeBuild[128], 0xA001);
    EXPECT_EQ(beforeBuild[255], 0x4040);

    // A null pointer, even with a nonzero length, must give 0 and leave the table exactly as first
    // read.
    EXPECT_EQ(crc16(nullptr, 12345), 0);
    EXPECT_EQ(crcTable(), beforeBuild);
    EXPECT_EQ(crc16(nullptr, 0), 0);
    EXPECT_EQ(crcTable(), beforeBuild);
}

TEST(Crc16, ComputesCrc16Arc) {
    EXPECT_EQ(crcOf("123456789"), 0xBB3D); // the published check value
    EXPECT_EQ(crcOf(""), 0);
    const std::byte nothing{};
    EXPECT_EQ(crc16(&nothing, 0), 0);
    // With a starting value of 0, the CRC of one byte b is table cell b, so this loop checks all
    // 256 cells against the function.
    for (unsigned b = 0; b < 256; ++b) {
        const std::byte one{static_cast<unsigned char>(b)};
        EXPECT_EQ(crc16(&one, 1), crcTable()[b]) << "byte " << b;
    }
}

} // namespace
