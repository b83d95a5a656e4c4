// Local time through the C library's zone support (TZ and the zone database).
#include "platform/local_time.h"

#include <ctime>
#include <limits>

namespace quillon::platform {

namespace {

std::tm toTm(const CivilTime &local) {
    std::tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    return fields;
}

bool sameFields(const std::tm &a, const CivilTime &b) {
    return a.tm_year == b.year - 1900 && a.tm_mon == b.month - 1 && a.tm_mday == b.day &&
           a.tm_hour == b.hour && a.tm_min == b.minute && a.tm_sec == b.second;
}

// mktime with a fixed daylight-saving guess; the result's fields as mktime normalised them.
std::optional<std::time_t> makeTime(const CivilTime &local, int isDst, std::tm &normalised) {
    normalised = toTm(local);
    normalised.tm_isdst = isDst;
    const std::time_t result = std::mktime(&normalised);
    if (result == static_cast<std::time_t>(-1)) {
        // -1 is also 1969-12-31 23:59:59 UTC; it is an error only if it does not show that time.
        std::tm check{};
        if (localtime_r(&result, &check) == nullptr || !sameFields(check, local)) {
            return std::nullopt;
        }
    }
    return result;
}

bool isValid(const CivilTime &t) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59) {
        return false;
    }
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    return t.day <= kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
}

} // namespace

std::optional<CivilTime> unixToLocal(std::int64_t unixSeconds) {
    static_assert(sizeof(std::time_t) >= 8, "time_t must hold stamps past 2038");
    const auto value = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (localtime_r(&value, &fields) == nullptr) {
        return std::nullopt;
    }
    return CivilTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

std::optional<CivilTime> unixToLocalAsOfNow(std::int64_t unixSeconds) {
    const std::time_t now = std::time(nullptr);
    std::tm here{};
    if (localtime_r(&now, &here) == nullptr) {
        return std::nullopt;
    }
    const auto shifted = static_cast<std::time_t>(unixSeconds + here.tm_gmtoff);
    std::tm fields{};
    if (gmtime_r(&shifted, &fields) == nullptr) {
        return std::nullopt;
    }
    return CivilTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

std::optional<std::int64_t> localToUnix(const CivilTime &local) {
    if (!isValid(local)) {
        return std::nullopt;
    }
    // Try the time both as standard and as daylight-saving time. An answer is a reading that shows
    // the same fields again. Two answers: a repeated hour, take the earlier instant. None: a
    // skipped hour; read it with the offset in force before the change, which is the offset of
    // an instant an hour (a day, to be safe) earlier.
    std::optional<std::int64_t> best;
    for (const int isDst : {0, 1}) {
        std::tm normalised{};
        const auto candidate = makeTime(local, isDst, normalised);
        if (!candidate) {
            continue;
        }
        std::tm shown{};
        if (localtime_r(&*candidate, &shown) == nullptr || !sameFields(shown, local)) {
            continue;
        }
        if (!best || *candidate < *best) {
            best = static_cast<std::int64_t>(*candidate);
        }
    }
    if (best) {
        return best;
    }
    // Skipped: take the offset of the day before.
    std::tm normalised{};
    const auto rough = makeTime(local, -1, normalised);
    if (!rough) {
        return std::nullopt;
    }
    const std::time_t dayBefore = *rough - 86400;
    std::tm before{};
    if (localtime_r(&dayBefore, &before) == nullptr) {
        return std::nullopt;
    }
    // The wall-clock fields read as UTC, minus the offset in force before the change.
    std::tm asUtc = toTm(local);
    const std::time_t wallAsUtc = timegm(&asUtc);
    return static_cast<std::int64_t>(wallAsUtc) - before.tm_gmtoff;
}

void reloadTimeZone() {
    tzset();
}

} // namespace quillon::platform
