// What a rename will do, worked out before anything is written: the requests in the order they are
// passed on, the entries whose names change and their names as they will be stored, the order of the
// new archive, and every refusal. The names come from the plug-in's plan where it has one: quillon
// knows no rule of any archive format.
#pragma once

#include "host/listed_names.h"
#include "host/plugin_extension.h"
#include "host/rename_request_sources.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// The new name is a view of the request's new name or of the name the plug-in's plan gave: it stays
// valid as long as the plan. The old name is the listed entry's.
// A few words each: an archive may have millions of renamed entries.
struct PlannedRename {
    PlannedRename(std::size_t entry, std::u16string_view name)
        : newNameText(name.data()), index(static_cast<std::uint32_t>(entry)),
          newNameLength(static_cast<std::uint32_t>(name.size())) {}
    std::u16string_view newName() const { return {newNameText, newNameLength}; }

    const char16_t *newNameText;
    std::uint32_t index; // the entry's position in the listing (the boundary's are 32-bit)
    std::uint32_t newNameLength;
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

// Each entry's latest accepted request, if any: a 32-bit position per entry.
class LatestRequests {
  public:
    LatestRequests() = default;
    explicit LatestRequests(std::size_t count, const std::vector<PlannedRequest> &requests);
    const PlannedRequest *operator[](std::size_t index) const {
        return positions_[index] == kNone ? nullptr : &(*requests_)[positions_[index]];
    }

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    const std::vector<PlannedRequest> *requests_ = nullptr;
    std::vector<std::uint32_t> positions_;
};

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
    LatestRequests latest_;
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
