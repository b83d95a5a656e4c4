/*
 * Turns stored name bytes into UTF-16 and back through iconv, guesses their encoding with
 * uchardet, and normalizes and classifies characters with utf8proc. Encoding names from users or
 * uchardet are upper-cased and then resolved through the legacy list and the alias table. Every
 * conversion goes through convert, which takes its iconv handle from one process-wide cache
 * guarded by a mutex. decodeName reads bytes as UTF-32LE and accepts them only when converting
 * back gives the same bytes, then builds UTF-16 by hand. The class and script helpers work on
 * single code points and need no converter.
 */
#include "host/name_encoding.h"

#include <algorithm>

#include "frame/lone_surrogate.h"
#include "platform/code_page.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <uchardet/uchardet.h>
#include <utf8proc.h>

namespace quillon::host {
namespace {

constexpr std::array<std::string_view, 20> kLegacyEncodings = {
    "CP932",  "CP936",  "CP949",  "CP950",  "EUC-JP", "CP1252", "CP1250", "CP1251", "CP1253", "CP1254",
    "CP1255", "CP1256", "CP1257", "CP1258", "CP874",  "CP437",  "CP850",  "CP852",  "CP866",  "ISO-8859-1"};

struct Alias {
    std::string_view name; // upper case, as compared
    std::string_view encoding;
};

// What users and uchardet call the encodings; a plain number is a code page.
constexpr Alias kAliases[] = {
    {"SHIFT_JIS", "CP932"},    {"SHIFT-JIS", "CP932"},    {"SJIS", "CP932"},
    {"MS932", "CP932"},        {"WINDOWS-31J", "CP932"},  {"GB18030", "CP936"},
    {"GB2312", "CP936"},       {"GBK", "CP936"},          {"EUC-CN", "CP936"},
    {"EUC-KR", "CP949"},       {"UHC", "CP949"},          {"BIG5", "CP950"},
    {"BIG-5", "CP950"},        {"EUCJP", "EUC-JP"},       {"TIS-620", "CP874"},
    {"ISO-8859-11", "CP874"},  {"WINDOWS-874", "CP874"},  {"IBM437", "CP437"},
    {"IBM850", "CP850"},       {"IBM852", "CP852"},       {"IBM866", "CP866"},
    {"LATIN1", "ISO-8859-1"},  {"LATIN-1", "ISO-8859-1"}, {"ISO8859-1", "ISO-8859-1"},
    {"ISO-8859-7", "CP1253"},  {"ISO-8859-8", "CP1255"},  {"ISO-8859-9", "CP1254"},
    {"ISO-8859-13", "CP1257"},
};

// Upper-cases ASCII letters only and leaves every byte from 0x80 up as it is, so the result does
// not depend on the locale and multibyte names pass through unchanged.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// One converter per direction, opened when first needed and never closed: closing one can unload
// glibc's module for the encoding, and a module unloaded while a plug-in has converters of its own
// open crashes or deadlocks the process when the plug-ins are unloaded.
iconv_t converter(const char *to, const char *from) {
    static std::mutex mutex;
    // On the heap and never destroyed, so that the converters stay reachable to the end.
    static auto &converters = *new std::map<std::pair<std::string, std::string>, iconv_t>();
    const std::lock_guard lock(mutex);
    const auto key = std::make_pair(std::string(to), std::string(from));
    // A failed iconv_open is cached too, as (iconv_t)-1, so later calls for the same pair return
    // the failure without trying to open it again.
    const auto found = converters.find(key);
    if (found != converters.end()) {
        return found->second;
    }
    const iconv_t handle = iconv_open(to, from);
    converters.emplace(key, handle);
    return handle;
}

// All of input through the converter; nullopt at the first sequence it does not define.
std::optional<std::string> convert(std::string_view input, const char *to, const char *from) {
    iconv_t handle = converter(to, from);
    if (handle == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Resets the shift state, since the handle is shared across calls and may still hold state
    // left by an earlier conversion.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    // Room for four output bytes per input byte plus a margin. An output that does not fit makes
    // iconv fail, and that also comes out as nullopt.
    std::string output(input.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(input.data());
    std::size_t inLeft = input.size();
    char *out = output.data();
    std::size_t outLeft = output.size();
    // The second iconv call with null input flushes any pending shift sequence. A conversion that
    // stops early with input left over also counts as failure.
    if (iconv(handle, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
        iconv(handle, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // Trims the buffer to the bytes actually written.
    output.resize(output.size() - outLeft);
    return output;
}

std::u16string fromUtf32(std::string_view utf32) {
    std::u16string text;
    // Reads little-endian 32-bit units, so any trailing bytes short of a full unit are dropped.
    // For example, U+1F600 becomes 0xF600 after subtracting 0x10000, then 0xD800+0x3D and
    // 0xDC00+0x200, giving D83D DE00.
    for (std::size_t i = 0; i + 4 <= utf32.size(); i += 4) {
        std::uint32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            c |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf32[i + k])) << (8 * k);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (c >> 10));
            text += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            text += static_cast<char16_t>(c);
        }
    }
    return text;
}

} // namespace

bool nameEncodingAvailable() {
    return true;
}

std::span<const std::string_view> legacyEncodings() {
    return kLegacyEncodings;
}

std::optional<std::string_view> legacyEncodingNamed(std::string_view name) {
    std::string wanted = upper(name);
    // An all-digit name is a code page number, so "932" becomes "CP932". The empty name is kept
    // out so it is not turned into "CP".
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
        wanted = "CP" + wanted;
    }
    // "windows-1251" upper-cases to "WINDOWS-1251" and becomes "CP1251". A name with a suffix that
    // is not all digits falls through to the alias table.
    if (wanted.starts_with("WINDOWS-") && wanted.size() > 8 &&
        wanted.find_first_not_of("0123456789", 8) == std::string::npos) {
        wanted = "CP" + wanted.substr(8);
    }
    for (const std::string_view encoding : legacyEncodings()) {
        if (wanted == encoding) {
            return encoding;
        }
    }
    // Aliases are compared against the upper-cased name, so "Shift_JIS" matches "SHIFT_JIS" and
    // yields "CP932".
    for (const Alias &alias : kAliases) {
        if (wanted == alias.name) {
            return alias.encoding;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> encodingToReadFrom(std::string_view name) {
    // Checked before legacyEncodingNamed, whose alias table would otherwise map GB18030 to CP936.
    if (upper(name) == "GB18030") {
        return "GB18030";
    }
    return legacyEncodingNamed(name);
}

bool encodingAvailable(std::string_view encoding) {
    const std::string name(encoding);
    const auto opens = [](const char *to, const char *from) {
        return converter(to, from) != reinterpret_cast<iconv_t>(-1);
    };
    // Opens all three directions that decodeName and encodeName use, and each open is cached by
    // converter, so later conversions reuse these handles.
    return opens("UTF-32LE", name.c_str()) && opens(name.c_str(), "UTF-32LE") && opens(name.c_str(), "UTF-8");
}

std::optional<std::u16string> decodeName(std::string_view bytes, std::string_view encoding) {
    const std::string name(encoding);
    auto utf32 = convert(bytes, "UTF-32LE", name.c_str());
    if (!utf32) {
        return std::nullopt;
    }
    // Some tables read several byte sequences as one character; only a reading that gives the
    // stored bytes back names what was meant.
    auto back = convert(*utf32, name.c_str(), "UTF-32LE");
    if (!back || *back != bytes) {
        return std::nullopt;
    }
    return fromUtf32(*utf32);
}

std::optional<std::string> encodeName(std::u16string_view text, std::string_view encoding) {
    const std::string name(encoding);
    const std::string utf8 = platform::utf16ToUtf8(text);
    // The text goes through UTF-8 first because the converter is opened from "UTF-8".
    return convert(utf8, name.c_str(), "UTF-8");
}

std::optional<std::u16string> decodeUtf8(std::string_view bytes) {
    const std::u16string text = platform::utf8ToUtf16(bytes);
    // Any input that does not come back byte for byte after the round trip through UTF-16 is
    // rejected, which is how malformed UTF-8 gets turned away.
    if (platform::utf16ToUtf8(text) != bytes) {
        return std::nullopt;
    }
    return text;
}

std::string detectEncoding(std::string_view bytes) {
    // The unique_ptr frees the detector with uchardet_delete on every return path.
    const std::unique_ptr<uchardet, void (*)(uchardet_t)> detector(uchardet_new(), uchardet_delete);
    // A nonzero return from uchardet_handle_data means it failed, and that is reported as no
    // answer.
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) {
        return {};
    }
    uchardet_data_end(detector.get());
    const std::string answer = upper(uchardet_get_charset(detector.get()));
    if (answer == "UTF-8" || answer.empty()) {
        return answer;
    }
    // The answer is mapped to the name fix-names shows: "SHIFT_JIS" comes back as "CP932", and an
    // unknown answer is returned upper-cased.
    const auto known = legacyEncodingNamed(answer);
    return known ? std::string(*known) : answer;
}

std::u16string normalized(std::u16string_view name, NormalForm form) {
    // ASCII is the same in every normal form; most names are ASCII alone.
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
        return std::u16string(name);
    }
    // A lone surrogate stands for no character: such a name is left as it is, not passed through
    // UTF-8, which would put U+FFFD in its place.
    if (frame::hasLoneSurrogate(name)) {
        return std::u16string(name);
    }
    const std::string utf8 = platform::utf16ToUtf8(name);
    // UTF8PROC_STABLE is added to whichever of compose or decompose matches the requested form.
    const auto options = static_cast<utf8proc_option_t>(
        UTF8PROC_STABLE | (form == NormalForm::nfc ? UTF8PROC_COMPOSE : UTF8PROC_DECOMPOSE));
    utf8proc_uint8_t *result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(utf8.data()),
                     static_cast<utf8proc_ssize_t>(utf8.size()), &result, options);
    // A negative length is a utf8proc error code. The result is taken into ownership only after
    // this check.
    if (length < 0) {
        return std::u16string(name); // nothing utf8proc takes for text: left as it is
    }
    // utf8proc_map allocates the output, and std::free releases it once the UTF-16 copy has been
    // made.
    const std::unique_ptr<utf8proc_uint8_t, void (*)(void *)> owned(result, std::free);
    return platform::utf8ToUtf16(
        std::string_view(reinterpret_cast<const char *>(result), static_cast<std::size_t>(length)));
}

CharacterClass classify(char32_t character) {
    // Everything below 0x80 counts as ASCII, including control characters.
    if (character < 0x80) {
        return CharacterClass::ascii;
    }
    if (character == 0xFFFD || (character >= 0x2500 && character <= 0x259F)) {
        return CharacterClass::unlikely; // replacement character, box drawing and blocks
    }
    // General categories: letters and combining marks count as letters; digits, number forms,
    // connector, dash, bracket and other punctuation and spaces form the second group; everything
    // else, such as symbols, controls and unassigned code points, is unlikely.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(character))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
        return CharacterClass::letter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_ZS:
        return CharacterClass::digitOrPunct;
    default:
        return CharacterClass::unlikely;
    }
}

bool isUpperCaseLetter(char32_t character) {
    // ASCII capitals are excluded, so 'A' gives false.
    return character >= 0x80 &&
           utf8proc_category(static_cast<utf8proc_int32_t>(character)) == UTF8PROC_CATEGORY_LU;
}

int scriptOf(char32_t c) {
    // Non-letters give 0, just as ASCII does, so digits and punctuation never count toward a mix
    // of scripts.
    if (classify(c) != CharacterClass::letter) {
        return 0;
    }
    struct Range {
        char32_t first, last;
        int script;
    };
    // The first range that holds the letter decides its script: U+00E9 gives 1 and U+044F gives 3.
    // Combining marks in U+0300–U+036F give 0, so they never add a script of their own.
    static constexpr Range kScripts[] = {
        {0x00C0, 0x024F, 1}, {0x1E00, 0x1EFF, 1}, {0x0300, 0x036F, 0}, // Latin; combining marks go along
        {0x0370, 0x03FF, 2}, {0x1F00, 0x1FFF, 2},                      // Greek
        {0x0400, 0x052F, 3},                                           // Cyrillic
        {0x0590, 0x05FF, 4},                                           // Hebrew
        {0x0600, 0x06FF, 5},                                           // Arabic
        {0x0E00, 0x0E7F, 6},                                           // Thai
        {0x1100, 0x11FF, 7}, {0x2E80, 0x9FFF, 7}, {0xAC00, 0xD7AF, 7}, // Hangul, CJK, kana
        {0xF900, 0xFAFF, 7}, {0xFF00, 0xFFEF, 7},
    };
    for (const Range &range : kScripts) {
        if (c >= range.first && c <= range.last) {
            return range.script;
        }
    }
    // A letter outside every listed range, such as Devanagari, gets 8, so all such scripts count
    // as one.
    return 8; // any other script
}

} // namespace quillon::host
