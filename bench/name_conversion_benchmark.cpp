// Turning a new name into the bytes a header stores (ZIP: code page or UTF-8; LHA: a whole level-2
// header) and a stored LHA name back into the listed one, for an ASCII and a Japanese name.
#include "lha/lha_header.h"
#include "lha/lha_rewrite.h"
#include "platform/code_page.h"
#include "zip/zip_names.h"
#include "zip/zip_rewrite.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quillon::platform::CodePage;

// The two names the benchmarks choose between: index 0 is the ASCII one and every other index the
// Japanese one.
const std::u16string kAsciiName = u"documents/reports/2021/quarterly-report-03.txt";
const std::u16string kJapaneseName = u"文書/報告/二〇二一年/四半期報告書-03.txt";

const std::u16string &nameFor(std::int64_t which) {
    return which == 0 ? kAsciiName : kJapaneseName;
}

// Encodes the chosen name (range 0) under NameRule::ansiCodePage with the code page given by range
// 1. The registered cases are the ASCII name in 1252, the Japanese name in 1252 and the Japanese
// name in 932.
void ZipEncodeEntryName(benchmark::State &state) {
    const CodePage codePage(static_cast<std::uint32_t>(state.range(1)));
    const std::u16string &name = nameFor(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            quillon::zip::encodeEntryName(name, quillon::zip::NameRule::ansiCodePage, codePage));
}
BENCHMARK(ZipEncodeEntryName)
    ->ArgNames({"japanese", "codepage"})
    ->Args({0, 1252})
    ->Args({1, 1252})
    ->Args({1, 932});

// Builds a whole level-2 header for an -lh5- item marked renamed. The name and code page are
// chosen as in ZipEncodeEntryName.
void LhaBuildLevel2Header(benchmark::State &state) {
    const CodePage codePage(static_cast<std::uint32_t>(state.range(1)));
    quillon::lha::LHA_DATA item;
    item.entryName = nameFor(state.range(0));
    item.method = {'-', 'l', 'h', '5', '-'};
    item.level = 2;
    item.renamed = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(quillon::lha::buildLevel2Header(item, codePage));
}
BENCHMARK(LhaBuildLevel2Header)
    ->ArgNames({"japanese", "codepage"})
    ->Args({0, 1252})
    ->Args({1, 1252})
    ->Args({1, 932});

// Stores the name as a level-2 header holds it, in code page 932, and times turning it back into
// the listed name.
void LhaListedName(benchmark::State &state) {
    const CodePage codePage(932);
    quillon::lha::LhaHeader header;
    header.level = 2;
    const std::u16string &name = nameFor(state.range(0));
    // The slash stays with the directory part. For the ASCII name this gives
    // "documents/reports/2021/" and "quarterly-report-03.txt". A name without '/' would make rfind
    // return npos, and adding one wraps that to 0, so the whole name would become nameBytes.
    const auto split = name.rfind(u'/') + 1;
    header.nameBytes = codePage.fromUtf16(name.substr(split));
    header.directoryBytes = codePage.fromUtf16(name.substr(0, split));
    // Every '/' in the stored directory becomes the byte 0xFF, so the header holds the directory
    // with 0xFF between its parts.
    for (auto &c : header.directoryBytes)
        if (c == '/')
            c = '\xFF';
    for (auto _ : state)
        benchmark::DoNotOptimize(quillon::lha::listedName(header, codePage));
}
BENCHMARK(LhaListedName)->ArgNames({"japanese"})->Arg(0)->Arg(1);

} // namespace
