// A read-only platform::File over bytes in memory, counting its reads, for listing tests that need
// no file on disk.
#pragma once

#include "platform/file_system.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillon::test {

// Any offset at or past the end gives a read of zero bytes, which readers take as end of file;
// readCount, when it is given, counts every call, those past the end included. Writes are always
// refused with accessDenied, and sync and close always succeed.
class ByteFile final : public platform::File {
  public:
    explicit ByteFile(std::vector<std::byte> bytes, std::size_t *readCount = nullptr)
        : bytes_(std::move(bytes)), readCount_(readCount) {}

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (readCount_)
            ++*readCount_;
        if (offset >= bytes_.size())
            return std::size_t{0};
        // Clamped to what is left after offset; for example, 10 bytes read at offset 8 into a
        // 16-byte buffer copies 2 bytes and returns 2.
        const std::size_t n =
            std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    Status writeAt(std::uint64_t, std::span<const std::byte>) override {
        return Status(Errc::accessDenied, "read-only");
    }
    Result<std::uint64_t> size() override { return static_cast<std::uint64_t>(bytes_.size()); }
    Status sync() override { return Status::ok(); }
    Status close() override { return Status::ok(); }

  private:
    std::vector<std::byte> bytes_;
    std::size_t *readCount_;
};

} // namespace quillon::test
