/*
 * Turns a Win32 error code into the code base's Errc and a one-line message: errcForWin32Error
 * groups codes by kind, win32ErrorText fetches the system's text and trims it, and win32Failure
 * joins both with the quoted paths into a Status.
 */
#include "platform/win32/win32_error.h"

#include "platform/code_page.h"

namespace quillon::platform {

// Any code not listed, 0 included, falls to Errc::io.
Errc errcForWin32Error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return Errc::notFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
        return Errc::accessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Errc::sharingViolation;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Errc::alreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Errc::noSpace;
    default:
        return Errc::io;
    }
}

std::string win32ErrorText(DWORD error) {
    wchar_t *buffer = nullptr;
    // Language 0 lets the system choose; with FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument
    // is the address of a pointer, which the system fills and LocalFree releases below.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Windows error " + std::to_string(error);
    }
    std::u16string text(reinterpret_cast<const char16_t *>(buffer), length);
    LocalFree(buffer);
    // Inserts are left unfilled: a text that has one speaks of the file it is about.
    for (std::size_t at; (at = text.find(u"%1")) != std::u16string::npos;)
        text.replace(at, 2, u"the file");
    // A text such as "Access is denied.\r\n" becomes "Access is denied", so that it fits after the
    // caller's ": " in the middle of a sentence.
    while (!text.empty() &&
           (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.')) {
        text.pop_back();
    }
    return utf16ToUtf8(text);
}

std::string displayPath(const Path &path) {
    return utf16ToUtf8(path.u16string());
}

Status win32Failure(DWORD error, std::string_view what, const Path &path) {
    const std::string text = win32ErrorText(error);
    return Status(errcForWin32Error(error),
                  "cannot " + std::string(what) + " \"" + displayPath(path) + "\": " + text)
        .fromSystem(static_cast<int>(error), text);
}

Status win32Failure(DWORD error, std::string_view what, const Path &from, const Path &to,
                    std::string_view between) {
    const std::string text = win32ErrorText(error);
    // With what "replace" and between "with", this reads: cannot replace "a" with "b": <the
    // system's text>.
    return Status(errcForWin32Error(error), "cannot " + std::string(what) + " \"" + displayPath(from) +
                                                "\" " + std::string(between) + " \"" + displayPath(to) +
                                                "\": " + text)
        .fromSystem(static_cast<int>(error), text);
}

} // namespace quillon::platform
