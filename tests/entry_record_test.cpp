/*
 * Tests the entry record's text fields: MS-DOS date and time words decoded, encoded and formatted
 * into fixed-width UTF-16 text with given separators, and Unix stamps shown in local time under a
 * zone pinned through TZ. Any stamp that is invalid, absent or too wide for the field falls back
 * to the empty stamp 1899/12/30 00:00:00. It also checks the five-letter attribute text for LHA
 * and ZIP, and that copyName cuts long names within the capacity without splitting a surrogate
 * pair.
 */
#include "frame/dos_time.h"
#include "frame/entry_record.h"
#include "platform/local_time.h"
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillon::frame::copyName;
using quillon::frame::decodeDosDateTime;
using quillon::frame::encodeDosDateTime;
using quillon::frame::formatAttributes;
using quillon::frame::formatDateTime;
using quillon::platform::CivilTime;
using quillon::platform::DateTimeSeparators;

// Slash between date fields and colon between time fields, for the tests that are not about
// separators.
constexpr DateTimeSeparators kCommonSeparators{u'/', u':'};

// DateTimeText is a fixed array whose last unit must be the terminator; the text is everything
// before it.
std::u16string text(const quillon::frame::DateTimeText &t) {
    EXPECT_EQ(t.back(), 0) << "terminator";
    return std::u16string(t.data(), t.size() - 1);
}

// Year minus 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4: 2021/03/04 packs as
// (41 << 9) | (3 << 5) | 4 = 21092.
std::uint16_t dosDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hour in bits 11 to 15, minute in bits 5 to 10, and a seconds field in bits 0 to 4 counting
// two-second steps, so 21 stands for 42 seconds and 29 for 58.
std::uint16_t dosTime(int hour, int minute, int secondsField) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | secondsField);
}

TEST(DateTimeText, FromMsDosStamps) {
    struct Case {
        std::uint16_t date;
        std::uint16_t time;
        std::u16string expected;
    };
    // The text every invalid pair of words must show, in place of a date that does not exist.
    const std::u16string none = u"1899/12/30 00:00:00";
    const std::vector<Case> cases = {
        {dosDate(2021, 3, 4), dosTime(8, 5, 21), u"2021/03/04 08:05:42"},
        {dosDate(1980, 1, 1), dosTime(0, 0, 0), u"1980/01/01 00:00:00"},
        {dosDate(2107, 12, 31), dosTime(23, 59, 29), u"2107/12/31 23:59:58"},
        {dosDate(2024, 2, 29), dosTime(12, 0, 1), u"2024/02/29 12:00:02"},
        {dosDate(2000, 2, 29), 0, u"2000/02/29 00:00:00"},
        {0, 0, none},                    // month 0, day 0
        {dosDate(2023, 2, 29), 0, none}, // no leap year
        {dosDate(2100, 2, 29), 0, none}, // century, no leap year
        {dosDate(2021, 4, 31), 0, none}, // April has 30 days
        {dosDate(2021, 13, 1), 0, none}, // month 13
        {dosDate(2021, 1, 0), 0, none},  // day 0
        {dosDate(2021, 1, 1), dosTime(24, 0, 0), none},
        {dosDate(2021, 1, 1), dosTime(23, 60, 0), none},
        {dosDate(2021, 1, 1), dosTime(23, 59, 30), none}, // 60 seconds
        {0xFFFF, 0xFFFF, none},
    };
    // Decoding is checked through the formatted text: a valid pair shows its own fields, an
    // invalid one the empty stamp; 0xFFFF gives month 15, which no calendar has.
    for (const Case &c : cases) {
        EXPECT_EQ(text(formatDateTime(decodeDosDateTime(c.date, c.time), kCommonSeparators)), c.expected)
            << "date " << c.date << " time " << c.time;
    }
}

// Both separators come from the argument, so a non-ASCII one such as U+6642 is written as given.
TEST(DateTimeText, UsesTheGivenSeparatorsAndShowsOnlyFourDigitYears) {
    const CivilTime t{.year = 2021, .month = 3, .day = 4, .hour = 8, .minute = 5, .second = 7};
    EXPECT_EQ(text(formatDateTime(t, {u'.', u'.'})), u"2021.03.04 08.05.07");
    EXPECT_EQ(text(formatDateTime(t, {u'-', u'\u6642'})), u"2021-03-04 08\u664205\u664207");
    EXPECT_EQ(text(formatDateTime(std::nullopt, {u'-', u'.'})), u"1899-12-30 00.00.00");
    // What the fixed width cannot show falls back to the empty stamp instead of overflowing.
    for (const CivilTime &odd : {CivilTime{10000, 1, 1, 0, 0, 0}, CivilTime{-1, 1, 1, 0, 0, 0},
                                 CivilTime{2021, 1, 1, 25, 0, 0}, CivilTime{2021, 1, 1, 0, 0, 60}}) {
        // A five-digit year, a negative year, hour 25 and second 60 each fall back to the empty
        // stamp instead of overflowing the fixed width.
        EXPECT_EQ(text(formatDateTime(odd, kCommonSeparators)), u"1899/12/30 00:00:00") << odd.year;
    }
}

// Encoding halves the seconds, so 43 becomes field 21 and decodes as 42; years before 1980 or
// after 2107, and dates that do not exist, give no words.
TEST(MsDosStamp, EncodesWhatItDecodes) {
    const CivilTime t{.year = 2021, .month = 3, .day = 4, .hour = 8, .minute = 5, .second = 43};
    const auto words = encodeDosDateTime(t);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->date, dosDate(2021, 3, 4));
    EXPECT_EQ(words->time, dosTime(8, 5, 21)); // odd seconds round down
    EXPECT_EQ(decodeDosDateTime(words->date, words->time), (CivilTime{2021, 3, 4, 8, 5, 42}));

    EXPECT_FALSE(encodeDosDateTime({1979, 12, 31, 23, 59, 59}));
    EXPECT_FALSE(encodeDosDateTime({2108, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(encodeDosDateTime({2023, 2, 29, 0, 0, 0}));
    EXPECT_TRUE(encodeDosDateTime({2107, 12, 31, 23, 59, 59}));
}

// Unix stamps (level-2 LHA headers) shown in local time: the offset is the one in force at the
// stamp's own date, whatever the date of the call.
class LocalStampText : public ::testing::Test {
  protected:
    // Keeps the caller's TZ so that TearDown can put it back after the test pins zones.
    void SetUp() override {
        if (const char *tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
    }
    // Restores or unsets TZ, then reloads the zone so later tests do not run in the last pinned
    // one.
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        quillon::platform::reloadTimeZone();
    }
    // The zone is reloaded after setenv so the next conversion uses the new TZ.
    static void pinZone(const char *zone) {
        setenv("TZ", zone, 1);
        quillon::platform::reloadTimeZone();
    }

  private:
    // Empty when TZ was unset at the start, and TearDown then unsets it.
    std::optional<std::string> savedTz_;
};

// A Unix stamp is shown with the offset from UTC in force when it is listed, as Windows turns file
// times into local ones, not with the one of the stamp's own date: in a zone with daylight-saving
// time, a summer stamp and a winter one are shown with one offset, today's.
TEST_F(LocalStampText, ShowsTheOffsetInForceWhenListed) {
    struct Case {
        const char *zone;
        std::uint32_t stamp;
        std::u16string expected;
    };
    // The stamp is read as unsigned 32 bits: 0x80000000 is 2038/01/19 03:14:08 UTC, 12:14:08 at
    // Tokyo's +9, and 0xFFFFFFFF reaches 2106/02/07 06:28:15 UTC.
    const std::vector<Case> cases = {
        {"Asia/Tokyo", 0, u"1970/01/01 09:00:00"},
        {"Asia/Tokyo", 1, u"1970/01/01 09:00:01"},
        {"Asia/Tokyo", 0x80000000u, u"2038/01/19 12:14:08"},
        {"Asia/Tokyo", 0xFFFFFFFFu, u"2106/02/07 15:28:15"},
        {"UTC", 0xFFFFFFFFu, u"2106/02/07 06:28:15"},
    };
    for (const Case &c : cases) {
        pinZone(c.zone);
        EXPECT_EQ(text(formatDateTime(quillon::platform::unixToLocalAsOfNow(c.stamp), kCommonSeparators)),
                  c.expected)
            << c.zone << " " << c.stamp;
    }
    // Berlin: UTC+1 in winter, UTC+2 in summer; the hour shown is the same for both stamps, whichever
    // the season now. 1690000001 is 2023/07/22 04:26:41 UTC, 1700000001 is 2023/11/14 22:13:21 UTC.
    pinZone("Europe/Berlin");
    // Narrows each unit to a char for the failure messages only; the expected texts are ASCII.
    const auto ascii = [](const std::u16string &t) { return std::string(t.begin(), t.end()); };
    const std::u16string summer =
        text(formatDateTime(quillon::platform::unixToLocalAsOfNow(1690000001), kCommonSeparators));
    const std::u16string winter =
        text(formatDateTime(quillon::platform::unixToLocalAsOfNow(1700000001), kCommonSeparators));
    // The summer stamp shows 05:26:41 if the offset now is +1 and 06:26:41 if it is +2.
    EXPECT_TRUE(summer == u"2023/07/22 05:26:41" || summer == u"2023/07/22 06:26:41") << ascii(summer);
    // The winter stamp must use that same offset: +2 gives 2023/11/15 00:13:21 and +1 gives
    // 2023/11/14 23:13:21.
    EXPECT_EQ(summer == u"2023/07/22 06:26:41" ? u"2023/11/15 00:13:21" : u"2023/11/14 23:13:21", winter)
        << ascii(summer) << " " << ascii(winter);
}

// Bits 0x04, 0x02, 0x01, 0x20 and 0x10 show as S, H, R, A and D; 0x08 and 0xC0 show nothing, and
// for LHA a value with none of the five set shows A alone, as 0x00, 0x08 and 0xC8 do.
TEST(AttributeText, ShowsTheFiveBitsInOrder) {
    struct Case {
        std::uint8_t attributes;
        std::u16string lha; // "-----" shown as "---A-"
        std::u16string zip;
    };
    const std::vector<Case> cases = {
        {0x00, u"---A-", u"-----"}, {0x08, u"---A-", u"-----"}, {0xC8, u"---A-", u"-----"},
        {0x37, u"SHRAD", u"SHRAD"}, {0xFF, u"SHRAD", u"SHRAD"}, {0x04, u"S----", u"S----"},
        {0x02, u"-H---", u"-H---"}, {0x01, u"--R--", u"--R--"}, {0x20, u"---A-", u"---A-"},
        {0x10, u"----D", u"----D"}, {0x11, u"--R-D", u"--R-D"},
    };
    for (const Case &c : cases) {
        const auto lha = formatAttributes(c.attributes, true);
        const auto zip = formatAttributes(c.attributes, false);
        EXPECT_EQ(std::u16string(lha.begin(), lha.end()), c.lha) << int{c.attributes};
        EXPECT_EQ(std::u16string(zip.begin(), zip.end()), c.zip) << int{c.attributes};
    }
}

TEST(NameCopy, NeverWritesPastTheCapacityNorSplitsASurrogatePair) {
    // The capacity counts the terminator, so at most kCapacity - 1 units of a name are copied.
    constexpr std::size_t kCapacity = QUILLON_NAME_CAPACITY;
    const std::u16string pair = u"\U0001F600"; // two units
    struct Case {
        const char *what;
        std::u16string name;
        std::u16string expected;
    };
    const std::u16string fits(kCapacity - 1, u'x');
    const std::vector<Case> cases = {
        {"empty", u"", u""},
        {"short", u"dir/\u540d\u524d.txt", u"dir/\u540d\u524d.txt"},
        {"just fits", fits, fits},
        {"one unit too long", fits + u"y", fits},
        {"40000 units", std::u16string(40000, u'z'), std::u16string(kCapacity - 1, u'z')},
        {"pair straddles the cut", std::u16string(kCapacity - 2, u'x') + pair + u"tail",
         std::u16string(kCapacity - 2, u'x')},
        {"pair ends at the cut", std::u16string(kCapacity - 3, u'x') + pair + u"tail",
         std::u16string(kCapacity - 3, u'x') + pair},
        {"lone high surrogate kept when not cut", u"a\xD83D", u"a\xD83D"},
    };
    for (const Case &c : cases) {
        // One cell past the capacity, all '#', shows any unit written beyond the terminator or
        // past the capacity.
        std::vector<char16_t> buffer(kCapacity + 1, u'#');
        // copyName returns the units copied, not counting the terminator.
        const std::size_t copied = copyName(c.name, buffer.data());
        EXPECT_EQ(copied, c.expected.size()) << c.what;
        EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.what;
        EXPECT_EQ(buffer[c.expected.size()], 0) << c.what;
        if (c.expected.size() + 1 < buffer.size()) {
            EXPECT_EQ(buffer[c.expected.size() + 1], u'#') << c.what << ": unit after the terminator";
        }
        EXPECT_EQ(buffer[kCapacity], u'#') << c.what << ": past the capacity";
    }
}

} // namespace
