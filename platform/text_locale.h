// The locale whose character classes cover all of Unicode, for case-insensitive matching and case
// folding of wide text (the classic "C" locale knows the case of ASCII letters only).
#pragma once

#include <locale>

namespace quillon::platform {

// A UTF-8 locale of the system when one is installed, else the classic locale. Made once.
const std::locale &unicodeTextLocale();

} // namespace quillon::platform
