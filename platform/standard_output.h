// What the platform's writers of standard output note of their failures, for
// standardOutputFailure (platform/process.h).
#pragma once

namespace quillon::platform {

// Notes that a write to standard output failed with the C library's error (0: none given); the
// first failure is the one reported.
void noteStandardOutputFailure(int error);

// Forgets the errors of earlier calls, before a write to standard output.
void clearStandardOutputError();
// The C library's error of the write to standard output that just failed, where the system tells
// more than the C library does (a pipe whose reader is gone is EPIPE on every system).
int lastStandardOutputError();

} // namespace quillon::platform
