/*
 * Creates a uniquely named directory under the system temporary directory and removes it, with its
 * contents, on destruction. Each name joins the purpose, one clock reading and a process-wide
 * counter, and creation is tried up to 100 times.
 */
#include "support/scratch_directory.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillon::testing {

ScratchDirectory::ScratchDirectory(std::string_view purpose) {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            std::string(purpose) + "-" + std::to_string(ticks) + "-" + std::to_string(counter.fetch_add(1));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory in " + base.string());
}

// Errors go into the error code, so a failed removal never throws from the destructor.
ScratchDirectory::~ScratchDirectory() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

} // namespace quillon::testing
