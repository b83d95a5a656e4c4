#include "platform/win32/win32_path.h"

#include <windows.h>

namespace quillon::platform {

namespace {

bool hasLongPathPrefix(const std::wstring &text) {
    return text.rfind(LR"(\\?\)", 0) == 0;
}

// The path as GetFullPathNameW makes it absolute; as it is when the system cannot.
std::wstring fullWin32Path(const Path &path) {
    Path preferred = path;
    preferred.make_preferred();
    const std::wstring text = preferred.wstring();
    if (text.empty() || hasLongPathPrefix(text)) {
        return text;
    }
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return text;
    }
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) {
        return text;
    }
    full.resize(written);
    return full;
}

// A long absolute path with the prefix that lifts the limit; a shorter one, or one that has it, as it is.
std::wstring withLongPathPrefix(std::wstring full) {
    // Room for the 8.3 name and the terminator that some calls add to a directory's path.
    constexpr std::size_t kShortEnough = MAX_PATH - 12;
    if (full.size() < kShortEnough || hasLongPathPrefix(full)) {
        return full;
    }
    if (full.rfind(LR"(\\.\)", 0) == 0) {
        return LR"(\\?\)" + full.substr(4); // a device path: the same, without the limit
    }
    if (full.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return LR"(\\?\)" + full;
    }
    return full;
}

} // namespace

std::wstring absoluteWin32Path(const Path &path) {
    return withLongPathPrefix(fullWin32Path(path));
}

} // namespace quillon::platform
