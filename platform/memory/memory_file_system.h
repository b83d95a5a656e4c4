// Files held in memory, for tests, fuzzing and fault injection. Same sharing rule as the
// operating system's backend: a second open of an open file fails with sharingViolation; so do
// removing, moving or replacing a file some handle holds open, as on Windows.
//
// Fault plan: every operation of the kinds below is a call with a global index (0, 1, 2, ... in
// the order made, failed calls included). A test runs an operation once to learn callCount(),
// then fails each index in turn with failCall(). Injected failures leave the files unchanged,
// except a write cut short by limitWrites(), which stores what fit, as a full disk does.
#pragma once

#include "platform/file_system.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon::platform {

enum class FsCall : std::uint8_t {
    openRead,
    createNew,
    read,
    write,
    size,
    sync,
    copy,
    close,
    moveNoReplace,
    replace,
    remove,
    attributes,
    setAttributes,
    syncDirectory,
    resolve,
    identityOf,
    identity,
    metadata,
    setOwner,
    setExtendedAttributes,
    setFileAttributes,
};
inline constexpr std::size_t kFsCallKinds = 21;

const char *fsCallName(FsCall kind);

class MemoryFileSystem final : public FileSystem {
  public:
    using Bytes = std::vector<std::byte>;
    using Snapshot = std::map<std::string, Bytes>;

    MemoryFileSystem();
    ~MemoryFileSystem() override;

    // Setting up and inspecting (not counted as calls).
    void addFile(const Path &path, Bytes bytes, FileAttributes attributes = {kAttrArchive, 0});
    void addFile(const Path &path, std::string_view bytes, FileAttributes attributes = {kAttrArchive, 0});
    void addDirectory(const Path &path);
    std::optional<Bytes> contents(const Path &path) const;
    // Every file, path to bytes (directories are not included).
    Snapshot snapshot() const;
    // Handles currently open.
    std::size_t openFileCount() const;
    // Appends bytes to a file the way another program would, whoever holds it open.
    void append(const Path &path, std::string_view bytes);
    // Writes a file anew in place (the same file, other bytes), as `cat other > file` does.
    void rewrite(const Path &path, std::string_view bytes);
    // The owner, group and extended attributes of a file; metadata()'s attributes are its attributes.
    void setMetadata(const Path &path, const FileMetadata &metadata);
    std::optional<FileMetadata> metadataOf(const Path &path) const;
    // The process's user and group, which own the files it creates; a privileged one (root) may give
    // a file to anyone.
    void setUser(std::uint32_t user, std::uint32_t group, bool privileged);
    // Runs action just before each call of that kind is counted (to change files behind the job's
    // back at a chosen moment).
    void beforeCall(FsCall kind, std::function<void()> action);

    // The fault plan.
    void failCall(std::uint64_t callIndex, Errc code = Errc::io);
    // Fails the nth call (0-based) of one kind, counted from the last resetCalls().
    void failNthCall(FsCall kind, std::uint64_t nth, Errc code = Errc::io);
    // From now on, writes store at most this many more bytes; the write that crosses the limit
    // stores what fits and fails with noSpace.
    void limitWrites(std::uint64_t bytes);
    void clearFaults();
    // Calls made since construction or the last resetCalls(); index i of calls() is call i.
    std::uint64_t callCount() const { return calls_.size(); }
    std::uint64_t callCount(FsCall kind) const;
    const std::vector<FsCall> &calls() const { return calls_; }
    void resetCalls();

    Result<std::unique_ptr<File>> openRead(const Path &path) override;
    Result<std::unique_ptr<File>> createNew(const Path &path) override;
    Result<Path> resolve(const Path &path) override;
    Result<FileIdentity> identityOf(const Path &path) override;
    bool fileExists(const Path &path) override;
    bool nameExists(const Path &path) override;
    Status moveNoReplace(const Path &from, const Path &to) override;
    Status replace(const Path &target, const Path &replacement, const Path &backup) override;
    Status remove(const Path &path) override;
    Result<FileAttributes> attributes(const Path &path) override;
    Status setAttributes(const Path &path, const FileAttributes &attributes) override;
    Status syncDirectoryOf(const Path &path) override;

    struct Node; // one file's bytes, attributes and open state

  private:
    friend class MemoryFile;
    static FileIdentity identityOfNode(const Node &node);
    // Counts a call and returns the injected failure for it, if any.
    Status enter(FsCall kind, const Path &path);
    static std::string key(const Path &path);
    Status busy(const std::string &name, std::string_view what) const;

    std::map<std::string, std::shared_ptr<Node>> files_;
    std::set<std::string> directories_;
    std::vector<FsCall> calls_;
    std::map<std::uint64_t, Errc> failByIndex_;
    std::map<std::pair<FsCall, std::uint64_t>, Errc> failByKind_;
    std::optional<std::uint64_t> writeBudget_;
    std::map<FsCall, std::function<void()>> hooks_;
    std::uint32_t user_ = 1000;
    std::uint32_t group_ = 1000;
    bool privileged_ = false;
    std::uint64_t nextFileId_ = 1;
    std::int64_t clock_ = 1; // advances with every change, standing in for the times
    std::shared_ptr<Node> makeNode();
    void touch(Node &node, bool contents);
};

} // namespace quillon::platform
