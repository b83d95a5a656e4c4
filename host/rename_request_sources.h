// The requests of `quillon rename` as the user writes them: --set INDEX=NAME and the lines of a
// --map file, INDEX<TAB>NEWNAME. Both are checked here only for their form; whether the index is
// listed and the name acceptable is for the rename plan to decide.
#pragma once

#include "platform/status.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::host {

// Where requests come from ("--set 3=a.txt", "--sed", a map's name), and the new names of its
// requests: kept together in large blocks, each name followed by a zero unit, rather than one
// allocation per name. Names are added, never changed or removed, so their views last as long as
// the source.
class RequestSource {
  public:
    explicit RequestSource(std::string name) : name_(std::move(name)) {}
    RequestSource(const RequestSource &) = delete;
    RequestSource &operator=(const RequestSource &) = delete;

    const std::string &name() const { return name_; }
    // A lasting copy of name, followed by a zero unit.
    std::u16string_view keep(std::u16string_view name);
    // The same for a name given as well-formed UTF-8.
    std::u16string_view keepUtf8(std::string_view name);
    // The same where the name is ASCII without a zero byte; nothing kept otherwise.
    std::optional<std::u16string_view> keepIfPlain(std::string_view name);

  private:
    char16_t *room(std::size_t units);

    std::string name_;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::size_t used_ = 0; // units used of the last block
    std::size_t size_ = 0; // its size
};

// One request for the plug-in, and where it came from, for messages. A million-line map makes a
// million of them: the name is kept by the source, the request holds a few words.
struct PlannedRequest {
    PlannedRequest() = default;
    // newName: kept by source (RequestSource::keep), followed by a zero unit.
    PlannedRequest(std::int64_t index, std::u16string_view newName, std::shared_ptr<RequestSource> from,
                   std::size_t lineNumber = 0)
        : entryIndex(index), source(std::move(from)) {
        setNewName(newName);
        setLine(lineNumber);
    }

    std::u16string_view newName() const { return {name_, nameLength_}; }
    void setNewName(std::u16string_view newName) {
        name_ = newName.data();
        nameLength_ = static_cast<std::uint32_t>(std::min<std::size_t>(newName.size(), UINT32_MAX));
    }
    // The line of a map, 0 for the other sources.
    std::size_t line() const { return line_; }
    void setLine(std::size_t lineNumber) {
        line_ = static_cast<std::uint32_t>(std::min<std::size_t>(lineNumber, UINT32_MAX));
    }
    // e.g. "--set 3=a.txt", "names.tsv line 4", "--sed"
    std::string origin() const;

    std::int64_t entryIndex = 0; // may lie outside the listing; the plan refuses it then
    // Shared by the requests of one source.
    std::shared_ptr<RequestSource> source;

  private:
    const char16_t *name_ = u"";
    std::uint32_t nameLength_ = 0;
    std::uint32_t line_ = 0;
};

// The next line of text, without its LF or CRLF, removed from text.
std::string_view takeLine(std::string_view &text);

// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

// "INDEX=NAME": INDEX decimal digits, NAME everything after the first "=" (it may be empty and may
// hold further "=").
Result<PlannedRequest> parseSetArgument(std::string_view argument);

// The text of a map: UTF-8 lines "INDEX<TAB>NEWNAME" ending in LF or CRLF; a leading byte-order
// mark and empty lines are skipped; NEWNAME is the rest of the line after the first tab, exactly.
// source names the map in messages ("-" is shown as "standard input").
Result<std::vector<PlannedRequest>> parseRenameMap(std::string_view text, std::string_view source);

} // namespace quillon::host
