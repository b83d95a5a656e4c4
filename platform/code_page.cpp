// The parts of the code page support that do not depend on the operating system: the lead-byte
// ranges, the locale table, UTF-8 and the choice of the active ANSI code page.
#include "platform/code_page.h"

#include "platform/code_page_backend.h"
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace quillon::platform {

namespace {

struct LeadByteRange {
    std::uint8_t first;
    std::uint8_t last;
};

struct DoubleByteCodePage {
    std::uint32_t number;
    std::array<LeadByteRange, 2> ranges; // an unused range is {0, 0}
};

// The lead-byte ranges as Windows reports them for the double-byte code pages.
constexpr std::array<DoubleByteCodePage, 4> kDoubleByteCodePages{{
    {932, {{{0x81, 0x9F}, {0xE0, 0xFC}}}},
    {936, {{{0x81, 0xFE}, {0, 0}}}},
    {949, {{{0x81, 0xFE}, {0, 0}}}},
    {950, {{{0x81, 0xFE}, {0, 0}}}},
}};

// Linear search of kDoubleByteCodePages. It gives nullptr for any number not listed, such as 1252,
// which is how hasLeadBytes and isLeadByte tell single-byte pages apart.
const DoubleByteCodePage *findDoubleByte(std::uint32_t number) {
    for (const auto &page : kDoubleByteCodePages) {
        if (page.number == number) {
            return &page;
        }
    }
    return nullptr;
}

// Windows' ANSI code page by language, and by language and territory where one language has two.
struct LocaleRule {
    std::string_view language;
    std::string_view territory; // empty: any
    std::uint32_t codePage;
};

// Rules are searched in order and the first match wins, so each territory-specific "zh" entry must
// stay ahead of the plain "zh" entry: "zh_TW" meets {"zh", "TW", 950} before {"zh", "", 936}.
constexpr std::array<LocaleRule, 34> kLocaleRules{{
    {"ja", "", 932},  {"zh", "TW", 950}, {"zh", "HK", 950}, {"zh", "MO", 950}, {"zh", "", 936},
    {"ko", "", 949},  {"th", "", 874},   {"pl", "", 1250},  {"cs", "", 1250},  {"hu", "", 1250},
    {"sk", "", 1250}, {"sl", "", 1250},  {"hr", "", 1250},  {"ro", "", 1250},  {"sq", "", 1250},
    {"bs", "", 1250}, {"ru", "", 1251},  {"uk", "", 1251},  {"be", "", 1251},  {"bg", "", 1251},
    {"mk", "", 1251}, {"kk", "", 1251},  {"ky", "", 1251},  {"mn", "", 1251},  {"tt", "", 1251},
    {"el", "", 1253}, {"tr", "", 1254},  {"az", "", 1254},  {"uz", "", 1254},  {"he", "", 1255},
    {"ar", "", 1256}, {"fa", "", 1256},  {"ur", "", 1256},  {"ug", "", 1256},
}};

constexpr std::array<std::string_view, 4> kBalticLanguages{"lt", "lv", "et", "ltg"};

// The numbers isSupportedAnsiCodePage accepts, and so the only results parseAnsiCodePage can
// return.
constexpr std::array<std::uint32_t, 15> kAnsiCodePages{874,  932,  936,  949,  950,  1250, 1251, 1252,
                                                       1253, 1254, 1255, 1256, 1257, 1258, 65001};

// Names of the ANSI code pages besides "cpNNNN" and "windows-NNNN", as iconv and the IANA
// registry spell them, compared without case, "-", "_" and spaces.
struct CodePageName {
    std::string_view name;
    std::uint32_t number;
};
// Names are stored already normalised (lower case, no separators) because they are compared with
// the output of normalisedCodePageName.
constexpr std::array<CodePageName, 16> kCodePageNames{{
    {"shiftjis", 932},
    {"sjis", 932},
    {"ms932", 932},
    {"windows31j", 932},
    {"mskanji", 932},
    {"gbk", 936},
    {"gb2312", 936},
    {"ms936", 936},
    {"euckr", 949},
    {"uhc", 949},
    {"ms949", 949},
    {"big5", 950},
    {"ms950", 950},
    {"tis620", 874},
    {"utf8", 65001},
    {"ksc56011987", 949},
}};

// Drops '-', '_' and spaces and lowers ASCII capitals only, so "Shift_JIS" becomes "shiftjis" and
// "Windows-1252" becomes "windows1252".
std::string normalisedCodePageName(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '-' || c == '_' || c == ' ') {
            continue;
        }
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return out;
}

// Accepts one to five decimal digits and nothing else. Five digits cap the value at 99999, so the
// arithmetic cannot overflow 32 bits. Whether the number is a known page is left to
// isSupportedAnsiCodePage.
std::optional<std::uint32_t> codePageNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

std::mutex activeMutex;
std::optional<CodePage> activePage;
// Set by overrideActiveAnsiCodePage; when present, activeAnsiCodePage returns it instead of
// activePage.
std::optional<CodePage> overridePage;
// Zero means no override, so oemCodePage asks the system; being atomic, it needs no lock.
std::atomic<std::uint32_t> overrideOemPage{0};

// Picks 1 to 4 bytes by the code point's size; U+00E9 becomes 0xC3 0xA9 (0xC0 | 0xE9 >> 6, then
// 0x80 | 0xE9 & 0x3F).
void appendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool isSupportedAnsiCodePage(std::uint32_t number) {
    for (const auto page : kAnsiCodePages) {
        if (page == number) {
            return true;
        }
    }
    return false;
}

// Tries, in order, the whole normalised name as digits, then the digits after "cp", "windows" or
// "ibm", then kCodePageNames; each step runs only while no number has been found. "windows-1252"
// passes with the "windows" prefix as 1252, while "windows-31j" fails the prefix and is found in
// the table as 932. A number that parses but is not supported, such as "ibm850", gives nullopt.
std::optional<std::uint32_t> parseAnsiCodePage(std::string_view text) {
    const std::string name = normalisedCodePageName(text);
    std::optional<std::uint32_t> number = codePageNumber(name);
    for (const std::string_view prefix : {"cp", "windows", "ibm"}) {
        if (!number && name.starts_with(prefix)) {
            number = codePageNumber(std::string_view(name).substr(prefix.size()));
        }
    }
    for (const auto &entry : kCodePageNames) {
        if (!number && entry.name == name) {
            number = entry.number;
        }
    }
    if (number && isSupportedAnsiCodePage(*number)) {
        return number;
    }
    return std::nullopt;
}

std::string acceptedAnsiCodePages() {
    return "a number (874, 932, 936, 949, 950, 1250 to 1258, 65001) or a name such as cp932, "
           "shift_jis, sjis, gbk, big5, euc-kr, tis-620, windows-1252, cp1251, utf-8";
}

std::optional<std::uint32_t> ansiCodePageFromEnvironment() {
    const std::optional<std::string> value = environmentVariable(kAnsiCodePageVariable);
    // An unset or empty variable gives nullopt, and so does a value that does not parse; the
    // caller cannot tell the cases apart.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return parseAnsiCodePage(*value);
}

bool hasLeadBytes(std::uint32_t codePage) {
    return findDoubleByte(codePage) != nullptr;
}

bool isLeadByte(std::uint32_t codePage, std::uint8_t b) {
    const auto *page = findDoubleByte(codePage);
    if (page == nullptr) {
        return false;
    }
    // A range whose first byte is 0 is an unused slot and is skipped. For 932, 0x9A and 0xE5 are
    // lead bytes and 0xA0 is not; for a single-byte page every byte gives false.
    for (const auto &range : page->ranges) {
        if (range.first != 0 && b >= range.first && b <= range.last) {
            return true;
        }
    }
    return false;
}

bool CodePage::hasLeadBytes() const {
    return platform::hasLeadBytes(number_);
}

bool CodePage::isLeadByteAbove80(std::uint8_t b) const {
    return platform::isLeadByte(number_, b);
}

std::u16string CodePage::toUtf16(std::string_view bytes) const {
    // Reinterprets the characters as bytes and forwards to the span overload, so both overloads
    // share one conversion.
    return toUtf16(std::span(reinterpret_cast<const std::byte *>(bytes.data()), bytes.size()));
}

// Splits the name without validating it; "C", "POSIX" or an empty name match no rule and fall
// through to 1252.
std::uint32_t codePageForLocale(std::string_view localeName) {
    // language[_territory][.codeset][@modifier]
    const auto languageEnd = localeName.find_first_of("_.@");
    const std::string_view language = localeName.substr(0, languageEnd);
    std::string_view territory;
    // The territory is taken only after '_': "zh_TW.UTF-8" gives "zh" and "TW", while "zh.UTF-8"
    // leaves the territory empty, so only the plain "zh" rule can match.
    if (languageEnd != std::string_view::npos && localeName[languageEnd] == '_') {
        territory = localeName.substr(languageEnd + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    for (const auto baltic : kBalticLanguages) {
        if (language == baltic) {
            return 1257;
        }
    }
    if (language == "vi") {
        return 1258;
    }
    // Serbian is written in Cyrillic unless the locale says Latin; Uzbek in Latin unless it says
    // Cyrillic.
    const auto at = localeName.find('@');
    // The modifier is everything after the first '@'; "sr_RS@latin" gives "latin" and so 1250.
    const std::string_view modifier =
        at == std::string_view::npos ? std::string_view() : localeName.substr(at + 1);
    if (language == "sr") {
        return modifier == "latin" ? 1250 : 1251;
    }
    // Plain "uz" is not handled here; it reaches the rule table, which maps it to 1254.
    if (language == "uz" && modifier == "cyrillic") {
        return 1251;
    }
    for (const auto &rule : kLocaleRules) {
        if (rule.language == language && (rule.territory.empty() || rule.territory == territory)) {
            return rule.codePage;
        }
    }
    return 1252;
}

// An override wins on every call. Otherwise the system code page is read on the first call only
// and kept in activePage; the mutex makes that read happen once even when threads race.
const CodePage &activeAnsiCodePage() {
    std::lock_guard lock(activeMutex);
    if (overridePage) {
        return *overridePage;
    }
    if (!activePage) {
        activePage.emplace(systemAnsiCodePage());
    }
    return *activePage;
}

// Zero clears the override, so later calls fall back to the cached system page. Any other number
// replaces the override without being checked against the supported list.
void overrideActiveAnsiCodePage(std::uint32_t number) {
    std::lock_guard lock(activeMutex);
    if (number == 0) {
        overridePage.reset();
    } else {
        overridePage.emplace(number);
    }
}

std::optional<std::uint32_t> oemCodePage() {
    if (const std::uint32_t pinned = overrideOemPage.load(); pinned != 0)
        return pinned;
    return systemOemCodePage();
}

void overrideOemCodePage(std::uint32_t number) {
    overrideOemPage.store(number);
}

namespace {

// UTF-8 to UTF-16; each byte that starts no valid sequence goes to onInvalid(out, byte).
template <class OnInvalid> std::u16string decodeUtf8(std::string_view utf8, OnInvalid onInvalid) {
    // One unit per input byte is an upper bound: a sequence of 2 to 4 bytes gives one or two
    // units, and an invalid byte gives one.
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // Only C2..DF, E0..EF and F0..F4 can start a sequence. Any other lead, such as a stray
        // 0x80 or C0/C1, leaves length 0 and is invalid.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        }
        // The length is compared with the bytes that remain, so a sequence cut off at the end of
        // the input is invalid instead of being read past the end.
        bool valid = length != 0 && length <= utf8.size() - i;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto trail = static_cast<std::uint8_t>(utf8[i + k]);
            valid = (trail & 0xC0) == 0x80;
            c = (c << 6) | (trail & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and encoded surrogates: E0 80 80 decodes to
        // 0, under the 0x800 minimum; ED A0 80 gives U+D800; F4 90 80 80 gives 0x110000.
        valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            onInvalid(out, lead);
            // Only the lead byte is consumed, so the trailing bytes of a bad sequence are examined
            // again as leads; E0 80 80 therefore makes three calls to onInvalid.
            ++i; // one per offending byte
            continue;
        }
        // Above the BMP a pair is made: for U+1F600, 0x1F600 - 0x10000 = 0xF600, giving 0xD800 +
        // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

// UTF-16 to UTF-8; each lone surrogate goes to onLone(out, unit), which returns false to give up.
template <class OnLone> std::optional<std::string> encodeUtf8(std::u16string_view utf16, OnLone onLone) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                   utf16[i + 1] <= 0xDFFF) {
            // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra
            // increment skips the low half.
            appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (!onLone(out, unit))
                return std::nullopt;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// A byte b becomes U+DC00 + b. Only bytes 0x80..0xFF can fail as leads, so only U+DC80..U+DCFF are
// produced.
constexpr char16_t kEscapedByteBase = 0xDC00;

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    // Pure ASCII widens byte for byte without running the decoder.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::u16string(utf8.begin(), utf8.end());
    return decodeUtf8(utf8, [](std::u16string &out, std::uint8_t) { out += u'\uFFFD'; });
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    // Dereferencing cannot fail here, because the handler returns true and encodeUtf8 therefore
    // never gives up.
    return *encodeUtf8(utf16, [](std::string &out, char16_t) {
        appendUtf8(out, 0xFFFD);
        return true;
    });
}

// Follows encodeUtf8's branches with utf16ToUtf8's handler, so the count matches that output: one
// byte below 0x80, two below 0x800, four per valid pair, three otherwise.
std::size_t utf8LengthOf(std::u16string_view utf16) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                   utf16[i + 1] <= 0xDFFF) {
            length += 4; // a pair
            ++i;
        } else {
            length += 3; // a lone surrogate among them, as U+FFFD
        }
    }
    return length;
}

std::u16string utf8ToUtf16Escaped(std::string_view bytes) {
    // Byte 0xFF, never valid in UTF-8, becomes U+DCFF; valid sequences decode as in utf8ToUtf16.
    return decodeUtf8(bytes, [](std::u16string &out, std::uint8_t byte) {
        out += static_cast<char16_t>(kEscapedByteBase + byte);
    });
}

std::optional<std::string> utf16ToUtf8Unescaped(std::u16string_view text) {
    return encodeUtf8(text, [](std::string &out, char16_t unit) {
        // Units outside U+DC80..U+DCFF, such as U+DC00..U+DC7F or any high surrogate, stand for no
        // byte, so the whole conversion returns nullopt.
        if (unit < kEscapedByteBase + 0x80 || unit > kEscapedByteBase + 0xFF)
            return false;
        out += static_cast<char>(unit - kEscapedByteBase);
        return true;
    });
}

} // namespace quillon::platform
