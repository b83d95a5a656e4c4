// Names as quillon writes them on one line of text.
#pragma once

#include <string>
#include <string_view>

namespace quillon::host {

// The name in UTF-8 with every control character written as \xNN, so that it stays on its line.
std::string nameForTextLine(std::u16string_view name);
// The same, appended to out (for output of many lines gathered in one buffer).
void appendNameForTextLine(std::string &out, std::u16string_view name);
// Whether every byte is printable ASCII: such a name stands on its line as it is.
bool isPrintableAscii(std::string_view bytes);

} // namespace quillon::host
