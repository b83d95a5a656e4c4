// The bar quillon draws on standard error while a plug-in rewrites an archive, when standard error
// is a terminal. The plug-in reports through a plain C function pointer, so the bar being drawn is
// reached through one process-wide slot; there is at most one at a time.
#pragma once

#include "quillon/arc_plugin.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::host {

class ProgressBar {
  public:
    // total: the number of entries; the plug-in reports 0 to total - 1 and then total.
    ProgressBar(std::string label, std::size_t total);
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // Clears the line it drew.
    ~ProgressBar();

    // The function to hand to the plug-in; it draws on this bar.
    static ProgressCallback callback() { return &report; }

  private:
    static void QUILLON_CDECL report(std::int32_t position);
    void show(std::int32_t position);
    void clear();

    std::string label_;
    std::size_t total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDrawn_;
};

} // namespace quillon::host
