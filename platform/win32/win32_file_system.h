// The Win32 calls through which the swap of a rewritten archive goes, replaceable so that a test
// can make them fail in each of the ways Windows documents, and check what the swap leaves.
#pragma once

#include <windows.h>

namespace quillon::platform {

struct Win32SwapCalls {
    decltype(&ReplaceFileW) replaceFile = &ReplaceFileW;
    decltype(&CreateHardLinkW) createHardLink = &CreateHardLinkW;
};

// The calls in use. A test assigns its own and puts a default-constructed value back afterwards.
Win32SwapCalls &win32SwapCalls();

} // namespace quillon::platform
