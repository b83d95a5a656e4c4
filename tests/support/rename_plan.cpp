#include "support/rename_plan.h"

#include <array>

namespace quillon::test {

namespace {

constexpr std::uint8_t kReorderBit = 0x01;
constexpr std::uint8_t kKeepBackupBit = 0x02;
constexpr unsigned kCountShift = 2;
constexpr std::uint8_t kCountMask = 0x07;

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
    if (input.empty())
        return plan;
    const std::uint8_t flags = input[0];
    plan.reorder = (flags & kReorderBit) != 0;
    plan.keepBackup = (flags & kKeepBackupBit) != 0;
    const std::size_t count = (flags >> kCountShift) & kCountMask;
    std::size_t at = 1;
    for (std::size_t k = 0; k < count && at + 2 <= input.size(); ++k, at += 2)
        plan.requests.push_back({input[at], input[at + 1]});
    plan.archive = input.subspan(std::min(at, input.size()));
    return plan;
}

std::vector<std::uint8_t> encodeRenamePlan(const RenamePlan &plan) {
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
    const std::u16string_view base = kSampleNames[choice % kSampleNames.size()];
    const std::size_t round = choice / kSampleNames.size();
    if (round == 0)
        return std::u16string(base);
    return std::u16string(1, static_cast<char16_t>(u'0' + round)) + std::u16string(base);
}

std::int32_t plannedEntryIndex(std::uint8_t choice, std::size_t count) {
    if (choice == kEntryPastTheLast || count == 0)
        return static_cast<std::int32_t>(count);
    return static_cast<std::int32_t>(choice % count);
}

} // namespace quillon::test
