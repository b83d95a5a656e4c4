#include "host/rename_plan.h"

#include "host/name_text.h"
#include "host/wide_text.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>

namespace quillon::host {
namespace {

Status refuse(std::string message) {
    return Status(Errc::invalidArgument, std::move(message));
}

std::string shownName(std::u16string_view name) {
    return "'" + nameForTextLine(name) + "'";
}

} // namespace

bool RenamePlan::changesSomething() const {
    if (!renamed.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != i) {
            return true;
        }
    }
    return false;
}

Result<RenamePlan> planRename(const std::vector<ListedEntry> &entries, std::vector<PlannedRequest> requests,
                              const RenamePlanSettings &settings) {
    const std::size_t count = entries.size();
    std::vector<std::u16string> finalNames;
    finalNames.reserve(count);
    for (const ListedEntry &entry : entries) {
        finalNames.push_back(entry.name);
    }
    std::vector<std::optional<std::size_t>> latestRequest(count);

    for (std::size_t j = 0; j < requests.size(); ++j) {
        const PlannedRequest &request = requests[j];
        if (request.entryIndex < 0 || static_cast<std::uint64_t>(request.entryIndex) >= count) {
            return refuse(fmt::format("{}: entry {} is not listed (the archive has {} {})", request.origin,
                                      request.entryIndex, count, count == 1 ? "entry" : "entries"));
        }
        const auto index = static_cast<std::size_t>(request.entryIndex);
        if (request.newName.empty()) {
            return refuse(fmt::format("{}: the new name of entry {} is empty", request.origin, index));
        }
        if (entries[index].truncated) {
            return refuse(fmt::format("{}: the name of entry {} fills the name buffer and may be cut; it "
                                      "cannot be renamed",
                                      request.origin, index));
        }
        finalNames[index] = request.newName;
        latestRequest[index] = j;
    }

    RenamePlan plan;
    for (std::size_t index = 0; index < count; ++index) {
        if (finalNames[index] != entries[index].name) {
            plan.renamed.push_back({index, entries[index].name, finalNames[index]});
        }
    }

    // Collisions that a rename makes; names the archive already shares are left alone.
    std::map<std::u16string_view, std::size_t> firstWithName;
    std::map<std::wstring, std::size_t> firstWithFoldedName;
    auto isRenamed = [&](std::size_t index) { return finalNames[index] != entries[index].name; };
    for (std::size_t index = 0; index < count; ++index) {
        const auto [exact, exactIsNew] = firstWithName.emplace(finalNames[index], index);
        if (!exactIsNew && (isRenamed(index) || isRenamed(exact->second)) && !settings.allowDuplicates) {
            return refuse(fmt::format("entries {} and {} would both be named {}; --allow-duplicates permits "
                                      "this",
                                      exact->second, index, shownName(finalNames[index])));
        }
        const auto [folded, foldedIsNew] =
            firstWithFoldedName.emplace(foldCase(toWide(finalNames[index])), index);
        if (!foldedIsNew && exactIsNew && (isRenamed(index) || isRenamed(folded->second))) {
            plan.warnings.push_back(fmt::format(
                "warning: entries {} and {} would differ only in case ({} and "
                "{}); where case is ignored one hides the other",
                folded->second, index, shownName(finalNames[folded->second]), shownName(finalNames[index])));
        }
    }

    plan.order.resize(count);
    for (std::size_t index = 0; index < count; ++index) {
        plan.order[index] = index;
    }
    if (settings.reorder) {
        std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) {
            const bool aRequested = latestRequest[a].has_value();
            const bool bRequested = latestRequest[b].has_value();
            if (aRequested != bRequested) {
                return aRequested;
            }
            return aRequested && *latestRequest[a] < *latestRequest[b];
        });
    }
    plan.requests = std::move(requests);
    return plan;
}

} // namespace quillon::host
