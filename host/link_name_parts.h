// Symbolic links whose listed name carries their target after their own name (an LHA link lists
// as "name|target"): the facts of such an entry say it is a link and give its target, which ends
// its listed name after one separating unit. --sed and --normalize change a link's own name only,
// so that where it points stays as it was. A link whose target is no part of its name (a ZIP link
// keeps it in its data) has the whole name as its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::host {

class LinkNameParts {
  public:
    // Notes a link whose facts give target, when its listed name ends in it. Entries come in
    // increasing index order.
    void note(std::size_t index, std::u16string_view listed, std::u16string_view target);

    // The units of the entry's listed name that are its own name: before the separator and the
    // target, or the whole name.
    std::size_t ownLength(std::size_t index, std::u16string_view listed) const;

    // The unit between a link's own name and its target in its listed name; nothing for an entry
    // whose target is no part of its name.
    std::optional<char16_t> separator(std::size_t index, std::u16string_view listed) const;

  private:
    // Each link's index and the units of its separator and target, by index.
    std::vector<std::pair<std::size_t, std::size_t>> tails_;
};

} // namespace quillon::host
