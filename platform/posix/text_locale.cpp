#include "platform/text_locale.h"

#include <locale>
#include <stdexcept>

namespace quillon::platform {
namespace {

// A UTF-8 locale of the system when one is installed, else the classic locale. Made once.
const std::locale &unicodeTextLocale() {
    static const std::locale locale = [] {
        for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                return std::locale(name);
            } catch (const std::runtime_error &) {
                // not installed; try the next
            }
        }
        return std::locale::classic();
    }();
    return locale;
}

} // namespace

void foldCaseOfNames(std::wstring &text) {
    const auto &ctype = std::use_facet<std::ctype<wchar_t>>(unicodeTextLocale());
    for (wchar_t &character : text) {
        if (character != L'\u0130' && character != L'\u0131')
            character = ctype.tolower(ctype.toupper(character));
    }
}

} // namespace quillon::platform
