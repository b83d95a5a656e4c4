// Reads a file through a small fixed-size block cache, so that decoders can ask for small fields
// and headers at any offset without a system call per field. Nothing is read past the file's end.
//
// Two blocks: a format that reads two streams in turn (a ZIP directory and the local headers it
// points at) keeps one block on each instead of reloading one block for every field. A block that
// continues a stream is filled whole; a jump far from both blocks loads only a small piece, so
// that headers lying far apart (an archive of large entries) cost little each.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quillon {

class BufferedReader {
  public:
    static constexpr std::size_t kDefaultBlock = 256 * 1024;
    // What a jump loads at least: 1 KiB holds a header with its name and extra fields mostly, and
    // the system copies a quarter of a page faster than a whole one.
    static constexpr std::size_t kJumpFill = 1024;
    // What a block holds until a read needs more: a page. The formats' searches look at this much
    // first, since an archive mostly starts (or ends) with what they look for.
    static constexpr std::size_t kSmallBlock = 4 * 1024;

    BufferedReader(platform::File &file, std::uint64_t fileSize, std::size_t blockSize = kDefaultBlock)
        : file_(file), fileSize_(fileSize), blockSize_(blockSize) {}

    std::uint64_t fileSize() const { return fileSize_; }
    std::size_t blockSize() const { return blockSize_; }
    platform::File &file() { return file_; }

    // Up to n bytes at offset (fewer only at the end of the file), valid until the next call.
    // n must not exceed blockSize().
    Result<std::span<const std::byte>> view(std::uint64_t offset, std::size_t n) {
        // Most reads lie whole within the block the last one used, or within the other block when
        // two streams are read in turn.
        if (holds(blocks_[lastHit_], offset, n))
            return viewIn(lastHit_, offset, n);
        if (holds(blocks_[1 - lastHit_], offset, n))
            return viewIn(1 - lastHit_, offset, n);
        return viewElsewhere(offset, n);
    }

    // Copies out.size() bytes at offset into out; returns how many there were (fewer at the end).
    // Large reads bypass the cache.
    Result<std::size_t> read(std::uint64_t offset, std::span<std::byte> out);

  private:
    struct Block {
        // Allocated on first use and never cleared: only the bytes a read put there are shown.
        // A jump's small piece gets a small allocation from the heap, a whole block the whole
        // size once a stream needs it: headers lying far apart then cost no mapping of their own.
        std::unique_ptr<std::byte[]> bytes;
        std::size_t capacity = 0;
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0; // 0: never filled
    };

    static bool holds(const Block &block, std::uint64_t offset, std::size_t n) {
        return block.lastUse != 0 && offset >= block.offset && n <= block.length &&
               offset - block.offset <= block.length - n;
    }
    std::span<const std::byte> viewIn(std::size_t which, std::uint64_t offset, std::size_t n) {
        Block &block = blocks_[which];
        block.lastUse = ++uses_;
        lastHit_ = which;
        return std::span<const std::byte>(block.bytes.get() + (offset - block.offset), n);
    }
    Status fill(Block &block, std::uint64_t offset, std::size_t want);
    Result<std::span<const std::byte>> viewElsewhere(std::uint64_t offset, std::size_t n);

    platform::File &file_;
    std::uint64_t fileSize_;
    std::size_t blockSize_;
    std::array<Block, 2> blocks_;
    std::uint64_t uses_ = 0;
    std::size_t lastHit_ = 0; // the block the last view used
};

} // namespace quillon
