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

// Whether a new name made from a listed one (by --sed, --normalize, an edit) still holds the
// U+FFFD that a plug-in lists for stored bytes it could not read: storing it would put that
// character where those bytes were.
inline bool keepsUnreadBytes(std::u16string_view listed, std::u16string_view made) {
    return listed.find(u'\uFFFD') != std::u16string_view::npos &&
           made.find(u'\uFFFD') != std::u16string_view::npos;
}

} // namespace quillon::host
