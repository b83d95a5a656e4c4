// The bar quillon draws on standard error while a plug-in rewrites an archive, when standard error
// is a terminal. A plug-in with the boundary extension reports the bytes written, and the bar shows
// them with the rate and the time left; the six-operation rename reports only entry positions,
// through a plain C function pointer, so that bar is reached through one process-wide slot (there is
// at most one bar at a time).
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

    // The function to hand to the six-operation rename; it draws entry positions on this bar.
    static ProgressCallback callback() { return &report; }
    // Draws the bytes written so far of bytesTotal.
    void showBytes(std::uint64_t bytesDone, std::uint64_t bytesTotal);

  private:
    static void QUILLON_CDECL report(std::int32_t position);
    void show(std::int32_t position);
    bool due(); // false when the last drawing is too recent
    void clear();

    std::string label_;
    std::size_t total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_;
};

// "0 B", "512 B", "1.5 KiB", "312.0 MiB", "4.0 GiB": one decimal from KiB on.
std::string byteCountText(std::uint64_t bytes);

} // namespace quillon::host
