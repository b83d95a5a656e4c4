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

} // namespace quillon::host
