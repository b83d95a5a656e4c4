/*
 * Converts between Path and UTF-16 text, and turns a command-line argument's UTF-8 bytes into a
 * Path, refusing any argument whose bytes do not come back unchanged from UTF-16.
 */
#include "platform/path_text.h"

#include "platform/code_page.h"

namespace quillon::platform {

std::u16string pathToUtf16(const Path &path) {
    return path.u16string();
}

Result<Path> pathFromUtf16(std::u16string_view text) {
    return Path(std::u16string(text));
}

Result<Path> pathFromArgument(const std::string &argument) {
    const std::u16string text = utf8ToUtf16(argument);
    if (utf16ToUtf8(text) != argument) {
        // The argument as text: each surrogate's three bytes as one U+FFFD.
        std::string shown;
        for (std::size_t at = 0; at < argument.size(); ++at) {
            const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(argument[k]); };
            // ED followed by A0..BF starts the three bytes of a code point in U+D800..U+DFFF, the
            // form argumentBytes gives a lone surrogate; for example, U+D800 is ED A0 80.
            if (byte(at) == 0xED && at + 2 < argument.size() && byte(at + 1) >= 0xA0 &&
                byte(at + 1) <= 0xBF) {
                shown += "\xEF\xBF\xBD";
                at += 2;
            } else {
                shown += argument[at];
            }
        }
        return Status(
            Errc::invalidArgument,
            utf16ToUtf8(utf8ToUtf16(shown)) +
                ": the path holds a lone surrogate (shown as U+FFFD), which quillon cannot pass on");
    }
    return Path(text);
}

} // namespace quillon::platform
