/*
 * Supplies the default behaviour of the File and FileSystem members that backends may override,
 * and the choice between the operating system's backend and an installed one. File::copyFrom falls
 * back to positioned reads and writes through a buffer of at most 1 MiB. The metadata calls fail
 * with Errc::unsupported, except setInodeFlags, which succeeds. replaceIfStill checks the target's
 * identity and then calls replace. fileSystem() reads the pointer that installFileSystem sets, and
 * a null pointer means the operating system's backend.
 */
#include "platform/file_system.h"

#include "platform/folder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillon::platform {

namespace {

constexpr std::uint64_t kCopyBufferSize = std::uint64_t{1} << 20;

FileSystem *activeBackend = nullptr;

} // namespace

Result<std::uint64_t> File::copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                     std::uint64_t length) {
    // The buffer is min(length, 1 MiB): a length of 0 allocates nothing and returns 0, and 3 MiB +
    // 5 bytes are copied as three 1 MiB chunks and one of 5.
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(length, kCopyBufferSize)));
    std::uint64_t copied = 0;
    while (copied < length) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, buffer.size()));
        auto got = source.readAt(sourceOffset + copied, std::span(buffer.data(), chunk));
        if (!got) {
            return got.status();
        }
        // A zero-byte read ends the copy short, and the count returned tells the caller how far it
        // got.
        if (*got == 0) {
            break; // the source ends here
        }
        if (auto written = writeAt(offset + copied, std::span<const std::byte>(buffer.data(), *got));
            !written) {
            // Bytes already written stay in this file; only the failure is reported.
            return written;
        }
        copied += *got;
    }
    return copied;
}

namespace {

Status noSuchOperation(const char *what) {
    return {Errc::unsupported, std::string("this file does not support ") + what};
}

} // namespace

Result<FileIdentity> File::identity() {
    return noSuchOperation("asking what it is");
}

Result<FileMetadata> File::metadata() {
    return noSuchOperation("reading its metadata");
}

Result<OwnerKept> File::setOwner(const FileMetadata &) {
    return noSuchOperation("a change of owner");
}

Status File::setExtendedAttributes(const FileMetadata &) {
    return noSuchOperation("extended attributes");
}

Status File::setAttributes(const FileAttributes &) {
    return noSuchOperation("a change of attributes");
}

Status File::setInodeFlags(const FileMetadata &) {
    return Status::ok(); // a file without such flags has none to carry
}

// Mode 02775 with only the owner kept loses setgid, because not both stuck, and then the group
// bits, leaving 0705; copiedPosixMode still holds 02775.
FileAttributes attributesForCopy(const FileAttributes &original, OwnerKept kept) {
    FileAttributes copy = original;
    copy.copiedPosixMode = original.posixMode;
    if (!kept.owner || !kept.group)
        copy.posixMode &= ~(kModeSetUserId | kModeSetGroupId);
    if (!kept.group)
        copy.posixMode &= ~kModeGroupBits;
    return copy;
}

Result<bool> FileSystem::replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                        const FileIdentity &old) {
    // A target that is gone, or whose identity cannot be read, counts as changed and gives false,
    // not an error.
    if (auto now = identityOf(target); !now || !now->stillAsSeen(old))
        return false;
    if (Status s = replace(target, replacement, backup); !s)
        return s;
    return true;
}

Status FileSystem::checkReplaceable(const Path &) {
    return Status::ok();
}

std::size_t FileSystem::nameLimit(const Path &) {
    return SIZE_MAX;
}

Result<std::unique_ptr<Folder>> FileSystem::openFolderOf(const Path &path) {
    return folderByPath(*this, path);
}

FileSystem &fileSystem() {
    return activeBackend != nullptr ? *activeBackend : osFileSystem();
}

FileSystem *installFileSystem(FileSystem *backend) {
    // With nothing installed, the OS backend's address is returned, so handing the result back
    // later gives the same behaviour as restoring with nullptr.
    FileSystem *previous = activeBackend != nullptr ? activeBackend : &osFileSystem();
    activeBackend = backend;
    return previous;
}

} // namespace quillon::platform
