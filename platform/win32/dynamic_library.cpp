// Loadable libraries through LoadLibraryExW. The library's own directory is searched for what it
// imports, not the current directory.
#include "platform/dynamic_library.h"

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_path.h"

#include <string>
#include <utility>

#include <windows.h>

namespace quillon::platform {

namespace {

// The machine a program or library is built for, by its image's header; empty where the file is
// no such image.
std::string machineOfImage(const std::wstring &path) {
    // Opened sharing read, write and delete, so a file another process holds open can still be
    // read; a failure to open gives empty, which whyNotLoadable reports as not a Windows library.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    // Only the first 4096 bytes are read, so an image whose PE header lies further in counts as no
    // image.
    unsigned char head[4096] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    const auto u16 = [&](DWORD at) { return static_cast<unsigned>(head[at] | (head[at + 1] << 8)); };
    // At least 0x40 bytes, the DOS header, must be there for the offset stored at 0x3C to be read.
    if (!read || got < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return {};
    // The four-byte little-endian offset of the "PE\0\0" signature, read as two 16-bit halves.
    const DWORD pe = u16(0x3C) | (static_cast<DWORD>(u16(0x3E)) << 16);
    // Keeps the signature and the two-byte machine field after it inside the bytes read: with got
    // 4096, pe may be at most 4090, and the last byte read is pe + 5 = 4095; got is at least 0x40,
    // so got - 6 cannot wrap.
    if (pe > got - 6 || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0)
        return {};
    switch (u16(pe + 4)) {
    case IMAGE_FILE_MACHINE_I386:
        return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "64-bit x64";
    case 0xAA64:
        return "64-bit ARM";
    case IMAGE_FILE_MACHINE_ARMNT:
        return "32-bit ARM";
    default:
        // Any other machine is shown by its number in decimal.
        return "machine " + std::to_string(u16(pe + 4));
    }
}

std::string whyNotLoadable(const std::wstring &path) {
    const std::string machine = machineOfImage(path);
    if (machine.empty())
        return "not a Windows library";
    const std::string own = sizeof(void *) == 8 ? "64-bit x64" : "32-bit x86";
    // The header is sound and names this program's machine, so the refusal lies elsewhere in the
    // file.
    if (machine == own)
        return "a library for this machine that Windows cannot load (damaged or cut short?)";
    return "a library for " + machine + " Windows; this program is " + own;
}

} // namespace

Result<DynamicLibrary> DynamicLibrary::open(const Path &path) {
    const std::wstring absolute = absoluteWin32Path(path);
    // Loading a library shows no "missing DLL" dialog box, whatever the process has set.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Systems that reject the search flags fail with ERROR_INVALID_PARAMETER, and the load is
    // tried again the older way.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems without the search flags.
        module = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    // Taken before SetErrorMode runs again, so the error is the load's.
    const DWORD error = GetLastError();
    SetErrorMode(previousMode);
    if (module == nullptr) {
        // The system's text for this one reads "%1 is not a valid Win32 application".
        if (error == ERROR_BAD_EXE_FORMAT)
            return Status(Errc::io, whyNotLoadable(absolute));
        return Status(Errc::io, win32ErrorText(error));
    }
    // The caller's path is kept, not the absolute form that was loaded.
    return DynamicLibrary(reinterpret_cast<void *>(module), path);
}

// The moved-from object is left with a null handle, so its destructor frees nothing.
DynamicLibrary::DynamicLibrary(DynamicLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&other) noexcept {
    if (this != &other) {
        // The library this object held is freed before it takes the other's.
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
    // A moved-from or released object yields null for every name.
    if (handle_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

bool isDynamicLibraryName(const Path &file) {
    const std::wstring extension = file.extension().wstring();
    // Compared ordinally without regard to case and only at exactly four units, so ".DLL" matches
    // but ".dl" or a missing extension does not.
    return extension.size() == 4 &&
           CompareStringOrdinal(extension.c_str(), 4, L".dll", 4, TRUE) == CSTR_EQUAL;
}

} // namespace quillon::platform
