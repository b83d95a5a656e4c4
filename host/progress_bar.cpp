#include "host/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace quillon::host {
namespace {

constexpr std::size_t kBarWidth = 30;
// At most about ten drawings a second: a terminal is slow, entries can be fast.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

ProgressBar *activeBar = nullptr;

} // namespace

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

void ProgressBar::show(std::int32_t position) {
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDrawn_ < kRedrawInterval) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    const std::size_t done = std::min<std::size_t>(static_cast<std::size_t>(std::max(position, 0)), total_);
    const std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
    fmt::print(stderr, "\r{} [{}{}] {}/{}", label_, std::string(filled, '#'),
               std::string(kBarWidth - filled, '-'), done, total_);
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (drawn_) {
        fmt::print(stderr, "\r\x1b[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

} // namespace quillon::host
