// What a rename will do, worked out from the listing before the plug-in is called: the requests in
// the order they are passed on, the entries whose names change, the order of the new archive, and
// the refusals quillon makes on its own.
#pragma once

#include "host/plugin_listing.h"
#include "host/rename_request_sources.h"
#include "platform/status.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// An entry as the rename needs it from the listing.
struct ListedName {
    std::u16string name;
    bool truncated = false; // the name filled the plug-in's buffer and may have been cut
    bool directory = false; // the listed attributes show D
};

// How the plug-in turns the new name of a renamed entry into the name it stores.
enum class StoredNameRule {
    asRequested, // unchanged (ZIP)
    // LHA: every "\" becomes "/", and a directory's name ends with "/". The boundary does not say
    // which entries are directories: quillon takes those whose listed name ends with "/" or whose
    // attributes show D.
    lha,
};

// The names are views of the listed entries' names and of the requests' new names: they stay
// valid as long as the entries given to planRename and the plan's requests.
struct PlannedRename {
    std::size_t index = 0; // the entry's position in the listing
    std::u16string_view oldName;
    std::u16string_view newName;
};

struct RenamePlan {
    std::vector<PlannedRequest> requests; // as given, in the order the plug-in receives them
    std::vector<PlannedRename> renamed;   // entries whose final name differs from the listed one, by index
    std::vector<std::size_t> order;       // listing positions in the order the new archive holds them
    std::vector<std::string> warnings;    // names that differ only in case, one line each
    // New names as the plug-in will store them, where that differs from the requested name;
    // `renamed` views them.
    std::deque<std::u16string> storedNames;
    bool changesSomething() const;
};

struct RenamePlanSettings {
    bool reorder = false;
    bool allowDuplicates = false;
    StoredNameRule storedNames = StoredNameRule::asRequested;
};

// The latest request for an entry gives its name and, when reordering, its position: first the
// requested entries in the order of their latest requests, then the others in listing order. An
// entry's final name is the name the plug-in will store (see StoredNameRule): it is what the checks
// compare and what `renamed` shows, and an entry whose stored name stays its listed one is not
// renamed. The requests go to the plug-in as they were given.
// Refuses (Errc::invalidArgument, one line naming the request) an index that is not listed, an
// empty name, a request for an entry whose listed name was cut, and, unless allowDuplicates, a
// renamed entry whose final name equals another entry's final name (exact comparison of UTF-16
// units). Final names that differ only in case give a warning.
Result<RenamePlan> planRename(const std::vector<ListedName> &entries, std::vector<PlannedRequest> requests,
                              const RenamePlanSettings &settings);

} // namespace quillon::host
