/*
 * Converts paths to and from UTF-16 through the code-page helpers, failing on text that cannot be
 * turned back into bytes. A command-line argument becomes a path with its bytes unchanged.
 */
#include "platform/path_text.h"

#include "platform/code_page.h"

namespace quillon::platform {

std::u16string pathToUtf16(const Path &path) {
    return utf8ToUtf16Escaped(path.native());
}

Result<Path> pathFromUtf16(std::u16string_view text) {
    auto bytes = utf16ToUtf8Unescaped(text);
    if (!bytes) {
        return Status(Errc::invalidArgument,
                      "the file name holds a lone surrogate outside U+DC80..U+DCFF, which names no file");
    }
    return Path(std::move(*bytes));
}

Result<Path> pathFromArgument(const std::string &argument) {
    return Path(std::u8string(argument.begin(), argument.end()));
}

} // namespace quillon::platform
