// Code page conversions through iconv. iconv's tables map some characters one way only (U+00A5 to
// the backslash byte of code page 932, for instance); such look-alikes are refused by converting
// every character back and keeping only those that survive the round trip, so that a character
// the code page lacks becomes "?" as it does on Windows without best fit. Where Windows' tables
// define more than iconv's (windows_code_page_additions.h), their characters are added both ways.
// (Windows also gives 0xA0 and 0xFD to 0xFF of code page 932 private-use characters; Wine does
// not, and neither does this backend.)
#include "platform/code_page.h"

#include "platform/code_page_backend.h"
#include "platform/posix/windows_code_page_additions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quillon::platform {

namespace {

constexpr const char *kUtf16Name = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

const char *iconvName(std::uint32_t number) {
    switch (number) {
    case 437:
        return "CP437";
    case 850:
        return "CP850";
    case 874:
        return "CP874";
    case 932:
        return "CP932";
    case 936:
        return "CP936";
    case 949:
        return "CP949";
    case 950:
        return "CP950";
    case 1250:
        return "CP1250";
    case 1251:
        return "CP1251";
    case 1252:
        return "CP1252";
    case 1253:
        return "CP1253";
    case 1254:
        return "CP1254";
    case 1255:
        return "CP1255";
    case 1256:
        return "CP1256";
    case 1257:
        return "CP1257";
    case 1258:
        return "CP1258";
    case 65001:
        return "UTF-8";
    default:
        return nullptr;
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// The converters of one code page, shared by every CodePage of that number.
//
// Single-byte code pages become a table of 256 units, each byte decoded alone, and its inverse:
// iconv's own converters for 1255 and 1258 combine a letter and a following accent into one
// character and split such characters again, which Windows does not do.
//
// Double-byte code pages go through iconv one character at a time (a lead byte and the byte
// after it, or a single byte), so that an undefined character costs exactly its lead byte
// whatever iconv does with it. iconv descriptors keep state, hence the lock.
//
// A pair that neither iconv nor Windows defines costs its lead byte alone, in every code page, as
// in the Windows build (a strict MultiByteToWideChar refuses every such pair, and the lead byte is
// replaced alone): the lead byte becomes U+FFFD and the byte after it is read afresh. What that
// byte then gives is the code page's own: 0x80 alone is U+0080 in 932, 949 and 950 and the euro
// sign in 936, ASCII is itself, and a byte that is a lead byte again starts the next pair (950's
// "81 81 40" is U+FFFD and the user-defined 8140).
struct CodePage::Converter {
    std::mutex mutex;
    std::uint32_t number;
    bool utf8 = false;
    bool doubleByte = false;
    iconv_t decoder = kNoConverter; // code page -> UTF-16
    iconv_t encoder = kNoConverter; // UTF-16 -> code page
    std::array<char16_t, 256> singleBytes{};
    std::unordered_map<char16_t, std::uint8_t> singleByteOf;
    bool prepared = false;

    explicit Converter(std::uint32_t codePage) : number(codePage) {
        utf8 = number == 65001;
        doubleByte = platform::hasLeadBytes(number);
    }

    // The converters and the tables of single bytes, made for the first text that is not ASCII
    // (most names are ASCII and never need them). Called with the mutex held.
    void prepare() {
        if (prepared) {
            return;
        }
        prepared = true;
        const char *name = iconvName(number);
        if (name != nullptr && !utf8) {
            decoder = iconv_open(kUtf16Name, name);
            encoder = iconv_open(name, kUtf16Name);
        }
        for (std::size_t b = 0; b < singleBytes.size(); ++b) {
            const char byte = static_cast<char>(b);
            std::u16string unit =
                b < 0x80 ? std::u16string(1, static_cast<char16_t>(b)) : iconvDecode(&byte, 1);
            if (unit.size() != 1) {
                if (const char16_t windowsUnit =
                        windowsOnlyCharacter(number, static_cast<CodePageSequence>(b))) {
                    unit.assign(1, windowsUnit);
                }
            }
            singleBytes[b] = unit.size() == 1 ? unit.front() : u'\uFFFD';
        }
        for (std::size_t b = singleBytes.size(); b-- > 0;) {
            if (singleBytes[b] != u'\uFFFD') {
                singleByteOf[singleBytes[b]] = static_cast<std::uint8_t>(b);
            }
        }
    }
    ~Converter() {
        if (decoder != kNoConverter) {
            iconv_close(decoder);
        }
        if (encoder != kNoConverter) {
            iconv_close(encoder);
        }
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // One character through iconv; empty if iconv does not define it.
    std::u16string iconvDecode(const char *bytes, std::size_t length) {
        if (decoder == kNoConverter) {
            return {};
        }
        iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(bytes);
        std::size_t inLeft = length;
        char16_t buffer[8];
        char *outPos = reinterpret_cast<char *>(buffer);
        std::size_t outLeft = sizeof(buffer);
        if (iconv(decoder, &in, &inLeft, &outPos, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
            iconv(decoder, nullptr, nullptr, &outPos, &outLeft) == static_cast<std::size_t>(-1)) {
            return {};
        }
        return std::u16string(buffer, static_cast<std::size_t>(outPos - reinterpret_cast<char *>(buffer)) /
                                          sizeof(char16_t));
    }

    std::u16string decode(const char *bytes, std::size_t length) {
        if (utf8) {
            return utf8ToUtf16(std::string_view(bytes, length));
        }
        prepare();
        std::u16string out;
        out.reserve(length);
        for (std::size_t i = 0; i < length;) {
            const auto lead = static_cast<std::uint8_t>(bytes[i]);
            if (doubleByte && i + 1 < length && platform::isLeadByte(number, lead)) {
                const std::u16string pair = iconvDecode(bytes + i, 2);
                if (!pair.empty()) {
                    out += pair;
                    i += 2;
                    continue;
                }
                const auto trail = static_cast<std::uint8_t>(bytes[i + 1]);
                if (const char16_t windowsUnit =
                        windowsOnlyCharacter(number, static_cast<CodePageSequence>(lead << 8 | trail))) {
                    out += windowsUnit;
                    i += 2;
                    continue;
                }
            }
            out += singleBytes[lead]; // a lone lead byte is U+FFFD there
            ++i;
        }
        return out;
    }

    // One character (one unit or a surrogate pair) in the code page, or nothing if it has none:
    // only what decodes back to the same character counts, so look-alikes are refused.
    std::optional<std::string> encodeCharacter(std::u16string_view character) {
        if (character.size() == 1) {
            if (const auto found = singleByteOf.find(character.front()); found != singleByteOf.end()) {
                return std::string(1, static_cast<char>(found->second));
            }
        }
        const auto decodesBack = [&](const std::string &bytes) {
            return decode(bytes.data(), bytes.size()) == character;
        };
        if (character.size() == 1) { // single bytes are in singleByteOf already
            if (const auto sequence = windowsSequenceOf(number, character.front());
                sequence && *sequence > 0xFF) {
                std::string bytes{static_cast<char>(*sequence >> 8), static_cast<char>(*sequence & 0xFF)};
                if (decodesBack(bytes)) {
                    return bytes;
                }
            }
        }
        if (!doubleByte || encoder == kNoConverter) {
            return std::nullopt;
        }
        iconv(encoder, nullptr, nullptr, nullptr, nullptr);
        char *in = reinterpret_cast<char *>(const_cast<char16_t *>(character.data()));
        std::size_t inLeft = character.size() * sizeof(char16_t);
        char buffer[16];
        char *outPos = buffer;
        std::size_t outLeft = sizeof(buffer);
        if (iconv(encoder, &in, &inLeft, &outPos, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
            iconv(encoder, nullptr, nullptr, &outPos, &outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        std::string bytes(buffer, static_cast<std::size_t>(outPos - buffer));
        if (!decodesBack(bytes)) {
            return std::nullopt;
        }
        return bytes;
    }

    std::string fromUtf16(std::u16string_view text) {
        const auto isSurrogate = [](char16_t unit) { return isHighSurrogate(unit) || isLowSurrogate(unit); };
        // UTF-8 holds every character, but a surrogate without its partner is none ("?" there too,
        // where the conversion to UTF-8 would give U+FFFD).
        if (utf8 && std::none_of(text.begin(), text.end(), isSurrogate)) {
            return utf16ToUtf8(text);
        }
        if (!utf8) {
            prepare();
        }
        const auto encoded = [&](std::u16string_view character) -> std::optional<std::string> {
            if (!utf8) {
                return encodeCharacter(character);
            }
            if (character.size() == 1 && isSurrogate(character.front())) {
                return std::nullopt;
            }
            return utf16ToUtf8(character);
        };
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length =
                isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
            if (const auto bytes = encoded(text.substr(i, length))) {
                out += *bytes;
            } else {
                out.append(length, '?'); // one per unit, a lone surrogate included
            }
            i += length;
        }
        return out;
    }
};

namespace {

std::shared_ptr<CodePage::Converter> sharedConverter(std::uint32_t number) {
    static std::mutex mutex;
    static std::map<std::uint32_t, std::shared_ptr<CodePage::Converter>> converters;
    std::lock_guard lock(mutex);
    auto &slot = converters[number];
    if (!slot) {
        slot = std::make_shared<CodePage::Converter>(number);
    }
    return slot;
}

// ASCII is itself in every code page served here: a byte below 0x80 is never a lead byte and
// decodes to the same unit, and such a unit encodes to that byte (it wins over any other byte
// that decodes to it). Texts of ASCII alone, most names, skip the converter and its lock.
bool isAscii(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b < std::byte{0x80}; });
}

bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

} // namespace

CodePage::CodePage(std::uint32_t number) : number_(number), converter_(sharedConverter(number)) {}

std::u16string CodePage::toUtf16(std::span<const std::byte> bytes) const {
    if (isAscii(bytes)) {
        std::u16string out(bytes.size(), u'\0');
        std::transform(bytes.begin(), bytes.end(), out.begin(),
                       [](std::byte b) { return static_cast<char16_t>(b); });
        return out;
    }
    std::lock_guard lock(converter_->mutex);
    return converter_->decode(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::string CodePage::fromUtf16(std::u16string_view text) const {
    if (isAscii(text)) {
        std::string out(text.size(), '\0');
        std::transform(text.begin(), text.end(), out.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return out;
    }
    std::lock_guard lock(converter_->mutex);
    return converter_->fromUtf16(text);
}

std::uint32_t systemAnsiCodePage() {
    if (const auto forced = ansiCodePageFromEnvironment()) {
        return *forced;
    }
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char *value = std::getenv(variable); value != nullptr && *value != '\0') {
            return codePageForLocale(value);
        }
    }
    return 1252;
}

std::optional<std::uint32_t> systemOemCodePage() {
    return std::nullopt;
}

} // namespace quillon::platform
