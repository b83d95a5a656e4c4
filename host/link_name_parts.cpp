/*
 * Keeps, for each link whose listed name ends in its target, the units of separator plus target;
 * note is called in increasing index order, so the list stays sorted and ownLength can
 * binary-search it.
 */
#include "host/link_name_parts.h"

#include <algorithm>

namespace quillon::host {

void LinkNameParts::note(std::size_t index, std::u16string_view listed, std::u16string_view target) {
    if (listed.size() > target.size() && listed.ends_with(target)) {
        tails_.emplace_back(index, target.size() + 1);
    }
}

std::size_t LinkNameParts::ownLength(std::size_t index, std::u16string_view listed) const {
    const auto link = std::lower_bound(tails_.begin(), tails_.end(), std::pair{index, std::size_t{0}});
    if (link == tails_.end() || link->first != index || link->second > listed.size()) {
        return listed.size();
    }
    // E.g. "a|b" with target "b": note stored 2, so the own length is 1 and the separator is '|'.
    return listed.size() - link->second;
}

std::optional<char16_t> LinkNameParts::separator(std::size_t index, std::u16string_view listed) const {
    const std::size_t own = ownLength(index, listed);
    if (own == listed.size()) {
        return std::nullopt;
    }
    return listed[own];
}

} // namespace quillon::host
