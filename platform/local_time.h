// Local time as the operating system knows it (POSIX: TZ and the zone database), for the
// conversions between UTC stamps and local calendar times.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::platform {

// A calendar date and time of day, whole seconds.
struct CivilTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const CivilTime &, const CivilTime &) = default;
};

// Unix seconds (UTC) to local calendar time with the offset from UTC in force now, at the moment
// of the call (daylight-saving time included), whatever the stamp's date: as Windows turns a file
// time into a local one, which is how listings of such stamps have always shown them. Empty only if
// the value cannot be shown.
std::optional<CivilTime> unixToLocalAsOfNow(std::int64_t unixSeconds);

// Re-reads TZ after a test changed it.
void reloadTimeZone();

} // namespace quillon::platform
