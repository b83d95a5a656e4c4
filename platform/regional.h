// Regional settings the listing texts depend on.
#pragma once

namespace quillon::platform {

struct DateTimeSeparators {
    char16_t date = u'/';
    char16_t time = u':';
};

// The user's date and time separators, as the regional settings give them (POSIX: from the
// LC_TIME locale's date and time formats; "/" and ":" when the locale gives none). Read once.
DateTimeSeparators regionalSeparators();
// Tests pin the separators with this; reset restores the regional settings.
void overrideRegionalSeparators(DateTimeSeparators separators);
void resetRegionalSeparators();

} // namespace quillon::platform
