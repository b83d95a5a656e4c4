// The date and time separators that the POSIX backend takes from a locale's LC_TIME formats.
#include "platform/posix/regional_formats.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(RegionalFormats, TheTimeLocaleIsChosenAsSetlocaleChoosesIt) {
    const char *const variables[] = {"LC_ALL", "LC_TIME", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = environmentVariable(variables[i]);
    const auto set = [&](int i, const char *value) {
        if (value == nullptr)
            unsetenv(variables[i]);
        else
            setenv(variables[i], value, 1);
    };
    const struct {
        const char *all;
        const char *time;
        const char *lang;
        const char *chosen;
    } cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "C.UTF-8", "C.UTF-8"},
        {nullptr, "fi_FI.UTF-8", "C.UTF-8", "fi_FI.UTF-8"}, // LC_TIME before LANG
        {"de_DE.UTF-8", "fi_FI.UTF-8", "C", "de_DE.UTF-8"}, // LC_ALL before both
        {"", "fi_FI.UTF-8", "C", "fi_FI.UTF-8"},            // an empty one counts as unset
        {"", "", "ja_JP.UTF-8", "ja_JP.UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        set(0, c.all);
        set(1, c.time);
        set(2, c.lang);
        EXPECT_EQ(environmentTimeLocale(), c.chosen);
    }
    for (int i = 0; i < 3; ++i)
        set(i, saved[i] ? saved[i]->c_str() : nullptr);
}

} // namespace
} // namespace quillon::platform
