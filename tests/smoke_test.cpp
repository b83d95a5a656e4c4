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

// A record of fixed fields is tested for its length once, then read field by field: a record cut
// short gives nothing and fails the reader; reads past the record give zeros, never the bytes
// that follow it.
TEST(ByteReader, FixedRecordsAreWholeAndNeverReadPastTheirEnd) {
    const std::array<std::byte, 7> data{std::byte{0x34}, std::byte{0x12}, std::byte{0x78}, std::byte{0x56},
                                        std::byte{0x34}, std::byte{0x12}, std::byte{0xFF}};
    quillon::ByteReader reader(data);
    auto fixed = reader.fixed<6>();
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(reader.position(), 6u);
    EXPECT_EQ(fixed->u16le(), 0x1234);
    EXPECT_EQ(fixed->u32le(), 0x12345678u);
    EXPECT_EQ(fixed->u16le(), 0) << "the byte after the record is not the record's";
    EXPECT_EQ(fixed->u32le(), 0u);
    EXPECT_TRUE(reader.ok());

    auto cut = reader.fixed<2>(); // one byte left
    EXPECT_FALSE(cut.has_value());
    EXPECT_FALSE(reader.ok());
}

} // namespace
