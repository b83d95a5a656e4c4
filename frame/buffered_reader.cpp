/*
 * Serves reads from two cached blocks of one file. view, in the header, checks the last-used block
 * and then the other one. viewElsewhere either finds a block that holds the read or refills one:
 * the block whose stream the read continues, else the least recently used. fill allocates a
 * block's memory only when a request needs more than it has. read copies small reads out of a view
 * and reads large ones directly from the file.
 */
#include "frame/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace quillon {

Status BufferedReader::fill(Block &block, std::uint64_t offset, std::size_t want) {
    if (block.capacity < want) {
        // Example: a 1 KiB jump fill allocates min(4 KiB, blockSize_). A later whole-block fill of
        // 256 KiB replaces that allocation with one of blockSize_.
        block.capacity = want <= kSmallBlock ? std::min(kSmallBlock, blockSize_) : blockSize_;
        block.bytes = std::make_unique_for_overwrite<std::byte[]>(block.capacity);
    }
    block.offset = offset;
    block.length = 0;
    // lastUse is stamped even when nothing is read. A block at or past the end of the file is left
    // marked filled, with length 0.
    block.lastUse = ++uses_;
    if (offset >= fileSize_)
        return Status::ok();
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, fileSize_ - offset));
    auto got = file_.readAt(offset, std::span(block.bytes.get(), want));
    if (!got)
        return got.status();
    block.length = *got;
    return Status::ok();
}

Result<std::span<const std::byte>> BufferedReader::viewElsewhere(std::uint64_t offset, std::size_t n) {
    if (n > blockSize_)
        return Status(Errc::invalidArgument, "read larger than the reader's block");
    // The block holding offset: one that holds all n bytes, or one that reaches the file's end
    // (then fewer bytes are all there are).
    Block *hit = nullptr;
    for (Block &block : blocks_) {
        // An offset equal to a block's end still matches, so a read at the exact end of the file
        // gets an empty view.
        if (block.lastUse == 0 || offset < block.offset || offset - block.offset > block.length)
            continue;
        const std::size_t start = static_cast<std::size_t>(offset - block.offset);
        if (n <= block.length - start || block.offset + block.length >= fileSize_) {
            hit = &block;
            break;
        }
    }
    if (hit == nullptr) {
        // Refill the block whose stream this read continues, else the one used least recently.
        Block *continued = nullptr;
        // A read continues a block when it starts within one block size past that block's end.
        // Example: for a block at 0 holding 256 KiB, a read at 300 KiB refills it whole from 300
        // KiB. If both blocks match, the later one in the array wins.
        for (Block &block : blocks_)
            if (block.lastUse != 0 && offset >= block.offset &&
                offset - block.offset <= block.length + blockSize_)
                continued = &block;
        Block *victim = continued;
        if (victim == nullptr)
            victim = blocks_[0].lastUse <= blocks_[1].lastUse ? &blocks_[0] : &blocks_[1];
        // Example: a 30-byte read far from both blocks fills max(30, 1 KiB), capped at blockSize_.
        const std::size_t want =
            continued != nullptr ? blockSize_ : std::min(blockSize_, std::max(n, kJumpFill));
        if (Status s = fill(*victim, offset, want); !s)
            return s;
        hit = victim;
    }
    hit->lastUse = ++uses_;
    lastHit_ = static_cast<std::size_t>(hit - blocks_.data());
    const std::size_t start = static_cast<std::size_t>(offset - hit->offset);
    // Near the file's end the view holds fewer than n bytes.
    return std::span<const std::byte>(hit->bytes.get() + start, std::min(n, hit->length - start));
}

Result<std::size_t> BufferedReader::read(std::uint64_t offset, std::span<std::byte> out) {
    if (out.empty())
        return std::size_t{0};
    // Reads larger than a block go straight to the file. They loop until the span is full or a
    // read returns 0 bytes at the file's end.
    if (out.size() > blockSize_) {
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
