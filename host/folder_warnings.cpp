#include "host/folder_warnings.h"

#include "host/name_text.h"

#include <deque>
#include <fmt/format.h>
#include <string_view>
#include <unordered_map>

namespace quillon::host {
namespace {

// The plug-ins list folders with "/" last; ZIP archives made on MS-DOS hold a backslash there.
bool isSeparator(char16_t unit) {
    return unit == u'/' || unit == u'\\';
}

// A renamed folder entry and the entries its old name still begins after the rename.
struct MovedFolder {
    const PlannedRename *rename = nullptr;
    std::size_t left = 0;
    bool nameTaken = false; // another entry takes the old name: the names under it have a folder
};

} // namespace

std::vector<std::string> folderWarnings(const ListedNames &entries, const RenamePlan &plan) {
    std::vector<std::string> warnings;
    std::u16string buffer;
    // The old folder names, copied (the listing unpacks each name into one buffer) for the map's keys.
    std::deque<std::u16string> oldNames;
    std::unordered_map<std::u16string_view, MovedFolder> folders;
    for (const PlannedRename &rename : plan.renamed) {
        // Most names are packed a byte per unit, and only a folder's need unpacking: a rename of
        // every entry of a large archive passes here.
        if (const auto narrow = entries.narrowName(rename.index);
            narrow && (narrow->empty() || !isSeparator(static_cast<unsigned char>(narrow->back())))) {
            continue;
        }
        const std::u16string_view old = entries.name(rename.index, buffer);
        if (!old.empty() && isSeparator(old.back())) {
            folders.emplace(oldNames.emplace_back(old), MovedFolder{&rename});
        }
    }
    if (folders.empty()) {
        return warnings;
    }

    // Each name as it will be, looked up at each of its separators: a walk over every character.
    std::vector<const PlannedRename *> renamedAt(entries.size(), nullptr);
    for (const PlannedRename &rename : plan.renamed) {
        renamedAt[rename.index] = &rename;
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::u16string_view name =
            renamedAt[index] != nullptr ? renamedAt[index]->newName() : entries.name(index, buffer);
        for (std::size_t at = 0; at < name.size(); ++at) {
            if (!isSeparator(name[at])) {
                continue;
            }
            const auto found = folders.find(name.substr(0, at + 1));
            if (found == folders.end()) {
                continue;
            }
            if (at + 1 == name.size()) {
                found->second.nameTaken = true;
            } else if (const std::u16string_view moved = found->second.rename->newName();
                       !(moved.starts_with(found->first) && name.starts_with(moved))) {
                // Not inside the folder's new place: a folder moved into itself (docs/ to docs/sub/),
                // and what moved with it, are not left behind.
                ++found->second.left;
            }
        }
    }
    for (const auto &[old, folder] : folders) {
        if (folder.left == 0 || folder.nameTaken) {
            continue;
        }
        warnings.push_back(
            fmt::format("warning: entry {} is the folder {} and becomes {}, but {} inside it {} still "
                        "under {}: a folder entry is renamed alone (a --sed on the start of the "
                        "names renames what it holds too)",
                        folder.rename->index, nameForTextLine(old), nameForTextLine(folder.rename->newName()),
                        folder.left == 1 ? "1 entry" : fmt::format("{} entries", folder.left),
                        folder.left == 1 ? "is" : "are", nameForTextLine(old)));
    }
    return warnings;
}

} // namespace quillon::host
