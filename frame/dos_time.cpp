/*
 * Converts between MS-DOS date and time words and calendar times. Decoding rejects a seconds field
 * above 29, then checks that the fields name a real date and time of day; encoding checks first
 * and also bounds the year.
 */
#include "frame/dos_time.h"

namespace quillon::frame {

namespace {

constexpr int kDosEpochYear = 1980;
// 127 is the largest seven-bit year field, so 2107 is the last year the words hold.
constexpr int kDosLastYear = kDosEpochYear + 127;

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}

} // namespace

bool isValidCivilTime(const platform::CivilTime &t) {
    // month is tested before daysInMonth is called, because that function indexes its table by
    // month - 1 and needs 1-12.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month)) {
        return false;
    }
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

std::optional<platform::CivilTime> decodeDosDateTime(std::uint16_t date, std::uint16_t time) {
    const int secondsField = time & 0x1F;
    if (secondsField > 29) {
        return std::nullopt;
    }
    // The year field has only seven bits, so the year here is always 1980-2107; month, day, hour
    // and minute can still be 0 or too large.
    const platform::CivilTime t{
        .year = kDosEpochYear + (date >> 9),
        .month = (date >> 5) & 0x0F,
        .day = date & 0x1F,
        .hour = time >> 11,
        .minute = (time >> 5) & 0x3F,
        .second = 2 * secondsField,
    };
    if (!isValidCivilTime(t)) {
        return std::nullopt;
    }
    return t;
}

std::optional<DosDateTime> encodeDosDateTime(const platform::CivilTime &t) {
    if (!isValidCivilTime(t) || t.year < kDosEpochYear || t.year > kDosLastYear) {
        return std::nullopt;
    }
    const auto date = static_cast<std::uint16_t>(((t.year - kDosEpochYear) << 9) | (t.month << 5) | t.day);
    // Odd seconds round down: second 59 stores field 29, which decodes back to 58.
    const auto time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    return DosDateTime{date, time};
}

} // namespace quillon::frame
