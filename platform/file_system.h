// Files as the plug-ins use them: positioned reads and writes with 64-bit offsets, opened without
// sharing, and the few directory operations the rename job needs. One backend is active at a time:
// the operating system's by default, an in-memory one for tests, fuzzing and fault injection.
#pragma once

#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon::platform {

using Path = std::filesystem::path;

// The folder that holds path: its parent, or "." for a bare name.
inline Path folderOf(const Path &path) {
    return path.has_parent_path() ? path.parent_path() : Path(".");
}

// The path with its last name spelt as its folder holds it: on Windows, where a name typed in other
// case or as its short form names the same file, the name it bears; elsewhere the path as given.
Path asTheFolderSpellsIt(const Path &path);

// MS-DOS attribute bits as the archive formats and the rename job see them.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

// A file's attributes as the backend stores them: the MS-DOS bits (on POSIX derived from the
// mode: read-only when nobody may write) and, on POSIX, the permission bits themselves, so that
// giving one file the attributes of another carries the whole mode over.
struct FileAttributes {
    std::uint32_t dosBits = 0;
    std::uint32_t posixMode = 0; // 0 where the backend has none
    // For a copy's attributes: the mode of the file it copies, where the copy's lacks bits that
    // would go to another owner or group (attributesForCopy); 0 where it copies none.
    std::uint32_t copiedPosixMode = 0;
    bool readOnly() const { return (dosBits & kAttrReadOnly) != 0; }
};

// POSIX mode bits that the rename job treats specially.
inline constexpr std::uint32_t kModeSetUserId = 04000;
inline constexpr std::uint32_t kModeSetGroupId = 02000;
inline constexpr std::uint32_t kModeGroupBits = 00070;

// What tells one file from another and shows that it changed: the file's identity (device and
// inode; the volume serial and file id on Windows), its size, and its modification and change
// times in nanoseconds (Windows: the last write and change times).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t fileId = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // Who may do what with it (POSIX: the mode and owners; 0 where the system tells them otherwise),
    // which the time of the last change does not tell once a rename has set that time.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool sameFile(const FileIdentity &other) const {
        return device == other.device && fileId == other.fileId;
    }
    // The same file with the same bytes and the same rights: what a swap that took this file out
    // for a rewritten copy of other may assume. The time of the last change is not compared, which
    // giving the file another name (a swap, a link) sets.
    bool stillAsSeen(const FileIdentity &other) const {
        return sameFile(other) && size == other.size && modified == other.modified && mode == other.mode &&
               owner == other.owner && group == other.group;
    }
    bool operator==(const FileIdentity &) const = default;
};

// One extended attribute: a name with its namespace ("user.x", "system.posix_acl_access", ...).
struct ExtendedAttribute {
    std::string name;
    std::vector<std::byte> value;
    bool operator==(const ExtendedAttribute &) const = default;
};

// Everything about a file but its bytes and name that a rewritten copy must carry: the attributes,
// the owner and group (POSIX ids; on Windows they live in the security descriptor), the extended
// attributes (the POSIX ACLs among them) and, on Windows, the security descriptor itself.
struct FileMetadata {
    FileAttributes attributes;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::vector<ExtendedAttribute> extendedAttributes;
    std::vector<std::byte> securityDescriptor; // Windows: self-relative; empty elsewhere
    std::uint32_t inodeFlags = 0;              // Linux: the file's flags (chattr); 0 elsewhere
};

// What File::setOwner could give the file.
struct OwnerKept {
    bool owner = false;
    bool group = false;
};

// The attributes to give a copy whose owner or group could not be those of the original: the
// set-user-id and set-group-id bits are dropped unless both stuck, and the group's permissions go
// with a group that did not stick, so that nobody gains a permission through the change.
FileAttributes attributesForCopy(const FileAttributes &original, OwnerKept kept);

// An open file. Reads and writes are positioned; there is no shared file pointer.
class File {
  public:
    virtual ~File() = default; // closes without reporting; call close() to learn of failures
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Reads up to out.size() bytes at offset; fewer only at the end of the file.
    virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) = 0;
    // Writes all of data at offset, or fails (a short write is a failure: noSpace or io).
    virtual Status writeAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
    virtual Result<std::uint64_t> size() = 0;
    // Flushes the file's data and metadata to the disk.
    virtual Status sync() = 0;
    // Copies length bytes from source at sourceOffset to this file at offset, by the kernel where
    // it can (copy_file_range); returns the bytes copied, fewer only at source's end.
    virtual Result<std::uint64_t> copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                           std::uint64_t length);
    // Starts writing length bytes at offset out to the disk without waiting for them, so that a
    // sync() later finds less left to write. Only a hint: a backend without one does nothing, and
    // a write that fails shows at sync().
    virtual void startWriteBack(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
    virtual Status close() = 0;

    // What the file is now (fstat on POSIX, by handle on Windows).
    virtual Result<FileIdentity> identity();
    // The file's attributes, owner, extended attributes and security, read through the handle.
    virtual Result<FileMetadata> metadata();
    // Gives the file the owner and group of metadata where the process may (root on POSIX); says
    // which of them stuck. Failing to change them is not an error; failing to ask is.
    virtual Result<OwnerKept> setOwner(const FileMetadata &metadata);
    // Gives the file every extended attribute of metadata (the POSIX ACLs with them) and, on Windows,
    // the access control list of its security descriptor. The kernel's own labels (namespaces
    // "security." and "trusted.") are skipped where the process may not set them.
    virtual Status setExtendedAttributes(const FileMetadata &metadata);
    // Gives the file these attributes (POSIX: the whole mode; Windows: the attribute bits).
    virtual Status setAttributes(const FileAttributes &attributes);
    // Gives the file the flags of metadata that say how to keep it (Linux, chattr: no dump, no
    // access times, synchronous writes, compression or none), never those that lock it (immutable,
    // append-only). Nothing where the file system has no such flags.
    virtual Status setInodeFlags(const FileMetadata &metadata);
};

class Folder;

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens an existing file for reading, shared with nobody: while it is open, any other open of
    // the same file (this process or another) fails with sharingViolation.
    virtual Result<std::unique_ptr<File>> openRead(const Path &path) = 0;
    // Creates a new file for reading and writing, shared with nobody, private to the process's user
    // (POSIX mode 0600 whatever the umask); fails if the name exists, a symbolic link included,
    // which is never followed.
    virtual Result<std::unique_ptr<File>> createNew(const Path &path) = 0;
    // The file that path names, with every symbolic link on the way resolved (realpath); notFound
    // when it does not exist.
    virtual Result<Path> resolve(const Path &path) = 0;
    // What stands under the name now, a symbolic link itself rather than its target (lstat).
    virtual Result<FileIdentity> identityOf(const Path &path) = 0;
    // True when a regular file (not a directory) of that name exists.
    virtual bool fileExists(const Path &path) = 0;
    // True when anything (file, directory, link) of that name exists.
    virtual bool nameExists(const Path &path) = 0;
    // Renames within a directory; fails with alreadyExists if to exists.
    virtual Status moveNoReplace(const Path &from, const Path &to) = 0;
    // Gives target's name to replacement atomically: the name never stands empty. If backup is not
    // empty, target's old file gets that name too (it must not exist yet); afterwards replacement's
    // name no longer exists. On failure target's name holds the old file again, and nothing new is
    // left beside it but replacement, which the caller removes; except with Errc::incomplete, when
    // the old file could not be put back under target's name (the message says where it is) and
    // replacement must be kept.
    virtual Status replace(const Path &target, const Path &replacement, const Path &backup) = 0;
    // As replace, where target's file must still be old, as it was (FileIdentity::stillAsSeen),
    // when the swap takes it out: false, with the names as they were (backup removed), where another
    // program put a file of its own under the name or wrote to the file. The default looks just
    // before it calls replace.
    virtual Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                        const FileIdentity &old);
    virtual Status remove(const Path &path) = 0;
    // Fails (accessDenied, saying why) where the file at path can be neither replaced nor given a
    // second name, and no file beside it removed: its folder, or the file itself, forbids it
    // (Linux: the append-only or immutable attribute; POSIX: a sticky folder and a file of another
    // user). Ok where nothing tells.
    virtual Status checkReplaceable(const Path &path);
    virtual Result<FileAttributes> attributes(const Path &path) = 0;
    virtual Status setAttributes(const Path &path, const FileAttributes &attributes) = 0;
    // Makes the directory entries of path's directory durable (POSIX: fsync of the directory).
    virtual Status syncDirectoryOf(const Path &path) = 0;
    // The longest name a file in directory may have, in units of Path's native string (POSIX:
    // bytes, as pathconf's _PC_NAME_MAX says; Windows: 255 UTF-16 units); SIZE_MAX where no limit
    // is known.
    virtual std::size_t nameLimit(const Path &directory);
    // The folder that holds path, held open so that later calls find the names in that very folder
    // (platform/folder.h). path should be resolved (no symbolic link on the way): the operating
    // system's backend on POSIX refuses a folder whose path holds one now, which means that it
    // changed since. The default looks the folder up by path at every call, through the calls above.
    virtual Result<std::unique_ptr<Folder>> openFolderOf(const Path &path);
};

// The active backend; the operating system's unless a test installed another.
FileSystem &fileSystem();
// Installs a backend (nullptr restores the operating system's); returns the previous one.
FileSystem *installFileSystem(FileSystem *backend);
// The operating system's backend.
FileSystem &osFileSystem();

} // namespace quillon::platform
