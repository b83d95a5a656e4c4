// A loadable library opened at run time, closed again when the object goes away.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <string_view>

namespace quillon::platform {

class DynamicLibrary {
  public:
    // Loads the library at path; the failure's message is the loader's own explanation.
    static Result<DynamicLibrary> open(const Path &path);

    DynamicLibrary(DynamicLibrary &&other) noexcept;
    DynamicLibrary &operator=(DynamicLibrary &&other) noexcept;
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;
    ~DynamicLibrary();

    // The address of an exported symbol, or nullptr when the library exports no such name.
    void *symbol(const char *name) const;
    const Path &path() const { return path_; }

  private:
    DynamicLibrary(void *handle, Path path) : handle_(handle), path_(std::move(path)) {}
    void release();

    void *handle_ = nullptr;
    Path path_;
};

// How the file names of loadable libraries end on this system (".so", ".dll").
std::string_view dynamicLibrarySuffix();

} // namespace quillon::platform
