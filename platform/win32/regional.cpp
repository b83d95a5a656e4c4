// The user's date and time separators from the regional settings (GetLocaleInfoEx).
#include "platform/regional.h"

#include <mutex>
#include <optional>

#include <windows.h>

namespace quillon::platform {

namespace {

std::mutex separatorsMutex;
std::optional<DateTimeSeparators> fromSettings;
std::optional<DateTimeSeparators> overridden;

char16_t firstCharacterOf(LCTYPE item, char16_t fallback) {
    wchar_t text[16] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 16) <= 1) {
        return fallback;
    }
    return static_cast<char16_t>(text[0]);
}

} // namespace

DateTimeSeparators regionalSeparators() {
    std::lock_guard lock(separatorsMutex);
    if (overridden) {
        return *overridden;
    }
    if (!fromSettings) {
        fromSettings =
            DateTimeSeparators{firstCharacterOf(LOCALE_SDATE, u'/'), firstCharacterOf(LOCALE_STIME, u':')};
    }
    return *fromSettings;
}

void overrideRegionalSeparators(DateTimeSeparators separators) {
    std::lock_guard lock(separatorsMutex);
    overridden = separators;
}

void resetRegionalSeparators() {
    std::lock_guard lock(separatorsMutex);
    overridden.reset();
}

} // namespace quillon::platform
