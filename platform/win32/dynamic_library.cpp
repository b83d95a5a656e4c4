// Loadable libraries through LoadLibraryExW. The library's own directory is searched for what it
// imports, not the current directory.
#include "platform/dynamic_library.h"

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_path.h"

#include <utility>

#include <windows.h>

namespace quillon::platform {

Result<DynamicLibrary> DynamicLibrary::open(const Path &path) {
    const std::wstring absolute = absoluteWin32Path(path);
    // Loading a library shows no "missing DLL" dialog box, whatever the process has set.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems without the search flags.
        module = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    const DWORD error = GetLastError();
    SetErrorMode(previousMode);
    if (module == nullptr) {
        // The system's text for this one reads "%1 is not a valid Win32 application".
        if (error == ERROR_BAD_EXE_FORMAT)
            return Status(Errc::io, sizeof(void *) == 8 ? "not a 64-bit Windows library (a 32-bit one?)"
                                                        : "not a 32-bit Windows library (a 64-bit one?)");
        return Status(Errc::io, win32ErrorText(error));
    }
    return DynamicLibrary(reinterpret_cast<void *>(module), path);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    release();
}

void DynamicLibrary::release() {
    if (handle_ != nullptr) {
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void *DynamicLibrary::symbol(const char *name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

bool isDynamicLibraryName(const Path &file) {
    const std::wstring extension = file.extension().wstring();
    return extension.size() == 4 &&
           CompareStringOrdinal(extension.c_str(), 4, L".dll", 4, TRUE) == CSTR_EQUAL;
}

} // namespace quillon::platform
