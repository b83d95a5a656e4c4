#include "platform/file_access.h"

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_path.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace quillon::platform {

bool isReadOnlyForUser(const Path &path) {
    const DWORD attributes = GetFileAttributesW(absoluteWin32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<std::string> whyNoFileCanBeAddedBeside(const Path &) {
    return std::nullopt; // a folder's access control list answers only an attempt
}

std::optional<std::uint64_t> hardLinkCount(const Path &path) {
    // Opened for its attributes only, sharing everything, so that no reader or writer is disturbed.
    const HANDLE handle = CreateFileW(absoluteWin32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL got = GetFileInformationByHandle(handle, &information);
    CloseHandle(handle);
    if (!got) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(information.nNumberOfLinks);
}

std::optional<OwnershipChange> ownershipLostByRewrite(const Path &) {
    return std::nullopt; // a new file's owner and access come from the folder's rules
}

// The folder takes its access control list from the one that holds it: the user's temporary
// folder is the user's alone.
Result<bool> createPrivateFolder(const Path &path) {
    if (CreateDirectoryW(absoluteWin32Path(path).c_str(), nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        return false;
    }
    return win32Failure(error, "create", path);
}

Result<Path> temporaryFolder() {
    std::error_code error;
    Path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return Status(Errc::io, "no temporary directory: " + error.message());
    return folder;
}

Result<Path> folderSafeFromOthers(const Path &folder) {
    return folder; // a folder's access control list, not a mode, says who may write it
}

} // namespace quillon::platform
