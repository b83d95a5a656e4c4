// The one bounds-checked cursor through which archive bytes are decoded. Reads past the end never
// happen: the first read that does not fit sets a sticky failure, returns zeros, and leaves the
// position where the fault was, so an error can say where.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace quillon {

// The little-endian value of the n bytes at bytes (n <= 8), which the caller has checked are there.
inline std::uint64_t loadLittleEndian(const std::byte *bytes, std::size_t n) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, n); // n a constant where inlined
    } else {
        for (std::size_t i = n; i-- > 0;)
            value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    return value;
}

// The fields of a fixed-size record of N bytes, which ByteReader::fixed has checked are there,
// read in turn. A decoder that reads past N gets zeros, never a byte beyond the record; inlined,
// with the fields' sizes constants, the test of each field folds away.
template <std::size_t N> class FixedFields {
  public:
    explicit FixedFields(std::span<const std::byte, N> bytes) : bytes_(bytes) {}

    std::uint16_t u16le() { return static_cast<std::uint16_t>(next(2)); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(next(4)); }
    std::uint64_t u64le() { return next(8); }

  private:
    std::uint64_t next(std::size_t n) {
        if (n > N - at_) {
            at_ = N;
            return 0;
        }
        const std::uint64_t value = loadLittleEndian(bytes_.data() + at_, n);
        at_ += n;
        return value;
    }

    std::span<const std::byte, N> bytes_;
    std::size_t at_ = 0; // never past N
};

class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }

    // The only length test: does n fit in what is left?
    bool has(std::size_t n) const { return ok_ && n <= remaining(); }

    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint16_t u16le() { return static_cast<std::uint16_t>(little(2)); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64le() { return little(8); }

    // The next n bytes (empty span and failure if they are not all there).
    std::span<const std::byte> bytes(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            return {};
        }
        auto out = bytes_.subspan(position_, n);
        position_ += n;
        return out;
    }
    // A reader over the next n bytes, which it steps over.
    ByteReader sub(std::size_t n) { return ByteReader(bytes(n)); }
    // The next N bytes as a record of fixed fields, stepped over at once; the record's one length
    // test (empty, and failure, if they are not all there).
    template <std::size_t N> std::optional<FixedFields<N>> fixed() {
        const std::span<const std::byte> run = bytes(N);
        if (!ok_)
            return std::nullopt;
        return FixedFields<N>(run.first<N>());
    }
    void skip(std::size_t n) { (void)bytes(n); }
    // Moves to an absolute position within the bytes.
    void seek(std::size_t position) {
        if (!ok_ || position > bytes_.size()) {
            ok_ = false;
            return;
        }
        position_ = position;
    }
    // Marks the reader failed (a decoder found the bytes inconsistent).
    void fail() { ok_ = false; }

    // Little-endian values at an absolute offset without moving; zero and failure when out of range.
    std::uint16_t u16leAt(std::size_t offset) { return static_cast<std::uint16_t>(littleAt(offset, 2)); }
    std::uint32_t u32leAt(std::size_t offset) { return static_cast<std::uint32_t>(littleAt(offset, 4)); }

  private:
    std::uint64_t little(std::size_t n) {
        if (!has(n)) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = load(position_, n);
        position_ += n;
        return value;
    }
    std::uint64_t littleAt(std::size_t offset, std::size_t n) {
        if (!ok_ || offset > bytes_.size() || n > bytes_.size() - offset) {
            ok_ = false;
            return 0;
        }
        return load(offset, n);
    }
    // The value of n bytes the caller has checked to lie within the span.
    std::uint64_t load(std::size_t offset, std::size_t n) const {
        return loadLittleEndian(bytes_.data() + offset, n);
    }

    std::span<const std::byte> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

inline std::span<const std::byte> asBytes(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

} // namespace quillon
