// The --sed expression of `quillon rename`: s/REGEX/REPLACEMENT/FLAGS, as sed reads it.
//
// The character after "s" is the delimiter (any but a backslash or a line end); "\" followed by the
// delimiter stands for the delimiter character: in REPLACEMENT itself, in REGEX with the meaning it
// has there, as GNU sed reads it ("s|a\|b|X|" matches "a|b", "s.a\.b.X." any character between a
// and b); inside a bracket expression the delimiter needs no backslash. REGEX is a basic regular
// expression, or an extended one with -E (host/sed_regex.h says which forms), matched against the
// name's characters (code points, not bytes: "." matches one Japanese character). REPLACEMENT: "&"
// (or "\0") the match, "\1" to "\9" the groups, "\n" a line feed, "\t" a tab, "\&" "\\" and a
// backslash before other punctuation the character itself; other backslash-letter escapes ("\L",
// "\U", ...) are refused. FLAGS: "g" replaces every match, a number N the N-th (with "g": the N-th
// and every later one), "i" or "I" ignores case (for letters of every script); "g" or a number
// given twice is refused, as sed refuses it.
//
// PCRE2 matches, with limits on its work and memory, so that no name and no expression can exhaust
// the stack or run for ever: a name the limits stop is an error, never a silent non-match.
#pragma once

#include "host/sed_regex.h"
#include "platform/status.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

class SedExpression {
  public:
    // Fails (Errc::invalidArgument), with a message fit for the user, on a malformed expression, an
    // unknown flag, an empty or unsupported regular expression, or text that is not UTF-8.
    static Result<SedExpression> parse(std::string_view expression, SedSyntax syntax = SedSyntax::basic);

    // The name with the substitution made; the name unchanged when the expression does not match.
    // matched tells whether the regular expression matched at all. Fails when the matcher's limits
    // stop it on this name.
    Result<std::u16string> apply(std::u16string_view name, bool &matched) const;
    Result<std::u16string> apply(std::u16string_view name) const {
        bool matched = false;
        return apply(name, matched);
    }

    // The expression as given, for messages.
    const std::string &text() const { return text_; }

    struct Compiled;

  private:
    SedExpression() = default;

    struct Piece {
        std::u16string text; // copied as it is, when group < 0
        int group = -1;      // 0: the whole match
    };

    std::string text_;
    std::shared_ptr<const Compiled> compiled_;
    std::vector<Piece> replacement_;
    bool global_ = false;
    unsigned occurrence_ = 1;
};

} // namespace quillon::host
