#include "platform/text_locale.h"

#include <windows.h>

#include <climits>

namespace quillon::platform {
namespace {

// Maps text in place by the invariant locale's table, unit for unit; false where it could not.
bool mapInvariant(std::wstring &text, DWORD flags) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return text.empty();
    std::wstring mapped(text.size(), L'\0');
    const int length = static_cast<int>(text.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), length, mapped.data(), length, nullptr,
                      nullptr, 0) != length)
        return false;
    text.swap(mapped);
    return true;
}

} // namespace

void foldCaseOfNames(std::wstring &text) {
    const std::wstring original = text;
    if (!mapInvariant(text, LCMAP_UPPERCASE) || !mapInvariant(text, LCMAP_LOWERCASE)) {
        text = original; // left as it is: only exact names then compare equal
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (original[i] == L'\u0130' || original[i] == L'\u0131')
            text[i] = original[i];
    }
}

} // namespace quillon::platform
