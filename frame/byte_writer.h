// The mirror of ByteReader: appends little-endian fields to a growing buffer, or patches them at
// an offset already written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillon {

class ByteWriter {
  public:
    explicit ByteWriter(std::vector<std::byte> &out) : out_(out) {}

    std::size_t position() const { return out_.size(); }

    void u8(std::uint8_t v) { little(v, 1); }
    void u16le(std::uint16_t v) { little(v, 2); }
    void u32le(std::uint32_t v) { little(v, 4); }
    void u64le(std::uint64_t v) { little(v, 8); }
    void bytes(std::span<const std::byte> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void bytes(std::string_view data) {
        const auto *first = reinterpret_cast<const std::byte *>(data.data());
        out_.insert(out_.end(), first, first + data.size());
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, std::byte{0}); }

    // A record of fixed size appended in one step: room for n bytes, filled in order by the
    // returned cursor (fields past the room are dropped: a programming error).
    class Fields {
      public:
        void u16le(std::uint16_t v) { little(v, 2); }
        void u32le(std::uint32_t v) { little(v, 4); }
        void u64le(std::uint64_t v) { little(v, 8); }

      private:
        friend class ByteWriter;
        explicit Fields(std::span<std::byte> room) : room_(room) {}
        void little(std::uint64_t v, std::size_t n) {
            if (n > room_.size() - used_)
                return;
            store(room_.data() + used_, v, n);
            used_ += n;
        }
        std::span<std::byte> room_;
        std::size_t used_ = 0;
    };
    Fields fields(std::size_t n) {
        const std::size_t at = out_.size();
        out_.resize(at + n);
        return Fields(std::span(out_).subspan(at, n));
    }

    // Overwrites an already written field; the offset must lie within what was written.
    void patchU16le(std::size_t offset, std::uint16_t v) { patch(offset, v, 2); }
    void patchU32le(std::size_t offset, std::uint32_t v) { patch(offset, v, 4); }
    void patchU64le(std::size_t offset, std::uint64_t v) { patch(offset, v, 8); }

  private:
    void little(std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    }
    void patch(std::size_t offset, std::uint64_t v, std::size_t n) {
        if (offset > out_.size() || n > out_.size() - offset)
            return; // a programming error; never write outside the buffer
        store(out_.data() + offset, v, n);
    }
    // The n low bytes of v, least significant first; the caller has checked the room.
    static void store(std::byte *at, std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            at[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
    }

    std::vector<std::byte> &out_;
};

} // namespace quillon
