// The operating system's files on Windows. Every open shares the file with nobody (share mode 0),
// so a second open of a file some handle holds fails with a sharing violation, from this process
// or another. The swap of a rewritten archive goes through ReplaceFileW, which carries over what
// Windows keeps for a replaced file (named streams, security, object id); a hard link made first
// keeps the old file's bytes under a second name whatever ReplaceFileW leaves behind. Operations
// that a virus scanner or an indexer can hold up for a moment are tried again a few times.
#include "platform/file_system.h"

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_path.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include <aclapi.h>

namespace quillon::platform {

namespace {

constexpr int kBusyAttempts = 5;
constexpr DWORD kBusyPauseMilliseconds = 40;
constexpr DWORD kLargestTransfer = 1u << 30;

// A path as the wide Win32 calls take it: a short one as it is, a long one made absolute with the
// "\\?\" prefix that lifts the MAX_PATH limit.
std::wstring win32Path(const Path &path) {
    Path preferred = path;
    preferred.make_preferred();
    std::wstring text = preferred.wstring();
    return text.size() < MAX_PATH - 12 ? text : absoluteWin32Path(path);
}

// Errors that a scanner or an indexer holding the file for a moment causes.
bool isTransient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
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

std::int64_t ticks(LARGE_INTEGER time) {
    return static_cast<std::int64_t>(time.QuadPart);
}

// The identity of the file a handle stands for: volume serial, file index, size and the last write
// and change times.
Result<FileIdentity> identityOfHandle(HANDLE handle, const Path &path) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return win32Failure(GetLastError(), "read the status of", path);
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                        ticks(basic.LastWriteTime), ticks(basic.ChangeTime)};
}

// The attributes a file keeps when the rewritten archive takes its place: the MS-DOS ones and the
// two that say how Windows treats it (no indexing, a temporary file), which a user or a policy sets;
// not those that describe the bytes (compressed, sparse, offline), which the new file has of its own.
constexpr DWORD kKeptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive |
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD attributeBitsOf(const FileAttributes &attributes) {
    const DWORD bits = attributes.dosBits & kKeptAttributes;
    return bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
}

// Frees what GetSecurityInfo allocated.
struct LocalMemory {
    PSECURITY_DESCRIPTOR pointer = nullptr;
    ~LocalMemory() {
        if (pointer != nullptr) {
            LocalFree(pointer);
        }
    }
};

// A file system without security (FAT, some shares): nothing to read or carry over.
bool securityUnsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A security descriptor whose access control list admits the process's user alone and inherits
// nothing from the directory: the new archive is private until it is complete, when it gets the
// old archive's list. Without a token to ask (never expected), the file inherits as usual.
class PrivateSecurity {
  public:
    PrivateSecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD length = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &length);
        user_.resize(length);
        const BOOL asked =
            length != 0 && GetTokenInformation(token, TokenUser, user_.data(), length, &length);
        CloseHandle(token);
        if (!asked) {
            return;
        }
        PSID sid = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize);
        auto *acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return;
        }
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        ready_ = true;
    }
    SECURITY_ATTRIBUTES *attributes() { return ready_ ? &attributes_ : nullptr; }

  private:
    std::vector<BYTE> user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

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

    Result<FileIdentity> identity() override { return identityOfHandle(handle_, path_); }

    Result<FileMetadata> metadata() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle_, &info)) {
            return win32Failure(GetLastError(), "read the attributes of", path_);
        }
        FileMetadata metadata;
        metadata.attributes.dosBits = info.dwFileAttributes & (kKeptAttributes | kAttrDirectory);
        LocalMemory descriptor;
        const DWORD error = GetSecurityInfo(handle_, SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor.pointer);
        if (securityUnsupported(error)) {
            return metadata;
        }
        if (error != ERROR_SUCCESS) {
            return win32Failure(error, "read the security of", path_);
        }
        const auto *bytes = static_cast<const std::byte *>(descriptor.pointer);
        metadata.securityDescriptor.assign(bytes, bytes + GetSecurityDescriptorLength(descriptor.pointer));
        return metadata;
    }

    // The owner and group go where the process may give them (restore privilege); otherwise the file
    // stays the process's user's.
    Result<OwnerKept> setOwner(const FileMetadata &metadata) override {
        if (metadata.securityDescriptor.empty()) {
            return OwnerKept{true, true};
        }
        auto *descriptor = const_cast<std::byte *>(metadata.securityDescriptor.data());
        PSID owner = nullptr, group = nullptr;
        BOOL defaulted = FALSE;
        if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
            !GetSecurityDescriptorGroup(descriptor, &group, &defaulted)) {
            return win32Failure(GetLastError(), "read the owner for", path_);
        }
        OwnerKept kept;
        kept.owner = owner == nullptr || SetSecurityInfo(handle_, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                                         owner, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        kept.group = group == nullptr || SetSecurityInfo(handle_, SE_FILE_OBJECT, GROUP_SECURITY_INFORMATION,
                                                         nullptr, group, nullptr, nullptr) == ERROR_SUCCESS;
        return kept;
    }

    // The access control list, protected from inheritance where the original's was.
    Status setExtendedAttributes(const FileMetadata &metadata) override {
        if (metadata.securityDescriptor.empty()) {
            return Status::ok();
        }
        auto *descriptor = const_cast<std::byte *>(metadata.securityDescriptor.data());
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
            !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            return win32Failure(GetLastError(), "read the access control list for", path_);
        }
        if (!present) {
            return Status::ok();
        }
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD error = SetSecurityInfo(handle_, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
        if (error != ERROR_SUCCESS && !securityUnsupported(error)) {
            return win32Failure(error, "give the access control list to", path_);
        }
        return Status::ok();
    }

    Status setAttributes(const FileAttributes &attributes) override {
        FILE_BASIC_INFO basic{}; // zero times: left as they are
        basic.FileAttributes = attributeBitsOf(attributes);
        if (!SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) {
            return win32Failure(GetLastError(), "set the attributes of", path_);
        }
        return Status::ok();
    }

  private:
    HANDLE handle_;
    Path path_;
};

bool nameIsFree(const std::wstring &name) {
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// CreateHardLinkW's failures that say the volume (FAT, exFAT, some shares) or the file allows no
// further link, rather than that the file is busy or the name taken.
bool linksUnavailable(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_TOO_MANY_LINKS ||
           error == ERROR_NOT_SAME_DEVICE || error == ERROR_ACCESS_DENIED;
}

} // namespace

Path asTheFolderSpellsIt(const Path &path) {
    const std::wstring given = path.filename().wstring();
    // Characters that the search reads as wildcards bear no file name.
    if (given.empty() || given.find_first_of(L"*?<>\"") != std::wstring::npos)
        return path;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(win32Path(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return path;
    FindClose(search);
    const std::wstring spelt = found.cFileName;
    if (spelt.empty() || spelt == given)
        return path;
    return path.parent_path() / Path(spelt);
}

namespace {

// Gives target's name to replacement. First the old file gets a second name: a hard link at the
// backup name, or at a temporary name beside it when no backup is kept, so that its bytes outlive
// whatever ReplaceFileW does to target's name. Then ReplaceFileW without a backup name swaps in
// one rename, so that target's name holds the old or the new file at every instant. After each
// failure target's name is checked, and given back the old file if ReplaceFileW left it empty
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT, _2), before a busy file is tried again or the swap gives up;
// giving up removes the second name, so nothing new is left but replacement, for the caller to
// remove. On a volume without hard links ReplaceFileW moves the old file to the second name itself,
// with a moment where target's name is empty.
class ArchiveSwap {
  public:
    // With listed, the old file must still be that file as it was whenever ReplaceFileW is about to
    // take it out (FileSystem::replaceIfStill).
    ArchiveSwap(const Path &target, const Path &replacement, const Path &backup,
                const FileIdentity *listed = nullptr)
        : targetPath_(target), replacementPath_(replacement), target_(absoluteWin32Path(target)),
          replacement_(absoluteWin32Path(replacement)),
          backup_(backup.empty() ? std::wstring() : absoluteWin32Path(backup)),
          listed_(listed ? std::optional<FileIdentity>(*listed) : std::nullopt) {}

    // False where the old file was no longer as listed: the names are then as they were.
    Result<bool> run() {
        targetBits_ = GetFileAttributesW(target_.c_str());
        if (targetBits_ == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "replace", targetPath_, replacementPath_, "with");
        }
        replacementBits_ = GetFileAttributesW(replacement_.c_str());
        if (replacementBits_ == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "replace", targetPath_, replacementPath_, "with");
        }
        // A folder that tells case apart (a Linux folder under Wine, a folder set so on Windows) may
        // hold another file whose name differs only in case: the calls below would take it for the
        // archive, remove it or fail half way.
        if (const std::wstring twin = otherFileAlike(target_); !twin.empty()) {
            return Status(Errc::io,
                          "cannot replace \"" + displayPath(targetPath_) +
                              "\": another file in its folder, \"" + displayPath(Path(twin)) +
                              "\", bears the same name but for case, and Windows programs cannot tell "
                              "the two apart");
        }
        oldFile_ = fileOf(target_);
        newFile_ = fileOf(replacement_);
        // While another handle keeps the old file from being deleted, the swap would fail and the
        // second name could not be removed again: nothing is done until it lets go.
        if (const DWORD error = waitUntilDeletable(); error != 0) {
            return win32Failure(error, "replace", targetPath_, replacementPath_, "with");
        }
        const DWORD linkError = linkSecondName();
        if (linkError != 0 && !linksUnavailable(linkError)) {
            return win32Failure(linkError, "link", targetPath_, Path(second_));
        }
        const bool linked = linkError == 0;
        // Windows has no exchange of names to take back: whether the file under target's name is
        // still the one listed is looked at before every attempt instead, once its second name
        // guards it. Another program's version saved in the meantime (another rename of the same
        // archive among them, which waited for this one's listing to close) keeps the name.
        if (!stillListed()) {
            return givenUpForAChange(linked);
        }
        if (!linked) {
            second_ = backup_.empty() ? freeTemporaryName() : backup_;
            if (second_.empty()) {
                return win32Failure(ERROR_ALREADY_EXISTS, "replace", targetPath_, replacementPath_, "with");
            }
        }

        // A read-only file can be neither replaced nor moved over: both lose the bit for the swap,
        // and each file gets its own attributes back afterwards.
        readOnly_ = ((targetBits_ | replacementBits_) & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly_) {
            SetFileAttributesW(target_.c_str(), targetBits_ & ~DWORD{FILE_ATTRIBUTE_READONLY});
            SetFileAttributesW(replacement_.c_str(), replacementBits_ & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }

        DWORD error = 0;
        for (int round = 0; round < kBusyAttempts; ++round) {
            if (round > 0 && !stillListed()) {
                return givenUpForAChange(linked);
            }
            const BOOL swapped = win32SwapCalls().replaceFile(
                target_.c_str(), replacement_.c_str(), linked ? nullptr : second_.c_str(),
                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
            error = swapped ? 0 : GetLastError();
            if (error == 0) {
                break;
            }
            const Settled settled = linked ? settleLinked() : settleUnlinked();
            if (settled == Settled::swapped) {
                error = 0;
                break;
            }
            if (settled == Settled::changed) {
                return givenUpForAChange(linked);
            }
            if (settled == Settled::oldFileAway) {
                restoreAttributes(second_);
                return incomplete(error);
            }
            if (settled == Settled::oldFileBackAlone || !isTransient(error)) {
                break;
            }
            Sleep(kBusyPauseMilliseconds * static_cast<DWORD>(round + 1));
        }

        if (error != 0) {
            // Target's name holds the old file again; its second name goes.
            const DWORD left = nameIsFree(second_) ? 0 : removeName(second_);
            restoreAttributes(target_);
            Status failed = win32Failure(error, "replace", targetPath_, replacementPath_, "with");
            if (left != 0) {
                // A second name of the old archive: nothing is lost, but it stays.
                failed = failed.withMessage(failed.message() + "; " + displayPath(Path(second_)) +
                                            " (the old archive under a second name) could not be removed and "
                                            "is left there (" +
                                            win32ErrorText(left) + ")");
            }
            return failed;
        }

        // Done: the new file stands under target's name. ReplaceFileW gives it the old file's
        // attributes; it keeps its own, and a kept backup the old ones.
        SetFileAttributesW(target_.c_str(), replacementBits_);
        // What the swap took out is under the second name: where another program wrote to the old
        // file, or (without links) put its own in its place, in the moment between the last look and
        // the swap, its work is kept there and the caller is told. (A version saved under the name
        // in that moment on a volume with links is replaced: no call tells it afterwards.)
        if (listed_) {
            if (Status s = takenAsListed(); !s) {
                SetFileAttributesW(second_.c_str(), targetBits_);
                return s;
            }
        }
        if (backup_.empty()) {
            (void)removeName(second_); // a failure only leaves a spare copy of the old file behind
        } else {
            SetFileAttributesW(backup_.c_str(), targetBits_);
        }
        return true;
    }

  private:
    enum class Settled {
        oldFileBack,      // target's name holds the old file, replacement's the new one
        oldFileBackAlone, // so, but the old file has no second name left: no further attempt
        swapped,          // the swap took place despite the failure reported
        oldFileAway,      // the old file could not be put back under target's name
        changed,          // another program's file stands under target's name
    };

    // After the swap: the file taken out, under the second name, is the one listed as it was, and no
    // other program holds it open for writing still (a handle opened before the swap). Otherwise it
    // keeps that name, and the failure says so.
    Status takenAsListed() const {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const DWORD error = retryWhileBusy([&] {
            handle = CreateFileW(second_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
            return handle != INVALID_HANDLE_VALUE;
        });
        if (handle == INVALID_HANDLE_VALUE) {
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return Status::ok(); // nothing was taken out to a second name
            return Status(Errc::incomplete,
                          "the rename is done, but another program still had the old archive open "
                          "for writing as the new archive took its name: what it writes goes to \"" +
                              displayPath(Path(second_)) + "\", which is kept");
        }
        const auto taken = identityOfHandle(handle, Path(second_));
        CloseHandle(handle);
        if (taken && taken->stillAsSeen(*listed_))
            return Status::ok();
        return Status(
            Errc::incomplete,
            "the rename is done, but another program wrote to or replaced \"" + displayPath(targetPath_) +
                "\" in the moment the new archive took its name: its version, without the new names, is "
                "kept as \"" +
                displayPath(Path(second_)) + "\"");
    }

    // Target's name stands for the file listed, as it was; true where nothing was listed.
    bool stillListed() const {
        if (!listed_) {
            return true;
        }
        const auto now = fileOf(target_);
        return now && now->stillAsSeen(*listed_);
    }

    // Target's name no longer holds the file listed: the second name this swap gave goes, and each
    // file that this swap made writable is read-only again.
    bool givenUpForAChange(bool linked) const {
        if (linked) {
            (void)removeName(second_);
        }
        if (readOnly_) {
            SetFileAttributesW(replacement_.c_str(), replacementBits_);
            if (const auto now = fileOf(target_); now && oldFile_ && now->sameFile(*oldFile_)) {
                SetFileAttributesW(target_.c_str(), targetBits_);
            }
        }
        return false;
    }

    // Also waits for a program that holds the old file open for writing (where the caller expects
    // it as listed): what it wrote after the swap would reach a file without a name.
    DWORD waitUntilDeletable() const {
        const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE | (listed_ ? 0 : FILE_SHARE_WRITE);
        return retryWhileBusy([&] {
            const HANDLE handle = CreateFileW(target_.c_str(), DELETE, sharing, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                return false;
            }
            CloseHandle(handle);
            return true;
        });
    }

    // Makes the hard link; returns 0 or the error of the last attempt.
    DWORD linkSecondName() {
        if (!backup_.empty()) {
            second_ = backup_;
            return retryWhileBusy(
                [&] { return win32SwapCalls().createHardLink(second_.c_str(), target_.c_str(), nullptr); });
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            second_ = temporaryName(attempt);
            const DWORD error = retryWhileBusy(
                [&] { return win32SwapCalls().createHardLink(second_.c_str(), target_.c_str(), nullptr); });
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
                return error;
            }
        }
        return ERROR_ALREADY_EXISTS;
    }

    std::wstring temporaryName(int attempt) const {
        return target_ + L".quillon-old" + (attempt == 0 ? std::wstring() : std::to_wstring(attempt));
    }

    // A temporary name nobody has, or an empty one when the 100 names are all taken.
    std::wstring freeTemporaryName() const {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (nameIsFree(temporaryName(attempt))) {
                return temporaryName(attempt);
            }
        }
        return {};
    }

    // After a failed ReplaceFileW with the old file linked at second_.
    Settled settleLinked() {
        if (nameIsFree(target_)) {
            // ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2): the old file's name is gone (to an unknown name
            // for _2). Another link gives it back and keeps second_ for the next attempt.
            if (win32SwapCalls().createHardLink(target_.c_str(), second_.c_str(), nullptr)) {
                return Settled::oldFileBack;
            }
            // Moved back, the old file has no second name left to guard a further attempt.
            if (MoveFileExW(second_.c_str(), target_.c_str(), 0)) {
                return Settled::oldFileBackAlone;
            }
            return Settled::oldFileAway;
        }
        // ReplaceFileW leaves target's name to the old file or gives it to the new one, whose own
        // name then is gone. Where the name now leads to neither (another file whose name differs
        // only in case), nothing is tried again.
        const auto now = fileOf(target_);
        if (now && oldFile_ && now->sameFile(*oldFile_)) {
            return Settled::oldFileBack;
        }
        if (now && newFile_ && now->sameFile(*newFile_)) {
            return Settled::swapped;
        }
        if (now && listed_) {
            return Settled::changed;
        }
        if (now && oldFile_ && newFile_) {
            return Settled::oldFileAway;
        }
        return nameIsFree(replacement_) ? Settled::swapped : Settled::oldFileBack;
    }

    // The file a name stands for (a link itself), if it opens.
    static std::optional<FileIdentity> fileOf(const std::wstring &name) {
        const HANDLE handle = CreateFileW(
            name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        auto identity = identityOfHandle(handle, Path(name));
        CloseHandle(handle);
        return identity ? std::optional<FileIdentity>(*identity) : std::nullopt;
    }

    // The name of another file in name's folder whose name is that file's but for case; empty for
    // none. A search for a name finds the file of that very name first; a search with a wildcard
    // compares names without case.
    static std::wstring otherFileAlike(const std::wstring &name) {
        // The name the file itself bears, which a name typed in other case or a short name finds.
        const std::wstring own = asTheFolderSpellsIt(Path(name)).filename().wstring();
        if (own.empty() || own.find_first_of(L"*?<>\"") != std::wstring::npos) {
            return {};
        }
        WIN32_FIND_DATAW found;
        std::wstring pattern = name;
        pattern.back() = L'?';
        const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return {};
        }
        std::wstring twin;
        do {
            const std::wstring other = found.cFileName;
            if (other != own &&
                CompareStringOrdinal(other.c_str(), static_cast<int>(other.size()), own.c_str(),
                                     static_cast<int>(own.size()), TRUE) == CSTR_EQUAL) {
                twin = other;
                break;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return twin;
    }

    // After a failed ReplaceFileW that had second_ as its backup name.
    Settled settleUnlinked() {
        if (!nameIsFree(target_)) {
            return nameIsFree(second_) || !nameIsFree(replacement_) ? Settled::oldFileBack : Settled::swapped;
        }
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file went to the backup name, the new one did
        // not follow.
        if (!nameIsFree(second_) && MoveFileExW(second_.c_str(), target_.c_str(), 0)) {
            return Settled::oldFileBack;
        }
        return Settled::oldFileAway;
    }

    // After a failed swap: the old file (under oldFileName) and the new one get their read-only bit
    // back.
    void restoreAttributes(const std::wstring &oldFileName) const {
        if (readOnly_) {
            SetFileAttributesW(oldFileName.c_str(), targetBits_);
            SetFileAttributesW(replacement_.c_str(), replacementBits_);
        }
    }

    Status incomplete(DWORD error) const {
        const Status cause = win32Failure(error, "replace", targetPath_, replacementPath_, "with");
        return Status(Errc::incomplete, cause.message() +
                                            "; the old file could not be put back and is kept as \"" +
                                            displayPath(Path(second_)) + "\", the new one as \"" +
                                            displayPath(replacementPath_) + "\"");
    }

    // 0, or the error that kept the name.
    static DWORD removeName(const std::wstring &name) {
        return retryWhileBusy([&] { return DeleteFileW(name.c_str()) != 0; });
    }

    Path targetPath_;
    Path replacementPath_;
    std::wstring target_;
    std::wstring replacement_;
    std::wstring backup_;
    std::wstring second_;
    DWORD targetBits_ = 0;
    DWORD replacementBits_ = 0;
    bool readOnly_ = false;
    std::optional<FileIdentity> listed_;  // the file the caller expects under target's name
    std::optional<FileIdentity> oldFile_; // the file under target's name first
    std::optional<FileIdentity> newFile_; // and under replacement's
};

// The file that owns a handle from now on; should it not be made (no memory), the handle is closed
// rather than left open, keeping the file from everyone, for the rest of the process.
std::unique_ptr<File> owningFile(HANDLE handle, const Path &path) {
    try {
        return std::make_unique<Win32File>(handle, path);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

class Win32FileSystem final : public FileSystem {
  public:
    // Shared with nobody, so that no other program writes the archive while it is read. A scanner or
    // an indexer that reads the file for a moment is waited for, as the swap waits for it; a refusal
    // of access stands at once.
    Result<std::unique_ptr<File>> openRead(const Path &path) override {
        const std::wstring name = win32Path(path);
        HANDLE handle = INVALID_HANDLE_VALUE;
        for (int round = 0;; ++round) {
            handle = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                break;
            const DWORD error = GetLastError();
            if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
                round + 1 == kBusyAttempts)
                return win32Failure(error, "open", path);
            Sleep(kBusyPauseMilliseconds * static_cast<DWORD>(round + 1));
        }
        return owningFile(handle, path);
    }

    // Private to the process's user, with the right to change its security through the handle:
    // WRITE_DAC (the creator's own) and WRITE_OWNER where the process holds it. CREATE_NEW never
    // follows a link at the name.
    Result<std::unique_ptr<File>> createNew(const Path &path) override {
        const std::wstring name = win32Path(path);
        PrivateSecurity security;
        HANDLE handle = INVALID_HANDLE_VALUE;
        for (const DWORD extra : {DWORD{WRITE_DAC | WRITE_OWNER}, DWORD{WRITE_DAC}, DWORD{0}}) {
            handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | extra, 0, security.attributes(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
                break;
            }
        }
        if (handle == INVALID_HANDLE_VALUE) {
            return win32Failure(GetLastError(), "create", path);
        }
        try {
            return owningFile(handle, path);
        } catch (...) {
            DeleteFileW(name.c_str()); // made by this call a moment ago
            throw;
        }
    }

    // Only a name that is a link (a reparse point) is resolved; any other keeps its folder as it was
    // given, and its own name is spelt as the folder holds it: a name typed in other case (or the
    // short name) would otherwise be the one the file bears after a swap.
    Result<Path> resolve(const Path &path) override {
        const std::wstring name = win32Path(path);
        const DWORD bits = GetFileAttributesW(name.c_str());
        if (bits == INVALID_FILE_ATTRIBUTES) {
            return win32Failure(GetLastError(), "find the file named", path);
        }
        if ((bits & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return asTheFolderSpellsIt(path);
        }
        const HANDLE handle =
            CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return win32Failure(GetLastError(), "find the file named", path);
        }
        std::wstring resolved(MAX_PATH, L'\0');
        DWORD length =
            GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
        if (length >= resolved.size()) {
            resolved.resize(length + 1);
            length =
                GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
        }
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (length == 0 || length >= resolved.size()) {
            return win32Failure(error, "find the file named", path);
        }
        resolved.resize(length);
        if (resolved.rfind(LR"(\\?\UNC\)", 0) == 0) {
            resolved = LR"(\\)" + resolved.substr(8);
        } else if (resolved.rfind(LR"(\\?\)", 0) == 0) {
            resolved = resolved.substr(4);
        }
        return Path(resolved);
    }

    // Opened for its attributes only, which an open without sharing does not refuse; a link
    // itself, not what it leads to.
    Result<FileIdentity> identityOf(const Path &path) override {
        const HANDLE handle =
            CreateFileW(win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return win32Failure(GetLastError(), "read the status of", path);
        }
        auto identity = identityOfHandle(handle, path);
        CloseHandle(handle);
        return identity;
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
        return ArchiveSwap(target, replacement, backup).run().status();
    }

    Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                const FileIdentity &old) override {
        if (!backup.empty() && nameExists(backup)) {
            return win32Failure(ERROR_ALREADY_EXISTS, "back up", target, backup);
        }
        return ArchiveSwap(target, replacement, backup, &old).run();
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
        attributes.dosBits = bits & (kKeptAttributes | kAttrDirectory);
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

    // NTFS, FAT's long names and ReFS all stop at 255 UTF-16 units.
    std::size_t nameLimit(const Path &) override { return 255; }
};

} // namespace

Win32SwapCalls &win32SwapCalls() {
    static Win32SwapCalls calls;
    return calls;
}

FileSystem &osFileSystem() {
    static Win32FileSystem instance;
    return instance;
}

} // namespace quillon::platform
