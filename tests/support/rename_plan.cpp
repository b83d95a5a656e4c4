/*
 * Turns fuzzer bytes into rename sessions and back. The parse functions read flag bytes, then
 * request pairs, then (for boundary plans) a reorder array, and leave the remaining bytes as the
 * archive. The encode functions write the same layout, so a test can build a seed that parses to a
 * chosen plan. Name choices index a 28-entry sample table, with edge forms from 0xC0 on for
 * boundary plans. Entry choices become indices only once a listing's count is known. A parsed
 * plan's archive is a span into the input, which must outlive it.
 */
#include "support/rename_plan.h"

#include <algorithm>
#include <array>
#include <climits>

namespace quillon::test {

namespace {

// The count takes three bits at bits 2 to 4, so a rename plan holds at most 7 requests.
constexpr std::uint8_t kReorderBit = 0x01;
constexpr std::uint8_t kKeepBackupBit = 0x02;
constexpr unsigned kCountShift = 2;
constexpr std::uint8_t kCountMask = 0x07;

// A name choice indexes this table, so inserting or reordering entries changes what every stored
// seed renames to.
const std::array<std::u16string_view, 28> kSampleNames{
    u"readme.txt",
    u"",
    u"docs/",
    u"docs/sub/file.bin",
    u"日本語のファイル.txt",
    u"表示/ソース/能力.txt", // CP932 trail bytes 0x5C
    u"ｶﾀｶﾅ.TXT",
    u"中文目录/文件.dat",
    u"한국어 문서.hwp",
    u"Русский/файл.txt",
    u"Ελληνικά.doc",
    u"עברית.txt",
    u"العربية.txt",
    u"ภาษาไทย.txt",
    u"emoji 😀🎉.png",
    u"ÄÖÜäöüß€.txt",
    u"back\\slash\\name.txt",
    u"a?b*c:d<e>f|g.txt",
    u"trailing space ",
    u"../up/./here.txt",
    u"/absolute/path.txt",
    u"\xD800lone.txt",
    u"tab\tand\rcontrol.txt",
    u"x",
    u"dir/",
    u"Ünïcödé/ディレクトリ/名前.txt",
    u"long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-"
    u"long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-"
    u"long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-end.txt",
    u"multi//slash//name.txt",
};

} // namespace

RenamePlan parseRenamePlan(std::span<const std::uint8_t> input) {
    RenamePlan plan;
    // Empty input gives the default plan: no flags, no requests, and an empty archive.
    if (input.empty())
        return plan;
    const std::uint8_t flags = input[0];
    plan.reorder = (flags & kReorderBit) != 0;
    plan.keepBackup = (flags & kKeepBackupBit) != 0;
    const std::size_t count = (flags >> kCountShift) & kCountMask;
    std::size_t at = 1;
    // Parsing stops early when fewer than two bytes remain. For example, flags 0x0C (count 3)
    // followed by three bytes give one request and an archive of the last byte.
    for (std::size_t k = 0; k < count && at + 2 <= input.size(); ++k, at += 2)
        plan.requests.push_back({input[at], input[at + 1]});
    plan.archive = input.subspan(std::min(at, input.size()));
    return plan;
}

std::vector<std::uint8_t> encodeRenamePlan(const RenamePlan &plan) {
    // Requests past the seventh are dropped, so encoding and then parsing gives back only the
    // first seven.
    const std::size_t count = std::min<std::size_t>(plan.requests.size(), kCountMask);
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>((plan.reorder ? kReorderBit : 0) |
                                            (plan.keepBackup ? kKeepBackupBit : 0) | (count << kCountShift)));
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(plan.requests[k].entryChoice);
        out.push_back(plan.requests[k].nameChoice);
    }
    out.insert(out.end(), plan.archive.begin(), plan.archive.end());
    return out;
}

std::size_t sampleNameCount() {
    return kSampleNames.size();
}

std::u16string sampleEntryName(std::uint8_t choice) {
    // choice mod 28 picks the base name, and choice / 28 is the round, prefixed as a digit from
    // '1'. Choice 30 gives "1docs/"; choice 255 gives round 9 and base 3, "9docs/sub/file.bin", so
    // the digit never passes '9'.
    const std::u16string_view base = kSampleNames[choice % kSampleNames.size()];
    const std::size_t round = choice / kSampleNames.size();
    if (round == 0)
        return std::u16string(base);
    return std::u16string(1, static_cast<char16_t>(u'0' + round)) + std::u16string(base);
}

namespace {

// This leaves choices 0 to 191 for the sample table, rounds 0 to 6, with the last round covering
// 24 of the 28 names.
constexpr std::uint8_t kFirstEdgeName = 0xC0;
constexpr std::array<std::int32_t, 4> kBackupModes{0, 1, 2, 7};
constexpr std::array<std::uint32_t, 4> kCodePages{932, 1252, 936, 1255};

std::u16string repeated(std::u16string_view unit, std::size_t times, std::u16string_view tail = u"") {
    std::u16string text;
    text.reserve(unit.size() * times + tail.size());
    for (std::size_t k = 0; k < times; ++k)
        text += unit;
    return text += tail;
}

std::u16string edgeName(std::size_t which) {
    // Choices 0xC0 to 0xFF give which 0 to 63, so each form recurs; choice 0xD8 is which 24, again
    // case 0.
    switch (which % 24) {
    case 0:
        return repeated(u"a", 32767); // the longest a listing hands over whole
    case 1:
        return repeated(u"a", 32768);
    case 2:
        return repeated(u"\u65E5", 1365); // 4095 UTF-8 bytes: Marrisk's limit
    case 3:
        // 1366 three-byte characters make 4098 UTF-8 bytes, just past case 2.
        return repeated(u"\u65E5", 1366);
    case 4:
        return repeated(u"\u65E5", 21845); // 65535 UTF-8 bytes
    case 5:
        // 300 one-letter directories before the file, 605 units in all.
        return repeated(u"d/", 300, u"f.txt");
    case 6:
        return u".";
    case 7:
        return u"..";
    case 8:
        return u"/";
    case 9:
        return u"\\";
    case 10:
        return u"a/../../b.txt";
    case 11:
        return std::u16string(u"be\0fore.txt", 11); // reaches the boundary as "be"
    case 12:
        return u"\xDC00low.txt";
    case 13:
        // A low surrogate before a high one: a pair in reverse order.
        return u"pair\xDE00\xD83D.txt";
    case 14:
        return u"non\xFFFF"
               u"char\xFDD0.txt";
    case 15:
        return u"\xFEFF"
               u"bom.txt";
    case 16:
        return u"rtl\x202Etxt.exe";
    case 17:
        return u"link|target";
    case 18:
        return u"dir\\";
    case 19:
        return u"e\u0301\u0301.txt"; // combining marks
    case 20:
        return u"\u8868\u80FD\u30BD\\"; // CP932 trail bytes 0x5C, then a backslash
    case 21:
        return u" ";
    case 22:
        return repeated(u"\xD83D\xDE00", 16384); // 32768 units in pairs
    default:
        return u"CON.txt";
    }
}

} // namespace

BoundaryPlan parseBoundaryPlan(std::span<const std::uint8_t> input) {
    BoundaryPlan plan;
    std::uint8_t head[4] = {};
    // Missing header bytes read as zero, so even empty input parses: backup mode 0, code page 932,
    // no requests and an empty archive.
    for (std::size_t k = 0; k < 4 && k < input.size(); ++k)
        head[k] = input[k];
    plan.reorder = (head[0] & 0x01) != 0;
    plan.backupMode = kBackupModes[(head[0] >> 1) & 0x03];
    plan.sixOperationRename = (head[0] & 0x08) != 0;
    plan.planFirst = (head[0] & 0x10) != 0;
    plan.renamedNamesOnly = (head[0] & 0x20) != 0;
    plan.keepListing = (head[0] & 0x40) != 0;
    plan.unknownFlag = (head[0] & 0x80) != 0;
    // stopAtCall takes five bits (0 to 31), and failCall takes the six high bits of byte 3 (0 to
    // 63).
    plan.stopAtCall = head[2] & 0x1F;
    plan.listingOpen = (head[2] & 0x20) != 0;
    plan.rewritten = (head[2] & 0x40) != 0;
    plan.noSync = (head[2] & 0x80) != 0;
    plan.codePage = kCodePages[head[3] & 0x03];
    plan.failCall = head[3] >> 2;
    std::size_t at = std::min<std::size_t>(4, input.size());
    // Each loop stops when the input runs out, so at never passes the size and the subspan below
    // stays in range, possibly empty.
    for (std::size_t k = 0; k < (head[1] & 0x0Fu) && at + 2 <= input.size(); ++k, at += 2)
        plan.requests.push_back({input[at], input[at + 1]});
    for (std::size_t k = 0; k < (head[1] >> 4) && at < input.size(); ++k, ++at)
        plan.reorderArray.push_back(input[at]);
    plan.archive = input.subspan(at);
    return plan;
}

std::vector<std::uint8_t> encodeBoundaryPlan(const BoundaryPlan &plan) {
    // An unlisted value leaves find at the end, position 4, which & 0x03 turns into index 0, so it
    // encodes as backup mode 0 or code page 932.
    const auto index = [](const auto &table, auto value) {
        return static_cast<std::uint8_t>(std::find(table.begin(), table.end(), value) - table.begin()) & 0x03;
    };
    // Counts are cut to 15, the most four bits hold; the extra requests and reorder bytes are not
    // written.
    const std::size_t requests = std::min<std::size_t>(plan.requests.size(), 15);
    const std::size_t reorderArray = std::min<std::size_t>(plan.reorderArray.size(), 15);
    std::vector<std::uint8_t> out{
        static_cast<std::uint8_t>((plan.reorder ? 0x01 : 0) | index(kBackupModes, plan.backupMode) << 1 |
                                  (plan.sixOperationRename ? 0x08 : 0) | (plan.planFirst ? 0x10 : 0) |
                                  (plan.renamedNamesOnly ? 0x20 : 0) | (plan.keepListing ? 0x40 : 0) |
                                  (plan.unknownFlag ? 0x80 : 0)),
        static_cast<std::uint8_t>(requests | reorderArray << 4),
        static_cast<std::uint8_t>((plan.stopAtCall & 0x1F) | (plan.listingOpen ? 0x20 : 0) |
                                  (plan.rewritten ? 0x40 : 0) | (plan.noSync ? 0x80 : 0)),
        static_cast<std::uint8_t>(index(kCodePages, plan.codePage) | (plan.failCall & 0x3F) << 2)};
    for (std::size_t k = 0; k < requests; ++k) {
        out.push_back(plan.requests[k].entryChoice);
        out.push_back(plan.requests[k].nameChoice);
    }
    out.insert(out.end(), plan.reorderArray.begin(),
               plan.reorderArray.begin() + static_cast<std::ptrdiff_t>(reorderArray));
    out.insert(out.end(), plan.archive.begin(), plan.archive.end());
    return out;
}

std::int32_t boundaryEntryIndex(std::uint8_t choice, std::size_t count) {
    // 0xFE and 0xFD are taken before the modulus; 0xFF falls through, and plannedEntryIndex turns
    // it into count.
    switch (choice) {
    case 0xFE:
        return -1;
    case 0xFD:
        return INT32_MIN;
    default:
        return plannedEntryIndex(choice, count);
    }
}

std::u16string boundaryEntryName(std::uint8_t choice) {
    return choice < kFirstEdgeName ? sampleEntryName(choice) : edgeName(choice - kFirstEdgeName);
}

std::int32_t plannedEntryIndex(std::uint8_t choice, std::size_t count) {
    // With count 0, every choice gives 0, which is the past-the-last index. Otherwise it is choice
    // mod count, e.g. 7 among 3 entries gives 1.
    if (choice == kEntryPastTheLast || count == 0)
        return static_cast<std::int32_t>(count);
    return static_cast<std::int32_t>(choice % count);
}

} // namespace quillon::test
