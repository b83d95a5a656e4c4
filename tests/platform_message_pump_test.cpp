/*
 * Checks two process-wide settings: the pump counter rises by one per pumpMessages call and the
 * host window pointer is returned as given, and overridden regional date and time separators win
 * until a reset restores the environment's.
 */
#include "platform/message_pump.h"
#include "platform/regional.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

TEST(MessagePump, CountsEachPumpAndKeepsTheHostWindow) {
    const auto before = pumpCount();
    pumpMessages();
    pumpMessages();
    EXPECT_EQ(pumpCount(), before + 2);

    int window = 0;
    adoptHostWindow(&window);
    EXPECT_EQ(hostWindow(), &window);
    // Reset so later tests do not see a pointer to this local.
    adoptHostWindow(nullptr);
}

TEST(RegionalSeparators, OverrideWinsAndResetRestores) {
    const auto fromEnvironment = regionalSeparators();
    // The braces give the date separator, then the time separator.
    overrideRegionalSeparators({u'.', u'-'});
    EXPECT_EQ(regionalSeparators().date, u'.');
    EXPECT_EQ(regionalSeparators().time, u'-');
    resetRegionalSeparators();
    EXPECT_EQ(regionalSeparators().date, fromEnvironment.date);
    EXPECT_EQ(regionalSeparators().time, fromEnvironment.time);
}

} // namespace
} // namespace quillon::platform
