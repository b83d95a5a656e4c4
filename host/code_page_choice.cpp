/*
 * Checks the code page choice and hands it to the plug-ins through the environment, so it must run
 * before any plug-in is loaded.
 */
#include "host/code_page_choice.h"

#include "host/diagnostics.h"
#include "platform/code_page.h"
#include "platform/process.h"

#include <fmt/format.h>

namespace quillon::host {

bool applyCodePageChoice(const std::optional<std::string> &codePage) {
    const char *variable = platform::kAnsiCodePageVariable;
    if (codePage) {
        const auto number = platform::parseAnsiCodePage(*codePage);
        if (!number) {
            reportError(fmt::format("--code-page {}: unknown code page; give {}", *codePage,
                                    platform::acceptedAnsiCodePages()));
            return false;
        }
        // The parsed number is stored, not the text given, so a code page given by name reaches
        // the plug-ins as its number.
        platform::setEnvironmentVariable(variable, std::to_string(*number));
        return true;
    }
    const std::optional<std::string> inherited = platform::environmentVariable(variable);
    // An empty inherited variable counts as unset and leaves the system's code page in use.
    if (inherited && !inherited->empty() && !platform::parseAnsiCodePage(*inherited)) {
        reportError(fmt::format("{}={}: unknown code page; give {} (or unset it to use the system's)",
                                variable, *inherited, platform::acceptedAnsiCodePages()));
        return false;
    }
    return true;
}

} // namespace quillon::host
