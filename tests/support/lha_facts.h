// What an independent reader learns of every member of an LHA archive, read straight from the
// format (not through the plug-in's decoder), so that a rename can be checked to change nothing but
// names; and the listings of two independent tools (lhasa, 7-Zip) with the names left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::test {

struct LhaMemberFacts {
    int level = 0;
    std::string method;
    std::uint64_t packedSize = 0; // the compressed data alone
    std::uint32_t originalSize = 0;
    std::uint16_t dataCrc = 0;
    std::string data; // the compressed bytes
    // The time as UTC seconds: a Unix time where the member has one (levels 2 and 3, a 0x54 header,
    // a level-0 Unix area), else the MS-DOS fields counted as if they were UTC.
    std::int64_t time = 0;
    bool timeFromDos = false;
    std::optional<std::uint32_t> dosStamp; // levels 0, 1 (time low, date high)
    std::optional<std::uint8_t> attribute; // level 0: byte 19; above: the 0x40 header's first byte
    std::optional<std::uint8_t>
        systemId; // levels 1 to 3: byte as stored; level 0: 'U' with a Unix area, else 0
    std::optional<std::uint16_t> unixMode;             // 0x50, level-0 Unix area
    std::optional<std::uint16_t> uid, gid;             // 0x51, level-0 Unix area
    std::optional<std::string> user, group;            // 0x52, 0x53
    std::optional<std::string> comment;                // 0x3F, bytes after a level-0 or level-1 base name's zero byte
    std::vector<std::pair<int, std::string>> otherExt; // every other extended header but 0x00, in order
    std::string name;        // as the headers give it, "/" between components (UTF-16 headers as UTF-8)
    std::string headerBytes; // the whole header as stored
};

struct LhaArchiveFacts {
    bool ok = false;
    std::string why;    // when not ok
    std::string prefix; // bytes before the first header
    std::vector<LhaMemberFacts> members;
    std::string tail; // the end-of-archive byte and what follows it
};

LhaArchiveFacts readLhaFacts(const std::filesystem::path &archive);

// Every difference between two members other than their names (and their levels and header bytes,
// which a test compares where it means to), one line each; empty when they agree.
std::vector<std::string> lhaFactDifferences(const LhaMemberFacts &was, const LhaMemberFacts &is);

// One line per member, archive order, without the name: lhasa's verbose line (permissions, owner,
// sizes, method, CRC, stamp, level) or 7-Zip's technical fields; the time zone set to tz. Empty
// when the tool is missing or fails.
std::vector<std::string> lhasaRowsWithoutNames(const std::filesystem::path &archive, const std::string &tz);
std::vector<std::string> sevenZipRowsWithoutNames(const std::filesystem::path &archive,
                                                  const std::string &tz);

// How many members libarchive's bsdtar lists when it reads the archive to its end; nullopt when
// bsdtar is missing or stops with an error (it drops every member after a header it refuses).
std::optional<std::size_t> bsdtarMemberCount(const std::filesystem::path &archive);

} // namespace quillon::test
