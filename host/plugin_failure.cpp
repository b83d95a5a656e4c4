/*
 * Turns a plug-in's reported failure into the line and exit status quillon shows, falling back to
 * the caller's text and status when the plug-in lacks the extension or gives no reason.
 */
#include "host/plugin_failure.h"

#include <string_view>

namespace quillon::host {
namespace {

// File-system causes map to fileError, damage to noEntryOrDamaged, and unsupported or invalid
// requests to refused; an unknown cause keeps the caller's fallback.
ExitStatus statusOfCause(std::uint32_t cause, ExitStatus fallback) {
    switch (cause) {
    case QUILLON_CAUSE_NOT_FOUND:
    case QUILLON_CAUSE_ACCESS_DENIED:
    case QUILLON_CAUSE_SHARING_VIOLATION:
    case QUILLON_CAUSE_ALREADY_EXISTS:
    case QUILLON_CAUSE_NO_SPACE:
    case QUILLON_CAUSE_SYSTEM:
    case QUILLON_CAUSE_INCOMPLETE:
        return ExitStatus::fileError;
    case QUILLON_CAUSE_DAMAGED:
        return ExitStatus::noEntryOrDamaged;
    case QUILLON_CAUSE_UNSUPPORTED:
    case QUILLON_CAUSE_INVALID_REQUEST:
        return ExitStatus::refused;
    default:
        return fallback;
    }
}

// The reason without the archive's path in front, since quillon's line names the archive first.
std::string withoutArchivePrefix(const std::string &reason, const platform::Path &archive) {
    const std::string path = archive.string();
    // Tried in order, "PATH: " then "PATH "; for example, archive a.lzh and reason "a.lzh: bad
    // header." give "bad header.".
    for (const std::string_view separator : {": ", " "}) {
        const std::string prefix = path + std::string(separator);
        // With an empty path the prefix would be the bare separator, so nothing is cut.
        if (!path.empty() && reason.rfind(prefix, 0) == 0) {
            return reason.substr(prefix.size());
        }
    }
    return reason;
}

} // namespace

FailureMessage explainFailure(const LoadedPlugin &plugin, const platform::Path &archive, std::string fallback,
                              ExitStatus fallbackStatus) {
    const PluginExtension *extension = plugin.extended();
    std::optional<PluginFailure> failure = extension ? extension->lastFailure() : std::nullopt;
    if (!failure || failure->reason.empty()) {
        return {std::move(fallback), fallbackStatus, std::move(failure)};
    }
    std::string text = withoutArchivePrefix(failure->reason, archive);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back(); // quillon's lines end without a full stop
    }
    // The system text is appended only when the reason does not already quote it.
    if (!failure->systemText.empty() && text.find(failure->systemText) == std::string::npos) {
        text += ": " + failure->systemText;
    }
    return {std::move(text), statusOfCause(failure->cause, fallbackStatus), std::move(failure)};
}

bool holdsNoEntries(const LoadedPlugin &plugin) {
    const PluginExtension *extension = plugin.extended();
    return extension != nullptr && !extension->lastFailure();
}

} // namespace quillon::host
