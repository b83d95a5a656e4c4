// The date and time separators of the environment's LC_TIME locale. The process-wide locale is
// the host's business, so the locale is opened on its own (newlocale) and never installed.
#include "platform/regional.h"

#include "platform/code_page.h"

#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <string_view>

namespace quillon::platform {

namespace {

std::mutex separatorsMutex;
std::optional<DateTimeSeparators> fromEnvironment;
std::optional<DateTimeSeparators> overridden;

// The first character standing between two conversions ("%d.%m.%Y" gives '.'), or fallback.
char16_t separatorIn(std::string_view format, char16_t fallback) {
    bool afterConversion = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            ++i;
            while (i < format.size() &&
                   (format[i] == 'E' || format[i] == 'O' || format[i] == '-' || format[i] == '_' ||
                    format[i] == '0' || format[i] == '^' || format[i] == '#')) {
                ++i; // modifiers and flags
            }
            afterConversion = true;
            continue;
        }
        if (afterConversion && format[i] != ' ' && format.find('%', i) != std::string_view::npos) {
            const std::u16string text = utf8ToUtf16(format.substr(i));
            return text.empty() ? fallback : text.front();
        }
    }
    return fallback;
}

DateTimeSeparators readEnvironment() {
    DateTimeSeparators separators;
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return separators;
    }
    separators.date = separatorIn(nl_langinfo_l(D_FMT, locale), u'/');
    separators.time = separatorIn(nl_langinfo_l(T_FMT, locale), u':');
    freelocale(locale);
    return separators;
}

} // namespace

DateTimeSeparators regionalSeparators() {
    std::lock_guard lock(separatorsMutex);
    if (overridden) {
        return *overridden;
    }
    if (!fromEnvironment) {
        fromEnvironment = readEnvironment();
    }
    return *fromEnvironment;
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
