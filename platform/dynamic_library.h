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

// Whether the file's name is one of a loadable library on this system: ending in ".so"; on
// Windows in ".dll", in any case, as Windows compares names.
bool isDynamicLibraryName(const Path &file);

} // namespace quillon::platform
