#include "host/rename_plan.h"

#include "frame/same_units.h"
#include "host/name_text.h"
#include "host/wide_text.h"
#include "platform/code_page.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace quillon::host {
namespace {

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

namespace {

wchar_t foldedAscii(char16_t unit) {
    return static_cast<wchar_t>(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
}

// The name with case folded into buffer, as the case warnings compare names. ASCII names, the
// common case, are folded directly; they fold the same way through the locale.
std::wstring_view foldedName(std::u16string_view name, std::wstring &buffer) {
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
        buffer.resize(name.size());
        std::transform(name.begin(), name.end(), buffer.begin(), foldedAscii);
    } else {
        buffer = foldCase(toWide(name));
    }
    return buffer;
}

// A hash of the name folded as foldedName folds it (FNV-1a over the folded units). An ASCII name is
// folded as it is hashed, with no copy.
std::uint64_t foldedHash(std::u16string_view name, std::wstring &buffer) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    const auto mix = [&hash](wchar_t unit) {
        hash = (hash ^ static_cast<std::uint32_t>(unit)) * 0x100000001B3u;
    };
    std::size_t i = 0;
    for (; i < name.size() && name[i] < 0x80; ++i) {
        mix(foldedAscii(name[i]));
    }
    if (i == name.size()) {
        return hash;
    }
    hash = 0xCBF29CE484222325u;
    for (const wchar_t unit : foldedName(name, buffer)) {
        mix(unit);
    }
    return hash;
}

// A hash of the name as it is (FNV-1a over its units).
std::uint64_t nameHash(std::u16string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char16_t unit : name)
        hash = (hash ^ unit) * 0x100000001B3u;
    return hash;
}

// For every entry, the first entry (itself included) whose name is the same, and the first whose
// name folded the same way. Entries are sorted by a hash of their folded names and compared within
// runs of equal hashes (names that are the same fold the same), which needs no copy of the names:
// a few words per entry however long the names are.
struct FirstWithSameName {
    std::vector<std::uint32_t> exact;
    std::vector<std::uint32_t> folded;
};

// Entry positions fit 32 bits (the boundary's are 32-bit); the 64-bit hashes are folded to 32, whose
// rare false matches only cost a comparison.
template <class FoldedHashOf, class HashOf, class FoldedEqual, class Equal>
FirstWithSameName firstWithSameName(std::size_t count, const FoldedHashOf &foldedHashOf, const HashOf &hashOf,
                                    const FoldedEqual &foldedEqual, const Equal &equal) {
    // Each entry as one word, its hash above its position: sorted as plain numbers, by hash and then
    // by position.
    struct Hashed {
        std::uint64_t word;
        std::uint32_t hash() const { return static_cast<std::uint32_t>(word >> 32); }
        std::uint32_t index() const { return static_cast<std::uint32_t>(word); }
    };
    std::vector<Hashed> hashed(count);
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint64_t hash = foldedHashOf(index);
        hashed[index] = {((hash ^ (hash >> 32)) << 32) | index};
    }
    // By hash, a byte at a time from the lowest: each pass keeps the order of the one before, so
    // that equal hashes stay in entry order.
    {
        std::vector<Hashed> other(count);
        for (unsigned shift = 32; shift < 64; shift += 8) {
            std::array<std::size_t, 257> starts{};
            for (const Hashed &h : hashed) {
                ++starts[((h.word >> shift) & 0xFF) + 1];
            }
            for (std::size_t b = 1; b < starts.size(); ++b) {
                starts[b] += starts[b - 1];
            }
            for (const Hashed &h : hashed) {
                other[starts[(h.word >> shift) & 0xFF]++] = h;
            }
            hashed.swap(other);
        }
    }
    FirstWithSameName first{std::vector<std::uint32_t>(count), std::vector<std::uint32_t>(count)};
    std::vector<std::uint32_t> foldedFirsts;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> exactFirsts;
    for (std::size_t run = 0; run < count;) {
        std::size_t end = run + 1;
        while (end < count && hashed[end].hash() == hashed[run].hash()) {
            ++end;
        }
        // Within a run the indices ascend: the first equal name found is the earliest entry's.
        // Each name is compared with the first of each name found before it: of its folded name in
        // the run, and of its exact name among those of the same exact hash, so that a run of many
        // names that differ only in case costs no comparison of each with every other.
        foldedFirsts.clear();
        if (!exactFirsts.empty()) // clearing costs its buckets, which a long run left many of
            exactFirsts.clear();
        for (std::size_t k = run; k < end; ++k) {
            const std::uint32_t index = hashed[k].index();
            first.exact[index] = index;
            first.folded[index] = index;
            if (end - run == 1)
                break;
            const auto foldedFirst =
                std::find_if(foldedFirsts.begin(), foldedFirsts.end(),
                             [&](std::uint32_t other) { return foldedEqual(other, index); });
            if (foldedFirst == foldedFirsts.end())
                foldedFirsts.push_back(index);
            else
                first.folded[index] = *foldedFirst;
            std::vector<std::uint32_t> &sameHash = exactFirsts[hashOf(index)];
            const auto exactFirst = std::find_if(sameHash.begin(), sameHash.end(),
                                                 [&](std::uint32_t other) { return equal(other, index); });
            if (exactFirst == sameHash.end())
                sameHash.push_back(index);
            else
                first.exact[index] = *exactFirst;
        }
        run = end;
    }
    return first;
}

} // namespace

RenamePlan checkRequests(const ListedNames &entries, std::vector<PlannedRequest> requests) {
    const std::size_t count = entries.size();
    RenamePlan plan;
    // The requests kept move up over those refused, within the same vector: a map may hold
    // millions of them.
    std::size_t kept = 0;
    for (PlannedRequest &request : requests) {
        if (request.entryIndex < 0 || static_cast<std::uint64_t>(request.entryIndex) >= count) {
            // The largest index stands for every one too large for 63 bits.
            const std::string entry = request.entryIndex == std::numeric_limits<std::int64_t>::max()
                                          ? std::string("the entry index is too large and")
                                          : fmt::format("entry {}", request.entryIndex);
            plan.refusals.push_back(fmt::format("{}: {} is not listed (the archive has {} {})",
                                                request.origin(), entry, count,
                                                count == 1 ? "entry" : "entries"));
            continue;
        }
        const auto index = static_cast<std::size_t>(request.entryIndex);
        if (request.newName().empty()) {
            plan.refusals.push_back(
                fmt::format("{}: the new name of entry {} is empty", request.origin(), index));
            continue;
        }
        // A listing could not tell such a name from one cut to the name buffer: the entry could
        // never be renamed again.
        if (request.newName().size() >= QUILLON_NAME_CAPACITY - 2) {
            plan.refusals.push_back(fmt::format("{}: the new name of entry {} is {} units long; a listing "
                                                "could not tell it from a cut name (at most {})",
                                                request.origin(), index, request.newName().size(),
                                                QUILLON_NAME_CAPACITY - 3));
            continue;
        }
        if (entries.truncated(index)) {
            plan.refusals.push_back(fmt::format("{}: the name of entry {} fills the name buffer and may be "
                                                "cut; it cannot be renamed",
                                                request.origin(), index));
            continue;
        }
        if (&requests[kept] != &request) {
            requests[kept] = std::move(request);
        }
        ++kept;
    }
    requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(kept), requests.end());
    plan.requests = std::move(requests);
    if (plan.requests.size() > static_cast<std::size_t>(INT32_MAX)) {
        plan.refusals.push_back(fmt::format("{} requests are more than a plug-in takes at once ({})",
                                            plan.requests.size(), INT32_MAX));
    }
    return plan;
}

namespace {

// A plan's renamed entries by entry, as RenamePlan keeps them; the plug-in's plan gives them in
// write order, which differs only where it reorders.
void sortByEntry(std::vector<PlannedRename> &renamed) {
    const auto byIndex = [](const PlannedRename &a, const PlannedRename &b) { return a.index < b.index; };
    if (!std::is_sorted(renamed.begin(), renamed.end(), byIndex)) {
        std::sort(renamed.begin(), renamed.end(), byIndex);
    }
}

std::string withoutFullStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

LatestRequests::LatestRequests(std::size_t count, const std::vector<PlannedRequest> &requests)
    : requests_(&requests), positions_(count, kNone) {
    // Positions fit: checkRequests refuses more requests than the boundary's 32-bit count.
    for (std::size_t j = 0; j < requests.size() && j < kNone; ++j) {
        positions_[static_cast<std::size_t>(requests[j].entryIndex)] = static_cast<std::uint32_t>(j);
    }
}

PluginPlanTaker::PluginPlanTaker(const ListedNames &entries, RenamePlan &plan)
    : entries_(entries), plan_(plan), latest_(entries.size(), plan.requests), seen_(entries.size(), false) {
    plan_.order.clear();
    plan_.order.reserve(entries.size());
    // Mostly one renamed entry per request at most.
    plan_.renamed.reserve(std::min(plan_.requests.size(), entries.size()));
}

void PluginPlanTaker::take(const PlanLine &line) {
    const std::size_t count = entries_.size();
    const auto index = static_cast<std::size_t>(line.entryIndex);
    if (line.position < 0 || line.entryIndex < 0) {
        // A refusal that is no line of the new archive, about one entry or none.
        if (line.refusal) {
            const std::string reason = withoutFullStop(platform::utf16ToUtf8(*line.refusal));
            plan_.refusals.push_back(line.entryIndex >= 0 && index < count && latest_[index]
                                         ? fmt::format("{}: {}", latest_[index]->origin(), reason)
                                         : reason);
        }
        return;
    }
    if (index >= count || seen_[index]) {
        plan_.refusals.push_back(
            fmt::format("the plug-in's plan names entry {} wrongly; nothing is written", line.entryIndex));
        return;
    }
    seen_[index] = true;
    plan_.order.push_back(index);
    if (line.refusal) {
        // Named by the request that reached the entry, else by the entry, unless the plug-in's
        // reason names it already.
        const std::string reason = withoutFullStop(platform::utf16ToUtf8(*line.refusal));
        const std::string entry = fmt::format("entry {}", index);
        if (latest_[index])
            plan_.refusals.push_back(fmt::format("{}: {}", latest_[index]->origin(), reason));
        else if (reason.starts_with(entry + ": "))
            plan_.refusals.push_back(reason);
        else
            plan_.refusals.push_back(fmt::format("{}: {}", entry, reason));
    }
    if (line.changed) {
        // Mostly the name asked for: the plan then keeps no copy of it.
        const bool asAsked =
            latest_[index] != nullptr && frame::sameUnits(latest_[index]->newName(), line.storedName);
        plan_.renamed.push_back(
            {index, asAsked ? latest_[index]->newName()
                            : std::u16string_view(plan_.storedNames.emplace_back(line.storedName))});
    }
}

void PluginPlanTaker::finish() {
    const std::size_t count = entries_.size();
    if (plan_.order.size() != count) {
        plan_.refusals.push_back(
            fmt::format("the plug-in's plan covers {} of the {} listed entries; nothing is "
                        "written",
                        plan_.order.size(), count));
    }
    sortByEntry(plan_.renamed);
    latest_ = {};
    seen_ = {};
}

void takeRequestedNames(const ListedNames &entries, bool reorder, RenamePlan &plan) {
    const std::size_t count = entries.size();
    const LatestRequests latest(count, plan.requests);
    plan.renamed.clear();
    std::u16string buffer;
    for (std::size_t index = 0; index < count; ++index) {
        if (latest[index] != nullptr && latest[index]->newName() != entries.name(index, buffer)) {
            plan.renamed.push_back({index, latest[index]->newName()});
        }
    }
    // The position of each entry's latest request, for the order.
    std::vector<std::optional<std::size_t>> latestPosition(count);
    for (std::size_t j = 0; j < plan.requests.size(); ++j) {
        latestPosition[static_cast<std::size_t>(plan.requests[j].entryIndex)] = j;
    }
    plan.order.resize(count);
    for (std::size_t index = 0; index < count; ++index) {
        plan.order[index] = index;
    }
    if (reorder) {
        std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) {
            if (latestPosition[a].has_value() != latestPosition[b].has_value()) {
                return latestPosition[a].has_value();
            }
            return latestPosition[a].has_value() && *latestPosition[a] < *latestPosition[b];
        });
    }
}

void checkFinalNames(const ListedNames &entries, bool allowDuplicates, RenamePlan &plan) {
    const std::size_t count = entries.size();
    // Each entry's final name: its new one, else its listed one, unpacked into one of two buffers.
    // The plug-in may still hold the archive's listing for the rename: a bit per entry here, the
    // renamed entries' names found in the plan's list, sorted by entry.
    sortByEntry(plan.renamed);
    std::vector<bool> renamed(count, false);
    for (const PlannedRename &rename : plan.renamed) {
        renamed[rename.index] = true;
    }
    // A renamed entry's name, searched for from where the last one was found: the hashing pass
    // asks in entry order, and then finds it there or next to it, with no search.
    std::size_t lastFound = 0;
    const auto newNameOf = [&](std::size_t index) {
        const std::vector<PlannedRename> &list = plan.renamed;
        const auto holds = [&](std::size_t k) { return k < list.size() && list[k].index == index; };
        if (!holds(lastFound) && holds(lastFound + 1)) {
            ++lastFound;
        } else if (!holds(lastFound)) {
            const auto byIndex = [](const PlannedRename &rename, std::size_t at) {
                return rename.index < at;
            };
            lastFound = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), index, byIndex) -
                                                 list.begin());
        }
        return list[lastFound].newName();
    };
    std::u16string buffers[2];
    const auto finalName = [&](std::size_t index, int which = 0) {
        return renamed[index] ? newNameOf(index) : entries.name(index, buffers[which]);
    };
    std::wstring foldBuffers[2];
    const auto folded = [&](std::size_t index, int which = 0) {
        return foldedName(finalName(index, which), foldBuffers[which]);
    };
    const FirstWithSameName earliest = firstWithSameName(
        count, [&](std::size_t index) { return foldedHash(finalName(index), foldBuffers[0]); },
        [&](std::size_t index) { return nameHash(finalName(index)); },
        [&](std::size_t a, std::size_t b) { return folded(a, 0) == folded(b, 1); },
        [&](std::size_t a, std::size_t b) { return finalName(a, 0) == finalName(b, 1); });
    const std::vector<std::uint32_t> &firstWithName = earliest.exact;
    const std::vector<std::uint32_t> &firstWithFoldedName = earliest.folded;

    // Collisions that a rename makes; names the archive already shares are left alone. Where only the
    // first entry of a group was renamed, every other entry of the group collides with it: one line
    // for the group, with a count, keeps the report (and its memory) in proportion to the renamed
    // entries, not to the group.
    struct Collision {
        std::size_t first;
        std::size_t index;
        std::size_t more = 0;
    };
    const auto collisions = [&](const std::vector<std::uint32_t> &firstOf, auto &&alsoRequired) {
        std::vector<Collision> found;
        std::unordered_map<std::size_t, std::size_t> groupLine; // first -> its line in found
        for (std::size_t index = 0; index < count; ++index) {
            const std::size_t first = firstOf[index];
            if (first == index || !(renamed[index] || renamed[first]) || !alsoRequired(index))
                continue;
            if (!renamed[index]) {
                const auto [line, fresh] = groupLine.try_emplace(first, found.size());
                if (!fresh) {
                    ++found[line->second].more;
                    continue;
                }
            }
            found.push_back({first, index});
        }
        return found;
    };
    const auto andMore = [](std::size_t more) {
        return more == 0 ? std::string() : fmt::format(" (and {} more)", more);
    };
    if (!allowDuplicates) {
        for (const Collision &c : collisions(firstWithName, [](std::size_t) { return true; })) {
            plan.refusals.push_back(
                fmt::format("entries {} and {} would both be named {}{}; --allow-duplicates "
                            "permits this",
                            c.first, c.index, shownName(finalName(c.index)), andMore(c.more)));
        }
    }
    for (const Collision &c :
         collisions(firstWithFoldedName, [&](std::size_t index) { return firstWithName[index] == index; })) {
        plan.warnings.push_back(fmt::format("warning: entries {} and {} would differ only in case ({} and "
                                            "{}){}; where case is ignored one hides the other",
                                            c.first, c.index, shownName(finalName(c.first, 0)),
                                            shownName(finalName(c.index, 1)), andMore(c.more)));
    }
}

} // namespace quillon::host
