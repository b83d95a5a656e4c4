// Reads a file through one fixed-size block cache, so that decoders can ask for small fields and
// headers at any offset without a system call per field. Nothing is read past the file's end.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon {

class BufferedReader {
  public:
    static constexpr std::size_t kDefaultBlock = 256 * 1024;

    BufferedReader(platform::File &file, std::uint64_t fileSize, std::size_t blockSize = kDefaultBlock)
        : file_(file), fileSize_(fileSize), block_(blockSize) {}

    std::uint64_t fileSize() const { return fileSize_; }
    std::size_t blockSize() const { return block_.size(); }

    // Up to n bytes at offset (fewer only at the end of the file), valid until the next call.
    // n must not exceed blockSize().
    Result<std::span<const std::byte>> view(std::uint64_t offset, std::size_t n);

    // Copies out.size() bytes at offset into out; returns how many there were (fewer at the end).
    // Large reads bypass the cache.
    Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> out);

  private:
    Status fill(std::uint64_t offset);

    platform::File &file_;
    std::uint64_t fileSize_;
    std::vector<std::byte> block_;
    std::uint64_t blockOffset_ = 0;
    std::size_t blockLength_ = 0;
};

} // namespace quillon
