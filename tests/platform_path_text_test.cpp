// File names as UTF-16 at the plug-in boundary: on POSIX every name's bytes come back unchanged,
// bytes that are not UTF-8 travelling as U+DC80..U+DCFF.
#include "platform/code_page.h"
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::platform {
namespace {

TEST(PathText, EveryNameSurvivesTheRoundTrip) {
    struct Case {
        const char *what;
        std::string bytes;
        std::u16string text; // the UTF-16 form
    };
    const std::vector<Case> cases = {
        {"ASCII", "dir/a.zip", u"dir/a.zip"},
        {"UTF-8", "caf\xc3\xa9.zip", u"caf\u00e9.zip"},
        {"outside the BMP", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"Latin-1", "caf\xe9.zip", u"caf\xdce9.zip"},
        {"stray bytes", "\xff\xfe", u"\xdcff\xdcfe"},
        {"encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        {"overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
        {"cut short", "a\xe2\x82", u"a\xdce2\xdc82"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Path path(c.bytes);
        EXPECT_EQ(pathToUtf16(path), c.text);
        auto back = pathFromUtf16(c.text);
        ASSERT_TRUE(back) << back.status().message();
        EXPECT_EQ(back->native(), c.bytes);
    }
    // A lone surrogate that stands for no byte names no file.
    for (const std::u16string text : {u"a\xd800", u"\xdc00", u"\xdc7f.zip", u"\xdfff"})
        EXPECT_EQ(pathFromUtf16(text).code(), Errc::invalidArgument);
}

} // namespace
} // namespace quillon::platform
