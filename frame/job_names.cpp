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

// "~" and eight hexadecimal digits of a digest (FNV-1a) of the whole name: names cut short to the
// same first units still differ, so that two archives do not share a backup name by chance (which
// --backup first would take for the other's backup). Not proof against names chosen to collide:
// whoever may write the folder can as well put a file under the backup name itself.
std::string digestTag(const NativeName &name) {
    std::uint32_t digest = 2166136261u;
    for (const auto unit : name) {
        const auto value = static_cast<std::uint32_t>(unit);
        for (std::size_t shift = 0; shift < sizeof unit * 8; shift += 8) {
            digest = (digest ^ ((value >> shift) & 0xFFu)) * 16777619u;
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "~";
    for (int shift = 28; shift >= 0; shift -= 4)
        tag += kHex[(digest >> shift) & 0xFu];
    return tag;
}

// path + suffix, where the directory's name limit allows it; else path's file name is cut short
// (at a character boundary) and tagged with its digest so that the name with its suffix fits.
platform::Path withSuffix(const platform::Path &path, const std::string &suffix, std::size_t limit) {
    platform::Path out = path;
    const NativeName name = path.filename().native();
    const std::string tagged = digestTag(name) + suffix;
    if (limit == SIZE_MAX || name.size() + suffix.size() <= limit || tagged.size() >= limit) {
        out += suffix;
        return out;
    }
    NativeName shortened = cutAtCharacter(name, limit - tagged.size());
    if (shortened.empty()) { // nothing of the name would be left: the name as it is, which fails
        out += suffix;
        return out;
    }
    shortened += platform::Path(tagged).native();
    out.replace_filename(platform::Path(shortened));
    return out;
}

platform::Path pendingNameWithin(const platform::Path &archive, unsigned attempt, std::size_t limit) {
    return withSuffix(archive, attempt == 0 ? ".quillon-new" : ".quillon-new" + std::to_string(attempt),
                      limit);
}

} // namespace

platform::Path chooseBackupName(platform::Folder &folder, const platform::Path &archiveName,
                                bool &firstTaken) {
    firstTaken = false;
    const std::size_t limit = folder.nameLimit();
    platform::Path candidate = withSuffix(archiveName, ".bak", limit);
    for (unsigned counter = 1; folder.nameExists(candidate); ++counter) {
        firstTaken = true;
        candidate = withSuffix(archiveName, ".bk" + std::to_string(counter), limit);
    }
    return candidate;
}

platform::Path pendingName(platform::Folder &folder, const platform::Path &archiveName, unsigned attempt) {
    return pendingNameWithin(archiveName, attempt, folder.nameLimit());
}

platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken) {
    const auto folder = platform::folderByPath(platform::fileSystem(), archive);
    return folder->pathOf(chooseBackupName(*folder, archive.filename(), firstTaken));
}

std::vector<platform::Path> pendingLeftovers(const platform::Path &archive) {
    std::vector<platform::Path> found;
    const auto folder = platform::folderByPath(platform::fileSystem(), archive);
    const std::size_t limit = folder->nameLimit();
    for (unsigned attempt = 0; attempt < kPendingNameAttempts; ++attempt)
        if (platform::Path candidate = pendingNameWithin(archive.filename(), attempt, limit);
            folder->nameExists(candidate))
            found.push_back(folder->pathOf(candidate));
    return found;
}

} // namespace quillon::frame
