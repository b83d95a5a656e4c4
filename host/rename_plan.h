// What a rename will do, worked out before anything is written: the requests in the order they are
// passed on, the entries whose names change and their names as they will be stored, the order of the
// new archive, and every refusal. The names come from the plug-in's plan where it has one: quillon
// knows no rule of any archive format.
#pragma once

#include "host/listed_names.h"
#include "host/plugin_extension.h"
#include "host/rename_request_sources.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// The new name is a view of the request's new name or of the name the plug-in's plan gave: it stays
// valid as long as the plan. The old name is the listed entry's.
struct PlannedRename {
    std::size_t index = 0; // the entry's position in the listing
    std::u16string_view newName;
};

struct RenamePlan {
    std::vector<PlannedRequest> requests; // the accepted ones, in the order the plug-in receives them
    std::vector<PlannedRename> renamed;   // entries whose name changes, by index
    std::vector<std::size_t> order;       // listing positions in the order the new archive holds them
    std::vector<std::string> refusals;    // one line each; any refusal means nothing is written
    std::vector<std::string> warnings;    // names that differ only in case, one line each
    // The names the plug-in's plan says it will store where they differ from the names asked for;
    // `renamed` views them.
    std::deque<std::u16string> storedNames;
    bool changesSomething() const;
};

// First step, the same with every plug-in: refuses (one line each, and drops) a request whose index
// is not listed, whose name is empty, or whose entry's listed name was cut; keeps the others.
RenamePlan checkRequests(const ListedNames &entries, std::vector<PlannedRequest> requests);

// Second step for a plug-in with the boundary extension: its plan, taken line by line as the
// plug-in gives them, gives each entry's stored name, whether it changes, the order, and its
// refusals.
class PluginPlanTaker {
  public:
    PluginPlanTaker(const ListedNames &entries, RenamePlan &plan);
    void take(const PlanLine &line);
    // After the last line: refuses a plan that left out entries.
    void finish();

  private:
    const ListedNames &entries_;
    RenamePlan &plan_;
    std::vector<const PlannedRequest *> latest_; // each entry's latest accepted request, if any
    std::vector<bool> seen_;
};

// Second step for a plug-in without it: each entry takes the new name of its latest request as
// given; with reorder, the requested entries come first in the order of their latest requests,
// then the others in listing order.
void takeRequestedNames(const ListedNames &entries, bool reorder, RenamePlan &plan);

// Last step: refuses a renamed entry whose final name equals another entry's final name (exact
// comparison of UTF-16 units) unless allowDuplicates, and warns of final names that differ only
// in case.
void checkFinalNames(const ListedNames &entries, bool allowDuplicates, RenamePlan &plan);

} // namespace quillon::host
