/*
 * Tests the LHA header decoder on member bytes made by the test builder. Each test decodes through
 * a span-backed header source at a chosen archive offset and checks one part of the result: the
 * listed name and attribute bits for each header level, the size and offset fields, the acceptance
 * of an OS-9 level-2 header whose size field is two bytes short, the damaged errors for malformed
 * headers, and the method test.
 */
#include "frame/byte_reader.h"
#include "lha/lha_header.h"
#include "platform/code_page.h"
#include "support/lha_builder.h"

#include <gtest/gtest.h>

// Members are written with designated initializers that name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

namespace {

using namespace quillon;
using quillon::test::LhaExt;
using quillon::test::LhaMember;

// Wraps the bytes as a header source and decodes the member as if it began at offset in the
// archive; that offset shows up in dataOffset and in error messages, not in which bytes are read.
Result<lha::LhaHeader> decode(const std::string &bytes, std::uint64_t offset = 0) {
    lha::SpanHeaderBytes source(asBytes(bytes));
    return lha::decodeLhaHeader(source, offset);
}

// One name case: the member to build, the code page that listedName decodes with, and the expected
// name and attribute bits.
struct NameCase {
    const char *what;
    LhaMember member;
    std::uint32_t codePage;
    std::u16string name;
    std::uint8_t attributes;
};

TEST(LhaHeader, ListsNamesAndAttributesOfEveryLevel) {
    // Under code page 932 this pair is one character, so a decoder that split names at every 0x5C
    // would cut it in two.
    const std::string sjisSo = "\x83\x5C"; // katakana SO: its trail byte is a backslash
    const std::vector<NameCase> cases = {
        {"level 0 backslashes become slashes",
         {.level = 0, .name = "dir\\a.txt", .attribute = 0x21},
         1252,
         u"dir/a.txt",
         0x21},
        {"level 0 trail byte 0x5C stays",
         {.level = 0, .name = sjisSo + "\\a.txt"},
         932,
         u"\u30bd/a.txt",
         0x20},
        {"level 0 name ends at a zero byte",
         {.level = 0, .name = std::string("meta.txt\0comment", 16)},
         1252,
         u"meta.txt",
         0x20},
        {"level 1 base name with directory and attribute headers",
         {.level = 1,
          .name = "hello.txt",
          .ext = {{0x02, test::lhaDirectory({"subdir", "subdir2"})}, {0x40, test::le16(0x21)}}},
         1252,
         u"subdir/subdir2/hello.txt",
         0x21},
        {"level 1 without attribute header has no bits",
         {.level = 1, .name = "a", .attribute = 0x07},
         1252,
         u"a",
         0x00},
        {"level 1 empty base name, file name after directory",
         {.level = 1, .ext = {{0x01, "f.txt"}, {0x02, test::lhaDirectory({"d"})}}},
         1252,
         u"d/f.txt",
         0},
        {"level 1 file-name header replaces the base name",
         {.level = 1, .name = "LONGFI~1.TXT", .ext = {{0x01, "Long file.txt"}}},
         1252,
         u"Long file.txt",
         0},
        {"level 1 utf-16 name wins over the base name",
         {.level = 1, .name = "a.txt", .ext = {{0x44, test::utf16le(u"\u00e9.txt")}}},
         1252,
         u"\u00e9.txt",
         0},
        {"level 2 utf-16 name wins as a whole",
         {.level = 2,
          .ext = {{0x01, "a.txt"},
                  {0x02, test::lhaDirectory({"src"})},
                  {0x44, test::utf16le(u"b.txt")},
                  {0x45, test::utf16le(u"src\xFFFF")}}},
         1252,
         u"src/b.txt",
         0},
        {"level 2 utf-16 file name completed by the ansi directory",
         {.level = 2,
          .ext = {{0x01, "x.txt"},
                  {0x02, test::lhaDirectory({"dir"})},
                  {0x44, test::utf16le(u"\u4e00.txt")}}},
         1252,
         u"dir/\u4e00.txt",
         0},
        {"level 2 utf-16 directory completed by the ansi file name",
         {.level = 2, .ext = {{0x01, "x.txt"}, {0x02, "d_\xFF"}, {0x45, test::utf16le(u"d\u4e00\xFFFF")}}},
         1252,
         u"d\u4e00/x.txt",
         0},
        {"level 2 directory 0xFF stays a trail byte in cp932",
         {.level = 2, .ext = {{0x02, sjisSo + "\xFF"}, {0x01, "f"}}},
         932,
         u"\u30bd/f",
         0},
        {"level 2 directory without its closing separator",
         {.level = 2,
          .ext = {{0x02, "a\xFF"
                         "b"},
                  {0x01, "c"}}},
         1252,
         u"a/b/c",
         0},
        {"level 2 directory headers each go before those read earlier",
         {.level = 2, .ext = {{0x02, "c\xFF"}, {0x02, "b\xFF"}, {0x02, "a\xFF"}, {0x01, "f"}}},
         1252,
         u"a/b/c/f",
         0},
        {"level 2 UTF-16 directory headers likewise",
         {.level = 2,
          .ext = {{0x45, test::utf16le(u"y\xFFFF")},
                  {0x45, test::utf16le(u"\u00e9\xFFFF")},
                  {0x44, test::utf16le(u"z")}}},
         1252,
         u"\u00e9/y/z",
         0},
        {"level 2 keeps backslashes of names", {.level = 2, .ext = {{0x01, "a\\b"}}}, 1252, u"a\\b", 0},
        {"level 2 without extended headers has an empty name",
         {.level = 2, .noCommonHeader = true},
         1252,
         u"",
         0},
        {"level 2 odd utf-16 byte is dropped",
         {.level = 2, .ext = {{0x44, test::utf16le(u"ab") + "c"}}},
         1252,
         u"ab",
         0},
        {"level 2 one-byte attribute header gives its byte",
         {.level = 2, .ext = {{0x01, "a"}, {0x40, "\x21"}}, .noCommonHeader = true},
         1252,
         u"a",
         0x21},
        {"level 2 empty attribute header is as if absent",
         {.level = 2, .ext = {{0x40, test::le16(0x02)}, {0x40, ""}, {0x01, "a"}}},
         1252,
         u"a",
         0x02},
        {"level 1 windows time header of another size is stepped over",
         {.level = 1, .name = "a", .ext = {{0x41, std::string(10, '\0')}, {0x40, test::le16(0x01)}}},
         1252,
         u"a",
         0x01},
        {"level 3 names, directories and attributes",
         {.level = 3,
          .ext = {{0x01, "HELLO.TXT"}, {0x02, test::lhaDirectory({"sub"})}, {0x40, test::le16(0x01)}}},
         1252,
         u"sub/HELLO.TXT",
         0x01},
    };
    // Every case builds a member with no data and decodes it at offset 0, so memberEnd must equal
    // the built length exactly.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = test::buildLhaMember(c.member);
        auto header = decode(bytes);
        ASSERT_TRUE(header) << header.status().message();
        // The code page is applied only when the name is listed, so the same header bytes give
        // different names under 1252 and 932.
        EXPECT_EQ(lha::listedName(*header, platform::CodePage(c.codePage)), c.name);
        EXPECT_EQ(header->attributeBits(), c.attributes);
        EXPECT_EQ(header->level, c.member.level);
        EXPECT_EQ(header->memberEnd(), bytes.size());
    }
}

TEST(LhaHeader, SizesAndOffsetsPerLevel) {
    // Level 1: packedSize counts the extended headers; the data follow the last of them.
    LhaMember l1{.level = 1,
                 .name = "n",
                 .ext = {{0x00, "\x01\x02"}, {0x41, std::string(24, '\x07')}},
                 .data = "DATA"};
    // Extended headers of 5 bytes (type 0x00, 2 data bytes) and 27 bytes (type 0x41, 24 data
    // bytes) add up to 32, which level 1 counts inside the stored packed size.
    auto h1 = decode(test::buildLhaMember(l1), 100);
    ASSERT_TRUE(h1);
    // 36 stored bytes minus the 32 of extended headers leave packedSize 4, the real data length.
    EXPECT_EQ(h1->storedPackedSize, 5u + 27u + 4u);
    EXPECT_EQ(h1->packedSize, 4u);
    // The base header of 28 bytes plus the 32 extended bytes gives 60, so the data start at 100 +
    // 60 = 160 when the member is decoded at offset 100.
    EXPECT_EQ(h1->headerLength, 28u + 32u);
    EXPECT_EQ(h1->dataOffset, 100u + 60u);
    ASSERT_TRUE(h1->windowsTime);
    EXPECT_EQ((*h1->windowsTime)[0], std::byte{7});

    // Level 2 whose header would be 256 bytes long carries a padding byte; the data follow it.
    LhaMember l2{.level = 2, .ext = {{0x01, std::string(256 - 26 - 5 - 3, 'n')}}, .data = "xyz"};
    // The name has 256 − 26 − 5 − 3 = 222 bytes, so the header would total exactly 256 bytes,
    // which is where the padding byte is added.
    const std::string bytes = test::buildLhaMember(l2);
    auto h2 = decode(bytes);
    ASSERT_TRUE(h2) << h2.status().message();
    // 256 header bytes plus the padding byte give 257, and the data start right after the padding.
    EXPECT_EQ(h2->headerLength, 257u);
    EXPECT_EQ(h2->dataOffset, 257u);
    EXPECT_EQ(h2->packedSize, 3u);

    // Level 3: 32-bit header size at offset 24.
    auto h3 = decode(test::buildLhaMember({.level = 3, .ext = {{0x01, "abc"}}, .data = "12"}));
    ASSERT_TRUE(h3);
    // Level 3 reads a 32-bit header size, so the 32-byte base header plus the extended bytes make
    // 47.
    EXPECT_EQ(h3->headerLength, 32u + 7u + 8u);
    EXPECT_EQ(h3->packedSize, 2u);
}

// The header size field is lowered by two below the real size. For OS id 'K' the decoder still
// follows the extended-header chain to its end, so headerLength comes back as the real size.
TEST(LhaHeader, Os9LevelTwoHeaderTwoBytesShortIsReadToItsChainEnd) {
    LhaMember member{
        .level = 2, .ext = {{0x50, "\xbf\xff"}, {0x02, test::lhaDirectory({"subdir"})}}, .osId = 'K'};
    std::string bytes = test::buildLhaMember(member);
    const auto realSize = static_cast<std::uint16_t>(bytes.size());
    bytes.replace(0, 2, test::le16(static_cast<std::uint16_t>(realSize - 2)));
    auto header = decode(bytes);
    ASSERT_TRUE(header) << header.status().message();
    EXPECT_EQ(header->headerLength, realSize);
    // With a directory header and no file-name header, the listed name is the directory with its
    // closing slash.
    EXPECT_EQ(lha::listedName(*header, platform::CodePage(1252)), u"subdir/");

    // Byte 23 holds the OS id here; once it is changed, the same two-byte shortfall is no longer
    // accepted.
    bytes[23] = 'M'; // the same from another system is a damaged header
    EXPECT_EQ(decode(bytes).code(), Errc::damaged);
}

// Overwrites with.size() bytes starting at offset in a copy of bytes; the length stays the same.
std::string patched(std::string bytes, std::size_t offset, const std::string &with) {
    return bytes.replace(offset, with.size(), with);
}

// Each case breaks one field of a valid member. Offset 0 is the level-0 to level-2 header size,
// offset 24 is the first level-2 extended size, offset 7 is the level-1 packed size, offset 20 is
// the level byte and offset 2 is the method.
TEST(LhaHeader, MalformedHeadersAreDamagedAndSayWhere) {
    const std::string l2 = test::buildLhaMember({.level = 2, .ext = {{0x01, "name"}}, .data = "d"});
    const std::string l1 =
        test::buildLhaMember({.level = 1, .name = "n", .ext = {{0x01, "long"}}, .data = "d"});
    const std::string l0 = test::buildLhaMember({.level = 0, .name = "abc", .data = "d"});
    const std::string l3 = test::buildLhaMember({.level = 3, .ext = {{0x01, "name"}}});
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"level 2 header size below 26", patched(l2, 0, test::le16(20))},
        {"level 2 extended header of size 1", patched(l2, 24, test::le16(1))},
        {"level 2 extended header of size 2", patched(l2, 24, test::le16(2))},
        {"level 2 chain runs past the header",
         patched(l2, 0, test::le16(static_cast<std::uint16_t>(l2.size() - 3)))},
        {"level 2 header cut by the end of the file", l2.substr(0, 30)},
        {"level 1 extended headers beyond packedSize", patched(l1, 7, test::le32(3))},
        {"level 1 extended header of size 2", patched(l1, 26, test::le16(2))},
        {"level 1 chain cut by the end of the file", l1.substr(0, 30)},
        {"level 1 name past the base header", patched(l1, 0, std::string(1, '\x10'))},
        {"level 0 name past the header", patched(l0, 0, std::string(1, '\x17'))},
        {"level 0 header cut by the end of the file", l0.substr(0, 24)},
        {"level 3 header size below 32", patched(l3, 24, test::le32(20))},
        {"level 3 extended header of size 4", patched(l3, 28, test::le32(4))},
        {"level 4", patched(l2, 20, "\x04")},
        {"another method family", patched(l2, 2, "-lz5-")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Decoding at offset 5000 lets the test check that the message names the member's
        // position.
        auto header = decode(c.bytes, 5000);
        ASSERT_FALSE(header);
        EXPECT_EQ(header.code(), Errc::damaged);
        // "offset 50" is a prefix of "offset 5000", so any message that names the offset 5000
        // passes this check.
        EXPECT_NE(header.status().message().find("offset 50"), std::string::npos)
            << header.status().message();
    }
}

// Only bytes 2 to 6 are checked. They must read "-lh", then any byte, then "-", with lower case
// only; the first two bytes may hold anything, including zeros, and input shorter than seven bytes
// fails.
TEST(LhaHeader, MethodTestLooksAtBytesTwoToSixOnly) {
    EXPECT_TRUE(lha::passesMethodTest(asBytes("xx-lhZ-")));
    EXPECT_TRUE(lha::passesMethodTest(asBytes(std::string_view("\0\0-lh5-", 7))));
    EXPECT_FALSE(lha::passesMethodTest(asBytes("xx-Lh5-")));
    EXPECT_FALSE(lha::passesMethodTest(asBytes("xx-lH5-")));
    EXPECT_FALSE(lha::passesMethodTest(asBytes("xx-lz5-")));
    EXPECT_FALSE(lha::passesMethodTest(asBytes("xx-lh5")));
}

} // namespace
