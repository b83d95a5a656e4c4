// The --sed expression of `quillon rename`: s/REGEX/REPLACEMENT/FLAGS.
//
// The character after "s" is the delimiter (any but a letter, digit, backslash or line end); "\"
// followed by the delimiter stands for the delimiter itself in REGEX and REPLACEMENT. REGEX is an
// ECMAScript regular expression matched against the name's characters (code points, not bytes:
// "." matches one Japanese character). REPLACEMENT uses the ECMAScript replacement syntax: "$&" the
// match, "$1" to "$99" the groups, "$$" a dollar sign, "$`" and "$'" the text before and after the
// match; every other character, a backslash included, stands for itself. FLAGS: "g" replaces every
// match instead of the first; "i" ignores case (for letters of every script).
#pragma once

#include "platform/status.h"

#include <regex>
#include <string>
#include <string_view>

namespace quillon::host {

class SedExpression {
  public:
    // Fails, with a message fit for the user, on a malformed expression, an unknown flag, an empty
    // or invalid regular expression, or text that is not UTF-8.
    static Result<SedExpression> parse(std::string_view expression);

    // The name with the substitution made; the name unchanged when the expression does not match.
    // Fails when the matcher gives up on the name (a pattern too complex for it).
    Result<std::u16string> apply(std::u16string_view name) const;

  private:
    SedExpression() = default;

    std::wregex regex_;
    std::wstring replacement_;
    bool global_ = false;
};

} // namespace quillon::host
