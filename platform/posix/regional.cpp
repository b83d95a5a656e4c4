// The date and time separators of the environment's LC_TIME locale. The process-wide locale is
// the host's business, so the locale is opened on its own (newlocale) and never installed.
#include "platform/posix/regional_formats.h"
#include "platform/process.h"
#include "platform/regional_backend.h"

#include <cctype>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::platform {

namespace {

// The text between the first and second and between the second and third conversion of format,
// when it has three; "%%" is literal text.
std::optional<std::pair<std::string_view, std::string_view>> textBetweenFields(std::string_view format) {
    std::vector<std::string_view> between;
    std::size_t textStart = std::string_view::npos; // after the last conversion
    for (std::size_t i = 0; i < format.size() && between.size() < 2; ++i) {
        if (format[i] != '%' || (i + 1 < format.size() && format[i + 1] == '%')) {
            i += format[i] == '%' ? 1 : 0;
            continue;
        }
        const std::size_t conversionStart = i;
        ++i;
        while (i < format.size() && std::string_view("EO-_0^#").find(format[i]) != std::string_view::npos) {
            ++i; // modifiers and flags
        }
        if (textStart != std::string_view::npos) {
            between.push_back(format.substr(textStart, conversionStart - textStart));
        }
        textStart = i + 1;
    }
    if (between.size() < 2) {
        return std::nullopt;
    }
    return std::pair{between[0], between[1]};
}

char16_t separatorIn(std::string_view format, char16_t fallback) {
    const auto between = textBetweenFields(format);
    if (!between || between->first.size() != 1 || between->first != between->second) {
        return fallback; // none, a word or an ideograph after each field ("%Y年%m月%d日"), or two kinds
    }
    const char separator = between->first.front();
    const bool isAsciiPunctuation =
        separator > ' ' && separator < 0x7F && std::ispunct(static_cast<unsigned char>(separator)) != 0;
    return isAsciiPunctuation ? static_cast<char16_t>(separator) : fallback;
}

} // namespace

DateTimeSeparators separatorsFromFormats(std::string_view dateFormat, std::string_view timeFormat) {
    return {.date = separatorIn(dateFormat, u'/'), .time = separatorIn(timeFormat, u':')};
}

std::optional<DateTimeSeparators> localeSeparators(const char *localeName) {
    locale_t locale = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    const DateTimeSeparators separators =
        separatorsFromFormats(nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale));
    freelocale(locale);
    return separators;
}

bool hasPosixTimes(std::string_view localeName, bool localePathSet) {
    return localeName.empty() || localeName == "C" || localeName == "POSIX" ||
           (!localePathSet && (localeName == "C.UTF-8" || localeName == "C.utf8"));
}

std::string environmentTimeLocale() {
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (auto value = environmentVariable(variable); value && !value->empty())
            return std::move(*value);
    }
    return {};
}

DateTimeSeparators systemRegionalSeparators() {
    // Opening the locale costs tens of microseconds (its files and the character set table), which
    // the locales of the POSIX formats need not.
    if (hasPosixTimes(environmentTimeLocale(), environmentVariable("LOCPATH").has_value()))
        return DateTimeSeparators{};
    return localeSeparators("").value_or(DateTimeSeparators{});
}

} // namespace quillon::platform
