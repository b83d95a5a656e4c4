// Local time as Windows converts file times: with the time zone's offset from UTC in force now.
#include "platform/local_time.h"

#include <windows.h>

namespace quillon::platform {

namespace {

constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000; // 100 ns ticks from 1601 to 1970
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The Windows file time of a Unix time, where a day either side of it is a SYSTEMTIME too.
std::optional<FILETIME> asFileTime(std::int64_t unixSeconds) {
    constexpr std::int64_t kFirst = -kUnixEpochAsFileTime / kTicksPerSecond; // 1601-01-01
    constexpr std::int64_t kLast =
        (daysFromCivil(30827, 12, 31) + 1) * kSecondsPerDay - 1; // SYSTEMTIME's end
    if (unixSeconds < kFirst + kSecondsPerDay || unixSeconds > kLast - kSecondsPerDay) {
        return std::nullopt;
    }
    const auto ticks = static_cast<std::uint64_t>(unixSeconds * kTicksPerSecond + kUnixEpochAsFileTime);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

} // namespace

std::optional<CivilTime> unixToLocalAsOfNow(std::int64_t unixSeconds) {
    const auto utc = asFileTime(unixSeconds);
    FILETIME localFileTime{};
    SYSTEMTIME local{};
    if (!utc || !FileTimeToLocalFileTime(&*utc, &localFileTime) ||
        !FileTimeToSystemTime(&localFileTime, &local)) {
        return std::nullopt;
    }
    return CivilTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

void reloadTimeZone() {} // the system's zone is read at each conversion

} // namespace quillon::platform
