#include "host/diagnostics.h"

#include <cstdio>
#include <fmt/format.h>

namespace quillon::host {
namespace {

bool notesEnabled = false;

} // namespace

void reportError(std::string_view what) {
    std::fflush(stdout); // keep the order of what both streams show on one terminal
    fmt::print(stderr, "quillon: {}\n", what);
}

void reportError(const platform::Path &archive, std::string_view what) {
    std::fflush(stdout);
    fmt::print(stderr, "quillon: {}: {}\n", archive.string(), what);
}

void reportNote(std::string_view what) {
    if (notesEnabled) {
        fmt::print(stderr, "quillon: note: {}\n", what);
    }
}

void enableNotes(bool enabled) {
    notesEnabled = enabled;
}

} // namespace quillon::host
