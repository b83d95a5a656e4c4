// The date and time separators that the POSIX backend takes from a locale's LC_TIME formats.
#include "platform/posix/regional_formats.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

namespace quillon::platform {
namespace {

TEST(RegionalFormats, OnlyTheSamePunctuationBetweenAllFieldsIsASeparator) {
    struct Case {
        const char *locale; // whose D_FMT and T_FMT these are (glibc); nullptr for a made-up format
        const char *dateFormat;
        const char *timeFormat;
        char16_t date;
        char16_t time;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", "%Y年%m月%d日", "%H時%M分%S秒", u'/', u':'}, // a different ideograph after each field
        {"de_DE.UTF-8", "%d.%m.%Y", "%T", u'.', u':'},
        {"fi_FI.UTF-8", "%d.%m.%Y", "%H.%M.%S", u'.', u'.'},
        {"en_US.UTF-8", "%m/%d/%Y", "%r", u'/', u':'}, // one conversion for the whole time
        {"C", "%m/%d/%y", "%H:%M:%S", u'/', u':'},
        {"ko_KR.UTF-8", "%Y년 %m월 %d일", "%H시 %M분 %S초", u'/', u':'},
        {nullptr, "%Y-%m-%d", "%-H:%-M:%-S", u'-', u':'},
        {nullptr, "%d-%m.%Y", "%H:%M.%S", u'/', u':'},       // two kinds
        {nullptr, "%d. %m. %Y", "%H::%M::%S", u'/', u':'},   // more than one character
        {nullptr, "%dx%mx%Y", "%H %M %S", u'/', u':'},       // a letter, a space
        {nullptr, "%d_%m_%Y", "%H%M%S", u'_', u':'},         // nothing between
        {nullptr, "%d.%m", "%H", u'/', u':'},                // fewer than three fields
        {nullptr, "%a %d.%m.%Y", "%I.%M.%S %p", u'/', u'.'}, // the first three fields decide
    };
    std::string missing;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dateFormat) + " | " + c.timeFormat);
        const DateTimeSeparators fromFormats = separatorsFromFormats(c.dateFormat, c.timeFormat);
        EXPECT_EQ(fromFormats.date, c.date);
        EXPECT_EQ(fromFormats.time, c.time);
        if (c.locale == nullptr) {
            continue;
        }
        // The installed locale, when there is one, reads the same through nl_langinfo.
        if (const std::optional<DateTimeSeparators> installed = localeSeparators(c.locale)) {
            EXPECT_EQ(installed->date, c.date) << c.locale;
            EXPECT_EQ(installed->time, c.time) << c.locale;
        } else {
            missing += std::string(" ") + c.locale;
        }
    }
    if (!missing.empty()) {
        std::cout << "[   NOTE   ] not installed, checked through their formats only:" << missing << "\n";
    }
}

TEST(RegionalFormats, TheLocalesKnownWithoutOpeningThemWriteTheDefaults) {
    // Those the backend does not open must give what opening them gives; the others are opened.
    const struct {
        const char *locale;
        bool locationSet;
        bool known;
    } cases[] = {
        {"", false, true},
        {"C", false, true},
        {"POSIX", false, true},
        {"C.UTF-8", false, true},
        {"C.utf8", false, true},
        {"C.UTF-8", true, false},
        {"C", true, true},
        {"en_US.UTF-8", false, false},
        {"C.ISO-8859-1", false, false},
        {"c", false, false},
        {"de_DE.UTF-8", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(hasPosixTimes(c.locale, c.locationSet), c.known);
        if (!c.known || *c.locale == '\0') {
            continue;
        }
        const std::optional<DateTimeSeparators> opened = localeSeparators(c.locale);
        if (!opened) {
            std::cout << "[   NOTE   ] " << c.locale << " is not installed\n";
            continue;
        }
        EXPECT_EQ(opened->date, DateTimeSeparators{}.date);
        EXPECT_EQ(opened->time, DateTimeSeparators{}.time);
    }
}

} // namespace
} // namespace quillon::platform
