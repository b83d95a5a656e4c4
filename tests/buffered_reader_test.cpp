// BufferedReader: every view and read gives the file's own bytes whatever the order of offsets,
// nothing past the end, and two streams read in turn cost no reload per field.
#include "frame/buffered_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using quillon::BufferedReader;
using quillon::Errc;
using quillon::Result;
using quillon::Status;

class CountingFile final : public quillon::platform::File {
  public:
    explicit CountingFile(std::size_t size) : bytes_(size) {
        for (std::size_t i = 0; i < size; ++i)
            bytes_[i] = static_cast<std::byte>((i * 7919) >> 3);
    }
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        ++reads;
        asked += out.size();
        if (offset >= bytes_.size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    Status writeAt(std::uint64_t, std::span<const std::byte>) override {
        return Status(Errc::io, "read only");
    }
    Result<std::uint64_t> size() override { return std::uint64_t{bytes_.size()}; }
    Status sync() override { return Status::ok(); }
    Status close() override { return Status::ok(); }

    const std::vector<std::byte> &bytes() const { return bytes_; }
    int reads = 0;
    std::size_t asked = 0; // bytes asked for, over all reads

  private:
    std::vector<std::byte> bytes_;
};

void expectFileBytes(BufferedReader &reader, const CountingFile &file, std::uint64_t offset, std::size_t n) {
    auto view = reader.view(offset, n);
    ASSERT_TRUE(view) << view.status().message();
    const std::size_t expected =
        offset >= file.bytes().size() ? 0 : std::min<std::size_t>(n, file.bytes().size() - offset);
    ASSERT_EQ(view->size(), expected) << "offset " << offset << ", " << n << " bytes";
    EXPECT_EQ(std::memcmp(view->data(), file.bytes().data() + offset, expected), 0) << "offset " << offset;
}

TEST(BufferedReader, GivesTheFileBytesForEveryPatternOfOffsets) {
    constexpr std::size_t kBlock = 4096;
    CountingFile file(10 * kBlock + 123);
    BufferedReader reader(file, file.bytes().size(), kBlock);
    const std::uint64_t end = file.bytes().size();
    struct Read {
        std::uint64_t offset;
        std::size_t n;
    };
    // Forwards, backwards, two streams in turn, across block edges, up to and past the end.
    const std::vector<Read> reads = {
        {0, 30},
        {9 * kBlock, 46},
        {30, 30},
        {9 * kBlock + 46, 46},
        {kBlock - 10, 20},
        {end - 5, 10},
        {end, 1},
        {end + 100, 4},
        {5 * kBlock, kBlock},
        {3, kBlock},
        {end - kBlock, kBlock},
        {2 * kBlock + 1, 1},
        {0, kBlock},
        {end - 1, 1},
        {7 * kBlock - 2, 4},
        // A jump loads a small piece; a longer read there goes on past it.
        {6 * kBlock + 7, 30},
        {6 * kBlock + 37, 3000},
    };
    for (const Read &read : reads)
        expectFileBytes(reader, file, read.offset, read.n);
    EXPECT_FALSE(reader.view(0, kBlock + 1)) << "a view larger than a block is refused";

    std::vector<std::byte> large(3 * kBlock);
    auto got = reader.read(kBlock / 2, large);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, large.size());
    EXPECT_EQ(std::memcmp(large.data(), file.bytes().data() + kBlock / 2, large.size()), 0);
}

TEST(BufferedReader, AJumpsSmallPieceGrowsIntoAWholeBlockWhenAStreamGoesOn) {
    // A block a jump filled is smaller than a whole block until a longer read there needs more.
    constexpr std::size_t kBlock = 64 * 1024;
    CountingFile file(8 * kBlock);
    BufferedReader reader(file, file.bytes().size(), kBlock);
    const struct {
        std::uint64_t offset;
        std::size_t n;
    } reads[] = {
        {5 * kBlock + 7, 30},                          // a jump: a small piece
        {5 * kBlock + 37, 3000},                       // goes on past it
        {5 * kBlock + 37, kBlock},                     // a whole block from there
        {kBlock + 3, 30},                              // a jump with the other block
        {kBlock + 3, BufferedReader::kSmallBlock + 1}, // past the small piece's room
        {5 * kBlock + 100, 20},                        // back into the first block
    };
    for (const auto &read : reads)
        expectFileBytes(reader, file, read.offset, read.n);
}

TEST(BufferedReader, TwoStreamsReadInTurnLoadEachBlockOnce) {
    constexpr std::size_t kBlock = 64 * 1024;
    CountingFile file(4 * kBlock);
    BufferedReader reader(file, file.bytes().size(), kBlock);
    // A directory near the end and the records it points at from the start, field by field.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        expectFileBytes(reader, file, 3 * kBlock + i * 46, 46);
        expectFileBytes(reader, file, i * 60, 30);
        expectFileBytes(reader, file, i * 60 + 30, 30);
    }
    EXPECT_LE(file.reads, 4) << "each stream's block loaded about once, not once per field";
}

// Headers lying more than a block apart (an archive of large entries): each costs one small read,
// not a block. (Nearer ones continue a stream, which loads whole blocks.)
TEST(BufferedReader, HeadersFarApartCostASmallReadEach) {
    constexpr std::size_t kBlock = 64 * 1024;
    CountingFile file(128 * kBlock);
    BufferedReader reader(file, file.bytes().size(), kBlock);
    for (std::uint64_t i = 0; i < 60; ++i) {
        expectFileBytes(reader, file, 2 * i * kBlock + 100, 30);
        expectFileBytes(reader, file, 2 * i * kBlock + 130, 60);
    }
    EXPECT_EQ(file.reads, 60);
    EXPECT_LE(file.asked, 60u * 4096) << "a page at most per header, not a block";
}

} // namespace
