// What the large tests (multi-GiB archives, ctest label "large") share: their switches and the
// process's peak resident size.
#pragma once

#include "frame/rename_job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

// A size in KiB from /proc/self/status ("VmHWM:", the peak resident size, or "VmRSS:", the
// current one), where the system reports it; -1 otherwise.
inline long statusKiB(const std::string &field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

inline long peakResidentKiB() {
    return statusKiB("VmHWM:");
}

// Starts the peak resident size afresh from the current one, where the system allows it.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// QUILLON_LARGE_TESTS runs the large tests; QUILLON_REQUIRE_LARGE=1 (as in continuous integration)
// makes a missing tool or too little disk space fail them, since ctest counts a skip as a pass.
inline bool largeTestsWanted() {
    return std::getenv("QUILLON_LARGE_TESTS") != nullptr;
}

inline bool largeRunRequired() {
    const char *required = std::getenv("QUILLON_REQUIRE_LARGE");
    return required != nullptr && std::string(required) == "1";
}

struct MeasuredRename {
    frame::RenameJobOutcome outcome;
    long peakGrowthKiB = -1; // how far the peak resident size rose during the job; -1 where unknown
};

// Renames with reordering and without the flush, measuring what the job holds at its peak.
inline MeasuredRename renameMeasuringPeak(std::unique_ptr<frame::FormatBinding> binding,
                                          const std::filesystem::path &archive,
                                          const std::vector<frame::RenameRequestText> &requests) {
    resetPeakResident();
    const long before = peakResidentKiB();
    // Where the reset did not take, the peak is that of the whole process so far: nothing to measure.
    const bool reset = before >= 0 && before <= statusKiB("VmRSS:") + 4096;
    frame::RenameJobSettings settings;
    settings.reorder = true;
    settings.durable = false;
    MeasuredRename measured{frame::runRenameJob(*binding, archive, requests, settings)};
    binding.reset();
    const long after = peakResidentKiB();
    if (reset && after >= 0) {
        measured.peakGrowthKiB = after - before;
        std::cout << "peak resident size: " << before / 1024 << " MiB before the rename, " << after / 1024
                  << " MiB during it\n";
    }
    return measured;
}

} // namespace quillon::test

// Skips the test unless the large tests were asked for.
#define QUILLON_SKIP_UNLESS_LARGE()                                                                          \
    do {                                                                                                     \
        if (!quillon::test::largeTestsWanted())                                                              \
            GTEST_SKIP() << "large test: set QUILLON_LARGE_TESTS=1 (ctest -L large) to run it";              \
    } while (false)

// Skips the test, or fails it where the large run is required.
#define QUILLON_SKIP_UNLESS_REQUIRED(why)                                                                    \
    do {                                                                                                     \
        if (quillon::test::largeRunRequired())                                                               \
            FAIL() << why << " (QUILLON_REQUIRE_LARGE=1)";                                                   \
        GTEST_SKIP() << why;                                                                                 \
    } while (false)
