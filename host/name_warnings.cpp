#include "host/name_warnings.h"

#include "host/diagnostics.h"
#include "host/name_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The bidirectional controls (marks, embeddings, overrides, isolates): they make a name show its
// characters in another order than they are stored ("txt.exe" shown as "exe.txt").
bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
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

// Whether a name may need a warning: it starts with a separator or a drive letter, or holds two
// dots in a row or a control character. One pass, for the common name that needs none.
bool mayBeUnsafe(std::u16string_view name) {
    if (name.empty() || isSeparator(name[0]) || (name.size() >= 2 && name[1] == u':')) {
        return true;
    }
    const char16_t *const units = name.data();
    const auto unitMayBeUnsafe = [units](std::size_t i) {
        const char16_t unit = units[i];
        if (unit <= u'.') {
            return unit < 0x20 || (unit == u'.' && i > 0 && units[i - 1] == u'.');
        }
        return unit >= 0x7F && (isControl(unit) || isBidiControl(unit));
    };
    // Four units at a time: letters, digits and most punctuation lie above '.' and below U+007F,
    // and a word of four such units needs no closer look. (In each 16-bit lane, subtracting 0x2F
    // borrows into the top bit exactly when some lane is below it; adding 0x7FFF - 0x7E carries
    // into it, or it is set already, exactly when some lane is above U+007E.)
    constexpr std::uint64_t kLanes = 0x0001000100010001u;
    constexpr std::uint64_t kTopBits = kLanes * 0x8000u;
    std::size_t i = 0;
    for (; i + 4 <= name.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        const bool below = ((word - kLanes * 0x2Fu) & ~word & kTopBits) != 0;
        const bool above = (((word & ~kTopBits) + kLanes * (0x7FFFu - 0x7Eu)) | word) & kTopBits;
        if ((below || above) && (unitMayBeUnsafe(i) || unitMayBeUnsafe(i + 1) || unitMayBeUnsafe(i + 2) ||
                                 unitMayBeUnsafe(i + 3))) {
            return true;
        }
    }
    for (; i < name.size(); ++i) {
        if (unitMayBeUnsafe(i)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string unsafeNameReason(std::u16string_view name) {
    if (!mayBeUnsafe(name)) {
        return {};
    }
    std::vector<std::string> escapes;
    if (name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1])) {
        escapes.emplace_back("is a network (UNC) path");
    } else if (!name.empty() && isSeparator(name[0])) {
        escapes.emplace_back("is an absolute path");
    }
    if (name.size() >= 2 && name[1] == u':' &&
        ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
        escapes.emplace_back("starts with a drive letter");
    }
    if (hasParentComponent(name)) {
        escapes.emplace_back("has a '..' component");
    }
    const bool control = std::any_of(name.begin(), name.end(), isControl);
    const auto bidi = std::find_if(name.begin(), name.end(), isBidiControl);
    if (escapes.empty() && !control && bidi == name.end()) {
        return {};
    }
    std::vector<std::string> reasons;
    if (!escapes.empty()) {
        reasons.push_back(fmt::format("{}, so extracting it may write outside the target folder",
                                      fmt::join(escapes, " and ")));
    }
    for (const char16_t c : name) {
        if (isControl(c)) {
            reasons.push_back(fmt::format("holds the control character U+{:04X}, which terminals and "
                                          "scripts may show or handle wrongly",
                                          static_cast<unsigned>(c)));
            break;
        }
    }
    if (bidi != name.end()) {
        reasons.push_back(fmt::format("holds the bidirectional control U+{:04X}, which makes it show its "
                                      "characters in another order than they are stored",
                                      static_cast<unsigned>(*bidi)));
    }
    return fmt::format("{}", fmt::join(reasons, "; "));
}

void warnAboutUnsafeNames(const platform::Path &archive, const std::vector<PlannedRename> &renamed) {
    for (const PlannedRename &rename : renamed) {
        if (!mayBeUnsafe(rename.newName())) {
            continue;
        }
        const std::string reason = unsafeNameReason(rename.newName());
        if (!reason.empty()) {
            reportError(archive, fmt::format("warning: the new name of entry {}, \"{}\", {} "
                                             "(--allow-unsafe-names: no warning)",
                                             rename.index, nameForTextLine(rename.newName()), reason));
        }
    }
}

} // namespace quillon::host
