#include "frame/job_names.h"

#include <string>

namespace quillon::frame {

namespace {

platform::Path withSuffix(const platform::Path &path, const std::string &suffix) {
    platform::Path out = path;
    out += suffix;
    return out;
}

} // namespace

bool nameTaken(const platform::Path &path) {
    return platform::fileSystem().nameExists(path);
}

platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken) {
    firstTaken = false;
    platform::Path candidate = withSuffix(archive, ".bak");
    for (unsigned counter = 1; nameTaken(candidate); ++counter) {
        firstTaken = true;
        candidate = withSuffix(archive, ".bk" + std::to_string(counter));
    }
    return candidate;
}

platform::Path pendingName(const platform::Path &archive, unsigned attempt) {
    return withSuffix(archive, attempt == 0 ? ".quillon-new" : ".quillon-new" + std::to_string(attempt));
}

std::vector<platform::Path> pendingLeftovers(const platform::Path &archive) {
    std::vector<platform::Path> found;
    for (unsigned attempt = 0; attempt < kPendingNameAttempts; ++attempt)
        if (platform::Path candidate = pendingName(archive, attempt); nameTaken(candidate))
            found.push_back(std::move(candidate));
    return found;
}

} // namespace quillon::frame
