#include "host/name_warnings.h"

#include "host/diagnostics.h"
#include "host/name_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillon::host {
namespace {

bool isSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool hasParentComponent(std::u16string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == u"..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

std::string unsafeNameReason(std::u16string_view name) {
    std::vector<std::string> reasons;
    if (name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1])) {
        reasons.emplace_back("is a network (UNC) path");
    } else if (!name.empty() && isSeparator(name[0])) {
        reasons.emplace_back("is an absolute path");
    }
    if (name.size() >= 2 && name[1] == u':' &&
        ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
        reasons.emplace_back("starts with a drive letter");
    }
    if (hasParentComponent(name)) {
        reasons.emplace_back("has a '..' component");
    }
    for (const char16_t c : name) {
        if (isControl(c)) {
            reasons.push_back(fmt::format("holds the control character U+{:04X}", static_cast<unsigned>(c)));
            break;
        }
    }
    return fmt::format("{}", fmt::join(reasons, "; "));
}

void warnAboutUnsafeNames(const platform::Path &archive, const std::vector<PlannedRename> &renamed) {
    for (const PlannedRename &rename : renamed) {
        const std::string reason = unsafeNameReason(rename.newName);
        if (!reason.empty()) {
            reportError(archive,
                        fmt::format("warning: the new name of entry {}, \"{}\", {}: extracting it may "
                                    "write outside the target folder or mangle the name "
                                    "(--allow-unsafe-names: no warning)",
                                    rename.index, nameForTextLine(rename.newName), reason));
        }
    }
}

} // namespace quillon::host
