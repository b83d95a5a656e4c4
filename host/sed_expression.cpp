/*
 * Parses a sed-style s/REGEX/REPLACEMENT/FLAGS text into a SedExpression and applies it to UTF-16
 * names. parse splits the text at its unescaped delimiters, reads the flags, hands the regular
 * expression to translateSedRegex, and breaks the replacement into literal pieces and group
 * references. With PCRE2 it then compiles the translated pattern once, together with a match
 * context carrying the limits and one match data block. apply walks a name from left to right
 * match by match, counting matches to pick the ones to replace and copying the stretches between
 * them. Without PCRE2, parse and apply both fail with a message.
 */
#include "host/sed_expression.h"

#include "host/rename_request_sources.h"
#include "platform/code_page.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <memory>
#include <utility>

#ifdef QUILLON_HAVE_PCRE2
// A width of 16 selects PCRE2's 16-bit functions, so char16_t names are matched without
// conversion.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>
#endif

namespace quillon::host {
namespace {

// The matcher's limits: enough for any sensible expression over names of tens of thousands of
// characters, and far below what would take seconds or the machine's memory.
constexpr std::uint32_t kMatchLimit = 20'000'000; // steps of one match attempt
constexpr std::uint32_t kDepthLimit = 1'000'000;  // backtracking frames (kept on the heap)
// The heap limit is counted in KiB, so this is 256 MiB.
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

Status malformed(std::string_view expression, std::string_view what) {
    return Status(Errc::invalidArgument, fmt::format("--sed {}: {}", expression, what));
}

// Where the bracket expression whose "[" lies just before start ends: after its closing "]", or at
// the end of the text when it has none (the translation then reports it).
std::size_t bracketEnd(std::string_view text, std::size_t start) {
    // Example: in "s/[]a]/x/" the '[' is at 2, so start is 3. The ']' at 3 is skipped as a
    // literal, 'a' is at 4, the closing ']' is at 5, and 6 is returned.
    std::size_t at = start;
    if (at < text.size() && text[at] == '^') {
        ++at;
    }
    if (at < text.size() && text[at] == ']') {
        ++at;
    }
    while (at < text.size() && text[at] != ']') {
        // "[:", "[=" and "[." open a class, equivalence or collating element whose own ']' must
        // not end the bracket, so the scan jumps past the matching ":]", "=]" or ".]".
        if (text[at] == '[' && at + 1 < text.size() &&
            (text[at + 1] == ':' || text[at + 1] == '=' || text[at + 1] == '.')) {
            const std::size_t close = text.find(std::string{text[at + 1], ']'}, at + 2);
            if (close == std::string_view::npos) {
                return text.size();
            }
            at = close + 2;
        } else {
            ++at;
        }
    }
    return at < text.size() ? at + 1 : text.size();
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

#ifdef QUILLON_HAVE_PCRE2
struct SedExpression::Compiled {
    pcre2_code *code = nullptr;
    pcre2_match_context *context = nullptr;
    // Reused by every match: one name is matched at a time.
    pcre2_match_data *data = nullptr;

    Compiled() = default;
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    // The PCRE2 free functions do nothing on null, which matters when parse fails after only some
    // members were created.
    ~Compiled() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};
#else
struct SedExpression::Compiled {};
#endif

Result<SedExpression> SedExpression::parse(std::string_view expression, SedSyntax syntax) {
    // The shortest text that can be looked at is "s" followed by its delimiter.
    if (expression.size() < 2 || expression[0] != 's') {
        return malformed(expression, "expected s/REGEX/REPLACEMENT/FLAGS");
    }
    if (!isUtf8(expression)) {
        return malformed(expression, "the expression is not UTF-8");
    }
    const char delimiter = expression[1];
    if (delimiter == '\\' || delimiter == '\n') {
        return malformed(expression, "the delimiter after 's' must not be a backslash or a line end");
    }
    // The delimiter is compared byte by byte, so a character spread over several UTF-8 bytes could
    // not be found as one.
    if (static_cast<unsigned char>(delimiter) >= 0x80) {
        return malformed(expression, "the delimiter after 's' must be a single-byte character");
    }
    // The regular expression up to its unescaped delimiter, as GNU sed splits it: "\" and the
    // delimiter give the delimiter character, with the meaning it has in the regular expression
    // ("s.a\.b.X." matches any character between a and b); inside a bracket expression the
    // delimiter needs no backslash ("s/[^/]*//"). Other escapes are kept for the translation.
    std::string regex;
    std::size_t position = 2;
    bool closed = false;
    while (position < expression.size() && !closed) {
        const char c = expression[position++];
        if (c == delimiter) {
            closed = true;
        } else if (c == '\\' && position < expression.size()) {
            const char next = expression[position++];
            if (next != delimiter) {
                regex += c;
            }
            regex += next;
        } else if (c == '[') {
            const std::size_t end = bracketEnd(expression, position);
            // The bracket is copied whole from its '[' (position - 1) to its end, so a delimiter
            // inside it does not close the regular expression.
            regex.append(expression.substr(position - 1, end - position + 1));
            position = end;
        } else {
            regex += c;
        }
    }
    // The replacement up to its unescaped delimiter, escapes kept ("\\" escapes the backslash).
    std::string replacement;
    bool replacementClosed = false;
    // Escapes are kept as pairs here, so an escaped delimiter does not close the replacement; they
    // are resolved when the replacement is broken into pieces.
    while (position < expression.size() && !replacementClosed) {
        const char c = expression[position++];
        if (c == delimiter) {
            replacementClosed = true;
            continue;
        }
        replacement += c;
        if (c == '\\' && position < expression.size()) {
            replacement += expression[position++];
        }
    }
    // Both closing delimiters are required: "s/a/b" is refused, and "s/a/b/" has no flags.
    if (!closed || !replacementClosed) {
        return malformed(expression, "expected s/REGEX/REPLACEMENT/FLAGS (a delimiter is missing)");
    }

    SedExpression sed;
    sed.text_ = std::string(expression);
    bool caseless = false;
    bool numbered = false;
    for (std::size_t i = position; i < expression.size(); ++i) {
        const char flag = expression[i];
        if (flag == 'g') {
            // exchange returns the earlier value, so true means 'g' was already seen.
            if (std::exchange(sed.global_, true)) {
                return malformed(expression, "the flag 'g' is given twice");
            }
        } else if (flag == 'i' || flag == 'I') {
            caseless = true;
        } else if (flag >= '0' && flag <= '9' && numbered) {
            return malformed(expression, "more than one number flag");
        } else if (flag >= '0' && flag <= '9') {
            unsigned number = 0;
            // All adjacent digits make one number: in "12g" the number is 12. The cap keeps number
            // * 10 + 9 within 32 bits, and the --i below undoes the loop's own step past the last
            // digit.
            for (; i < expression.size() && expression[i] >= '0' && expression[i] <= '9'; ++i) {
                number = std::min(number * 10 + static_cast<unsigned>(expression[i] - '0'), 100'000'000u);
            }
            --i;
            // "0" and "00" are refused; occurrences count from 1.
            if (number == 0) {
                return malformed(expression, "the number flag must be 1 or more");
            }
            sed.occurrence_ = number;
            numbered = true;
        } else {
            return malformed(expression,
                             fmt::format("the flag '{}' is not supported (supported: g, i, I, a number)",
                                         std::string_view(&expression[i], 1)));
        }
    }
    if (regex.empty()) {
        return malformed(expression,
                         "the regular expression is empty (reusing the previous one is not supported)");
    }
    auto translated = translateSedRegex(regex, syntax, caseless);
    if (!translated) {
        return malformed(expression, translated.status().message());
    }

    // The replacement's pieces.
    std::string text;
    // Adjacent literal characters are gathered and converted to UTF-16 as one piece.
    auto flushText = [&] {
        if (!text.empty()) {
            sed.replacement_.push_back({platform::utf8ToUtf16(text), -1});
            text.clear();
        }
    };
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '&') {
            flushText();
            // '&' is group 0, the whole match.
            sed.replacement_.push_back({{}, 0});
            continue;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i >= replacement.size()) {
            return malformed(expression, "the replacement ends in a backslash");
        }
        const char escaped = replacement[i];
        // The delimiter is tested before digits, so with delimiter '1' the escape "\1" is a
        // literal "1" and not a group.
        if (escaped == delimiter) {
            text += escaped;
        } else if (escaped >= '0' && escaped <= '9') {
            const int group = escaped - '0';
            // "\0" is always accepted, since it stands for the whole match.
            if (group > translated->groups) {
                return malformed(expression,
                                 fmt::format("invalid reference \\{} in the replacement: the regular "
                                             "expression has {} group(s)",
                                             group, translated->groups));
            }
            flushText();
            sed.replacement_.push_back({{}, group});
        } else if (escaped == 'n') {
            text += '\n';
        } else if (escaped == 't') {
            text += '\t';
        } else if (isAsciiLetterOrDigit(escaped)) {
            return malformed(expression,
                             fmt::format("the escape \\{} in the replacement is not supported", escaped));
        } else {
            text += escaped; // "\&", "\\" and any other punctuation: the character itself
        }
    }
    flushText();

#ifdef QUILLON_HAVE_PCRE2
    const std::u16string pattern = platform::utf8ToUtf16(translated->pattern);
    // UCP makes classes and case follow Unicode properties. MATCH_INVALID_UTF lets names with
    // unpaired surrogates be matched instead of refused. DOTALL lets '.' match a line feed,
    // DOLLAR_ENDONLY anchors '$' only at the very end, and NEVER_BACKSLASH_C refuses \C.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL |
                            PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (caseless) {
        options |= PCRE2_CASELESS;
    }
    // Shared, so copies of a SedExpression use one compiled pattern.
    auto compiled = std::make_shared<Compiled>();
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                   &errorCode, &errorOffset, nullptr);
    if (compiled->code == nullptr) {
        std::array<PCRE2_UCHAR, 256> message{};
        // At width 16 the message comes as 16-bit units, hence the cast before conversion to
        // UTF-8.
        pcre2_get_error_message(errorCode, message.data(), message.size());
        return malformed(expression, fmt::format("invalid regular expression: {}",
                                                 platform::utf16ToUtf8(
                                                     reinterpret_cast<const char16_t *>(message.data()))));
    }
    // Compiled to machine code where the system allows it (the same matches, several times
    // faster on every name); matched by the interpreter otherwise.
    (void)pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
    compiled->context = pcre2_match_context_create(nullptr);
    // The match data is sized from the pattern, so it holds a pair of offsets for every group.
    compiled->data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
    if (compiled->context == nullptr || compiled->data == nullptr) {
        return Status(Errc::io, "--sed: out of memory");
    }
    pcre2_set_match_limit(compiled->context, kMatchLimit);
    pcre2_set_depth_limit(compiled->context, kDepthLimit);
    pcre2_set_heap_limit(compiled->context, kHeapLimitKiB);
    sed.compiled_ = std::move(compiled);
    return sed;
#else
    (void)caseless;
    return malformed(expression,
                     "this build of quillon has no regular expression engine (built without PCRE2)");
#endif
}

Result<std::u16string> SedExpression::apply(std::u16string_view name, bool &matched) const {
    matched = false;
#ifdef QUILLON_HAVE_PCRE2
    pcre2_match_data *data = compiled_->data;
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(name.data());
    std::u16string out;
    std::size_t copied = 0; // name[0, copied) is in out already
    std::size_t position = 0;
    std::uint32_t options = 0;
    unsigned count = 0;
    // The position may equal the size so that an empty match at the very end can still be found,
    // as in "xbxcx".
    while (position <= name.size()) {
        int rc =
            pcre2_match(compiled_->code, subject, name.size(), position, options, data, compiled_->context);
        // The retry starts from the same position with the same options, so it finds the same
        // match as a JIT run would.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            // The machine code's own stack is small; the interpreter keeps its frames on the heap,
            // within the limits set above.
            rc = pcre2_match(compiled_->code, subject, name.size(), position, options | PCRE2_NO_JIT, data,
                             compiled_->context);
        }
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        // Every other negative code, including the match, depth and heap limits, stops the whole
        // name with an error instead of leaving it unchanged.
        if (rc < 0) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(rc, message.data(), message.size());
            return Status(
                Errc::unsupported,
                fmt::format("--sed {}: the matcher gave up on this name ({})", text_,
                            platform::utf16ToUtf8(reinterpret_cast<const char16_t *>(message.data()))));
        }
        matched = true;
        const PCRE2_SIZE *vector = pcre2_get_ovector_pointer(data);
        const std::size_t start = vector[0];
        const std::size_t end = vector[1];
        ++count;
        // Example: with occurrence 2 and no 'g', the first match is counted but left in place, and
        // the second is replaced before the loop ends. With 'g' and 2, every match from the second
        // on is replaced.
        if (count == occurrence_ || (global_ && count > occurrence_)) {
            out.append(name.substr(copied, start - copied));
            for (const Piece &piece : replacement_) {
                if (piece.group < 0) {
                    out += piece.text;
                } else if (static_cast<std::uint32_t>(piece.group) < static_cast<std::uint32_t>(rc) &&
                           vector[2 * piece.group] != PCRE2_UNSET) {
                    const std::size_t from = vector[2 * piece.group];
                    out.append(name.substr(from, vector[2 * piece.group + 1] - from));
                }
            }
            // Only replaced matches move copied forward; a match that was counted but not replaced
            // is copied later as plain text.
            copied = end;
            if (!global_) {
                break;
            }
        }
        if (end > start) {
            // As sed: no empty match right where a match ended ("baaac", s/a*/x/g: "xbxcx").
            position = end;
            options = PCRE2_NOTEMPTY_ATSTART;
            continue;
        }
        // An empty match at the end of the name is the last possible match.
        if (end >= name.size()) {
            break;
        }
        // After an empty match the search steps over a whole surrogate pair. Example: an empty
        // match at 3 before an emoji taking units 3 and 4 resumes at 5, never inside the
        // character.
        const bool pair = name[end] >= 0xD800 && name[end] <= 0xDBFF && end + 1 < name.size() &&
                          name[end + 1] >= 0xDC00 && name[end + 1] <= 0xDFFF;
        position = end + (pair ? 2 : 1);
        options = 0;
    }
    // When nothing was replaced, copied is still 0, so the name is returned unchanged.
    out.append(name.substr(copied));
    return out;
#else
    (void)name;
    return Status(Errc::unsupported, "--sed is not available in this build");
#endif
}

} // namespace quillon::host
