#include "host/rename_plan.h"

#include "host/name_text.h"
#include "host/wide_text.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quillon::host {
namespace {

Status refuse(std::string message) {
    return Status(Errc::invalidArgument, std::move(message));
}

std::string shownName(std::u16string_view name) {
    return "'" + nameForTextLine(name) + "'";
}

bool isDirectory(const ListedName &entry) {
    return entry.directory || (!entry.name.empty() && entry.name.back() == u'/');
}

// The name the LHA plug-in stores for an entry renamed to requested.
std::u16string lhaStoredName(const ListedName &entry, std::u16string_view requested) {
    std::u16string stored(requested);
    std::replace(stored.begin(), stored.end(), u'\\', u'/');
    if (isDirectory(entry) && (stored.empty() || stored.back() != u'/')) {
        stored += u'/';
    }
    return stored;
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

// The name with case folded, as the case warnings compare names. ASCII names, the common case,
// are folded directly; they fold the same way through the locale.
std::wstring foldedName(std::u16string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
        std::wstring folded(name.size(), L'\0');
        std::transform(name.begin(), name.end(), folded.begin(), [](char16_t unit) {
            return static_cast<wchar_t>(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
        });
        return folded;
    }
    return foldCase(toWide(name));
}

// For every entry, the first entry (itself included) whose key is the same. Entries are sorted
// by a hash of their keys and compared within runs of equal hashes, which needs no copy of the
// keys: a few words per entry however long the names are.
template <class Key> std::vector<std::size_t> firstWithSameKey(std::size_t count, const Key &keyOf) {
    struct Hashed {
        std::size_t hash;
        std::size_t index;
    };
    std::vector<Hashed> hashed(count);
    for (std::size_t index = 0; index < count; ++index) {
        hashed[index] = {std::hash<std::remove_cvref_t<decltype(keyOf(index))>>{}(keyOf(index)), index};
    }
    std::sort(hashed.begin(), hashed.end(), [](const Hashed &a, const Hashed &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    std::vector<std::size_t> first(count);
    for (std::size_t run = 0; run < count;) {
        std::size_t end = run + 1;
        while (end < count && hashed[end].hash == hashed[run].hash) {
            ++end;
        }
        // Within a run the indices ascend: the first equal key found is the earliest entry.
        first[hashed[run].index] = hashed[run].index;
        for (std::size_t k = run + 1; k < end; ++k) {
            const std::size_t index = hashed[k].index;
            first[index] = index;
            const auto key = keyOf(index);
            for (std::size_t j = run; j < k; ++j) {
                if (first[hashed[j].index] == hashed[j].index && keyOf(hashed[j].index) == key) {
                    first[index] = hashed[j].index;
                    break;
                }
            }
        }
        run = end;
    }
    return first;
}

} // namespace

Result<RenamePlan> planRename(const std::vector<ListedName> &entries, std::vector<PlannedRequest> requests,
                              const RenamePlanSettings &settings) {
    const std::size_t count = entries.size();
    // Each entry's final name: its listed one, or the new name of its latest request.
    std::vector<const std::u16string *> finalNames;
    finalNames.reserve(count);
    for (const ListedName &entry : entries) {
        finalNames.push_back(&entry.name);
    }
    std::vector<std::optional<std::size_t>> latestRequest(count);

    for (std::size_t j = 0; j < requests.size(); ++j) {
        const PlannedRequest &request = requests[j];
        if (request.entryIndex < 0 || static_cast<std::uint64_t>(request.entryIndex) >= count) {
            return refuse(fmt::format("{}: entry {} is not listed (the archive has {} {})", request.origin(),
                                      request.entryIndex, count, count == 1 ? "entry" : "entries"));
        }
        const auto index = static_cast<std::size_t>(request.entryIndex);
        if (request.newName.empty()) {
            return refuse(fmt::format("{}: the new name of entry {} is empty", request.origin(), index));
        }
        if (entries[index].truncated) {
            return refuse(fmt::format("{}: the name of entry {} fills the name buffer and may be cut; it "
                                      "cannot be renamed",
                                      request.origin(), index));
        }
        finalNames[index] = &request.newName;
        latestRequest[index] = j;
    }

    RenamePlan plan;
    if (settings.storedNames == StoredNameRule::lha) {
        for (std::size_t index = 0; index < count; ++index) {
            if (*finalNames[index] == entries[index].name) {
                continue; // not renamed: the plug-in keeps the name as listed
            }
            std::u16string stored = lhaStoredName(entries[index], *finalNames[index]);
            if (stored != *finalNames[index]) {
                finalNames[index] = &plan.storedNames.emplace_back(std::move(stored));
            }
        }
    }
    auto isRenamed = [&](std::size_t index) { return *finalNames[index] != entries[index].name; };
    for (std::size_t index = 0; index < count; ++index) {
        if (!isRenamed(index)) {
            continue;
        }
        // A closing "/" is what makes a name a directory's to every reader: a file renamed to one
        // would read as a directory (its data unreachable), a directory renamed without one as an
        // empty file.
        const ListedName &entry = entries[index];
        const std::u16string &name = *finalNames[index];
        const bool directory = isDirectory(entry);
        const bool directoryName = !name.empty() && name.back() == u'/';
        if (directory != directoryName) {
            return refuse(fmt::format("the new name {} of entry {} {}", shownName(name), index,
                                      directory ? "must end in '/': the entry is a directory"
                                                : "cannot end in '/': the entry is a file"));
        }
        plan.renamed.push_back({index, entry.name, name});
    }

    // Collisions that a rename makes; names the archive already shares are left alone.
    const std::vector<std::size_t> firstWithName =
        firstWithSameKey(count, [&](std::size_t index) { return std::u16string_view(*finalNames[index]); });
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t first = firstWithName[index];
        if (first != index && (isRenamed(index) || isRenamed(first)) && !settings.allowDuplicates) {
            return refuse(fmt::format("entries {} and {} would both be named {}; --allow-duplicates permits "
                                      "this",
                                      first, index, shownName(*finalNames[index])));
        }
    }
    const std::vector<std::size_t> firstWithFoldedName =
        firstWithSameKey(count, [&](std::size_t index) { return foldedName(*finalNames[index]); });
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t first = firstWithFoldedName[index];
        if (first != index && firstWithName[index] == index && (isRenamed(index) || isRenamed(first))) {
            plan.warnings.push_back(
                fmt::format("warning: entries {} and {} would differ only in case ({} and "
                            "{}); where case is ignored one hides the other",
                            first, index, shownName(*finalNames[first]), shownName(*finalNames[index])));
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
