// The sequences that Windows' code page tables define beyond iconv's (single bytes, user-defined
// areas), the cost of a pair neither defines, and the characters that must not turn into
// look-alikes: the native build lists and writes names as Windows does.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillon::platform::CodePage;

TEST(CodePageWindowsBytes, DecodeAndEncodeAsWindowsDoes) {
    struct Case {
        std::uint32_t codePage;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {1252, "a\x80z", u"a\u20ACz"},
        {1250, "\x81", u"\u0081"},
        {932, "\x80", u"\u0080"},
        {932, "\xA0\xFD", u"\uFFFD\uFFFD"},
        {932, "\x98\x80", u"\uFFFD\u0080"}, // an undefined pair: the lead byte alone is replaced
        {874, "\x81\x9F", u"\u0081\u009F"},
        {1255, "\xCA", u"\u05BA"},
        // The user-defined areas and unassigned cells of 936, each run's first and last cell.
        {936, "\xAA\xA1\xAF\xFE\xF8\xA1\xFE\xFE", u"\uE000\uE233\uE234\uE4C5"},
        {936, "\xA1\x40\xA1\x7E\xA1\x80\xA1\xA0", u"\uE4C6\uE504\uE505\uE525"},
        {936, "\xA2\xAA\xA2\xAB\xA2\xB0\xA2\xB1", u"\u2179\uE766\uE76B\u2488"},
        {936, "\x81\x7F\xA1\x40", u"\uFFFD\u007F\uE4C6"},
        {949, "\x80", u"\u0080"},
        {949, "\xC9\xA1\xC9\xFE\xFE\xA1\xFE\xFE", u"\uE000\uE05D\uE05E\uE0BB"},
        {949, "\x81\x80", u"\uFFFD\u0080"}, // undefined; 0x80 is read again alone
        {950, "\x81\x40\x8D\xFE\x8E\x40\xA0\xFE", u"\uEEB8\uF6B0\uE311\uEEB7"},
        {950, "\xFA\x40\xFA\x7E\xFA\xA1\xFE\xFE", u"\uE000\uE03E\uE03F\uE310"},
        {950, "\x81\x81\x40z", u"\uFFFD\uEEB8z"},   // undefined; the second 0x81 starts a cell
        {950, "\xF9\xF9\xA1\x40", u"\u2550\u3000"}, // U+2550 is also A2A4; Windows writes F9F9
    };
    for (const auto &c : cases) {
        const CodePage page(c.codePage);
        EXPECT_EQ(page.toUtf16(c.bytes), c.text) << c.codePage << " " << c.bytes;
        if (c.text.find(u'\uFFFD') == std::u16string::npos) {
            EXPECT_EQ(page.fromUtf16(c.text), c.bytes) << c.codePage << " " << c.bytes;
        }
    }
}

TEST(CodePageWindowsBytes, NoLookAlikes) {
    // The yen sign, A with macron and the not-equal sign have best-fit look-alikes in 932 and 1252.
    EXPECT_EQ(CodePage(932).fromUtf16(u"a\u00A5b"), "a?b");
    EXPECT_EQ(CodePage(1252).fromUtf16(u"\u0100\u2260"), "??");
    EXPECT_EQ(CodePage(1252).fromUtf16(u"\u0080"), "?"); // the euro's byte stands for the euro only
    EXPECT_EQ(CodePage(936).fromUtf16(u"\u0080"), "?");
    EXPECT_EQ(CodePage(874).fromUtf16(u"\u0085"), "?"); // 0x85 is the ellipsis
}

} // namespace
