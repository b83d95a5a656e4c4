/*
 * Appends a new archive at a running file offset through one buffer of kBufferSize bytes. flushed_
 * is where the buffer's first byte belongs and position_ is where the next byte goes. Any write or
 * copy that bypasses the buffer flushes it first, so bytes reach the file in the order they were
 * given. Long copies go from file to file in pieces bounded by pieceLimit. Between those pieces an
 * optional interruption may end the copy, and with write-behind on, completed steps are handed to
 * the disk as flushed_ advances.
 */
#include "frame/archive_writer.h"

#include <algorithm>
#include <string>

namespace quillon {

// All three offsets start at startOffset. The buffer is reserved once, so appends up to
// kBufferSize never reallocate it.
ArchiveWriter::ArchiveWriter(platform::File &file, std::uint64_t startOffset)
    : file_(file), flushed_(startOffset), position_(startOffset), handedOver_(startOffset) {
    buffer_.reserve(kBufferSize);
}

void ArchiveWriter::writeBehind() {
    if (!writeBehind_)
        return;
    // Whole steps only, so that the page the next write continues is not written out twice.
    const std::uint64_t end = flushed_ - flushed_ % kWriteBehindStep;
    if (end <= handedOver_)
        return;
    file_.startWriteBack(handedOver_, end - handedOver_);
    handedOver_ = end;
}

std::uint64_t ArchiveWriter::pieceLimit() const {
    // Interruption alone gives 64 MiB pieces and write-behind alone gives 8 MiB. Both together
    // give 8 MiB, and neither gives one piece for the whole copy.
    std::uint64_t limit = UINT64_MAX;
    if (interruption_)
        limit = kInterruptiblePiece;
    if (writeBehind_)
        limit = std::min(limit, kWriteBehindStep);
    return limit;
}

Status ArchiveWriter::flush() {
    if (buffer_.empty())
        return Status::ok();
    // On a failed write the buffer and flushed_ stay as they were, so the bytes remain buffered.
    if (Status s = file_.writeAt(flushed_, buffer_); !s)
        return s;
    flushed_ += buffer_.size();
    buffer_.clear();
    writeBehind();
    return Status::ok();
}

Status ArchiveWriter::write(std::span<const std::byte> bytes) {
    // Example: with 200 KiB buffered, a 100 KiB write first flushes the 200 KiB and then buffers
    // the 100 KiB. A write of at least kBufferSize goes straight to the file instead.
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (Status s = flush(); !s)
            return s;
        if (bytes.size() >= kBufferSize) {
            if (Status s = file_.writeAt(flushed_, bytes); !s)
                return s;
            flushed_ += bytes.size();
            // The buffer is empty after the flush, so position_ equals flushed_.
            position_ = flushed_;
            writeBehind();
            return Status::ok();
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    position_ += bytes.size();
    return Status::ok();
}

Status ArchiveWriter::copy(platform::File &source, std::uint64_t sourceOffset, std::uint64_t length) {
    if (length == 0)
        return Status::ok();
    // The limit is 64 KiB, a quarter of the buffer.
    if (length < kBufferSize / 4) {
        // Small stretches go through the buffer: one read, no extra write.
        const std::size_t n = static_cast<std::size_t>(length);
        if (buffer_.size() + n > kBufferSize)
            if (Status s = flush(); !s)
                return s;
        const std::size_t at = buffer_.size();
        // The bytes are read straight into the buffer's tail. On a failed or short read the tail
        // is cut back, so the buffer and position_ hold only bytes that were really read.
        buffer_.resize(at + n);
        auto got = source.readAt(sourceOffset, std::span(buffer_.data() + at, n));
        if (!got || *got != n) {
            buffer_.resize(at);
            if (!got)
                return got.status();
            return Status(Errc::damaged, "the archive ends inside a stretch of " + std::to_string(length) +
                                             " bytes at offset " + std::to_string(sourceOffset));
        }
        position_ += n;
        return Status::ok();
    }
    // The buffer is emptied so that copyFrom writes at flushed_ after every earlier byte.
    if (Status s = flush(); !s)
        return s;
    for (std::uint64_t done = 0; done < length;) {
        // The interruption is asked before each piece but the first, with the position reached so
        // far.
        if (done > 0 && interruption_)
            if (Status s = interruption_(position_); !s)
                return s;
        const std::uint64_t piece = std::min(length - done, pieceLimit());
        auto copied = file_.copyFrom(source, sourceOffset + done, flushed_, piece);
        if (!copied)
            return copied.status();
        // A short piece counts as damaged input, and flushed_ does not advance over it.
        if (*copied != piece)
            return Status(Errc::damaged, "the archive ends inside a stretch of " + std::to_string(length) +
                                             " bytes at offset " + std::to_string(sourceOffset));
        done += piece;
        flushed_ += piece;
        position_ = flushed_;
        writeBehind();
    }
    return Status::ok();
}

Status ArchiveWriter::copy(BufferedReader &source, std::uint64_t sourceOffset, std::uint64_t length) {
    // Stretches of 64 KiB or more are copied from the reader's file as in the File overload.
    // Shorter ones are copied view by view, since a view may return fewer bytes near the file's
    // end. An empty view means the file ended first.
    if (length >= kBufferSize / 4)
        return copy(source.file(), sourceOffset, length);
    while (length > 0) {
        auto bytes = source.view(sourceOffset, static_cast<std::size_t>(length));
        if (!bytes)
            return bytes.status();
        if (bytes->empty())
            return Status(Errc::damaged, "the archive ends inside a stretch of " + std::to_string(length) +
                                             " bytes at offset " + std::to_string(sourceOffset));
        if (Status s = write(*bytes); !s)
            return s;
        sourceOffset += bytes->size();
        length -= bytes->size();
    }
    return Status::ok();
}

} // namespace quillon
