// Local time through the C library's zone support (TZ and the zone database).
#include "platform/local_time.h"

#include <ctime>

namespace quillon::platform {

// Applies the zone's offset as of now to every stamp: the stamp plus tm_gmtoff is split as UTC. At
// +02:00 now, stamp 0 gives 1970-01-01 02:00:00, whatever offset applied then.
std::optional<CivilTime> unixToLocalAsOfNow(std::int64_t unixSeconds) {
    static_assert(sizeof(std::time_t) >= 8, "time_t must hold stamps past 2038");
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

// Rereads TZ so that later calls see a changed zone.
void reloadTimeZone() {
    tzset();
}

} // namespace quillon::platform
