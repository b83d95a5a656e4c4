// Local time by the current time zone's rules for the year of each stamp
// (GetTimeZoneInformationForYear), so a stamp gets the offset and daylight-saving state of its own
// date. Local to UTC is worked out from the UTC-to-local direction alone.
#include "platform/local_time.h"

#include <mutex>

#include <windows.h>

namespace quillon::platform {

namespace {

constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000; // 100 ns ticks from 1601 to 1970
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::mutex zoneMutex;
bool zoneRead = false;
DYNAMIC_TIME_ZONE_INFORMATION zone{};

// The zone's rules for one year; the current rules when the system keeps no history.
bool rulesForYear(WORD year, TIME_ZONE_INFORMATION &rules) {
    std::lock_guard lock(zoneMutex);
    if (!zoneRead) {
        if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
            return GetTimeZoneInformation(&rules) != TIME_ZONE_ID_INVALID;
        }
        zoneRead = true;
    }
    if (GetTimeZoneInformationForYear(year, &zone, &rules)) {
        return true;
    }
    return GetTimeZoneInformation(&rules) != TIME_ZONE_ID_INVALID;
}

bool isValid(const CivilTime &t) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 ||
        t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
        return false;
    }
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    return t.day <= kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The calendar fields read as if they were UTC.
std::int64_t fieldsAsUtc(const CivilTime &t) {
    return daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
               kSecondsPerDay +
           t.hour * 3600 + t.minute * 60 + t.second;
}

// The offset of local time from UTC at that instant, in seconds.
std::optional<std::int64_t> offsetAt(std::int64_t unixSeconds) {
    const auto local = unixToLocal(unixSeconds);
    if (!local) {
        return std::nullopt;
    }
    return fieldsAsUtc(*local) - unixSeconds;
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

std::optional<CivilTime> unixToLocal(std::int64_t unixSeconds) {
    const auto utcFileTime = asFileTime(unixSeconds);
    SYSTEMTIME utc{};
    if (!utcFileTime || !FileTimeToSystemTime(&*utcFileTime, &utc)) {
        return std::nullopt;
    }
    TIME_ZONE_INFORMATION rules{};
    SYSTEMTIME local{};
    if (!rulesForYear(utc.wYear, rules) || !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) {
        return std::nullopt;
    }
    return CivilTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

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

std::optional<std::int64_t> localToUnix(const CivilTime &local) {
    if (!isValid(local)) {
        return std::nullopt;
    }
    // The offsets in force a day before and a day after; the local time shows under one or both of
    // them, or under neither when it falls into a skipped hour.
    const std::int64_t wall = fieldsAsUtc(local);
    const auto before = offsetAt(wall - kSecondsPerDay);
    const auto after = offsetAt(wall + kSecondsPerDay);
    if (!before || !after) {
        return std::nullopt;
    }
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : {*before, *after}) {
        const std::int64_t candidate = wall - offset;
        const auto shown = unixToLocal(candidate);
        if (shown && *shown == local && (!best || candidate < *best)) {
            best = candidate; // two readings: a repeated hour, the earlier instant wins
        }
    }
    if (best) {
        return best;
    }
    return wall - *before; // skipped: read with the offset before the change
}

void reloadTimeZone() {
    std::lock_guard lock(zoneMutex);
    zoneRead = false;
}

} // namespace quillon::platform
