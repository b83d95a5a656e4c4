// Code page conversions through iconv. iconv's tables map some characters one way only (U+00A5 to
// the backslash byte of code page 932, for instance); such look-alikes are refused by converting
// every result back and keeping only characters that survive the round trip, so that a character
// the code page lacks becomes "?" as it does on Windows without best fit.
#include "platform/code_page.h"

#include "platform/code_page_backend.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <mutex>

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

// Single bytes that Windows' tables define and iconv's do not: the unassigned bytes 0x80 to 0x9F of
// the 125x code pages stand for the C1 controls, and 0x80 of code page 932 for U+0080. Without them
// a listing would differ from Windows'. (Windows also gives 0xA0 and 0xFD to 0xFF of code page 932
// private-use characters; Wine does not, and neither does this backend.)
char16_t windowsOnlyByte(std::uint32_t number, std::uint8_t b) {
    if (number >= 1250 && number <= 1258 && b >= 0x80 && b <= 0x9F) {
        return static_cast<char16_t>(b);
    }
    if (number == 932 && b == 0x80) {
        return u'\u0080';
    }
    return 0;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// One iconv descriptor per direction, shared by every CodePage of the same number. iconv keeps
// state in its descriptor, hence the lock.
struct CodePage::Converter {
    std::mutex mutex;
    iconv_t decoder = kNoConverter; // code page -> UTF-16
    iconv_t encoder = kNoConverter; // UTF-16 -> code page

    std::uint32_t number;

    explicit Converter(std::uint32_t codePage) : number(codePage) {
        if (const char *name = iconvName(number)) {
            decoder = iconv_open(kUtf16Name, name);
            encoder = iconv_open(name, kUtf16Name);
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

    // Bytes to UTF-16, U+FFFD for each byte that starts no valid sequence.
    std::u16string decode(const char *bytes, std::size_t length) {
        std::u16string out;
        if (decoder == kNoConverter) {
            for (std::size_t i = 0; i < length; ++i) {
                const auto b = static_cast<std::uint8_t>(bytes[i]);
                out += b < 0x80 ? char16_t{b} : u'\uFFFD';
            }
            return out;
        }
        iconv(decoder, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(bytes);
        std::size_t inLeft = length;
        std::u16string buffer(length + 4, u'\0');
        while (inLeft > 0) {
            char *outStart = reinterpret_cast<char *>(buffer.data());
            char *outPos = outStart;
            std::size_t outLeft = buffer.size() * sizeof(char16_t);
            const std::size_t result = iconv(decoder, &in, &inLeft, &outPos, &outLeft);
            out.append(buffer.data(), static_cast<std::size_t>(outPos - outStart) / sizeof(char16_t));
            if (result != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == EILSEQ || errno == EINVAL) {
                flushDecoder(out);
                const char16_t extra = windowsOnlyByte(number, static_cast<std::uint8_t>(*in));
                out += extra != 0 ? extra : u'\uFFFD';
                ++in;
                --inLeft;
            } else if (errno != E2BIG) {
                break;
            }
        }
        flushDecoder(out);
        return out;
    }

    // Emits what a stateful decoder still holds (code page 1258 keeps a base letter back to
    // combine it with a following accent).
    void flushDecoder(std::u16string &out) {
        char16_t held[8];
        char *outPos = reinterpret_cast<char *>(held);
        std::size_t outLeft = sizeof(held);
        iconv(decoder, nullptr, nullptr, &outPos, &outLeft);
        out.append(held,
                   static_cast<std::size_t>(outPos - reinterpret_cast<char *>(held)) / sizeof(char16_t));
    }

    // UTF-16 to bytes; false if iconv has no mapping for some unit.
    bool encode(std::u16string_view text, std::string &out) {
        iconv(encoder, nullptr, nullptr, nullptr, nullptr);
        char *in = reinterpret_cast<char *>(const_cast<char16_t *>(text.data()));
        std::size_t inLeft = text.size() * sizeof(char16_t);
        std::string buffer(text.size() * 4 + 16, '\0');
        while (true) {
            char *outPos = buffer.data();
            std::size_t outLeft = buffer.size();
            const std::size_t result = iconv(encoder, &in, &inLeft, &outPos, &outLeft);
            out.append(buffer.data(), static_cast<std::size_t>(outPos - buffer.data()));
            if (result != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno != E2BIG) {
                return false;
            }
        }
        // Flush any shift state (none of the supported code pages has one, but iconv may).
        char *outPos = buffer.data();
        std::size_t outLeft = buffer.size();
        iconv(encoder, nullptr, nullptr, &outPos, &outLeft);
        out.append(buffer.data(), static_cast<std::size_t>(outPos - buffer.data()));
        return true;
    }

    // Encodes text and accepts the result only if it decodes to text again.
    bool encodeRoundTrip(std::u16string_view text, std::string &out) {
        std::string bytes;
        if (!encode(text, bytes) || decode(bytes.data(), bytes.size()) != text) {
            return false;
        }
        out += bytes;
        return true;
    }

    // The byte that windowsOnlyByte gives unit, or "?".
    std::string windowsOnlyUnit(char16_t unit) {
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            const char byte = static_cast<char>(b);
            // Only a byte that iconv leaves undefined, so that no byte gets a second meaning.
            if (windowsOnlyByte(number, static_cast<std::uint8_t>(b)) == unit &&
                decode(&byte, 1) == std::u16string(1, unit)) {
                return std::string(1, byte);
            }
        }
        return "?";
    }

    std::string fromUtf16(std::u16string_view text) {
        std::string out;
        if (encoder == kNoConverter) {
            for (const char16_t unit : text) {
                out += unit < 0x80 ? static_cast<char>(unit) : '?';
            }
            return out;
        }
        if (encodeRoundTrip(text, out)) {
            return out;
        }
        // Character by character: a surrogate pair together, every other unit alone.
        out.clear();
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length =
                isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
            if (!encodeRoundTrip(text.substr(i, length), out)) {
                out += length == 1 ? windowsOnlyUnit(text[i]) : std::string(length, '?');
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

} // namespace

CodePage::CodePage(std::uint32_t number) : number_(number), converter_(sharedConverter(number)) {}

std::u16string CodePage::toUtf16(std::span<const std::byte> bytes) const {
    std::lock_guard lock(converter_->mutex);
    return converter_->decode(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::string CodePage::fromUtf16(std::u16string_view text) const {
    std::lock_guard lock(converter_->mutex);
    return converter_->fromUtf16(text);
}

std::uint32_t systemAnsiCodePage() {
    if (const char *forced = std::getenv("QUILLON_ACP"); forced != nullptr && *forced != '\0') {
        char *end = nullptr;
        const unsigned long number = std::strtoul(forced, &end, 10);
        if (*end == '\0' && isSupportedAnsiCodePage(static_cast<std::uint32_t>(number)) && number < 100000) {
            return static_cast<std::uint32_t>(number);
        }
    }
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char *value = std::getenv(variable); value != nullptr && *value != '\0') {
            return codePageForLocale(value);
        }
    }
    return 1252;
}

} // namespace quillon::platform
