#include "host/sed_expression.h"

#include "host/rename_request_sources.h"
#include "host/wide_text.h"
#include "platform/code_page.h"
#include "platform/text_locale.h"

#include <array>
#include <cctype>
#include <fmt/format.h>

namespace quillon::host {
namespace {

constexpr std::string_view kRegexSpecials = "^$\\.*+?()[]{}|";

Status malformed(std::string_view expression, std::string_view what) {
    return Status(Errc::invalidArgument, fmt::format("--sed {}: {}", expression, what));
}

} // namespace

Result<SedExpression> SedExpression::parse(std::string_view expression) {
    if (expression.size() < 2 || expression[0] != 's') {
        return malformed(expression, "expected s/REGEX/REPLACEMENT/FLAGS");
    }
    const char delimiter = expression[1];
    if (std::isalnum(static_cast<unsigned char>(delimiter)) || delimiter == '\\' || delimiter == '\n') {
        return malformed(expression, "the delimiter after 's' must not be a letter, a digit or a backslash");
    }
    // The regular expression and the replacement, each up to its unescaped delimiter.
    std::array<std::string, 2> parts;
    std::size_t position = 2;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        bool closed = false;
        while (position < expression.size()) {
            const char c = expression[position++];
            if (c == delimiter) {
                closed = true;
                break;
            }
            if (c == '\\' && position < expression.size() && expression[position] == delimiter) {
                ++position;
                // In the regular expression a delimiter that is also a special character stays
                // escaped, so that it matches itself.
                if (part == 0 && kRegexSpecials.find(delimiter) != std::string_view::npos) {
                    parts[part] += '\\';
                }
                parts[part] += delimiter;
                continue;
            }
            parts[part] += c;
        }
        if (!closed) {
            return malformed(expression, "expected s/REGEX/REPLACEMENT/FLAGS (a delimiter is missing)");
        }
    }
    SedExpression sed;
    auto syntax = std::regex_constants::ECMAScript;
    for (const char flag : expression.substr(position)) {
        if (flag == 'g') {
            sed.global_ = true;
        } else if (flag == 'i') {
            syntax |= std::regex_constants::icase;
        } else {
            return malformed(expression, fmt::format("unknown flag '{}' (known: g, i)", flag));
        }
    }
    if (parts[0].empty()) {
        return malformed(expression, "the regular expression is empty");
    }
    if (!isUtf8(parts[0]) || !isUtf8(parts[1])) {
        return malformed(expression, "the expression is not UTF-8");
    }
    try {
        sed.regex_.imbue(platform::unicodeTextLocale());
        sed.regex_.assign(toWide(platform::utf8ToUtf16(parts[0])), syntax);
    } catch (const std::regex_error &error) {
        return malformed(expression, fmt::format("invalid regular expression: {}", error.what()));
    }
    sed.replacement_ = toWide(platform::utf8ToUtf16(parts[1]));
    return sed;
}

Result<std::u16string> SedExpression::apply(std::u16string_view name) const {
    const auto flags =
        global_ ? std::regex_constants::format_default : std::regex_constants::format_first_only;
    try {
        return fromWide(std::regex_replace(toWide(name), regex_, replacement_, flags));
    } catch (const std::regex_error &error) {
        return Status(Errc::unsupported, fmt::format("--sed cannot match this name: {}", error.what()));
    }
}

} // namespace quillon::host
