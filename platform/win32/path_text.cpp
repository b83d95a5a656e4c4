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
        return Status(Errc::invalidArgument,
                      "the path holds a lone surrogate (shown as U+FFFD), which quillon cannot pass on: "
                      "rename the file first");
    }
    return Path(text);
}

} // namespace quillon::platform
