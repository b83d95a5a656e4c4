/*
 * Checks conversion between Unix seconds and local civil time under zones pinned through TZ. It
 * covers offsets chosen by each stamp's own date, summer and winter time, stamps at 2^31 and up to
 * 2^32 - 1, the choice made for repeated and skipped hours, and refusal of impossible fields.
 * PinnedTimeZone sets TZ and reloads the zone, then restores both on destruction, so each case
 * sees only its own zone.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillon::platform {
namespace {

// Pins TZ for one test and puts the previous value back afterwards.
class PinnedTimeZone {
  public:
    explicit PinnedTimeZone(const char *zone) {
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned.
        if (const char *old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
        // The reload after setenv lets the conversions pick up the new zone.
        reloadTimeZone();
    }
    ~PinnedTimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            // If TZ was unset before, it is removed again rather than left at the pinned zone.
            unsetenv("TZ");
        }
        reloadTimeZone();
    }

  private:
    // Empty when TZ was unset before pinning.
    std::optional<std::string> previous_;
};

struct Stamp {
    const char *zone;
    std::int64_t unixSeconds;
    CivilTime local;
};

TEST(LocalTime, UsesTheOffsetInForceAtTheStampsOwnDate) {
    // Each row is checked both ways; for example 1719835200 is 2024-07-01 12:00 UTC, which Berlin
    // at UTC+2 shows as 14:00.
    const Stamp stamps[] = {
        {"UTC0", 0, {1970, 1, 1, 0, 0, 0}},
        {"Asia/Tokyo", 0, {1970, 1, 1, 9, 0, 0}},
        {"Europe/Berlin", 1719835200, {2024, 7, 1, 14, 0, 0}}, // summer: UTC+2
        {"Europe/Berlin", 1704110400, {2024, 1, 1, 13, 0, 0}}, // winter: UTC+1
        {"UTC0", 2147483648, {2038, 1, 19, 3, 14, 8}},         // 2^31
        {"UTC0", 4294967295, {2106, 2, 7, 6, 28, 15}},         // 2^32 - 1
        {"Asia/Tokyo", 4294967295, {2106, 2, 7, 15, 28, 15}},
        {"America/New_York", 1000000001, {2001, 9, 8, 21, 46, 41}}, // odd seconds stay odd
    };
    for (const auto &s : stamps) {
        // Constructed per row and destroyed at the end of each iteration, so every row starts from
        // the original TZ.
        PinnedTimeZone zone(s.zone);
        const auto local = unixToLocal(s.unixSeconds);
        ASSERT_TRUE(local.has_value()) << s.zone << " " << s.unixSeconds;
        EXPECT_EQ(*local, s.local) << s.zone << " " << s.unixSeconds;
        EXPECT_EQ(localToUnix(s.local), s.unixSeconds) << s.zone << " " << s.unixSeconds;
    }
}

TEST(LocalTime, RepeatedHourTakesTheEarlierInstantAndSkippedHourTheOffsetBefore) {
    PinnedTimeZone zone("Europe/Berlin");
    // 2024-10-27 02:30 occurs at 00:30 UTC (summer time) and at 01:30 UTC.
    EXPECT_EQ(localToUnix({2024, 10, 27, 2, 30, 0}), 1729989000);
    // 2024-03-31 02:30 does not exist; read with winter time (UTC+1) it is 01:30 UTC.
    EXPECT_EQ(localToUnix({2024, 3, 31, 2, 30, 0}), 1711848600);
}

TEST(LocalTime, RefusesFieldsThatAreNoTime) {
    PinnedTimeZone zone("UTC0");
    // 2023 is no leap year, so 29 February is refused, as are month 13 and hour 24; 29 February
    // 2024 is accepted.
    EXPECT_FALSE(localToUnix({2023, 2, 29, 0, 0, 0}).has_value());
    EXPECT_FALSE(localToUnix({2024, 13, 1, 0, 0, 0}).has_value());
    EXPECT_FALSE(localToUnix({2024, 1, 1, 24, 0, 0}).has_value());
    EXPECT_TRUE(localToUnix({2024, 2, 29, 23, 59, 59}).has_value());
}

} // namespace
} // namespace quillon::platform
