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
    for (const char c : platform::utf16ToUtf8(name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02X}", byte);
        } else {
            out += c;
        }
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
