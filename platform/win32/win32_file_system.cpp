// The operating system's files on Windows. Every open shares the file with nobody (share mode 0),
// so a second open of a file some handle holds fails with a sharing violation, from this process
// or another. The swap of a rewritten archive goes through ReplaceFileW, which carries over what
// Windows keeps for a replaced file (named streams, security, object id). Operations that a virus
// scanner or an indexer can hold up for a moment are tried again a few times.
#include "platform/file_system.h"

#include "platform/win32/win32_error.h"

#include <algorithm>
#include <limits>
#include <string>

#include <windows.h>

namespace quillon::platform {

namespace {

constexpr int kBusyAttempts = 5;
constexpr DWORD kBusyPauseMilliseconds = 40;
constexpr DWORD kLargestTransfer = 1u << 30;

// A path as the wide Win32 calls take it; long absolute paths get the "\\?\" prefix that lifts
// the MAX_PATH limit.
std::wstring win32Path(const Path &path) {
    Path preferred = path;
    preferred.make_preferred();
    std::wstring text = preferred.wstring();
    if (text.size() < MAX_PATH - 12 || text.rfind(LR"(\\?\)", 0) == 0 || !preferred.is_absolute()) {
        return text;
    }
    text = preferred.lexically_normal().wstring();
    if (text.rfind(LR"(\\)", 0) == 0) {
        return LR"(\\?\UNC\)" + text.substr(2);
    }
    return LR"(\\?\)" + text;
}

// Errors that a scanner or an indexer holding the file for a moment causes.
bool isTransient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Runs attempt until it succeeds or fails for a lasting reason; returns 0 or the last error.
template <class Attempt> DWORD retryWhileBusy(Attempt attempt) {
    DWORD error = 0;
    for (int round = 0; round < kBusyAttempts; ++round) {
        if (attempt()) {
            return 0;
        }
        error = GetLastError();
        if (!isTransient(error)) {
            break;
        }
        Sleep(kBusyPauseMilliseconds * static_cast<DWORD>(round + 1));
    }
    return error == 0 ? ERROR_GEN_FAILURE : error;
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

class Win32File final : public File {
  public:
    Win32File(HANDLE handle, Path path) : handle_(handle), path_(std::move(path)) {}
    ~Win32File() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, kLargestTransfer));
            OVERLAPPED where = at(offset + done);
            DWORD got = 0;
            if (!ReadFile(handle_, out.data() + done, chunk, &got, &where)) {
                const DWORD error = GetLastError();
                if (error == ERROR_HANDLE_EOF) {
                    break;
                }
                return win32Failure(error, "read", path_);
            }
            if (got == 0) {
                break; // end of file
            }
            done += got;
        }
        return done;
    }

    Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            const auto chunk =
                static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kLargestTransfer));
            OVERLAPPED where = at(offset + done);
            DWORD put = 0;
            if (!WriteFile(handle_, data.data() + done, chunk, &put, &where)) {
                return win32Failure(GetLastError(), "write", path_);
            }
            if (put == 0) {
                return win32Failure(ERROR_DISK_FULL, "write", path_);
            }
            done += put;
        }
        return Status::ok();
    }

    Result<std::uint64_t> size() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_, &size)) {
            return win32Failure(GetLastError(), "get the size of", path_);
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    Status sync() override {
        if (!FlushFileBuffers(handle_)) {
            return win32Failure(GetLastError(), "flush", path_);
        }
        return Status::ok();
    }

    Status close() override {
        if (handle_ == INVALID_HANDLE_VALUE) {
            return Status::ok();
        }
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle)) {
            return win32Failure(GetLastError(), "close", path_);
        }
        return Status::ok();
    }

  private:
    HANDLE handle_;
    Path path_;
};

DWORD attributeBitsOf(const FileAttributes &attributes) {
    const DWORD bits = attributes.dosBits & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
    return bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
}

class Win32FileSystem final : public FileSystem {
  public:
    Result<std::unique_ptr<File>> openRead(const Path &path) override {
        const HANDLE handle = CreateFileW(win32Path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return win32Failure(GetLastError(), "open", path);
        }
        return std::unique_ptr<File>(std::make_unique<Win32File>(handle, path));
    }

    Result<std::unique_ptr<File>> createNew(const Path &path) override {
        const HANDLE handle = CreateFileW(win32Path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return win32Failure(GetLastError(), "create", path);
        }
        return std::unique_ptr<File>(std::make_unique<Win32File>(handle, path));
    }

    bool fileExists(const Path &path) override {
        const DWORD bits = GetFileAttributesW(win32Path(path).c_str());
        return bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    bool nameExists(const Path &path) override {
        if (GetFileAttributesW(win32Path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        // A file that cannot even be asked about still takes the name.
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME;
    }

    Status moveNoReplace(const Path &from, const Path &to) override {
        const std::wstring source = win32Path(from);
        const std::wstring destination = win32Path(to);
        const DWORD error =
            retryWhileBusy([&] { return MoveFileExW(source.c_str(), destination.c_str(), 0); });
        if (error != 0) {
            return win32Failure(error, "move", from, to);
        }
        return Status::ok();
    }

    Status replace(const Path &target, const Path &replacement, const Path &backup) override {
        if (!backup.empty() && nameExists(backup)) {
            return win32Failure(ERROR_ALREADY_EXISTS, "back up", target, backup);
        }
        const std::wstring targetName = win32Path(target);
        const std::wstring replacementName = win32Path(replacement);
        const std::wstring backupName = backup.empty() ? std::wstring() : win32Path(backup);
        // A read-only file can be neither replaced nor moved over: both lose the bit for the swap,
        // and each name gets its own attributes back afterwards.
        const DWORD targetBits = GetFileAttributesW(targetName.c_str());
        const DWORD replacementBits = GetFileAttributesW(replacementName.c_str());
        if (targetBits == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "replace", target, replacement);
        }
        if (replacementBits == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "replace", target, replacement);
        }
        const bool readOnly = ((targetBits | replacementBits) & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly) {
            SetFileAttributesW(targetName.c_str(), targetBits & ~DWORD{FILE_ATTRIBUTE_READONLY});
            SetFileAttributesW(replacementName.c_str(), replacementBits & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        const DWORD error = retryWhileBusy([&] {
            return ReplaceFileW(targetName.c_str(), replacementName.c_str(),
                                backupName.empty() ? nullptr : backupName.c_str(),
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        });
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file already went to the backup name, the new one could not follow: the old
            // file gets its name back, so that the name never stays empty.
            MoveFileExW(backupName.c_str(), targetName.c_str(), 0);
        }
        if (error != 0) {
            if (readOnly) {
                SetFileAttributesW(targetName.c_str(), targetBits);
                SetFileAttributesW(replacementName.c_str(), replacementBits);
            }
            return win32Failure(error, "replace", target, replacement);
        }
        // ReplaceFileW gives the new file the old one's attributes; the new file keeps its own.
        SetFileAttributesW(targetName.c_str(), replacementBits);
        if (!backupName.empty()) {
            SetFileAttributesW(backupName.c_str(), targetBits);
        }
        return Status::ok();
    }

    Status remove(const Path &path) override {
        const std::wstring name = win32Path(path);
        DWORD error = retryWhileBusy([&] { return DeleteFileW(name.c_str()); });
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD bits = GetFileAttributesW(name.c_str());
            if (bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_READONLY) != 0 &&
                SetFileAttributesW(name.c_str(), bits & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
                error = retryWhileBusy([&] { return DeleteFileW(name.c_str()); });
                if (error != 0) {
                    SetFileAttributesW(name.c_str(), bits);
                }
            }
        }
        if (error != 0) {
            return win32Failure(error, "delete", path);
        }
        return Status::ok();
    }

    Result<FileAttributes> attributes(const Path &path) override {
        const DWORD bits = GetFileAttributesW(win32Path(path).c_str());
        if (bits == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "read the attributes of", path);
        }
        FileAttributes attributes;
        attributes.dosBits =
            bits & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
        return attributes;
    }

    Status setAttributes(const Path &path, const FileAttributes &attributes) override {
        if (!SetFileAttributesW(win32Path(path).c_str(), attributeBitsOf(attributes))) {
            return win32Failure(GetLastError(), "set the attributes of", path);
        }
        return Status::ok();
    }

    Status syncDirectoryOf(const Path &) override {
        // NTFS journals its directory entries; Windows offers no call to flush one directory.
        return Status::ok();
    }
};

} // namespace

FileSystem &osFileSystem() {
    static Win32FileSystem instance;
    return instance;
}

} // namespace quillon::platform
