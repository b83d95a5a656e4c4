/*
 * Rewrites a sed basic or extended regular expression into PCRE2 pattern text in one left-to-right
 * pass. translateSedRegex builds a Translator, whose run calls step until the input is used up.
 * step and escaped hand each token to small emitters that append to out_ and record in last_ what
 * kind of token came last, which decides whether a following "*", "^" or repetition is an
 * operator, a literal or an error. groups_, open_ and closed_ track group numbering, so
 * back-references are checked against groups already closed. The first refusal ends the pass as
 * the Result's error.
 */
#include "host/sed_regex.h"

#include <array>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace quillon::host {
namespace {

// Names accepted inside "[:...:]"; bracket refuses any other name and copies these unchanged,
// except upper and lower when ignoring case.
constexpr std::array<std::string_view, 12> kClassNames = {"alpha", "digit", "alnum", "upper",
                                                          "lower", "space", "blank", "punct",
                                                          "print", "graph", "cntrl", "xdigit"};
// interval refuses a number as soon as its running value passes this, so "{99999}" fails before
// the int could overflow.
constexpr int kMaximumRepeat = 32767; // RE_DUP_MAX of GNU regex

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the UTF-8 sequence a byte starts (1 for ASCII and for stray bytes).
std::size_t sequenceLength(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    // Only the lead byte is inspected, and continuation bytes 0x80 to 0xBF fall to 1; e.g. 0xE2
    // gives 3, and appendLiteral then copies two more bytes, fewer if the input ends first.
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

Status refuse(std::string_view what) {
    return Status(Errc::invalidArgument, std::string(what));
}

// in_ is a view, so the regex text must outlive the Translator; run moves out_ into its result, so
// each instance translates once.
class Translator {
  public:
    Translator(std::string_view regex, SedSyntax syntax, bool ignoreCase)
        : in_(regex), extended_(syntax == SedSyntax::extended), ignoreCase_(ignoreCase) {}

    // An empty regex gives an empty pattern and 0 groups; a group still on open_ after the last
    // step means a missing closing parenthesis.
    Result<TranslatedRegex> run() {
        while (at_ < in_.size()) {
            if (Status s = step(); !s) {
                return s;
            }
        }
        if (!open_.empty()) {
            return refuse(extended_ ? "unmatched (" : "unmatched \\(");
        }
        return TranslatedRegex{std::move(out_), groups_};
    }

  private:
    // What came last, for the rules of "*", "^" and repetitions.
    enum class Last { start, atom, repeat, anchor };

    // Consumes one token and moves at_ past it: two characters for an escape, more for brackets,
    // intervals and multibyte literals. Only extended syntax sends the remaining characters to
    // groupingOrRepetition, so in basic syntax "+ ? | ( ) { }" become escaped literals.
    Status step() {
        const char c = in_[at_++];
        if (c == '\\') {
            if (at_ >= in_.size()) {
                return refuse("trailing backslash");
            }
            return escaped(in_[at_++]);
        }
        switch (c) {
        case '.':
            return atom(".");
        case '[':
            return bracket();
        case '*':
            return repeat("*", "*");
        case '^':
            // start holds at the beginning and after a group opening or an alternative, so basic
            // "a^b" keeps its caret literal.
            if (extended_ || last_ == Last::start) {
                return anchor("^");
            }
            return literal(c);
        case '$':
            // endsHere only peeks, so basic "a$b" emits "\$" while "a$" and "a$\)" emit the
            // anchor.
            if (extended_ || endsHere()) {
                return anchor("$");
            }
            return literal(c);
        default:
            break;
        }
        if (extended_) {
            if (auto s = groupingOrRepetition(c, "")) {
                return std::move(*s);
            }
        }
        return literal(c);
    }

    Status escaped(char c) {
        // Only a group whose closing parenthesis was already read can be referred to: in "\(a\1\)"
        // group 1 is still open and is refused. The \g{n} form keeps a following digit from
        // joining the group number.
        if (c >= '1' && c <= '9') {
            const int group = c - '0';
            if (group > groups_ || !closed_[static_cast<std::size_t>(group - 1)]) {
                return refuse(
                    fmt::format("invalid back-reference \\{}: no such group is closed before it", c));
            }
            return atom(fmt::format("\\g{{{}}}", group));
        }
        // In basic syntax the backslash forms are the operators; "\}" is refused first, because
        // groupingOrRepetition only reacts to an opening brace. In extended syntax these fall
        // through and end up literal.
        if (!extended_) {
            if (c == '}') {
                return refuse("unmatched \\}");
            }
            if (auto s = groupingOrRepetition(c, "\\")) {
                return std::move(*s);
            }
        }
        switch (c) {
        case 'n':
            return atom("\\n");
        case 't':
            return atom("\\t");
        // These have the same spelling in PCRE2; "\b" and "\B" count as anchors, so a repetition
        // after them is refused.
        case 'w':
        case 'W':
        case 's':
        case 'S':
            return atom(std::string{'\\', c});
        case 'b':
        case 'B':
            return anchor(std::string{'\\', c});
        case '<':
            // Word start is a boundary followed by a word character, word end a boundary preceded
            // by one.
            return anchor("\\b(?=\\w)");
        case '>':
            return anchor("\\b(?<=\\w)");
        case '`':
            return anchor("\\A");
        case '\'':
            return anchor("\\z");
        default:
            break;
        }
        // Any other letter or digit is refused, so PCRE2 never receives an escape this code has
        // not mapped; punctuation is made literal.
        if (isAsciiAlnum(c)) {
            return refuse(fmt::format("the escape \\{} is not supported", c));
        }
        return literal(c);
    }

    // The operators that the extended syntax writes bare and the basic one after a backslash
    // (shownPrefix, for messages); nullopt for any other character.
    std::optional<Status> groupingOrRepetition(char c, std::string_view shownPrefix) {
        // shown appears only in error messages, e.g. "\+" in basic syntax, while "+" and "?" are
        // emitted bare.
        const std::string shown = std::string(shownPrefix) + c;
        switch (c) {
        case '(':
            return openGroup();
        case ')':
            return closeGroup();
        case '|':
            return alternative();
        case '+':
        case '?':
            return repeat(shown, std::string(1, c));
        case '{':
            return interval(shown);
        default:
            return std::nullopt;
        }
    }

    // "$" ends the expression, a group or an alternative (basic syntax).
    bool endsHere() const {
        const std::string_view rest = in_.substr(at_);
        return rest.empty() || rest.starts_with("\\)") || rest.starts_with("\\|");
    }

    Status atom(std::string_view text) {
        out_ += text;
        last_ = Last::atom;
        return Status::ok();
    }

    Status anchor(std::string_view text) {
        out_ += text;
        last_ = Last::anchor;
        return Status::ok();
    }

    // One character that stands for itself (with its UTF-8 continuation bytes).
    Status literal(char c) {
        appendLiteral(c);
        last_ = Last::atom;
        return Status::ok();
    }

    void appendLiteral(char c) {
        // Letters, digits and non-ASCII bytes are copied bare, together with the rest of their
        // UTF-8 sequence, so "é" (0xC3 0xA9) moves as one unit; any other ASCII byte gets a
        // backslash.
        if (isAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80) {
            out_ += c;
            for (std::size_t n = sequenceLength(c); n > 1 && at_ < in_.size(); --n) {
                out_ += in_[at_++];
            }
        } else {
            out_ += '\\'; // every ASCII character but a letter or digit is itself after a backslash
            out_ += c;
        }
    }

    // shown: the operator as the user wrote it; pattern: as PCRE2 takes it.
    Status repeat(std::string_view shown, std::string_view pattern) {
        // Nothing can be repeated at the start, after "(" or "|", or after an anchor: basic "*a"
        // gives "\*a", while extended "+a" is refused.
        if (last_ == Last::start || last_ == Last::anchor) {
            if (shown == "*" && !extended_) {
                return literal('*'); // "*" with nothing before it stands for itself in basic syntax
            }
            return refuse(fmt::format("the repetition {} has nothing before it to repeat", shown));
        }
        // PCRE2 would read "a+?" as lazy and "a*+" as possessive instead of as two repetitions, so
        // any second operator is refused.
        if (last_ == Last::repeat) {
            return refuse(fmt::format("two repetition operators in a row (before {}) are not supported; "
                                      "use a group",
                                      shown));
        }
        out_ += pattern;
        last_ = Last::repeat;
        return Status::ok();
    }

    // at_ starts just after the opening brace, and the body runs to the first closing brace. Basic
    // "\{2,5\}" gives body "2,5" and emits "{2,5}"; "\{,3\}" emits "{0,3}" and "\{2,\}" emits
    // "{2,}".
    Status interval(std::string_view opening) {
        const std::string_view closing = extended_ ? "}" : "\\}";
        const std::size_t end = in_.find(closing, at_);
        const std::string malformed = fmt::format("malformed interval {}...{}", opening, closing);
        if (end == std::string_view::npos) {
            return refuse(malformed);
        }
        const std::string_view body = in_.substr(at_, end - at_);
        const std::size_t comma = body.find(',');
        const std::string_view low = body.substr(0, comma);
        const std::string_view high = comma == std::string_view::npos ? low : body.substr(comma + 1);
        auto number = [](std::string_view digits, int &value) {
            value = 0;
            for (const char d : digits) {
                if (!isAsciiDigit(d)) {
                    return false;
                }
                value = value * 10 + (d - '0');
                if (value > kMaximumRepeat) {
                    return false;
                }
            }
            return true;
        };
        int lowValue = 0;
        int highValue = 0;
        if ((low.empty() && comma == std::string_view::npos) || !number(low, lowValue) ||
            !number(high, highValue) || (!high.empty() && highValue < lowValue)) {
            return refuse(malformed);
        }
        // at_ moves past the closing brace only after the checks pass. The numbers are written out
        // again in decimal, so "{007}" becomes "{7}".
        at_ = end + closing.size();
        const std::string text = comma == std::string_view::npos ? fmt::format("{{{}}}", lowValue)
                                 : high.empty()                  ? fmt::format("{{{},}}", lowValue)
                                                : fmt::format("{{{},{}}}", lowValue, highValue);
        return repeat(std::string(opening) + std::string(body) + std::string(closing), text);
    }

    // Groups are numbered in the order their opening parentheses appear, as PCRE2 numbers
    // capturing groups. closed_[n-1] records whether group n has closed.
    Status openGroup() {
        ++groups_;
        open_.push_back(groups_);
        closed_.push_back(false);
        out_ += '(';
        last_ = Last::start;
        return Status::ok();
    }

    Status closeGroup() {
        if (open_.empty()) {
            return refuse(extended_ ? "unmatched )" : "unmatched \\)");
        }
        // The innermost open group closes, and it counts as an atom for a following repetition.
        closed_[static_cast<std::size_t>(open_.back() - 1)] = true;
        open_.pop_back();
        return atom(")");
    }

    // The new alternative acts like the start of the expression for "*" and "^".
    Status alternative() {
        out_ += '|';
        last_ = Last::start;
        return Status::ok();
    }

    // A bracket expression, from after its "[" to its closing "]".
    Status bracket() {
        // A "]" directly after "[" or "[^" is still the first token, so it becomes the literal
        // "\]": "[]a]" gives "[\]a]". The loop ends only at the closing "]", at the end of input,
        // or on a refusal.
        out_ += '[';
        if (at_ < in_.size() && in_[at_] == '^') {
            out_ += '^';
            ++at_;
        }
        for (bool first = true;; first = false) {
            if (at_ >= in_.size()) {
                return refuse("unterminated bracket expression [");
            }
            const char c = in_[at_++];
            if (c == ']' && !first) {
                return atom("]");
            }
            if (c == '[' && at_ < in_.size() && (in_[at_] == ':' || in_[at_] == '=' || in_[at_] == '.')) {
                const char kind = in_[at_];
                const std::size_t end = in_.find(std::string{kind, ']'}, at_ + 1);
                if (end == std::string_view::npos) {
                    return refuse(fmt::format("unterminated [{} in a bracket expression", kind));
                }
                const std::string_view name = in_.substr(at_ + 1, end - at_ - 1);
                if (kind != ':') {
                    return refuse(
                        fmt::format("[{}{}{}] in a bracket expression is not supported", kind, name, kind));
                }
                bool known = false;
                for (const std::string_view className : kClassNames) {
                    known = known || className == name;
                }
                if (!known) {
                    return refuse(fmt::format("unknown character class [:{}:]", name));
                }
                // Ignoring case, either case is any letter, as in GNU sed and grep -i (the matcher
                // would keep them to the letters of their own case).
                const bool eitherCase = ignoreCase_ && (name == "upper" || name == "lower");
                out_ += fmt::format("[:{}:]", eitherCase ? "alpha" : name);
                // at_ was on the kind character, so end + 2 skips the closing kind character and
                // the "]".
                at_ = end + 2;
                continue;
            }
            // Hyphens pass through bare, and PCRE2 forms the ranges from them; endpoints are not
            // checked here.
            if (c == '-') {
                out_ += c; // a range, or a hyphen at either end, as in POSIX
                continue;
            }
            // A backslash that is the last input character falls to appendLiteral, and the next
            // iteration reports the unterminated bracket.
            if (c == '\\' && at_ < in_.size()) {
                if (Status s = bracketEscape(); !s) {
                    return s;
                }
                continue;
            }
            appendLiteral(c);
        }
    }

    // A backslash inside brackets, the character after it next: GNU sed reads the escapes of
    // characters there as well ("[\t]" is a tab), and "\\" as one backslash; before anything
    // else the backslash is itself ("[\.]" is a backslash or a dot, "[\]" a backslash).
    Status bracketEscape() {
        // at_ is on the character after the backslash, and only the consuming cases advance it.
        // The default case emits an escaped backslash and leaves next to be read as an ordinary
        // member, so "[\.]" gives "[\\\.]".
        const char next = in_[at_];
        switch (next) {
        case '\\':
            ++at_;
            out_ += "\\\\";
            return Status::ok();
        case 'n':
        case 't':
            ++at_;
            out_ += {'\\', next};
            return Status::ok();
        case 'a':
        case 'f':
        case 'v':
        case 'r':
        case 'c':
        case 'd':
        case 'o':
        case 'x':
            return refuse(fmt::format("the escape \\{} in a bracket expression is not supported", next));
        default:
            appendLiteral('\\');
            return Status::ok();
        }
    }

    std::string_view in_;
    bool extended_;
    bool ignoreCase_;
    // Index of the next unread character of in_.
    std::size_t at_ = 0;
    std::string out_;
    // Kind of the last emitted token; it starts as start, so the first token behaves as at the
    // start of an expression.
    Last last_ = Last::start;
    // Groups opened so far, reported as TranslatedRegex::groups. open_ holds the numbers of groups
    // still open, innermost last.
    int groups_ = 0;
    std::vector<int> open_;
    std::vector<bool> closed_;
};

} // namespace

Result<TranslatedRegex> translateSedRegex(std::string_view regex, SedSyntax syntax, bool ignoreCase) {
    return Translator(regex, syntax, ignoreCase).run();
}

} // namespace quillon::host
