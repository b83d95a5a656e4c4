#include "host/stream_text.h"

#include <array>

namespace quillon::host {

std::string readWholeStream(std::istream &in) {
    std::string text;
    std::array<char, 64 * 1024> piece;
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

} // namespace quillon::host
