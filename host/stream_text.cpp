#include "host/stream_text.h"

#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

namespace quillon::host {

namespace {

// How much is left to read where the stream can tell (a file, not a pipe); 0 when it cannot.
std::size_t lengthLeft(std::istream &in) {
    std::streambuf *buffer = in.rdbuf();
    if (buffer == nullptr) {
        return 0;
    }
    const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) {
        return 0;
    }
    const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (buffer->pubseekpos(here, std::ios::in) != here) {
        in.setstate(std::ios::badbit); // the stream could not be put back where it stood
        return 0;
    }
    if (end == std::streampos(-1) || end < here) {
        return 0;
    }
    return static_cast<std::size_t>(end - here);
}

} // namespace

std::string readWholeStream(std::istream &in) {
    std::string text;
    // Room taken once for a file: growing the text piece by piece would copy it again and again.
    // Only a hint: what a folder's offsets claim is no length, and the read then fails anyway.
    try {
        text.reserve(lengthLeft(in));
    } catch (const std::length_error &) {
    } catch (const std::bad_alloc &) {
    }
    if (in.bad()) {
        return text;
    }
    std::array<char, 64 * 1024> piece;
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(kByteOrderMark.size())
                                                                   : text;
}

bool savedAsUtf16Or32(std::string_view text) {
    text = withoutByteOrderMark(text); // an editor's mark before text in another form
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return true;
    // Without a mark: a zero byte first or second, as a character of ASCII has in UTF-16 and UTF-32
    // in either byte order (no line of a map or of edited names starts with one).
    return text.size() >= 2 && (text[0] == '\0' || text[1] == '\0');
}

std::string streamFailureCause() {
    return errno != 0 ? ": " + std::generic_category().message(errno) : std::string();
}

} // namespace quillon::host
