// What quillon tells the user on standard error: one line per message, "quillon: " first.
#pragma once

#include "platform/file_system.h"

#include <string_view>

namespace quillon::host {

// "quillon: <what>"
void reportError(std::string_view what);
// "quillon: <archive>: <what>"
void reportError(const platform::Path &archive, std::string_view what);
// "quillon: note: <what>", shown only when notes are switched on (--verbose).
void reportNote(std::string_view what);
void enableNotes(bool enabled);

// While one exists, what is reported is held back instead of shown: release() shows it, in its
// order, and a hold that ends without release() drops it. One at a time. For work done ahead of
// a check whose failure must be the only thing said.
class HeldDiagnostics {
  public:
    HeldDiagnostics();
    ~HeldDiagnostics();
    HeldDiagnostics(const HeldDiagnostics &) = delete;
    HeldDiagnostics &operator=(const HeldDiagnostics &) = delete;
    void release();
};

} // namespace quillon::host
