// The single bytes that Windows' code page tables define beyond iconv's, and the characters that
// must not turn into look-alikes: the native build lists and writes names as Windows does.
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
}

} // namespace
