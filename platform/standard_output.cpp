/*
 * Keeps the first failed write to standard output, whether noted by the platform's writers or by a
 * flush here, for the message standardOutputFailure gives.
 */
#include "platform/standard_output.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quillon::platform {

namespace {

struct OutputFailure {
    bool failed = false;
    int error = 0;
};

OutputFailure &outputFailure() {
    static OutputFailure failure;
    return failure;
}

} // namespace

void noteStandardOutputFailure(int error) {
    OutputFailure &failure = outputFailure();
    // Later failures keep the first one's error.
    if (!failure.failed) {
        failure = {true, error};
    }
}

void flushStandardOutput() {
    clearStandardOutputError();
    if (std::fflush(stdout) != 0) {
        noteStandardOutputFailure(lastStandardOutputError());
    }
}

std::optional<std::string> standardOutputFailure() {
    flushStandardOutput();
    const OutputFailure &failure = outputFailure();
    // The stream's error flag also catches failed writes that no one noted; they read as "a write
    // failed".
    if (!failure.failed && std::ferror(stdout) == 0) {
        return std::nullopt;
    }
    return failure.error != 0 ? std::generic_category().message(failure.error)
                              : std::string("a write failed");
}

} // namespace quillon::platform
