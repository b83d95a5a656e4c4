#include "frame/byte_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ByteReader, StopsAtTheFirstFaultAndStaysFailed) {
    const std::array<std::byte, 3> data{std::byte{0x34}, std::byte{0x12}, std::byte{0xFF}};
    quillon::ByteReader reader(data);
    EXPECT_EQ(reader.u16le(), 0x1234);
    EXPECT_EQ(reader.u16le(), 0); // only one byte left
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.position(), 2u);
    EXPECT_EQ(reader.u8(), 0); // sticky
}

} // namespace
