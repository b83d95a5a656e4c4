// Writes a new archive sequentially through one fixed-size buffer. Stretches of an old archive are
// copied in bounded chunks (by the kernel where it can), never loaded whole.
#pragma once

#include "frame/buffered_reader.h"
#include "platform/file_system.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillon {

class ArchiveWriter {
  public:
    static constexpr std::size_t kBufferSize = 256 * 1024;

    explicit ArchiveWriter(platform::File &file, std::uint64_t startOffset = 0);

    // Where the next byte goes.
    std::uint64_t position() const { return position_; }

    Status write(std::span<const std::byte> bytes);
    // Copies length bytes of source starting at sourceOffset; fails with damaged if source ends first.
    Status copy(platform::File &source, std::uint64_t sourceOffset, std::uint64_t length);
    // The same through a reader's blocks: short stretches (headers, small entries) are taken from
    // its cache without a system call of their own; long ones are copied from its file as above.
    Status copy(BufferedReader &source, std::uint64_t sourceOffset, std::uint64_t length);
    // Writes out what the buffer holds.
    Status flush();

    // Called between the pieces of a long copy with the position reached; a failure it returns
    // ends the copy with that failure. Without one a long copy is one piece.
    using Interruption = std::function<Status(std::uint64_t position)>;
    void setInterruption(Interruption check) { interruption_ = std::move(check); }
    // The pieces a long copy is cut into when an interruption is set.
    static constexpr std::uint64_t kInterruptiblePiece = 64ull * 1024 * 1024;

    // For a file that is flushed to the disk once complete: what is written is handed to the disk
    // as the writing goes on, every kWriteBehindStep bytes, so that the disk works while the rest
    // is copied and the final flush has little left to wait for. Long copies are then cut into
    // pieces of that size.
    void setWriteBehind(bool on) { writeBehind_ = on; }
    static constexpr std::uint64_t kWriteBehindStep = 8ull * 1024 * 1024;

  private:
    // Called whenever flushed_ advanced: hands the written bytes not yet handed over to the disk
    // once they make a step.
    void writeBehind();
    // The longest piece a long copy is done in.
    std::uint64_t pieceLimit() const;

    platform::File &file_;
    std::vector<std::byte> buffer_;
    std::uint64_t flushed_;  // file offset of buffer_[0]
    std::uint64_t position_; // flushed_ + buffer_.size()
    Interruption interruption_;
    bool writeBehind_ = false;
    std::uint64_t handedOver_; // file offset up to which writing out has been started
};

} // namespace quillon
