// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillon::testing {

class ScratchDirectory {
  public:
    explicit ScratchDirectory(std::string_view purpose = "quillon-test");
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    ~ScratchDirectory();

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace quillon::testing
