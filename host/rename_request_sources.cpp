/*
 * Turns the user's rename requests, a single --set argument or the lines of a map text, into
 * PlannedRequest values whose new names are copied as UTF-16 into the blocks of a RequestSource.
 * Every request of one map shares a single source, and each --set argument gets its own.
 * parseRenameMap counts line feeds first so the vector is reserved once, then takes the text line
 * by line with takeLine, splits each line at its first tab and reads the index with parseIndex.
 * ASCII names are widened straight into the source's block; others are checked for UTF-8 and
 * converted. Parsing stops at the first bad line and reports its number.
 */
#include "host/rename_request_sources.h"

#include "host/name_text.h"
#include "host/stream_text.h"
#include "platform/code_page.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace quillon::host {
namespace {

// Decimal digits only; an index too large for 63 bits becomes the largest value, which no listing
// reaches.
bool parseIndex(std::string_view digits, std::int64_t &index) {
    if (digits.empty()) {
        return false;
    }
    index = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        // (max - 9) / 10 is the largest value for which index * 10 + 9 cannot overflow. Past it
        // the index saturates at the maximum, and since the maximum is above that threshold, every
        // later digit keeps it there.
        if (index > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
            index = std::numeric_limits<std::int64_t>::max();
        } else {
            index = index * 10 + (c - '0');
        }
    }
    return true;
}

Status badMapLine(std::string_view source, std::size_t line, std::string_view what) {
    return Status(Errc::invalidArgument, fmt::format("{} line {}: {}", source, line, what));
}

} // namespace

std::string_view takeLine(std::string_view &text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed the whole rest is the line and text becomes empty, which ends the
    // caller's loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only a CR right before the line end is removed; a CR elsewhere stays in the line.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool isUtf8(std::string_view bytes) {
    // Pure ASCII is always well-formed, so the round trip through UTF-16 is skipped.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        return true;
    }
    // Malformed sequences turn into U+FFFD, which then encodes differently from what was there.
    return platform::utf16ToUtf8(platform::utf8ToUtf16(bytes)) == bytes;
}

char16_t *RequestSource::room(std::size_t units) {
    constexpr std::size_t kBlockUnits = std::size_t{1} << 16;
    // A name that does not fit in what is left of the block gets a new block of at least 65536
    // units, and the old block's tail stays unused. Blocks are never freed or moved while the
    // source lives, so earlier views stay valid. Example: a 70000-unit name asks for 70001 units
    // and gets a block of exactly that size.
    if (blocks_.empty() || size_ - used_ < units) {
        size_ = std::max(kBlockUnits, units);
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size_));
        used_ = 0;
    }
    char16_t *start = blocks_.back().get() + used_;
    used_ += units;
    return start;
}

std::u16string_view RequestSource::keep(std::u16string_view name) {
    // The extra unit holds the zero that follows every kept name.
    char16_t *start = room(name.size() + 1);
    std::copy(name.begin(), name.end(), start);
    start[name.size()] = u'\0';
    return {start, name.size()};
}

std::u16string_view RequestSource::keepUtf8(std::string_view name) {
    if (const auto plain = keepIfPlain(name)) {
        return *plain;
    }
    return keep(platform::utf8ToUtf16(name));
}

std::optional<std::u16string_view> RequestSource::keepIfPlain(std::string_view name) {
    // The bytes are widened while they are scanned, so a plain name costs one pass. The room is
    // taken before the result is known and is given back on refusal.
    char16_t *start = room(name.size() + 1);
    unsigned bits = 0;
    bool zero = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        bits |= byte;
        zero |= byte == 0;
        start[i] = byte;
    }
    // The OR of all bytes reaches 0x80 exactly when some byte has its high bit set, meaning the
    // name is not ASCII.
    if (bits >= 0x80 || zero) {
        used_ -= name.size() + 1; // the room goes back: it is the last taken
        return std::nullopt;
    }
    start[name.size()] = u'\0';
    return std::u16string_view(start, name.size());
}

std::string PlannedRequest::origin() const {
    const std::string name = source ? source->name() : std::string();
    // A line of 0 marks a request that did not come from a map, so only the source's name is
    // shown.
    return line_ == 0 ? name : fmt::format("{} line {}", name, line_);
}

Result<PlannedRequest> parseSetArgument(std::string_view argument) {
    // Only the first '=' splits, so "3=a=b" gives index 3 and the name "a=b"; "3=" gives an empty
    // name.
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) {
        return Status(Errc::invalidArgument, fmt::format("--set {}: expected INDEX=NAME",
                                                         nameForTextLine(platform::utf8ToUtf16(argument))));
    }
    PlannedRequest request;
    if (!parseIndex(argument.substr(0, equals), request.entryIndex)) {
        return Status(Errc::invalidArgument, fmt::format("--set {}: INDEX must be a decimal number from 0",
                                                         nameForTextLine(platform::utf8ToUtf16(argument))));
    }
    const std::string_view name = argument.substr(equals + 1);
    if (!isUtf8(name)) {
        return Status(Errc::invalidArgument, fmt::format("--set {}: the name is not UTF-8",
                                                         nameForTextLine(platform::utf8ToUtf16(argument))));
    }
    request.source =
        std::make_shared<RequestSource>("--set " + nameForTextLine(platform::utf8ToUtf16(argument)));
    request.setNewName(request.source->keepUtf8(name));
    return request;
}

Result<std::vector<PlannedRequest>> parseRenameMap(std::string_view text, std::string_view source) {
    // This is checked before the byte-order mark is removed and before any line is read.
    if (savedAsUtf16Or32(text))
        return Status(
            Errc::invalidArgument,
            fmt::format("{}: the text is UTF-16 (or UTF-32); save it as UTF-8 and try again", source));
    text = withoutByteOrderMark(text);
    std::vector<PlannedRequest> requests;
    // n line feeds make at most n + 1 lines: "0\ta\n1\tb" has one line feed and two lines. Empty
    // lines make the reserve an upper bound.
    std::size_t lines = 1;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) !=
         nullptr;
         ++at) {
        ++lines;
    }
    requests.reserve(lines);
    const auto shared = std::make_shared<RequestSource>(std::string(source));
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::string_view line = takeLine(text);
        // Skipped lines are still counted, so later messages give the line numbers the file has.
        if (line.empty()) {
            continue;
        }
        // Only the first tab splits; any later tab belongs to the name.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return badMapLine(source, lineNumber, "expected INDEX<TAB>NEWNAME");
        }
        PlannedRequest request;
        if (!parseIndex(line.substr(0, tab), request.entryIndex)) {
            return badMapLine(source, lineNumber, "INDEX must be a decimal number from 0");
        }
        const std::string_view name = line.substr(tab + 1);
        // Most names are ASCII without a zero byte: kept as they are read.
        if (const auto plain = shared->keepIfPlain(name)) {
            request.setNewName(*plain);
        } else if (!isUtf8(name)) {
            return badMapLine(source, lineNumber, "the name is not UTF-8");
        } else if (name.find('\0') != std::string_view::npos) {
            return badMapLine(source, lineNumber, "the name holds a zero byte");
        } else {
            request.setNewName(shared->keep(platform::utf8ToUtf16(name))); // not plain, as found above
        }
        request.source = shared;
        request.setLine(lineNumber);
        requests.push_back(std::move(request));
    }
    return requests;
}

} // namespace quillon::host
