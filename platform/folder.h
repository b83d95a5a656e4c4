// A folder held open: the rename job looks up every name it makes, checks, swaps or removes beside
// an archive in the folder it found the archive in, whatever becomes of the path that led there
// meanwhile. Should someone who may write to a folder on that path swap it for a symbolic link to
// another folder, the job's files still go where the archive lies, and nothing of the other folder
// is touched.
#pragma once

#include "platform/file_system.h"

#include <cstddef>
#include <memory>

namespace quillon::platform {

// Every name is a bare file name within the folder. Messages name the folder's path joined with
// the name, as the path-based calls of FileSystem name their paths.
class Folder {
  public:
    explicit Folder(Path path) : path_(std::move(path)) {}
    virtual ~Folder() = default;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // The path the folder was opened by, for messages (empty for the current folder when it was
    // opened for a bare file name).
    const Path &path() const { return path_; }
    // A name's path, for messages.
    Path pathOf(const Path &name) const { return path_ / name; }

    // As FileSystem::createNew: exclusive, private (0600), never through a symbolic link, shared
    // with nobody.
    virtual Result<std::unique_ptr<File>> createNew(const Path &name) = 0;
    // What stands under the name now, a symbolic link itself rather than its target.
    virtual Result<FileIdentity> identityOf(const Path &name) = 0;
    // True when anything (file, directory, link) bears the name.
    virtual bool nameExists(const Path &name) = 0;
    // As FileSystem::replace, with all three names in this folder (backup empty for none).
    virtual Status replace(const Path &target, const Path &replacement, const Path &backup) = 0;
    // As replace, where the file that target's name stood for must still be old, as it was
    // (FileIdentity::stillAsSeen), when the swap takes it out: where another program put a file of
    // its own under the name, or wrote to the file, since the caller last looked, the names go back
    // as they were (backup removed) and the result is false. Where replacement's name no longer stood
    // for the file written (the same file as written), the names go back as well and the swap fails;
    // a folder looked up by path leaves both to FileSystem::replaceIfStill, which looks at old only.
    // A file another program puts under either name in the instant after an exchange of names keeps
    // that name, and the old and the new archive stay under names the message gives (incomplete).
    virtual Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                        const FileIdentity &old, const FileIdentity &written) = 0;
    virtual Status remove(const Path &name) = 0;
    // As FileSystem::checkReplaceable for the file of that name.
    virtual Status checkReplaceable(const Path &name) = 0;
    // Makes the folder's entries durable, as far as the folder lets itself be flushed.
    virtual Status sync() = 0;
    // As FileSystem::nameLimit for this folder.
    virtual std::size_t nameLimit() = 0;

  private:
    Path path_;
};

// The folder that holds member, by path: each call looks the folder up again through fs's
// path-based calls. What backends without folders of their own give (FileSystem::openFolderOf).
std::unique_ptr<Folder> folderByPath(FileSystem &fs, const Path &member);

} // namespace quillon::platform
