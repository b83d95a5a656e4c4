#include "platform/path_text.h"

namespace quillon::platform {

std::u16string pathToUtf16(const Path &path) {
    return path.u16string();
}

Result<Path> pathFromUtf16(std::u16string_view text) {
    return Path(std::u16string(text));
}

} // namespace quillon::platform
