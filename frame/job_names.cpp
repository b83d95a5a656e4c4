#include "frame/job_names.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quillon::frame {

namespace {

using NativeName = platform::Path::string_type;

// The first units of name, at most room of them, ending at a character boundary: a UTF-8
// sequence (in bytes) or a surrogate pair (in UTF-16 units) is never split.
NativeName cutAtCharacter(const NativeName &name, std::size_t room) {
    std::size_t end = std::min(room, name.size());
    if (end == name.size())
        return name;
    if constexpr (sizeof(NativeName::value_type) == 1) {
        // A byte 10xxxxxx continues the sequence before it; a sequence has at most three of them.
        for (int continuations = 0;
             continuations < 3 && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80;
             ++continuations)
            --end;
    } else {
        // A high surrogate whose pair would be cut off goes with it.
        if (end > 0 && static_cast<std::uint32_t>(name[end - 1]) >= 0xD800 &&
            static_cast<std::uint32_t>(name[end - 1]) <= 0xDBFF)
            --end;
    }
    return name.substr(0, end);
}

// path + suffix, where the directory's name limit allows it; else path's file name is cut short
// (at a character boundary) so that the name with its suffix fits.
platform::Path withSuffix(const platform::Path &path, const std::string &suffix, std::size_t limit) {
    platform::Path out = path;
    const NativeName name = path.filename().native();
    if (limit == SIZE_MAX || name.size() + suffix.size() <= limit || suffix.size() >= limit) {
        out += suffix;
        return out;
    }
    NativeName shortened = cutAtCharacter(name, limit - suffix.size());
    if (shortened.empty()) { // nothing of the name would be left: the name as it is, which fails
        out += suffix;
        return out;
    }
    shortened += platform::Path(suffix).native();
    out.replace_filename(platform::Path(shortened));
    return out;
}

platform::Path pendingNameWithin(const platform::Path &archive, unsigned attempt, std::size_t limit) {
    return withSuffix(archive, attempt == 0 ? ".quillon-new" : ".quillon-new" + std::to_string(attempt),
                      limit);
}

} // namespace

bool nameTaken(const platform::Path &path) {
    return platform::fileSystem().nameExists(path);
}

platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken) {
    firstTaken = false;
    const std::size_t limit = platform::fileSystem().nameLimit(platform::folderOf(archive));
    platform::Path candidate = withSuffix(archive, ".bak", limit);
    for (unsigned counter = 1; nameTaken(candidate); ++counter) {
        firstTaken = true;
        candidate = withSuffix(archive, ".bk" + std::to_string(counter), limit);
    }
    return candidate;
}

platform::Path pendingName(const platform::Path &archive, unsigned attempt) {
    return pendingNameWithin(archive, attempt, platform::fileSystem().nameLimit(platform::folderOf(archive)));
}

std::vector<platform::Path> pendingLeftovers(const platform::Path &archive) {
    std::vector<platform::Path> found;
    const std::size_t limit = platform::fileSystem().nameLimit(platform::folderOf(archive));
    for (unsigned attempt = 0; attempt < kPendingNameAttempts; ++attempt)
        if (platform::Path candidate = pendingNameWithin(archive, attempt, limit); nameTaken(candidate))
            found.push_back(std::move(candidate));
    return found;
}

} // namespace quillon::frame
