/*
 * Reads an LHA archive back into per-member facts, compares two members' facts, and collects what
 * external listers report for the same file. readLhaFacts skips leading bytes to the first
 * plausible header, then decodes member by member: the base header according to its level, the
 * extended-header chain through walk and applyExt, and each member's raw header and data bytes.
 * lhaFactDifferences names each fact that differs. The last three functions run lhasa, 7zz or
 * bsdtar when found in a fixed set of directories, and return nothing when the tool is absent or
 * fails.
 */
#include "support/lha_facts.h"

#include "support/command_runner.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace quillon::test {

namespace {

namespace fs = std::filesystem;

// A cursor over the archive's bytes that turns every read past the end into a failure.
class Cursor {
  public:
    explicit Cursor(const std::string &bytes) : bytes_(bytes) {}
    // Testing n <= size - offset after offset <= size keeps a huge offset or length from wrapping
    // around and passing.
    bool has(std::uint64_t offset, std::uint64_t n) const {
        return offset <= bytes_.size() && n <= bytes_.size() - offset;
    }
    // Unchecked: callers call has over the range first.
    std::uint64_t le(std::uint64_t offset, int width) const {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes_[offset + static_cast<std::uint64_t>(i)]);
        return value;
    }
    std::string text(std::uint64_t offset, std::uint64_t n) const { return bytes_.substr(offset, n); }

  private:
    const std::string &bytes_;
};

std::uint64_t le(const std::string &s, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return value;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls last in the year; 1980-01-01 yields 3652.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t dosAsUtc(std::uint32_t stamp) {
    // Date in the high half (year - 1980 in bits 9-15, month 5-8, day 0-4), time in the low half
    // (hour 11-15, minute 5-10, seconds / 2 in 0-4), taken as UTC; 0x00210000 gives 315532800.
    const unsigned time = stamp & 0xFFFF, date = stamp >> 16;
    return daysFromCivil(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F) * 86400 + (time >> 11) * 3600 +
           ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

std::string utf8(const std::string &utf16le) {
    std::string out;
    // Two bytes per unit, so an odd last byte is dropped; 0xFFFF becomes '/', as 0xFF does in
    // plain directory names.
    for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        unsigned unit = static_cast<unsigned>(le(utf16le, i, 2));
        if (unit == 0xFFFF)
            unit = '/';
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// Applies one extended header to the facts and the name parts.
struct NameParts {
    // File pieces are appended in chain order and directory pieces put in front; the UTF-16 pair
    // wins over the plain one when present.
    std::string file, directory, utf16File, utf16Directory;
};

void applyExt(LhaMemberFacts &m, NameParts &names, int type, const std::string &data) {
    switch (type) {
    case 0x00:
        return; // the header CRC: sealed anew by every writer
    case 0x01:
        names.file += data;
        return;
    case 0x02:
        // A later directory header goes in front: "b/" and then "a/" give "a/b/".
        names.directory = data + names.directory;
        return;
    case 0x44:
        names.utf16File += data;
        return;
    case 0x45:
        names.utf16Directory = data + names.utf16Directory;
        return;
    case 0x3F:
        m.comment = data;
        return;
    case 0x40:
        // An empty attribute header, or a mode, id or time header of another size, breaks to
        // otherExt below instead of being lost.
        if (!data.empty()) {
            m.attribute = static_cast<std::uint8_t>(data[0]);
            return;
        }
        break;
    case 0x50:
        if (data.size() == 2) {
            m.unixMode = static_cast<std::uint16_t>(le(data, 0, 2));
            return;
        }
        break;
    case 0x51:
        if (data.size() == 4) {
            m.gid = static_cast<std::uint16_t>(le(data, 0, 2));
            m.uid = static_cast<std::uint16_t>(le(data, 2, 2));
            return;
        }
        break;
    case 0x52:
        m.user = data;
        return;
    case 0x53:
        m.group = data;
        return;
    case 0x54:
        if (data.size() == 4) {
            m.time = static_cast<std::int64_t>(le(data, 0, 4));
            m.timeFromDos = false;
            return;
        }
        break;
    default:
        break;
    }
    // Unknown types and wrongly sized known ones are kept as (type, data), so lhaFactDifferences
    // still sees a change to them.
    m.otherExt.emplace_back(type, data);
}

std::string replaced(std::string text, char from, char to) {
    for (char &c : text)
        if (c == from)
            c = to;
    return text;
}

// Walks a chain of extended headers starting with firstSize at offset; false when it is broken.
bool walk(const Cursor &in, std::uint64_t offset, std::uint64_t firstSize, int width, std::uint64_t limit,
          LhaMemberFacts &m, NameParts &names, std::uint64_t &end) {
    std::uint64_t size = firstSize;
    while (size != 0) {
        // A size below 1 + width, or a header reaching past limit or the file, breaks the chain;
        // each step advances at least 3 bytes, so the loop ends.
        if (size < static_cast<std::uint64_t>(1 + width) || offset + size > limit || !in.has(offset, size))
            return false;
        applyExt(m, names, static_cast<int>(in.le(offset, 1)),
                 in.text(offset + 1, size - 1 - static_cast<std::uint64_t>(width)));
        const std::uint64_t next = in.le(offset + size - static_cast<std::uint64_t>(width), width);
        offset += size;
        size = next;
    }
    end = offset;
    return true;
}

bool isHeaderWindow(const std::string &bytes, std::size_t at) {
    // Only methods of the form -lh?- are recognized; 21 bytes reaches the level byte at offset 20.
    return at + 21 <= bytes.size() && bytes[at + 2] == '-' && bytes[at + 3] == 'l' && bytes[at + 4] == 'h' &&
           bytes[at + 6] == '-';
}

} // namespace

LhaArchiveFacts readLhaFacts(const fs::path &archive) {
    LhaArchiveFacts facts;
    std::ifstream file(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const Cursor in(bytes);
    std::size_t at = 0;
    // An offset whose first two bytes are both zero is passed over.
    while (at < bytes.size() && !(isHeaderWindow(bytes, at) && (bytes[at] != 0 || bytes[at + 1] != 0)))
        ++at;
    if (at >= bytes.size()) {
        facts.why = "no header";
        return facts;
    }
    facts.prefix = bytes.substr(0, at);
    std::uint64_t pos = at;
    // The members end at the end-of-archive byte, or where only a transfer's 0x1A padding is left.
    const auto onlyPadding = [&](std::uint64_t from) {
        return bytes.find_first_not_of('\x1A', static_cast<std::size_t>(from)) == std::string::npos;
    };
    while (pos < bytes.size() && bytes[pos] != 0 && !onlyPadding(pos)) {
        // On failure the members read so far stay in facts, ok is not set and why names the
        // offset.
        const auto fail = [&](const std::string &why) {
            facts.why = why + " at offset " + std::to_string(pos);
            return facts;
        };
        if (!in.has(pos, 22) || !isHeaderWindow(bytes, static_cast<std::size_t>(pos)))
            return fail("no header");
        LhaMemberFacts m;
        NameParts names;
        // Shared by every level: method 2-6, packed size 7-10, original size 11-14, stamp 15-18,
        // level 20.
        m.level = static_cast<int>(in.le(pos + 20, 1));
        m.method = in.text(pos + 2, 5);
        std::uint64_t packed = in.le(pos + 7, 4);
        m.originalSize = static_cast<std::uint32_t>(in.le(pos + 11, 4));
        const auto stamp = static_cast<std::uint32_t>(in.le(pos + 15, 4));
        std::uint64_t headerEnd = 0;
        if (m.level <= 1) {
            // The size byte leaves out itself and the checksum byte, hence + 2; the base header
            // must hold the name and its CRC. The checksum is not checked.
            const std::uint64_t baseSize = in.le(pos, 1) + 2;
            const std::uint64_t nameLength = in.le(pos + 21, 1);
            if (!in.has(pos, baseSize) || 22 + nameLength + 2 > baseSize)
                return fail("short base header");
            m.dosStamp = stamp;
            m.time = dosAsUtc(stamp);
            m.timeFromDos = true;
            std::string name = in.text(pos + 22, nameLength);
            m.dataCrc = static_cast<std::uint16_t>(in.le(pos + 22 + nameLength, 2));
            // A NUL in the name splits it: what follows is the member's comment.
            if (const auto zero = name.find('\0'); zero != std::string::npos) {
                m.comment = name.substr(zero + 1);
                name.resize(zero);
            }
            if (m.level == 0) {
                m.attribute = static_cast<std::uint8_t>(in.le(pos + 19, 1));
                names.file = replaced(name, '\\', '/');
                const std::string extra = in.text(pos + 24 + nameLength, baseSize - 24 - nameLength);
                m.systemId = 0;
                // A Unix area of at least 12 bytes: time at 2-5, mode 6-7, uid 8-9, gid 10-11;
                // bytes after it, or an area of another kind, are kept whole under type -1.
                if (extra.size() >= 12 && extra[0] == 'U') {
                    m.systemId = 'U';
                    m.time = static_cast<std::int64_t>(le(extra, 2, 4));
                    m.timeFromDos = false;
                    m.unixMode = static_cast<std::uint16_t>(le(extra, 6, 2));
                    m.uid = static_cast<std::uint16_t>(le(extra, 8, 2));
                    m.gid = static_cast<std::uint16_t>(le(extra, 10, 2));
                    if (extra.size() > 12)
                        m.otherExt.emplace_back(-1, extra.substr(12));
                } else if (!extra.empty()) {
                    m.otherExt.emplace_back(-1, extra);
                }
                headerEnd = pos + baseSize;
            } else {
                m.systemId = static_cast<std::uint8_t>(in.le(pos + 24 + nameLength, 1));
                std::uint64_t end = 0;
                // At level 1 the chain lies between the base header and the data, counted by packedSize.
                if (!walk(in, pos + baseSize, in.le(pos + baseSize - 2, 2), 2, pos + baseSize + packed, m,
                          names, end))
                    return fail("broken extended headers");
                if (names.file.empty())
                    names.file = name;
                // packed counted the chain as well; packed 100 with a 10-byte chain leaves 90 data
                // bytes.
                packed -= end - (pos + baseSize);
                headerEnd = end;
            }
        } else {
            const bool wide = m.level == 3;
            const std::uint64_t base = wide ? 32 : 26;
            if (!in.has(pos, base))
                return fail("short base header");
            const std::uint64_t size = wide ? in.le(pos + 24, 4) : in.le(pos, 2);
            m.time = stamp;
            m.dataCrc = static_cast<std::uint16_t>(in.le(pos + 21, 2));
            m.systemId = static_cast<std::uint8_t>(in.le(pos + 23, 1));
            // OS-9/68k writes level-2 sizes two bytes short.
            const std::uint64_t limit = pos + size + (!wide && m.systemId == 'K' ? 2 : 0);
            std::uint64_t end = 0;
            if (!walk(in, pos + base, wide ? in.le(pos + 28, 4) : in.le(pos + 24, 2), wide ? 4 : 2, limit, m,
                      names, end))
                return fail("broken extended headers");
            // The stored size wins when the chain ends earlier, so a level-2 padding byte counts
            // as header: size 257 with the chain ending at 256 starts the data at 257.
            headerEnd = std::max(pos + size, end);
        }
        if (!in.has(headerEnd, packed))
            return fail("data past the end");
        m.packedSize = packed;
        m.headerBytes = in.text(pos, headerEnd - pos);
        m.data = in.text(headerEnd, packed);
        // UTF-16 names win; a plain directory "a\xFFb\xFF" with file "c" gives "a/b/c".
        const std::string directory = names.utf16Directory.empty() ? replaced(names.directory, '\xFF', '/')
                                                                   : utf8(names.utf16Directory);
        const std::string fileName = names.utf16File.empty() ? names.file : utf8(names.utf16File);
        m.name = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + fileName;
        facts.members.push_back(std::move(m));
        pos = headerEnd + packed;
    }
    // The end byte, if any, and everything after it.
    facts.tail = bytes.substr(static_cast<std::size_t>(std::min<std::uint64_t>(pos, bytes.size())));
    facts.ok = true;
    return facts;
}

std::vector<std::string> lhaFactDifferences(const LhaMemberFacts &was, const LhaMemberFacts &is) {
    std::vector<std::string> out;
    // The name, the level and the raw header bytes are not compared.
    const auto check = [&](const char *what, const auto &a, const auto &b) {
        if (!(a == b))
            out.push_back(std::string(what) + " changed");
    };
    check("method", was.method, is.method);
    check("packed size", was.packedSize, is.packedSize);
    check("original size", was.originalSize, is.originalSize);
    check("data CRC", was.dataCrc, is.dataCrc);
    check("data", was.data, is.data);
    // Both values and their sources are named, so "315532800 (MS-DOS) -> 315532800" shows a change
    // of source alone.
    if (was.time != is.time || was.timeFromDos != is.timeFromDos)
        out.push_back("time changed: " + std::to_string(was.time) + (was.timeFromDos ? " (MS-DOS)" : "") +
                      " -> " + std::to_string(is.time) + (is.timeFromDos ? " (MS-DOS)" : ""));
    check("MS-DOS stamp", was.dosStamp, is.dosStamp);
    check("attribute", was.attribute, is.attribute);
    check("system id", was.systemId, is.systemId);
    check("Unix mode", was.unixMode, is.unixMode);
    check("uid", was.uid, is.uid);
    check("gid", was.gid, is.gid);
    check("user name", was.user, is.user);
    check("group name", was.group, is.group);
    check("comment", was.comment, is.comment);
    check("other extended headers", was.otherExt, is.otherExt);
    return out;
}

namespace {

fs::path tool(const char *name) {
    // The first of these directories holding the tool wins; PATH is not searched, and an empty
    // path means not found.
    for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (fs::exists(fs::path(dir) / name))
            return fs::path(dir) / name;
    return {};
}

} // namespace

std::vector<std::string> lhasaRowsWithoutNames(const fs::path &archive, const std::string &tz) {
    const fs::path lhasa = tool("lhasa");
    if (lhasa.empty())
        return {};
    const auto result = testing::runCommand(lhasa, {"vv", archive.string()}, {{"TZ", tz}});
    // A missing tool or a non-zero exit gives the same empty result as an archive without members.
    if (result.exitStatus != 0)
        return {};
    // Between the two rules of dashes: a name line, then its detail line, for every member.
    std::vector<std::string> rows;
    int rules = 0;
    bool nameLine = true;
    for (const std::string &line : result.outputLines()) {
        if (line.starts_with("----------")) {
            ++rules;
            continue;
        }
        if (rules != 1)
            continue;
        // Lines alternate starting with a name line, so every second line is kept; lines after the
        // second rule are ignored.
        if (!nameLine)
            rows.push_back(line);
        nameLine = !nameLine;
    }
    return rows;
}

std::vector<std::string> sevenZipRowsWithoutNames(const fs::path &archive, const std::string &tz) {
    const fs::path sevenZip = tool("7zz");
    if (sevenZip.empty())
        return {};
    const auto result = testing::runCommand(sevenZip, {"l", "-slt", "-tlzh", archive.string()}, {{"TZ", tz}});
    if (result.exitStatus != 0)
        return {};
    std::vector<std::string> rows;
    bool inEntries = false;
    for (const std::string &line : result.outputLines()) {
        if (line == "----------") {
            inEntries = true;
            continue;
        }
        if (!inEntries)
            continue;
        // Each "Path = " line opens a row and is itself left out; the member's later non-empty
        // lines join it, each followed by "; ".
        if (line.starts_with("Path = ")) {
            rows.emplace_back();
            continue;
        }
        // Archive-level lines (a warning about bytes after the end) follow the last member.
        if (!rows.empty() && !line.empty() && !line.starts_with("Warnings:") && !line.starts_with("Errors:"))
            rows.back() += line + "; ";
    }
    return rows;
}

std::optional<std::size_t> bsdtarMemberCount(const fs::path &archive) {
    const fs::path bsdtar = tool("bsdtar");
    if (bsdtar.empty())
        return std::nullopt;
    const auto result = testing::runCommand(bsdtar, {"-tf", archive.string()});
    if (result.exitStatus != 0)
        return std::nullopt;
    // One output line per member; nullopt, unlike 0 for an empty listing, when bsdtar is missing
    // or fails.
    return result.outputLines().size();
}

} // namespace quillon::test
