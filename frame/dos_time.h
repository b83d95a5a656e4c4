// MS-DOS date and time words, as LHA level-0/1 headers and ZIP records store a stamp.
//
//   date: bits 15-9 year - 1980, bits 8-5 month (1-12), bits 4-0 day (1-31)
//   time: bits 15-11 hour (0-23), bits 10-5 minute (0-59), bits 4-0 seconds / 2 (0-29)
//
// The stamp is a local calendar time as it stands; no time-zone shift applies.
#pragma once

#include "platform/local_time.h"

#include <cstdint>
#include <optional>

namespace quillon::frame {

struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    friend bool operator==(const DosDateTime &, const DosDateTime &) = default;
};

// True when t names a real Gregorian date (leap years included) and a time of day 00:00:00-23:59:59.
bool isValidCivilTime(const platform::CivilTime &t);

// The calendar time the two words name, or empty when they name no valid date and time
// (month 0 or 13-15, day 0 or past the month's end, hour above 23, minute above 59, seconds field
// above 29).
std::optional<platform::CivilTime> decodeDosDateTime(std::uint16_t date, std::uint16_t time);

// The words for t, odd seconds rounded down to the even second below. Empty when t is no valid
// calendar time or lies outside the years 1980-2107 the words can hold.
std::optional<DosDateTime> encodeDosDateTime(const platform::CivilTime &t);

} // namespace quillon::frame
