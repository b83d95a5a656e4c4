// name_encoding for builds without iconv, uchardet and utf8proc (the Windows cross builds): every
// name stays as it is and fix-names, --normalize and the normal-form warning say they are missing.
#include "host/name_encoding.h"

namespace quillon::host {

bool nameEncodingAvailable() {
    return false;
}

std::span<const std::string_view> legacyEncodings() {
    return {};
}

std::optional<std::string_view> legacyEncodingNamed(std::string_view) {
    return std::nullopt;
}

std::optional<std::string_view> encodingToReadFrom(std::string_view) {
    return std::nullopt;
}

bool encodingAvailable(std::string_view) {
    return false;
}

std::optional<std::u16string> decodeName(std::string_view, std::string_view) {
    return std::nullopt;
}

std::optional<std::string> encodeName(std::u16string_view, std::string_view) {
    return std::nullopt;
}

std::optional<std::u16string> decodeUtf8(std::string_view) {
    return std::nullopt;
}

std::string detectEncoding(std::string_view) {
    return {};
}

std::u16string normalized(std::u16string_view name, NormalForm) {
    return std::u16string(name);
}

CharacterClass classify(char32_t character) {
    return character < 0x80 ? CharacterClass::ascii : CharacterClass::letter;
}

bool isUpperCaseLetter(char32_t) {
    return false;
}

int scriptOf(char32_t) {
    return 0;
}

} // namespace quillon::host
