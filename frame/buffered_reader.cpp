#include "frame/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace quillon {

Status BufferedReader::fill(std::uint64_t offset) {
    blockOffset_ = offset;
    blockLength_ = 0;
    if (offset >= fileSize_)
        return Status::ok();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), fileSize_ - offset));
    auto got = file_.readAt(offset, std::span(block_.data(), want));
    if (!got)
        return got.status();
    blockLength_ = *got;
    return Status::ok();
}

Result<std::span<const std::byte>> BufferedReader::view(std::uint64_t offset, std::size_t n) {
    if (n > block_.size())
        return Status(Errc::invalidArgument, "read larger than the reader's block");
    const bool inBlock = offset >= blockOffset_ && offset - blockOffset_ <= blockLength_ &&
                         n <= blockLength_ - (offset - blockOffset_);
    if (!inBlock) {
        // Not cached: reload unless the cache already reaches the file's end.
        const bool cachedToEnd = offset >= blockOffset_ && offset - blockOffset_ <= blockLength_ &&
                                 blockOffset_ + blockLength_ >= fileSize_;
        if (!cachedToEnd)
            if (Status s = fill(offset); !s)
                return s;
    }
    const std::size_t start = static_cast<std::size_t>(offset - blockOffset_);
    const std::size_t available = blockLength_ - std::min(start, blockLength_);
    return std::span<const std::byte>(block_.data() + std::min(start, blockLength_), std::min(n, available));
}

Result<std::size_t> BufferedReader::read(std::uint64_t offset, std::span<std::byte> out) {
    if (out.empty())
        return std::size_t{0};
    if (out.size() > block_.size()) {
        std::size_t done = 0;
        while (done < out.size()) {
            auto got = file_.readAt(offset + done, out.subspan(done));
            if (!got)
                return got.status();
            if (*got == 0)
                break;
            done += *got;
        }
        return done;
    }
    auto bytes = view(offset, out.size());
    if (!bytes)
        return bytes.status();
    std::memcpy(out.data(), bytes->data(), bytes->size());
    return bytes->size();
}

} // namespace quillon
