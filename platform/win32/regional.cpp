// The user's date and time separators from the regional settings (GetLocaleInfoEx).
#include "platform/regional_backend.h"

#include <windows.h>

namespace quillon::platform {

namespace {

char16_t firstCharacterOf(LCTYPE item, char16_t fallback) {
    wchar_t text[16] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 16) <= 1) {
        return fallback;
    }
    return static_cast<char16_t>(text[0]);
}

} // namespace

DateTimeSeparators systemRegionalSeparators() {
    return {firstCharacterOf(LOCALE_SDATE, u'/'), firstCharacterOf(LOCALE_STIME, u':')};
}

} // namespace quillon::platform
