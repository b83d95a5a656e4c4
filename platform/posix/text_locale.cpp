#include "platform/text_locale.h"

#include <stdexcept>

namespace quillon::platform {
namespace {

std::locale firstAvailableLocale() {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        try {
            return std::locale(name);
        } catch (const std::runtime_error &) {
            // not installed; try the next
        }
    }
    return std::locale::classic();
}

} // namespace

const std::locale &unicodeTextLocale() {
    static const std::locale locale = firstAvailableLocale();
    return locale;
}

} // namespace quillon::platform
