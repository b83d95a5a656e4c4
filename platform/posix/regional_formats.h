// How the POSIX backend turns a locale's date and time formats into separators; its own header so
// that tests can run locale formats through it without installing the locales.
#pragma once

#include "platform/regional.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// The separators of an nl_langinfo D_FMT and T_FMT pair. A format gives its separator only when
// the same single ASCII punctuation character stands between its first and second and between
// its second and third conversion ("%d.%m.%Y" gives '.'); any other format ("%Y年%m月%d日", "%r",
// "%T") gives "/" for the date and ":" for the time.
DateTimeSeparators separatorsFromFormats(std::string_view dateFormat, std::string_view timeFormat);

// The separators of the named locale's LC_TIME formats ("" for the environment's), or nothing when
// the locale is not installed.
std::optional<DateTimeSeparators> localeSeparators(const char *localeName);

// True for the locales whose LC_TIME formats are the POSIX ones ("%m/%d/%y", "%H:%M:%S", so "/" and
// ":"), known without opening them: C and POSIX (also an empty name), which the C library has
// built in, and C.UTF-8 unless LOCPATH may lead to another of that name.
bool hasPosixTimes(std::string_view localeName, bool localePathSet);

// The locale setlocale(LC_TIME, "") takes: the first of LC_ALL, LC_TIME and LANG that is set and
// not empty; "" when none is.
std::string environmentTimeLocale();

} // namespace quillon::platform
