#include "platform/text_locale.h"

namespace quillon::platform {

// The MinGW run-time knows only the classic locale; case-insensitive matching then covers ASCII.
const std::locale &unicodeTextLocale() {
    return std::locale::classic();
}

} // namespace quillon::platform
