#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::platform {
namespace {

struct RoundTrip {
    std::uint32_t codePage;
    std::string bytes;
    std::u16string text;
};

TEST(CodePage, ConvertsBothWaysInEachSupportedPage) {
    const RoundTrip cases[] = {
        {1252, "caf\xE9 \x80", u"café €"},
        {1252, "a\\b", u"a\\b"},
        {932, "\x95\x5C", u"表"}, // trail byte 0x5C is not a backslash here
        {932, "\x94\x5C\\", u"能\\"},
        {932, "\\", u"\\"},
        {932, "\xB1\xB2\xB3", u"ｱｲｳ"}, // half-width katakana, single bytes
        {932, "\x82\xA0\x8A\xBF", u"あ漢"},
        {932, "\x81\x60", u"～"}, // Windows reads 0x8160 as the full-width tilde
        {932, "\x80", u"\u0080"}, // 0xA0 and 0xFD-0xFF stay undefined, as under Wine
        {936, "\xD6\xD0\xCE\xC4", u"中文"},
        {949, "\xC7\xD1\xB1\xDB", u"한글"},
        {950, "\xA4\xA4\xA4\xE5", u"中文"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"},
        {1255, "\xF9\xD1", u"\u05E9\u05C1"}, // a letter and its point stay two characters
        {1258, "A\xDE", u"A\u0303"},
        {65001, "\xE6\x97\xA5", u"日"},
    };
    for (const auto &c : cases) {
        const CodePage page(c.codePage);
        EXPECT_EQ(page.toUtf16(c.bytes), c.text) << c.codePage << " " << c.bytes;
        EXPECT_EQ(page.fromUtf16(c.text), c.bytes) << c.codePage << " " << c.bytes;
    }
}

TEST(CodePage, WritesQuestionMarkForWhatThePageLacksNeverALookAlike) {
    const struct {
        std::uint32_t codePage;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {932, u"\u00A5", "?"}, // yen sign: not the backslash byte
        {932, u"\u203E", "?"}, // overline: not the tilde byte
        {932, u"\u301C", "?"}, // wave dash: Windows has only the full-width tilde at 0x8160
        {932, u"\u2016", "?"}, // double vertical line: 0x8161 is U+2225
        {932, u"\u00AC", "?"}, // not sign: 0x81CA is U+FFE2
        {932, u"\u2225\uFFE2", "\x81\x61\x81\xCA"},
        {1252, u"a\u0100b", "a?b"},
        {1252, u"\u0410", "?"},
        {1258, u"\u00C3", "?"},      // no precomposed A with tilde: no decomposition either
        {1255, u"\uFB2A", "?"},      // presentation form, not letter and point
        {1252, u"\xD83D", "?"},      // lone high surrogate
        {932, u"x\xDC00y", "x?y"},   // lone low surrogate
        {1252, u"\U0001F600", "??"}, // one per unit
        {936, u"\U0001F600", "??"},
        {65001, u"x\xDC00y", "x?y"}, // UTF-8 holds every character, but no lone surrogate
        {65001, u"\xD83D", "?"},
        {65001, u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CodePage(c.codePage).fromUtf16(c.text), c.bytes) << c.codePage;
    }
}

TEST(CodePage, ReplacesEachUndefinedByteAndGoesOn) {
    const struct {
        std::uint32_t codePage;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {932, "\x81", u"\uFFFD"},        // lead byte at the end
        {932, "\x81 a", u"\uFFFD a"},    // lead byte before a byte that cannot trail
        {932, "\x85\x40z", u"\uFFFD@z"}, // an unassigned pair costs its lead byte only
        {1253, "\xAA", u"\uFFFD"},       // undefined in the single-byte table
        {949, "\xA2\xE8\x41", u"\uFFFD\uFFFDA"},
        {65001, "a\xC3(\xFF", u"a\uFFFD(\uFFFD"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CodePage(c.codePage).toUtf16(c.bytes), c.text) << c.codePage;
    }
}

TEST(CodePage, LeadBytesFollowWindows) {
    const CodePage japanese(932);
    EXPECT_TRUE(japanese.hasLeadBytes());
    for (int b = 0; b < 256; ++b) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(japanese.isLeadByte(static_cast<std::uint8_t>(b)), lead) << b;
    }
    for (const std::uint32_t number : {936u, 949u, 950u}) {
        const CodePage page(number);
        EXPECT_FALSE(page.isLeadByte(0x80));
        EXPECT_TRUE(page.isLeadByte(0x81));
        EXPECT_TRUE(page.isLeadByte(0xFE));
        EXPECT_FALSE(page.isLeadByte(0xFF));
    }
    EXPECT_FALSE(CodePage(1252).hasLeadBytes());
    EXPECT_FALSE(CodePage(1252).isLeadByte(0x81));
}

TEST(CodePage, LocaleNamesMapAsWindowsWould) {
    const struct {
        const char *locale;
        std::uint32_t codePage;
    } cases[] = {
        {"ja_JP.UTF-8", 932},
        {"ja", 932},
        {"zh_CN.UTF-8", 936},
        {"zh_SG", 936},
        {"zh_TW.UTF-8", 950},
        {"zh_HK.Big5", 950},
        {"ko_KR.EUC-KR", 949},
        {"ru_RU.UTF-8", 1251},
        {"pl_PL", 1250},
        {"cs_CZ.UTF-8", 1250},
        {"hu_HU", 1250},
        {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254},
        {"he_IL", 1255},
        {"ar_EG.UTF-8", 1256},
        {"lt_LT", 1257},
        {"lv_LV", 1257},
        {"et_EE", 1257},
        {"vi_VN", 1258},
        {"mk_MK.UTF-8", 1251},
        {"kk_KZ", 1251},
        {"sr_RS", 1251},
        {"sr_RS@latin", 1250},
        {"sr_ME.UTF-8@latin", 1250},
        {"bs_BA", 1250},
        {"sq_AL.UTF-8", 1250},
        {"fa_IR", 1256},
        {"ur_PK", 1256},
        {"az_AZ", 1254},
        {"uz_UZ", 1254},
        {"uz_UZ@cyrillic", 1251},
        {"th_TH.UTF-8", 874},
        {"de_DE.UTF-8", 1252},
        {"en_US@euro", 1252},
        {"C", 1252},
        {"POSIX", 1252},
        {"", 1252},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(codePageForLocale(c.locale), c.codePage) << c.locale;
    }
}

TEST(CodePage, UsersNameTheAnsiCodePageByNumberOrName) {
    const std::vector<std::pair<std::string, std::uint32_t>> accepted = {
        {"932", 932},           {"cp932", 932},   {"CP932", 932},       {"Shift_JIS", 932},
        {"shift-jis", 932},     {"sjis", 932},    {"windows-31j", 932}, {"ms932", 932},
        {"65001", 65001},       {"utf-8", 65001}, {"UTF8", 65001},      {"1252", 1252},
        {"windows-1252", 1252}, {"cp1251", 1251}, {"gbk", 936},         {"GB2312", 936},
        {"936", 936},           {"big5", 950},    {"950", 950},         {"euc-kr", 949},
        {"949", 949},           {"tis-620", 874}, {"874", 874},         {"1258", 1258},
        {"windows 1250", 1250},
    };
    for (const auto &[text, number] : accepted) {
        EXPECT_EQ(parseAnsiCodePage(text), std::optional<std::uint32_t>(number)) << text;
    }
    // Unknown names, code pages Windows never has as its ANSI one, and malformed numbers.
    for (const std::string text :
         {"", "abc", "cp", "437", "cp850", "1249", "1259", "0", "932x", "99999999", "utf-16"}) {
        EXPECT_EQ(parseAnsiCodePage(text), std::nullopt) << text;
    }
}

TEST(CodePage, OverrideOfTheActivePageWinsAndRestores) {
    const std::uint32_t fromEnvironment = activeAnsiCodePage().number();
    overrideActiveAnsiCodePage(932);
    EXPECT_EQ(activeAnsiCodePage().number(), 932u);
    EXPECT_EQ(activeAnsiCodePage().fromUtf16(u"表"), "\x95\x5C");
    overrideActiveAnsiCodePage(0);
    EXPECT_EQ(activeAnsiCodePage().number(), fromEnvironment);

    // The OEM code page: the system's (none on POSIX), or the one a test pins.
    const auto system = oemCodePage();
    overrideOemCodePage(949);
    EXPECT_EQ(oemCodePage(), std::optional<std::uint32_t>(949));
    overrideOemCodePage(0);
    EXPECT_EQ(oemCodePage(), system);
}

TEST(Utf8, ConvertsAndReplacesWhatIsInvalid) {
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), u"aé日\U0001F600");
    EXPECT_EQ(utf16ToUtf8(u"aé日\U0001F600"), "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    // Overlong, surrogate encoded in UTF-8, truncated sequence: one U+FFFD per byte.
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
    // The length alone is the length of the conversion, lone surrogates and pairs at either end too.
    for (const std::u16string &text :
         {std::u16string(), std::u16string(u"aé日\U0001F600\u07FF\u0800"), std::u16string(u"\xD800x\xDC00"),
          std::u16string(u"x\xD83D"), std::u16string(u"\xDE00\U0001F600\xD83D")})
        EXPECT_EQ(utf8LengthOf(text), utf16ToUtf8(text).size());
}

} // namespace
} // namespace quillon::platform
