/*
 * Builds the text an editor shows for an archive's names, then reads the edited text back into
 * rename requests and problems. editableNames writes two # header lines and one INDEX<TAB>NAME
 * line per entry, with each name escaped by escapedName. readEditedNames skips # and empty lines
 * and checks each line's index and name. It turns changed names, or every line with reorder, into
 * requests in line order. A name is first compared as escaped text, and only a line that differs
 * goes through unescapedName and the UTF-8 checks.
 */
#include "host/edit_text.h"

#include "host/name_text.h"
#include "platform/code_page.h"

#include <fmt/format.h>
#include <map>
#include <optional>

namespace quillon::host {
namespace {

std::string escapedName(std::u16string_view name) {
    std::string line;
    // Works on the UTF-8 bytes: bytes from 0x80 up pass through unchanged, so only ASCII control
    // bytes are escaped and a multi-byte character is never split.
    for (const char c : platform::utf16ToUtf8(name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\n') {
            line += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            line += fmt::format("\\x{:02X}", byte);
        } else {
            line += c;
        }
    }
    return line;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // OR-ing 0x20 folds an ASCII upper-case letter to lower case, so both A-F and a-f are read;
    // anything else gives -1.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// Gives raw bytes that may still not be UTF-8. A backslash at the end, an unknown escape, or \x
// without two hex digits after it gives nullopt: "a\x1" fails, while "a\x1b" ends in the byte
// 0x1B.
std::optional<std::string> unescapedName(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            name += '\\';
            break;
        case 't':
            name += '\t';
            break;
        case 'n':
            name += '\n';
            break;
        case 'x': {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            name += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return name;
}

bool parseIndex(std::string_view digits, std::size_t &index) {
    // At most 18 digits keeps the value below 10^18, so index * 10 cannot wrap a 64-bit size_t;
    // leading zeros are accepted, so 007 is index 7.
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    index = 0;
    for (const char c : digits) {
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

} // namespace

std::string editableNames(const ListedNames &entries, bool reorder) {
    // Both header lines start with #, which readEditedNames skips, so the user may keep or delete
    // them.
    std::string text =
        fmt::format("# quillon edit: change the names after the tab{}; keep every line and its "
                    "index.\n# \\\\ is a backslash, \\t a tab, \\n a line end, \\xNN another "
                    "control character. Lines starting with # are ignored.\n",
                    reorder ? " and the order of the lines" : "");
    for (std::size_t index = 0; index < entries.size(); ++index) {
        text += fmt::format("{}\t{}\n", index, escapedName(entries[index].name));
    }
    return text;
}

EditedNames readEditedNames(std::string_view text, const ListedNames &entries, bool reorder) {
    EditedNames edited;
    const auto source = std::make_shared<RequestSource>("edited names");
    // lineOf holds the 1-based line that claimed each entry. lineNumber is raised before a line is
    // read, so 0 never names a line and marks an entry not yet seen.
    std::vector<std::size_t> lineOf(entries.size(), 0);
    std::vector<std::u16string> finalNames;
    for (const ListedName entry : entries) {
        finalNames.emplace_back(entry.name);
    }
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::string_view line = takeLine(text);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto problem = [&](std::string_view what) {
            edited.problems.push_back(fmt::format("line {}: {}", lineNumber, what));
        };
        const std::size_t tab = line.find('\t');
        std::size_t index = 0;
        if (tab == std::string_view::npos) {
            problem("expected INDEX<TAB>NAME");
            continue;
        }
        if (!parseIndex(line.substr(0, tab), index)) {
            problem("INDEX must be a decimal number from 0");
            continue;
        }
        if (index >= entries.size()) {
            problem(
                fmt::format("entry {} is not listed (the archive has {} entries)", index, entries.size()));
            continue;
        }
        if (lineOf[index] != 0) {
            problem(fmt::format("entry {} already has line {}", index, lineOf[index]));
            continue;
        }
        // Set before the name is checked, so a line with a bad name is reported once and not also
        // as removed. A later line with the same index counts as a duplicate.
        lineOf[index] = lineNumber;
        // A line left as it was written keeps the name exactly, even one that UTF-8 text cannot
        // carry (a lone surrogate, written as U+FFFD).
        const std::string_view written = line.substr(tab + 1);
        std::u16string name;
        if (written == escapedName(entries[index].name)) {
            name = entries[index].name;
        } else {
            const auto bytes = unescapedName(written);
            if (!bytes || !isUtf8(*bytes) || bytes->find('\0') != std::string::npos) {
                problem(!bytes ? "a \\ that is not \\\\, \\t, \\n or \\xNN"
                        : bytes->find('\0') != std::string::npos
                            ? "a name cannot hold the character 0 (\\x00)"
                            : "the name is not UTF-8 text");
                continue;
            }
            name = platform::utf8ToUtf16(*bytes);
            if (keepsUnreadBytes(entries[index].name, name)) {
                problem(fmt::format(
                    "the name of entry {} holds bytes the plug-in could not read (shown as "
                    "U+FFFD): write its whole new name without U+FFFD, or leave its line as it was",
                    index));
                continue;
            }
        }
        if (name.empty()) {
            problem(fmt::format("the new name of entry {} is empty", index));
            continue;
        }
        // With reorder, every accepted line becomes a request, even an unchanged one, so the
        // requests follow the order of the lines.
        if (name != entries[index].name || reorder) {
            finalNames[index] = name;
            edited.requests.push_back(
                {static_cast<std::int64_t>(index), source->keep(name), source, lineNumber});
        }
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (lineOf[index] == 0) {
            edited.problems.push_back(
                fmt::format("the line of entry {} ({}) was removed; every entry keeps its line", index,
                            nameForTextLine(entries[index].name)));
        }
    }
    // Where only the first entry of a group of one name was changed, every other entry of the group
    // meets it: one line for the group, with a count, as rename gives it.
    struct Shared {
        // The lowest index whose final name is this one.
        std::size_t first;
        std::size_t line = 0;   // its line in edited.problems, where only the first was changed
        std::size_t others = 0; // the group's other entries that met it so
    };
    // Keys are views into finalNames, which is filled before this loop and never resized, so they
    // stay valid.
    std::map<std::u16string_view, Shared> firstWithName;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto [place, added] = firstWithName.emplace(finalNames[index], Shared{index});
        Shared &shared = place->second;
        const bool changedHere = finalNames[index] != entries[index].name;
        const bool changed = changedHere || finalNames[shared.first] != entries[shared.first].name;
        // A name that no entry changed was already shared in the archive and is left alone.
        if (added || !changed) {
            continue;
        }
        // Example: entry 0 is a and entries 1, 2 and 3 are b, and 0 is renamed to b. Entry 1
        // writes "entries 0 and 1 would both be named b", entries 2 and 3 only raise others to 3,
        // and the loop below appends " (and 2 more)".
        if (!changedHere && shared.others++ > 0) {
            continue;
        }
        if (!changedHere) {
            shared.line = edited.problems.size();
        }
        edited.problems.push_back(fmt::format("entries {} and {} would both be named {}", shared.first, index,
                                              nameForTextLine(finalNames[index])));
    }
    for (const auto &[name, shared] : firstWithName) {
        if (shared.others > 1) {
            edited.problems[shared.line] += fmt::format(" (and {} more)", shared.others - 1);
        }
    }
    return edited;
}

} // namespace quillon::host
