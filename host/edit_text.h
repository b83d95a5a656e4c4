// The text `quillon edit` hands to an editor, and what it makes of the text that comes back: one
// line per entry, INDEX<TAB>NAME, the name with "\" written "\\", a tab "\t", a line end "\n" and
// any other control character "\xNN", so that every name stays on its line and reads back exactly.
// Lines starting with "#" and empty lines are ignored.
#pragma once

#include "host/rename_plan.h"
#include "host/rename_request_sources.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

std::string editableNames(const ListedNames &entries, bool reorder);

struct EditedNames {
    std::vector<PlannedRequest> requests; // one per entry whose name changed; with reorder one per line
    std::vector<std::string> problems;    // every problem of the text, one line each; none when usable
};

// A line that is malformed, names an index that is not listed or already had its line, a name that
// is empty or that another entry would have too, and an entry whose line was removed are problems.
EditedNames readEditedNames(std::string_view text, const ListedNames &entries, bool reorder);

} // namespace quillon::host
