#include "host/name_text.h"

#include "platform/code_page.h"

#include <algorithm>
#include <fmt/format.h>

namespace quillon::host {

std::string nameForTextLine(std::u16string_view name) {
    // Most names are printable ASCII and stand as they are.
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit >= 0x20 && unit < 0x7F; })) {
        std::string line(name.size(), '\0');
        std::transform(name.begin(), name.end(), line.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return line;
    }
    const std::string utf8 = platform::utf16ToUtf8(name);
    std::string line;
    line.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += fmt::format("\\x{:02X}", byte);
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace quillon::host
