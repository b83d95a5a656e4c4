// The additions as linear runs: a run maps `count` consecutive sequences from `first` to
// consecutive units from `firstUnit`. The runs of a code page are sorted by sequence and do not
// overlap. They hold only sequences that iconv leaves undefined, as Windows' tables define them.
#include "platform/posix/windows_code_page_additions.h"

#include <algorithm>
#include <span>

namespace quillon::platform {

namespace {

struct Run {
    CodePageSequence first;
    std::uint16_t count;
    char16_t firstUnit;
};

// A byte from 0x80 to 0x9F that a single-byte code page assigns no character stands for the C1
// control of the same value. The run covers the whole block; the bytes iconv defines keep iconv's
// character.
constexpr Run kC1Controls[] = {{0x80, 32, 0x80}};
// 0x80 alone is U+0080 in 932 (and in 949, below).
constexpr Run k932Runs[] = {{0x80, 1, 0x80}};
// The Hebrew point qamats qatan.
constexpr Run k1255Runs[] = {{0x80, 32, 0x80}, {0xCA, 1, 0x05BA}};

// Code page 936: the user-defined areas AAA1-AFFE, F8A1-FEFE and A140-A7A0, and the cells among
// the others that GBK leaves unassigned (A2AB-A2B0, D7FA-D7FE, FE50-FEA0, ...), are the private-use
// characters U+E000 to U+E864.
constexpr Run k936Runs[] = {
    {0xA140, 63, 0xE4C6}, {0xA180, 33, 0xE505}, {0xA240, 63, 0xE526}, {0xA280, 33, 0xE565},
    {0xA2AB, 6, 0xE766},  {0xA2E3, 2, 0xE76C},  {0xA2EF, 2, 0xE76E},  {0xA2FD, 2, 0xE770},
    {0xA340, 63, 0xE586}, {0xA380, 33, 0xE5C5}, {0xA440, 63, 0xE5E6}, {0xA480, 33, 0xE625},
    {0xA4F4, 11, 0xE772}, {0xA540, 63, 0xE646}, {0xA580, 33, 0xE685}, {0xA5F7, 8, 0xE77D},
    {0xA640, 63, 0xE6A6}, {0xA680, 33, 0xE6E5}, {0xA6B9, 8, 0xE785},  {0xA6D9, 7, 0xE78D},
    {0xA6EC, 2, 0xE794},  {0xA6F3, 1, 0xE796},  {0xA6F6, 9, 0xE797},  {0xA740, 63, 0xE706},
    {0xA780, 33, 0xE745}, {0xA7C2, 15, 0xE7A0}, {0xA7F2, 13, 0xE7AF}, {0xA896, 11, 0xE7BC},
    {0xA8BC, 1, 0xE7C7},  {0xA8BF, 1, 0xE7C8},  {0xA8C1, 4, 0xE7C9},  {0xA8EA, 21, 0xE7CD},
    {0xA958, 1, 0xE7E2},  {0xA95B, 1, 0xE7E3},  {0xA95D, 3, 0xE7E4},  {0xA989, 13, 0xE7E7},
    {0xA997, 13, 0xE7F4}, {0xA9F0, 15, 0xE801}, {0xAAA1, 94, 0xE000}, {0xABA1, 94, 0xE05E},
    {0xACA1, 94, 0xE0BC}, {0xADA1, 94, 0xE11A}, {0xAEA1, 94, 0xE178}, {0xAFA1, 94, 0xE1D6},
    {0xD7FA, 5, 0xE810},  {0xF8A1, 94, 0xE234}, {0xF9A1, 94, 0xE292}, {0xFAA1, 94, 0xE2F0},
    {0xFBA1, 94, 0xE34E}, {0xFCA1, 94, 0xE3AC}, {0xFDA1, 94, 0xE40A}, {0xFE50, 47, 0xE815},
    {0xFE80, 33, 0xE844}, {0xFEA1, 94, 0xE468},
};
// Code page 949: 0x80 alone, and the user-defined rows C9 and FE, U+E000 to U+E0BB.
constexpr Run k949Runs[] = {
    {0x80, 1, 0x80},
    {0xC9A1, 94, 0xE000},
    {0xFEA1, 94, 0xE05E},
};
// Code page 950: the user-defined areas FA40-FEFE, 8E40-A0FE and 8140-8DFE, U+E000 to U+F6B0, row by
// row in two runs each (trails 0x40-0x7E and 0xA1-0xFE).
constexpr Run k950Runs[] = {
    {0x8140, 63, 0xEEB8}, {0x81A1, 94, 0xEEF7}, {0x8240, 63, 0xEF55}, {0x82A1, 94, 0xEF94},
    {0x8340, 63, 0xEFF2}, {0x83A1, 94, 0xF031}, {0x8440, 63, 0xF08F}, {0x84A1, 94, 0xF0CE},
    {0x8540, 63, 0xF12C}, {0x85A1, 94, 0xF16B}, {0x8640, 63, 0xF1C9}, {0x86A1, 94, 0xF208},
    {0x8740, 63, 0xF266}, {0x87A1, 94, 0xF2A5}, {0x8840, 63, 0xF303}, {0x88A1, 94, 0xF342},
    {0x8940, 63, 0xF3A0}, {0x89A1, 94, 0xF3DF}, {0x8A40, 63, 0xF43D}, {0x8AA1, 94, 0xF47C},
    {0x8B40, 63, 0xF4DA}, {0x8BA1, 94, 0xF519}, {0x8C40, 63, 0xF577}, {0x8CA1, 94, 0xF5B6},
    {0x8D40, 63, 0xF614}, {0x8DA1, 94, 0xF653}, {0x8E40, 63, 0xE311}, {0x8EA1, 94, 0xE350},
    {0x8F40, 63, 0xE3AE}, {0x8FA1, 94, 0xE3ED}, {0x9040, 63, 0xE44B}, {0x90A1, 94, 0xE48A},
    {0x9140, 63, 0xE4E8}, {0x91A1, 94, 0xE527}, {0x9240, 63, 0xE585}, {0x92A1, 94, 0xE5C4},
    {0x9340, 63, 0xE622}, {0x93A1, 94, 0xE661}, {0x9440, 63, 0xE6BF}, {0x94A1, 94, 0xE6FE},
    {0x9540, 63, 0xE75C}, {0x95A1, 94, 0xE79B}, {0x9640, 63, 0xE7F9}, {0x96A1, 94, 0xE838},
    {0x9740, 63, 0xE896}, {0x97A1, 94, 0xE8D5}, {0x9840, 63, 0xE933}, {0x98A1, 94, 0xE972},
    {0x9940, 63, 0xE9D0}, {0x99A1, 94, 0xEA0F}, {0x9A40, 63, 0xEA6D}, {0x9AA1, 94, 0xEAAC},
    {0x9B40, 63, 0xEB0A}, {0x9BA1, 94, 0xEB49}, {0x9C40, 63, 0xEBA7}, {0x9CA1, 94, 0xEBE6},
    {0x9D40, 63, 0xEC44}, {0x9DA1, 94, 0xEC83}, {0x9E40, 63, 0xECE1}, {0x9EA1, 94, 0xED20},
    {0x9F40, 63, 0xED7E}, {0x9FA1, 94, 0xEDBD}, {0xA040, 63, 0xEE1B}, {0xA0A1, 94, 0xEE5A},
    {0xFA40, 63, 0xE000}, {0xFAA1, 94, 0xE03F}, {0xFB40, 63, 0xE09D}, {0xFBA1, 94, 0xE0DC},
    {0xFC40, 63, 0xE13A}, {0xFCA1, 94, 0xE179}, {0xFD40, 63, 0xE1D7}, {0xFDA1, 94, 0xE216},
    {0xFE40, 63, 0xE274}, {0xFEA1, 94, 0xE2B3},
};

// Characters that two sequences of 950 decode to; iconv writes the first, Windows the second.
struct Preferred {
    char16_t unit;
    CodePageSequence sequence;
};
constexpr Preferred k950Preferred[] = {
    {0x2550, 0xF9F9}, {0x255E, 0xF9E9}, {0x2561, 0xF9EB}, {0x256A, 0xF9EA}};

std::span<const Run> runsOf(std::uint32_t codePage) {
    switch (codePage) {
    case 874:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1256:
    case 1257:
    case 1258:
        return kC1Controls;
    case 1255:
        return k1255Runs;
    case 932:
        return k932Runs;
    case 949:
        return k949Runs;
    case 936:
        return k936Runs;
    case 950:
        return k950Runs;
    default:
        return {};
    }
}

} // namespace

char16_t windowsOnlyCharacter(std::uint32_t codePage, CodePageSequence sequence) {
    const auto runs = runsOf(codePage);
    // The last run that starts at or before the sequence.
    const auto after = std::upper_bound(runs.begin(), runs.end(), sequence,
                                        [](CodePageSequence s, const Run &run) { return s < run.first; });
    if (after == runs.begin()) {
        return 0;
    }
    const Run &run = *(after - 1);
    const unsigned offset = sequence - run.first;
    return offset < run.count ? static_cast<char16_t>(run.firstUnit + offset) : 0;
}

std::optional<CodePageSequence> windowsSequenceOf(std::uint32_t codePage, char16_t unit) {
    if (codePage == 950) {
        for (const auto &preferred : k950Preferred) {
            if (preferred.unit == unit) {
                return preferred.sequence;
            }
        }
    }
    for (const auto &run : runsOf(codePage)) {
        if (unit >= run.firstUnit && unit - run.firstUnit < run.count) {
            return static_cast<CodePageSequence>(run.first + (unit - run.firstUnit));
        }
    }
    return std::nullopt;
}

} // namespace quillon::platform
