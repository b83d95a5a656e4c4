// A file system that passes every call on to another one: a test derives from it and overrides
// only the calls it watches or changes.
#pragma once

#include "platform/file_system.h"

#include <memory>

namespace quillon::testing {

class ForwardingFileSystem : public platform::FileSystem {
  public:
    explicit ForwardingFileSystem(platform::FileSystem &inner) : inner_(inner) {}

    Result<std::unique_ptr<platform::File>> openRead(const platform::Path &p) override {
        return inner_.openRead(p);
    }
    Result<std::unique_ptr<platform::File>> createNew(const platform::Path &p) override {
        return inner_.createNew(p);
    }
    Result<platform::Path> resolve(const platform::Path &p) override { return inner_.resolve(p); }
    Result<platform::FileIdentity> identityOf(const platform::Path &p) override {
        return inner_.identityOf(p);
    }
    bool fileExists(const platform::Path &p) override { return inner_.fileExists(p); }
    bool nameExists(const platform::Path &p) override { return inner_.nameExists(p); }
    Status moveNoReplace(const platform::Path &from, const platform::Path &to) override {
        return inner_.moveNoReplace(from, to);
    }
    Status replace(const platform::Path &target, const platform::Path &replacement,
                   const platform::Path &backup) override {
        return inner_.replace(target, replacement, backup);
    }
    Status remove(const platform::Path &p) override { return inner_.remove(p); }
    Status checkReplaceable(const platform::Path &p) override { return inner_.checkReplaceable(p); }
    Result<platform::FileAttributes> attributes(const platform::Path &p) override {
        return inner_.attributes(p);
    }
    Status setAttributes(const platform::Path &p, const platform::FileAttributes &a) override {
        return inner_.setAttributes(p, a);
    }
    Status syncDirectoryOf(const platform::Path &p) override { return inner_.syncDirectoryOf(p); }
    std::size_t nameLimit(const platform::Path &directory) override { return inner_.nameLimit(directory); }
    // openFolderOf is FileSystem's own: a folder whose every call comes through this one's calls
    // above, so that a test sees them all. A test that wants the inner backend's own folder (the
    // operating system's, held open) forwards it itself.

  protected:
    platform::FileSystem &inner_;
};

} // namespace quillon::testing
