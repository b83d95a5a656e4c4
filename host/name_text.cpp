#include "host/name_text.h"

#include "platform/code_page.h"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>

namespace quillon::host {

void appendNameForTextLine(std::string &out, std::u16string_view name) {
    // Most names are printable ASCII and stand as they are: copied as long as they are.
    const std::size_t at = out.size();
    out.resize(at + name.size());
    char *to = out.data() + at;
    std::size_t i = 0;
    for (; i < name.size() && name[i] >= 0x20 && name[i] < 0x7F; ++i) {
        to[i] = static_cast<char>(name[i]);
    }
    if (i == name.size()) {
        return;
    }
    out.resize(at);
    const std::string utf8 = platform::utf16ToUtf8(name);
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto byte = static_cast<unsigned char>(utf8[k]);
        const auto next = [&](std::size_t ahead) {
            return k + ahead < utf8.size() ? static_cast<unsigned char>(utf8[k + ahead]) : 0u;
        };
        // The C1 controls (U+0080 to U+009F, NEL among them) and the line and paragraph separators
        // (U+2028, U+2029) end a line for some readers too: their bytes are written escaped.
        std::size_t escaped = 0;
        if (byte < 0x20 || byte == 0x7F) {
            escaped = 1;
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            escaped = 2;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            escaped = 3;
        }
        if (escaped == 0) {
            out += utf8[k];
            continue;
        }
        for (std::size_t e = 0; e < escaped; ++e) {
            out += fmt::format("\\x{:02X}", next(e));
        }
        k += escaped - 1;
    }
}

bool isPrintableAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte >= 0x20 && byte < 0x7F; });
}

std::string nameForTextLine(std::u16string_view name) {
    std::string line;
    line.reserve(name.size());
    appendNameForTextLine(line, name);
    return line;
}

} // namespace quillon::host
