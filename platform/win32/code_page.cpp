// Code page conversions through MultiByteToWideChar and WideCharToMultiByte. Conversions to a code
// page use no best fit, and every result is converted back and kept only if it gives the same
// text again, so a character the code page lacks becomes "?", never a look-alike. Decoding goes
// character by character only when the whole text does not decode cleanly: each byte that starts
// no valid character becomes U+FFFD, as the other backends do it.
#include "platform/code_page.h"

#include "platform/code_page_backend.h"

#include <cstdlib>
#include <limits>

#include <windows.h>

namespace quillon::platform {

namespace {

constexpr UINT kUtf8 = CP_UTF8;

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Strictly decodes bytes; false if any byte sequence is not defined by the code page.
bool decodeStrict(UINT codePage, const char *bytes, std::size_t length, std::u16string &out) {
    if (length == 0) {
        return true;
    }
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        return false;
    }
    const int inLength = static_cast<int>(length);
    const int needed = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inLength, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    std::wstring buffer(static_cast<std::size_t>(needed), L'\0');
    const int got =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inLength, buffer.data(), needed);
    if (got <= 0) {
        return false;
    }
    out.append(reinterpret_cast<const char16_t *>(buffer.data()), static_cast<std::size_t>(got));
    return true;
}

// Encodes text; false if the code page has no exact mapping for some unit.
bool encodeStrict(UINT codePage, std::u16string_view text, std::string &out) {
    if (text.empty()) {
        return true;
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4)) {
        return false;
    }
    const auto *wide = reinterpret_cast<const wchar_t *>(text.data());
    const int inLength = static_cast<int>(text.size());
    // UTF-8 accepts neither flags nor a default character.
    const DWORD flags = codePage == kUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *usedDefaultOut = codePage == kUtf8 ? nullptr : &usedDefault;
    const char *defaultChar = codePage == kUtf8 ? nullptr : "?";
    const int needed =
        WideCharToMultiByte(codePage, flags, wide, inLength, nullptr, 0, defaultChar, usedDefaultOut);
    if (needed <= 0) {
        return false;
    }
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const int put = WideCharToMultiByte(codePage, flags, wide, inLength, bytes.data(), needed, defaultChar,
                                        usedDefaultOut);
    if (put <= 0 || usedDefault) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(put));
    std::u16string back;
    if (!decodeStrict(codePage, bytes.data(), bytes.size(), back) || back != text) {
        return false;
    }
    out += bytes;
    return true;
}

} // namespace

struct CodePage::Converter {
    UINT codePage;
    bool available;
};

CodePage::CodePage(std::uint32_t number) : number_(number) {
    CPINFO info{};
    const bool available =
        number <= std::numeric_limits<UINT>::max() && IsValidCodePage(number) && GetCPInfo(number, &info);
    converter_ = std::make_shared<Converter>(Converter{number, available});
}

std::u16string CodePage::toUtf16(std::span<const std::byte> bytes) const {
    const auto *data = reinterpret_cast<const char *>(bytes.data());
    std::u16string out;
    if (!converter_->available) {
        for (const std::byte b : bytes) {
            out += static_cast<std::uint8_t>(b) < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
        }
        return out;
    }
    if (decodeStrict(converter_->codePage, data, bytes.size(), out)) {
        return out;
    }
    out.clear();
    // One character at a time: a lead byte and its trail together (UTF-8: the whole sequence).
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = 1;
        if (converter_->codePage == kUtf8) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        } else if (hasLeadBytes() && isLeadByte(lead)) {
            length = 2;
        }
        if (length <= bytes.size() - i && decodeStrict(converter_->codePage, data + i, length, out)) {
            i += length;
            continue;
        }
        out += u'\uFFFD'; // one per offending byte
        ++i;
    }
    return out;
}

std::string CodePage::fromUtf16(std::u16string_view text) const {
    std::string out;
    if (!converter_->available) {
        for (const char16_t unit : text) {
            out += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return out;
    }
    if (encodeStrict(converter_->codePage, text, out)) {
        return out;
    }
    out.clear();
    // Character by character: a surrogate pair together, every other unit alone.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length =
            isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
        if (!encodeStrict(converter_->codePage, text.substr(i, length), out)) {
            out.append(length, '?');
        }
        i += length;
    }
    return out;
}

std::uint32_t systemAnsiCodePage() {
    if (const char *forced = std::getenv("QUILLON_ACP"); forced != nullptr && *forced != '\0') {
        char *end = nullptr;
        const unsigned long number = std::strtoul(forced, &end, 10);
        if (*end == '\0' && number < 100000 && isSupportedAnsiCodePage(static_cast<std::uint32_t>(number))) {
            return static_cast<std::uint32_t>(number);
        }
    }
    return GetACP();
}

std::optional<std::uint32_t> systemOemCodePage() {
    return GetOEMCP();
}

} // namespace quillon::platform
