/*
 * Gives backends that cannot hold a folder open a Folder that joins each bare name to the folder's
 * path and hands the call to the matching path-based FileSystem call. Each call therefore looks
 * the folder up again by path. The FileSystem is held by reference and must outlive the Folder.
 */
#include "platform/folder.h"

namespace quillon::platform {

namespace {

class FolderByPath final : public Folder {
  public:
    // The folder's path is the member's parent. For a bare member such as "a.zip" that is empty,
    // so pathOf("x") is just "x", a name in the current folder.
    FolderByPath(FileSystem &fs, const Path &member)
        : Folder(member.parent_path()), fs_(fs), member_(member) {}

    Result<std::unique_ptr<File>> createNew(const Path &name) override { return fs_.createNew(pathOf(name)); }
    Result<FileIdentity> identityOf(const Path &name) override { return fs_.identityOf(pathOf(name)); }
    bool nameExists(const Path &name) override { return fs_.nameExists(pathOf(name)); }
    Status replace(const Path &target, const Path &replacement, const Path &backup) override {
        // An empty backup must stay empty, since empty means none. Joining it would give the
        // folder's path with a trailing separator (for "d", "d/"), which is not empty.
        return fs_.replace(pathOf(target), pathOf(replacement), backup.empty() ? Path() : pathOf(backup));
    }
    Result<bool> replaceIfStill(const Path &target, const Path &replacement, const Path &backup,
                                const FileIdentity &old, const FileIdentity &) override {
        return fs_.replaceIfStill(pathOf(target), pathOf(replacement),
                                  backup.empty() ? Path() : pathOf(backup), old);
    }
    Status remove(const Path &name) override { return fs_.remove(pathOf(name)); }
    Status checkReplaceable(const Path &name) override { return fs_.checkReplaceable(pathOf(name)); }
    Status sync() override { return fs_.syncDirectoryOf(member_); }
    std::size_t nameLimit() override { return fs_.nameLimit(folderOf(member_)); }

  private:
    FileSystem &fs_;
    Path member_; // the path the folder was opened for
};

} // namespace

std::unique_ptr<Folder> folderByPath(FileSystem &fs, const Path &member) {
    return std::make_unique<FolderByPath>(fs, member);
}

} // namespace quillon::platform
