// Letting the host's pending window messages run while a long rewrite is under way.
#pragma once

#include <cstdint>

namespace quillon::platform {

// Remembers the host's window handle (Windows: the application window; POSIX: kept only).
void adoptHostWindow(void *hostWindow);
void *hostWindow();

// Dispatches every message waiting in the calling thread's queue (Windows). POSIX has no queue;
// the call is only counted.
void pumpMessages();
// How many times pumpMessages ran in this process: lets tests see after which entries it ran.
std::uint64_t pumpCount();

} // namespace quillon::platform
