// The regular expressions of sed, basic (BRE, the default) or extended (ERE, sed -E), rewritten in
// the pattern syntax of PCRE2, which then matches them.
//
// Supported, as GNU sed reads them:
// - BRE: "\(" "\)" groups, "\{m,n\}" "\{m\}" "\{m,\}" "\{,n\}" intervals, "*", and the GNU forms
//   "\+" "\?" "\|"; "+ ? | ( ) { }" stand for themselves. "*" at the start of the expression or of a
//   group or alternative stands for itself; "^" is an anchor only at such a start, "$" only at the
//   end of the expression, a group or an alternative (elsewhere both stand for themselves).
// - ERE: "( ) | + ? { }" special, "\(" etc. literal; "^" and "$" are anchors everywhere.
// - Both: "." (any character), bracket expressions with ranges, "[^...]", a leading "]", and the
//   classes "[:alpha:]" "[:digit:]" "[:alnum:]" "[:upper:]" "[:lower:]" "[:space:]" "[:blank:]"
//   "[:punct:]" "[:print:]" "[:graph:]" "[:cntrl:]" "[:xdigit:]"; ignoring case, "[:upper:]" and
//   "[:lower:]" match any letter, as in GNU sed; inside brackets "\n" and "\t" are a line feed and
//   a tab, "\\" a backslash, and a backslash before anything else is itself ("[\.]": a backslash
//   or a dot); back-references "\1" to "\9"; "\n" "\t"; the GNU escapes "\w" "\W" "\s" "\S" "\b"
//   "\B" "\<" "\>" "\`" "\'"; a backslash before any other punctuation makes it literal.
//
// Refused with a message rather than guessed: "[=c=]" and "[.c.]" inside brackets, other
// backslash-letter escapes ("\d", "\x41", "\cX", ..., and inside brackets those GNU sed reads as
// characters there: "\a" "\f" "\v" "\r" "\d" "\o" "\x" "\c"), two repetition operators in a row ("a**",
// "a+?"), a repetition with nothing to repeat in ERE, unbalanced groups, malformed intervals and a
// back-reference to a group that is not yet closed.
//
// Matching differs from POSIX in one respect: among alternatives the first that matches wins (as in
// Perl), not the longest.
#pragma once

#include "platform/status.h"

#include <string>
#include <string_view>

namespace quillon::host {

enum class SedSyntax { basic, extended };

struct TranslatedRegex {
    std::string pattern; // PCRE2 syntax, UTF-8
    int groups = 0;      // the number of capturing groups
};

// Fails (Errc::invalidArgument, with the reason) on what the header lists as refused. ignoreCase:
// the expression will be matched ignoring case (the I flag).
Result<TranslatedRegex> translateSedRegex(std::string_view regex, SedSyntax syntax, bool ignoreCase = false);

} // namespace quillon::host
