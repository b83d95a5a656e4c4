#include "host/name_text.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>

namespace quillon::host {

void appendNameForTextLine(std::string &out, std::u16string_view name) {
    // Most names are printable ASCII and stand as they are.
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit >= 0x20 && unit < 0x7F; })) {
        const std::size_t at = out.size();
        out.resize(at + name.size());
        std::transform(name.begin(), name.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return;
    }
    for (const char c : platform::utf16ToUtf8(name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else {
            out += c;
        }
    }
}

std::string nameForTextLine(std::u16string_view name) {
    std::string line;
    line.reserve(name.size());
    appendNameForTextLine(line, name);
    return line;
}

} // namespace quillon::host
