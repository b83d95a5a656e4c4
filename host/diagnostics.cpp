/*
 * Sends every message through show. While a HeldDiagnostics exists, show adds the message to the
 * held text; otherwise it writes the message at once. heldMutex guards that text, so each message
 * joins it whole. release takes the text under the lock but writes it after letting the lock go.
 */
#include "host/diagnostics.h"
#include "platform/process.h"

#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillon::host {
namespace {

// Off by default, so reportNote says nothing until enableNotes(true).
bool notesEnabled = false;

std::mutex heldMutex;
std::optional<std::string> held; // while a HeldDiagnostics exists

void writeOut(const std::string &lines) {
    platform::flushStandardOutput(); // keep the order of what both streams show on one terminal
    platform::writeStandardText(platform::StandardStream::error, lines);
}

void show(const std::string &line) {
    {
        std::lock_guard lock(heldMutex);
        if (held) {
            *held += line;
            // Held text is not written here; it waits for release or is dropped when the hold
            // ends.
            return;
        }
    }
    writeOut(line);
}

} // namespace

void reportError(std::string_view what) {
    show(fmt::format("quillon: {}\n", what));
}

void reportError(const platform::Path &archive, std::string_view what) {
    show(fmt::format("quillon: {}: {}\n", archive.string(), what));
}

void reportNote(std::string_view what) {
    if (notesEnabled) {
        show(fmt::format("quillon: note: {}\n", what));
    }
}

HeldDiagnostics::HeldDiagnostics() {
    std::lock_guard lock(heldMutex);
    held.emplace();
}

HeldDiagnostics::~HeldDiagnostics() {
    std::lock_guard lock(heldMutex);
    held.reset();
}

void HeldDiagnostics::release() {
    std::optional<std::string> lines;
    {
        std::lock_guard lock(heldMutex);
        // Taking the text also ends the hold, so anything reported after release is shown at once.
        lines = std::exchange(held, std::nullopt);
    }
    if (lines && !lines->empty()) {
        writeOut(*lines);
    }
}

void enableNotes(bool enabled) {
    notesEnabled = enabled;
}

} // namespace quillon::host
