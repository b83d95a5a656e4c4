// What the platform's writers of standard output note of their failures, for
// standardOutputFailure (platform/process.h).
#pragma once

namespace quillon::platform {

// Notes that a write to standard output failed with the C library's error (0: none given); the
// first failure is the one reported.
void noteStandardOutputFailure(int error);

} // namespace quillon::platform
