// Warnings for archives that are more than a ZIP: formats whose readers expect some names or
// their order to stay as they were. quillon keeps no format rules, so these come from the names
// alone: a signed JAR (META-INF/*.SF), an EPUB or OpenDocument file (a "mimetype" entry first), an
// Android package (AndroidManifest.xml with classes.dex or META-INF/*.RSA).
#pragma once

#include "host/rename_plan.h"

#include <string>
#include <vector>

namespace quillon::host {

// One line per container the plan breaks, each starting "warning: ".
std::vector<std::string> containerWarnings(const ListedNames &entries, const RenamePlan &plan);

} // namespace quillon::host
