/*
 * Owns one handle from dlopen, with every symbol bound at load and none added to the global
 * namespace. symbol looks names up through that handle. release, used by the destructor and by
 * move assignment, closes the handle once and nulls it, so a moved-from object finds nothing.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace quillon::platform {

Result<DynamicLibrary> DynamicLibrary::open(const Path &path) {
    dlerror(); // forget any earlier failure
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        return Status(Errc::io, reason != nullptr ? reason : "the library cannot be loaded");
    }
    return DynamicLibrary(handle, path);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&other) noexcept {
    if (this != &other) {
        // The self-check keeps an object assigned to itself from closing the handle it would then
        // keep.
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    release();
}

void DynamicLibrary::release() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void *DynamicLibrary::symbol(const char *name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, name);
}

bool isDynamicLibraryName(const Path &file) {
    return file.extension() == ".so";
}

} // namespace quillon::platform
