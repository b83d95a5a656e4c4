// The separators once read, and the tests' override, for every backend. Each listed entry asks for
// them, so a read once they are known is one atomic load.
#include "platform/regional.h"

#include "platform/regional_backend.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillon::platform {

namespace {

// The separators in effect: the date separator in bits 16-31, the time separator in bits 0-15 and
// kKnown set; zero while they are still to be read.
constexpr std::uint64_t kKnown = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> inEffect{0};

std::mutex separatorsMutex; // guards the two below and every store to inEffect
std::optional<DateTimeSeparators> fromSystem;
std::optional<DateTimeSeparators> overridden;

std::uint64_t packed(DateTimeSeparators separators) {
    return kKnown | std::uint64_t{separators.date} << 16 | separators.time;
}

} // namespace

DateTimeSeparators regionalSeparators() {
    std::uint64_t known = inEffect.load(std::memory_order_acquire);
    if (known == 0) {
        std::lock_guard lock(separatorsMutex);
        if (!fromSystem) {
            fromSystem = systemRegionalSeparators();
        }
        known = packed(overridden.value_or(*fromSystem));
        inEffect.store(known, std::memory_order_release);
    }
    return {.date = static_cast<char16_t>(known >> 16), .time = static_cast<char16_t>(known)};
}

void overrideRegionalSeparators(DateTimeSeparators separators) {
    std::lock_guard lock(separatorsMutex);
    overridden = separators;
    inEffect.store(packed(separators), std::memory_order_release);
}

void resetRegionalSeparators() {
    std::lock_guard lock(separatorsMutex);
    overridden.reset();
    inEffect.store(0, std::memory_order_release);
}

} // namespace quillon::platform
