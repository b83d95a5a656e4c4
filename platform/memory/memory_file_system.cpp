/*
 * An in-memory FileSystem for tests. Files live in a map keyed by the normalized path string, and
 * each maps to a shared Node; directories are bare names in a set. Every counted call, whether on
 * a path or on an open MemoryFile handle, goes through enter. enter runs a test's hook, records
 * the call's kind, and can inject a failure chosen by the call's overall index or by its number
 * among calls of its kind. A handle marks its node open, and open nodes refuse further opens,
 * moves, replacements and removals. A write budget makes writes run short as on a full disk.
 */
#include "platform/memory/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillon::platform {

// One file's bytes and metadata, shared between the map entry and any handle on it, so replace and
// moveNoReplace can move it between names.
struct MemoryFileSystem::Node {
    Bytes bytes;
    FileAttributes attributes;
    // Set by a MemoryFile and cleared when it is released. openRead, moveNoReplace, replace and
    // remove fail with sharingViolation while it is set.
    bool open = false;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::vector<ExtendedAttribute> extendedAttributes;
    // Taken from nextFileId_ in makeNode, so each node made gets its own id, which is part of its
    // identity.
    std::uint64_t fileId = 0;
    // Both stamps are values of the logical clock_, not wall time. changed moves on every touch;
    // modified moves only when the contents change.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

namespace {

// fsCallName indexes this array by an FsCall's value, so its order and its length must follow the
// enumerators and kFsCallKinds.
constexpr const char *kCallNames[kFsCallKinds] = {"openRead",
                                                  "createNew",
                                                  "read",
                                                  "write",
                                                  "size",
                                                  "sync",
                                                  "copy",
                                                  "close",
                                                  "moveNoReplace",
                                                  "replace",
                                                  "remove",
                                                  "attributes",
                                                  "setAttributes",
                                                  "syncDirectory",
                                                  "resolve",
                                                  "identityOf",
                                                  "identity",
                                                  "metadata",
                                                  "setOwner",
                                                  "setExtendedAttributes",
                                                  "setFileAttributes"};

// The error number the operating system would report for an injected failure (the C library's
// numbers, which Windows shares for these), so that a failure tells its system text as a real one.
int systemErrorFor(Errc code) {
    // Codes without a system number give 0, which enter takes as no system error: the message then
    // uses errcName and fromSystem gets empty text.
    switch (code) {
    case Errc::notFound:
        return ENOENT;
    case Errc::accessDenied:
        return EACCES;
    case Errc::alreadyExists:
        return EEXIST;
    case Errc::noSpace:
        return ENOSPC;
    case Errc::io:
        return EIO;
    default:
        return 0;
    }
}

Status missing(const std::string &name) {
    return {Errc::notFound, "\"" + name + "\" does not exist"};
}

} // namespace

const char *fsCallName(FsCall kind) {
    return kCallNames[static_cast<std::size_t>(kind)];
}

// A handle on one node. Each operation first passes checked, which refuses a closed handle and
// otherwise goes through the owner's enter, so handle calls are counted and can fail like path
// calls. name_ is the key, used in messages.
class MemoryFile final : public File {
  public:
    MemoryFile(MemoryFileSystem &owner, std::shared_ptr<MemoryFileSystem::Node> node, std::string name,
               bool writable)
        : owner_(owner), node_(std::move(node)), name_(std::move(name)), writable_(writable) {
        node_->open = true;
    }
    ~MemoryFile() override { release(); }

    // Reads stop at the end of the file. For a file of 10 bytes, offset 8 and room for 5, count =
    // min(5, 10 - 8) = 2; an offset of 10 or more returns 0.
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (auto fault = checked(FsCall::read); !fault) {
            return fault;
        }
        const auto &bytes = node_->bytes;
        if (offset >= bytes.size()) {
            return std::size_t{0};
        }
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes.size() - offset));
        std::memcpy(out.data(), bytes.data() + offset, count);
        return count;
    }

    Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (auto fault = checked(FsCall::write); !fault) {
            return fault;
        }
        return store(offset, data);
    }

    Result<std::uint64_t> size() override {
        if (auto fault = checked(FsCall::size); !fault) {
            return fault;
        }
        return static_cast<std::uint64_t>(node_->bytes.size());
    }

    Status sync() override { return checked(FsCall::sync); }

    // Only a source from this file system is copied directly. Any other source goes to
    // File::copyFrom, and no copy call is recorded here.
    Result<std::uint64_t> copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                   std::uint64_t length) override {
        auto *memorySource = dynamic_cast<MemoryFile *>(&source);
        if (memorySource == nullptr) {
            return File::copyFrom(source, sourceOffset, offset, length);
        }
        if (auto fault = checked(FsCall::copy); !fault) {
            return fault;
        }
        const auto &from = memorySource->node_->bytes;
        if (sourceOffset >= from.size()) {
            return std::uint64_t{0};
        }
        const auto count = std::min<std::uint64_t>(length, from.size() - sourceOffset);
        // The range is copied out first because store may resize the destination's bytes. If
        // source and destination share a node, a resize would invalidate iterators into from. For
        // a source of 100 bytes, offset 90 and length 50, count is 10.
        const MemoryFileSystem::Bytes piece(from.begin() + static_cast<std::ptrdiff_t>(sourceOffset),
                                            from.begin() + static_cast<std::ptrdiff_t>(sourceOffset + count));
        if (auto stored = store(offset, piece); !stored) {
            return stored;
        }
        return count;
    }

    // A handle already closed returns ok without a recorded call, so closing twice is harmless.
    Status close() override {
        if (!node_) {
            return Status::ok();
        }
        Status fault = checked(FsCall::close);
        release(); // closed even when the close reports a failure, as with the system's close
        return fault;
    }

    Result<FileIdentity> identity() override {
        if (auto fault = checked(FsCall::identity); !fault) {
            return fault;
        }
        return MemoryFileSystem::identityOfNode(*node_);
    }

    Result<FileMetadata> metadata() override {
        if (auto fault = checked(FsCall::metadata); !fault) {
            return fault;
        }
        return FileMetadata{node_->attributes, node_->owner, node_->group, node_->extendedAttributes, {}};
    }

    // A privileged user sets owner and group. Anyone else can only set the group, and only to
    // their own group_. OwnerKept reports which of the two now match the request: unprivileged
    // with group 20, asking for owner 0 and group 20 on a node owned by 1000 gives {false, true}.
    Result<OwnerKept> setOwner(const FileMetadata &metadata) override {
        if (auto fault = checked(FsCall::setOwner); !fault) {
            return fault;
        }
        if (owner_.privileged_) {
            node_->owner = metadata.owner;
            node_->group = metadata.group;
        } else if (metadata.group == owner_.group_) {
            node_->group = metadata.group;
        }
        owner_.touch(*node_, false);
        return OwnerKept{node_->owner == metadata.owner, node_->group == metadata.group};
    }

    Status setExtendedAttributes(const FileMetadata &metadata) override {
        if (auto fault = checked(FsCall::setExtendedAttributes); !fault) {
            return fault;
        }
        node_->extendedAttributes = metadata.extendedAttributes;
        owner_.touch(*node_, false);
        return Status::ok();
    }

    Status setAttributes(const FileAttributes &attributes) override {
        if (auto fault = checked(FsCall::setFileAttributes); !fault) {
            return fault;
        }
        node_->attributes = attributes;
        // A file node never carries the directory bit; attributes() reports it only for names in
        // directories_.
        node_->attributes.dosBits &= ~kAttrDirectory;
        owner_.touch(*node_, false);
        return Status::ok();
    }

  private:
    // The closed check comes before enter, so a call on a closed handle is not counted, runs no
    // hook and cannot be made to fail by injection.
    Status checked(FsCall kind) {
        if (!node_) {
            return {Errc::invalidArgument, "\"" + name_ + "\" is closed"};
        }
        return owner_.enter(kind, name_);
    }

    // With a budget set, only as many bytes as remain are written and the budget is spent by them.
    // The write then fails with ENOSPC after the partial write: a budget of 3 and a write of 5
    // store 3, leave 0 and report noSpace.
    Status store(std::uint64_t offset, std::span<const std::byte> data) {
        if (!writable_) {
            return {Errc::accessDenied, "\"" + name_ + "\" is open for reading only"};
        }
        std::size_t fits = data.size();
        if (owner_.writeBudget_) {
            fits = static_cast<std::size_t>(std::min<std::uint64_t>(fits, *owner_.writeBudget_));
            *owner_.writeBudget_ -= fits;
        }
        auto &bytes = node_->bytes;
        // A write that stores nothing does not grow the file, though touch below still moves both
        // stamps.
        if (fits > 0 && offset + fits > bytes.size()) {
            bytes.resize(static_cast<std::size_t>(offset + fits));
        }
        std::copy_n(data.begin(), fits, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        owner_.touch(*node_, true);
        if (fits < data.size()) {
            const std::string text = std::generic_category().message(ENOSPC);
            return Status(Errc::noSpace, "cannot write \"" + name_ + "\": " + text).fromSystem(ENOSPC, text);
        }
        return Status::ok();
    }

    // Idempotent. Clearing open lets the name be opened, moved, replaced or removed again, and
    // dropping node_ ends this handle's share of the node.
    void release() {
        if (node_) {
            node_->open = false;
            node_.reset();
        }
    }

    MemoryFileSystem &owner_;
    std::shared_ptr<MemoryFileSystem::Node> node_;
    std::string name_;
    bool writable_;
};

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

// Lexical normalization with generic separators makes "dir/../x.zip" and "x.zip" reach the same
// entry. No links are followed and case is kept.
std::string MemoryFileSystem::key(const Path &path) {
    return path.lexically_normal().generic_string();
}

// Owner and group come from the last setUser. touch(true) gives the new node both stamps.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::makeNode() {
    auto node = std::make_shared<Node>();
    node->owner = user_;
    node->group = group_;
    node->fileId = nextFileId_++;
    touch(*node, true);
    return node;
}

// The clock rises by one per touch, so no two touches share a stamp. From clock 7, a content touch
// sets changed and modified to 8; a later metadata touch sets changed to 9 and leaves modified at
// 8.
void MemoryFileSystem::touch(Node &node, bool contents) {
    ++clock_;
    node.changed = clock_;
    if (contents) {
        node.modified = clock_;
    }
}

// The first field is the same constant for every node. Size and both stamps are included, so a
// write changes the identity even when the size stays the same.
FileIdentity MemoryFileSystem::identityOfNode(const Node &node) {
    return {1, node.fileId, static_cast<std::uint64_t>(node.bytes.size()), node.modified, node.changed};
}

// Test helpers such as append, rewrite and setMetadata bypass enter: they are not counted, never
// fail, run no hook, ignore open, and do nothing for an unknown path.
void MemoryFileSystem::append(const Path &path, std::string_view bytes) {
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return;
    }
    const auto *data = reinterpret_cast<const std::byte *>(bytes.data());
    found->second->bytes.insert(found->second->bytes.end(), data, data + bytes.size());
    touch(*found->second, true);
}

void MemoryFileSystem::rewrite(const Path &path, std::string_view bytes) {
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return;
    }
    const auto *data = reinterpret_cast<const std::byte *>(bytes.data());
    found->second->bytes.assign(data, data + bytes.size());
    touch(*found->second, true);
}

void MemoryFileSystem::setMetadata(const Path &path, const FileMetadata &metadata) {
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return;
    }
    found->second->attributes = metadata.attributes;
    found->second->owner = metadata.owner;
    found->second->group = metadata.group;
    found->second->extendedAttributes = metadata.extendedAttributes;
    touch(*found->second, false);
}

std::optional<FileMetadata> MemoryFileSystem::metadataOf(const Path &path) const {
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return std::nullopt;
    }
    const Node &node = *found->second;
    return FileMetadata{node.attributes, node.owner, node.group, node.extendedAttributes, {}};
}

// Applies to nodes made afterwards and to the rules of setOwner.
void MemoryFileSystem::setUser(std::uint32_t user, std::uint32_t group, bool privileged) {
    user_ = user;
    group_ = group;
    privileged_ = privileged;
}

// One hook per kind, replacing any earlier one. It runs in enter before the call is counted or its
// fault looked up, so it can change what the call then finds. An empty function is skipped.
void MemoryFileSystem::beforeCall(FsCall kind, std::function<void()> action) {
    hooks_[kind] = std::move(action);
}

// Replaces any entry under the key with a fresh node and a new fileId, without going through enter
// or checking directories_.
void MemoryFileSystem::addFile(const Path &path, Bytes bytes, FileAttributes attributes) {
    auto node = makeNode();
    node->bytes = std::move(bytes);
    node->attributes = attributes;
    files_[key(path)] = std::move(node);
}

void MemoryFileSystem::addFile(const Path &path, std::string_view bytes, FileAttributes attributes) {
    const auto *data = reinterpret_cast<const std::byte *>(bytes.data());
    addFile(path, Bytes(data, data + bytes.size()), attributes);
}

// Directories are bare names. A file's parent need not be listed, and listing a directory creates
// nothing under it.
void MemoryFileSystem::addDirectory(const Path &path) {
    directories_.insert(key(path));
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::contents(const Path &path) const {
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return std::nullopt;
    }
    return found->second->bytes;
}

MemoryFileSystem::Snapshot MemoryFileSystem::snapshot() const {
    Snapshot all;
    for (const auto &[name, node] : files_) {
        all.emplace(name, node->bytes);
    }
    return all;
}

// Counts only open nodes that still stand under a name.
std::size_t MemoryFileSystem::openFileCount() const {
    return static_cast<std::size_t>(
        std::count_if(files_.begin(), files_.end(), [](const auto &file) { return file.second->open; }));
}

// The index counts calls of every kind from 0 since the last resetCalls. A fault chosen by index
// wins over one chosen by kind.
void MemoryFileSystem::failCall(std::uint64_t callIndex, Errc code) {
    failByIndex_[callIndex] = code;
}

// nth counts from 0 among calls of that kind, so failNthCall(FsCall::write, 1, Errc::noSpace)
// fails the second write.
void MemoryFileSystem::failNthCall(FsCall kind, std::uint64_t nth, Errc code) {
    failByKind_[{kind, nth}] = code;
}

// One total shared by every write and copy until clearFaults.
void MemoryFileSystem::limitWrites(std::uint64_t bytes) {
    writeBudget_ = bytes;
}

void MemoryFileSystem::clearFaults() {
    failByIndex_.clear();
    failByKind_.clear();
    writeBudget_.reset();
}

std::uint64_t MemoryFileSystem::callCount(FsCall kind) const {
    return static_cast<std::uint64_t>(std::count(calls_.begin(), calls_.end(), kind));
}

// Indices and per-kind counts both start again from 0; registered faults and hooks stay.
void MemoryFileSystem::resetCalls() {
    calls_.clear();
}

Status MemoryFileSystem::enter(FsCall kind, const Path &path) {
    if (const auto hook = hooks_.find(kind); hook != hooks_.end() && hook->second) {
        hook->second();
    }
    // The index and the per-kind count are read before this call is recorded, which makes both
    // zero-based.
    const std::uint64_t index = calls_.size();
    const std::uint64_t nthOfKind = callCount(kind);
    calls_.push_back(kind);
    auto code = Errc::none;
    if (const auto byIndex = failByIndex_.find(index); byIndex != failByIndex_.end()) {
        code = byIndex->second;
    } else if (const auto byKind = failByKind_.find({kind, nthOfKind}); byKind != failByKind_.end()) {
        code = byKind->second;
    }
    if (code == Errc::none) {
        return Status::ok();
    }
    const int error = systemErrorFor(code);
    // The message names the call's index, so a test can read it from a failure and target that
    // call.
    const std::string text = error != 0 ? std::generic_category().message(error) : errcName(code);
    return Status(code, std::string("injected failure of ") + fsCallName(kind) + " (call " +
                            std::to_string(index) + ") on \"" + key(path) + "\": " + text)
        .fromSystem(error, error != 0 ? text : std::string());
}

Status MemoryFileSystem::busy(const std::string &name, std::string_view what) const {
    return {Errc::sharingViolation,
            "cannot " + std::string(what) + " \"" + name + "\": the file is in use by another handle"};
}

Result<std::unique_ptr<File>> MemoryFileSystem::openRead(const Path &path) {
    if (auto fault = enter(FsCall::openRead, path); !fault) {
        return fault;
    }
    const std::string name = key(path);
    // A directory name fails with accessDenied before the file lookup, so it never reports
    // notFound.
    if (directories_.count(name) != 0) {
        return Status(Errc::accessDenied, "cannot open \"" + name + "\": it is a directory");
    }
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return missing(name);
    }
    if (found->second->open) {
        return busy(name, "open");
    }
    return std::unique_ptr<File>(std::make_unique<MemoryFile>(*this, found->second, name, false));
}

Result<std::unique_ptr<File>> MemoryFileSystem::createNew(const Path &path) {
    if (auto fault = enter(FsCall::createNew, path); !fault) {
        return fault;
    }
    const std::string name = key(path);
    // The new node enters the map at once, so its name exists while its writable handle is open.
    // It starts with the archive bit and mode 0600.
    if (files_.count(name) != 0 || directories_.count(name) != 0) {
        return Status(Errc::alreadyExists, "cannot create \"" + name + "\": the name exists");
    }
    auto node = makeNode();
    node->attributes = {kAttrArchive, 0600};
    files_[name] = node;
    return std::unique_ptr<File>(std::make_unique<MemoryFile>(*this, node, name, true));
}

// No symbolic links here: a name stands for itself.
Result<Path> MemoryFileSystem::resolve(const Path &path) {
    if (auto fault = enter(FsCall::resolve, path); !fault) {
        return fault;
    }
    // Returns the normalized key. Any name present as a file or a directory resolves.
    const std::string name = key(path);
    if (files_.count(name) == 0 && directories_.count(name) == 0) {
        return missing(name);
    }
    return Path(name);
}

// Only files have identities; a directory name gives notFound.
Result<FileIdentity> MemoryFileSystem::identityOf(const Path &path) {
    if (auto fault = enter(FsCall::identityOf, path); !fault) {
        return fault;
    }
    const auto found = files_.find(key(path));
    if (found == files_.end()) {
        return missing(key(path));
    }
    return identityOfNode(*found->second);
}

// Not through enter: not counted and never failing. nameExists below behaves the same way.
bool MemoryFileSystem::fileExists(const Path &path) {
    return files_.count(key(path)) != 0;
}

bool MemoryFileSystem::nameExists(const Path &path) {
    const std::string name = key(path);
    return files_.count(name) != 0 || directories_.count(name) != 0;
}

// The fault is reported on the source path. The destination is checked first, so an existing
// destination fails even when the source is missing.
Status MemoryFileSystem::moveNoReplace(const Path &from, const Path &to) {
    if (auto fault = enter(FsCall::moveNoReplace, from); !fault) {
        return fault;
    }
    const std::string source = key(from);
    const std::string destination = key(to);
    if (nameExists(to)) {
        return {Errc::alreadyExists,
                "cannot move \"" + source + "\" to \"" + destination + "\": the name exists"};
    }
    // Moving a directory renames only its own entry; files whose keys lie under it keep those
    // keys.
    if (directories_.erase(source) != 0) {
        directories_.insert(destination);
        return Status::ok();
    }
    const auto found = files_.find(source);
    if (found == files_.end()) {
        return missing(source);
    }
    if (found->second->open) {
        return busy(source, "move");
    }
    auto node = found->second;
    files_.erase(found);
    files_[destination] = std::move(node);
    return Status::ok();
}

// All checks come before any change: both names hold files, neither is open, and the backup name
// is free. If any check fails, nothing moves.
Status MemoryFileSystem::replace(const Path &target, const Path &replacement, const Path &backup) {
    if (auto fault = enter(FsCall::replace, target); !fault) {
        return fault;
    }
    const std::string targetName = key(target);
    const std::string replacementName = key(replacement);
    const auto old = files_.find(targetName);
    const auto fresh = files_.find(replacementName);
    if (old == files_.end()) {
        return missing(targetName);
    }
    if (fresh == files_.end()) {
        return missing(replacementName);
    }
    if (old->second->open) {
        return busy(targetName, "replace");
    }
    if (fresh->second->open) {
        return busy(replacementName, "replace with");
    }
    if (!backup.empty() && nameExists(backup)) {
        return {Errc::alreadyExists,
                "cannot back up \"" + targetName + "\" as \"" + key(backup) + "\": the name exists"};
    }
    // The target's key takes the replacement's node, keeping its fileId. The old node goes to the
    // backup name or is dropped. For target a (node A), replacement a.tmp (B) and backup a.bak,
    // this leaves a:B and a.bak:A, with a.tmp gone.
    auto oldNode = old->second;
    old->second = fresh->second;
    files_.erase(fresh);
    if (!backup.empty()) {
        files_[key(backup)] = std::move(oldNode);
    }
    return Status::ok();
}

Status MemoryFileSystem::remove(const Path &path) {
    if (auto fault = enter(FsCall::remove, path); !fault) {
        return fault;
    }
    const std::string name = key(path);
    if (directories_.count(name) != 0) {
        return {Errc::accessDenied, "cannot delete \"" + name + "\": it is a directory"};
    }
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return missing(name);
    }
    if (found->second->open) {
        return busy(name, "delete");
    }
    files_.erase(found);
    return Status::ok();
}

// A directory reports only the directory bit and mode 0.
Result<FileAttributes> MemoryFileSystem::attributes(const Path &path) {
    if (auto fault = enter(FsCall::attributes, path); !fault) {
        return fault;
    }
    const std::string name = key(path);
    if (directories_.count(name) != 0) {
        return FileAttributes{kAttrDirectory, 0};
    }
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return missing(name);
    }
    return found->second->attributes;
}

// Only files can take attributes: a directory name gives notFound. touch(false) moves changed but
// not modified.
Status MemoryFileSystem::setAttributes(const Path &path, const FileAttributes &attributes) {
    if (auto fault = enter(FsCall::setAttributes, path); !fault) {
        return fault;
    }
    const std::string name = key(path);
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return missing(name);
    }
    found->second->attributes = attributes;
    found->second->attributes.dosBits &= ~kAttrDirectory;
    touch(*found->second, false);
    return Status::ok();
}

// Nothing to flush in memory; the call only counts and can be made to fail.
Status MemoryFileSystem::syncDirectoryOf(const Path &path) {
    return enter(FsCall::syncDirectory, path);
}

} // namespace quillon::platform
