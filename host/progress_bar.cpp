/*
 * Draws a one-line progress bar on standard error, either by entry count through the static report
 * callback or by bytes with rate and time left. A file-scope pointer holds the most recently
 * constructed bar, because the plug-in's callback takes no context. The destructor erases the line
 * and clears the pointer only if it still points here. Drawing is throttled by due, which both
 * forms share, and each drawing returns to the start of the line with a carriage return.
 */
#include "host/progress_bar.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace quillon::host {
namespace {

constexpr std::size_t kBarWidth = 30;
// At most about ten drawings a second: a terminal is slow, entries can be fast.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The rate is shown once it rests on this much time.
constexpr auto kRateAfter = std::chrono::milliseconds(500);

ProgressBar *activeBar = nullptr;

// filled is the share of kBarWidth done, rounded down; for example, 1 of 3 gives 10 of 30 marks. A
// zero total draws a full bar, and done beyond total is capped.
std::string bar(std::uint64_t done, std::uint64_t total) {
    const std::size_t filled = total == 0
                                   ? kBarWidth
                                   : static_cast<std::size_t>(static_cast<double>(std::min(done, total)) /
                                                              static_cast<double>(total) * kBarWidth);
    return std::string(filled, '#') + std::string(kBarWidth - filled, '-');
}

std::string durationText(double seconds) {
    // Rounds to whole seconds; for example, 3725.4 gives 1:02:05 and 59.6 gives 1:00.
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    if (whole >= 3600) {
        return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

} // namespace

std::string byteCountText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The last unit caps the loop, so very large counts stay in EiB.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

ProgressBar::ProgressBar(std::string label, std::size_t total) : label_(std::move(label)), total_(total) {
    activeBar = this;
}

ProgressBar::~ProgressBar() {
    clear();
    if (activeBar == this) {
        activeBar = nullptr;
    }
}

void QUILLON_CDECL ProgressBar::report(std::int32_t position) {
    if (activeBar != nullptr) {
        activeBar->show(position);
    }
}

bool ProgressBar::due() {
    const auto now = std::chrono::steady_clock::now();
    // The first call always draws; later calls wait until the interval has passed.
    if (drawn_ && now - lastDrawn_ < kRedrawInterval) {
        return false;
    }
    lastDrawn_ = now;
    drawn_ = true;
    return true;
}

void ProgressBar::show(std::int32_t position) {
    if (!due()) {
        return;
    }
    // Negative positions count as zero, and positions past the total count as the total.
    const std::size_t done = std::min<std::size_t>(static_cast<std::size_t>(std::max(position, 0)), total_);
    platform::writeStandardText(platform::StandardStream::error,
                                fmt::format("\r{} [{}] {}/{}", label_, bar(done, total_), done, total_));
    std::fflush(stderr);
}

void ProgressBar::showBytes(std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    if (!due()) {
        return;
    }
    std::string line = fmt::format("\r{} [{}] {} of {}", label_, bar(bytesDone, bytesTotal),
                                   byteCountText(bytesDone), byteCountText(bytesTotal));
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The rate is bytes over elapsed seconds; for example, 50 MiB after 2 s shows 25.0 MiB/s.
    if (elapsed >= kRateAfter && bytesDone > 0) {
        const double rate = static_cast<double>(bytesDone) / seconds;
        line += fmt::format(", {}/s", byteCountText(static_cast<std::uint64_t>(rate)));
        if (bytesTotal > bytesDone) {
            line +=
                fmt::format(", {} left", durationText(static_cast<double>(bytesTotal - bytesDone) / rate));
        }
    }
    platform::writeStandardText(platform::StandardStream::error,
                                line + "\x1b[K"); // the rest of a longer line before it goes
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (drawn_) {
        platform::writeStandardText(platform::StandardStream::error, "\r\x1b[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace quillon::host
