// Warnings for a folder entry renamed without what it holds. An archive's folder entry is one
// record like any other: renaming it renames that record only, and the entries inside keep their
// names (7-Zip's rn moves them along). quillon keeps no format rules, so a folder is told from its
// name alone: one that ends in a separator ("/", or a backslash in ZIP archives made on MS-DOS).
#pragma once

#include "host/rename_plan.h"

#include <string>
#include <vector>

namespace quillon::host {

// One line per renamed folder entry whose old name still begins names after the rename, each
// starting "warning: ".
std::vector<std::string> folderWarnings(const ListedNames &entries, const RenamePlan &plan);

} // namespace quillon::host
