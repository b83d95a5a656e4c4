// The ANSI code page the plug-ins use for names that carry no encoding of their own (LHA names,
// ZIP names without the UTF-8 flag): --code-page, else QUILLON_ACP, else the system's (on POSIX
// derived from the locale). The plug-ins read QUILLON_ACP when they first need the code page, so
// --code-page reaches them through that variable, set before any plug-in is loaded.
#pragma once

#include <optional>
#include <string>

namespace quillon::host {

// Sets QUILLON_ACP from --code-page (a number or a name, platform::parseAnsiCodePage). False, with
// the accepted forms on standard error, when --code-page or a QUILLON_ACP already set names no
// code page, so that names are never decoded with a code page the user did not mean.
bool applyCodePageChoice(const std::optional<std::string> &codePage);

} // namespace quillon::host
