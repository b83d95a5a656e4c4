// ArchiveWriter: the file gets exactly the bytes written and copied, and a writer that writes
// behind hands them to the disk in whole steps while it goes, without losing the stops between
// the pieces of a long copy.
#include "frame/archive_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using quillon::ArchiveWriter;
using quillon::Errc;
using quillon::Result;
using quillon::Status;

constexpr std::uint64_t kStep = ArchiveWriter::kWriteBehindStep;

// A file in memory that records the ranges it was asked to start writing out.
class RecordingFile final : public quillon::platform::File {
  public:
    RecordingFile() = default;
    explicit RecordingFile(std::size_t size) : bytes(size) {
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::byte>((i * 7919) >> 5);
    }
    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset >= bytes.size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    }
    Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (bytes.size() < offset + data.size())
            bytes.resize(offset + data.size());
        std::memcpy(bytes.data() + offset, data.data(), data.size());
        return Status::ok();
    }
    Result<std::uint64_t> size() override { return std::uint64_t{bytes.size()}; }
    Status sync() override { return Status::ok(); }
    Status close() override { return Status::ok(); }
    void startWriteBack(std::uint64_t offset, std::uint64_t length) override {
        handedOver.emplace_back(offset, length);
        // Never a byte that was not written yet: it would be written out before it is final.
        EXPECT_LE(offset + length, bytes.size());
    }

    std::vector<std::byte> bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> handedOver;
};

std::vector<std::byte> header(std::size_t n, unsigned char fill) {
    return std::vector<std::byte>(n, static_cast<std::byte>(fill));
}

TEST(ArchiveWriter, WritesBehindInWholeStepsOnlyWhenAsked) {
    RecordingFile source(static_cast<std::size_t>(3 * kStep));
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "writing behind" : "not writing behind");
        RecordingFile out;
        std::vector<std::byte> expected;
        const auto append = [&](std::span<const std::byte> part) {
            expected.insert(expected.end(), part.begin(), part.end());
        };
        const auto sourcePart = [&](std::uint64_t offset, std::uint64_t length) {
            return std::span<const std::byte>(source.bytes).subspan(offset, length);
        };
        std::size_t callsAfterLongCopy = 0;
        {
            ArchiveWriter writer(out);
            writer.setWriteBehind(behind);
            // Headers through the buffer, stretches short and long (one of them several steps),
            // and a write larger than the buffer.
            const auto small = header(43, 0xA1);
            ASSERT_TRUE(writer.write(small));
            append(small);
            ASSERT_TRUE(writer.copy(source, 7, 2 * kStep + 12345));
            append(sourcePart(7, 2 * kStep + 12345));
            callsAfterLongCopy = out.handedOver.size();
            for (std::uint64_t offset = 100; offset < 100 + 40 * 1000; offset += 1000) {
                ASSERT_TRUE(writer.copy(source, offset, 999));
                append(sourcePart(offset, 999));
            }
            const auto large = header(ArchiveWriter::kBufferSize + 5, 0xB2);
            ASSERT_TRUE(writer.write(large));
            append(large);
            ASSERT_TRUE(writer.copy(source, 2 * kStep, kStep / 2));
            append(sourcePart(2 * kStep, kStep / 2));
            ASSERT_TRUE(writer.flush());
            EXPECT_EQ(writer.position(), expected.size());
        }
        EXPECT_TRUE(out.bytes == expected);
        if (!behind) {
            EXPECT_TRUE(out.handedOver.empty());
            continue;
        }
        // Contiguous from the start, each ending on a step, up to the last whole step written;
        // the disk got the first steps while the long copy went on, not after it.
        std::uint64_t next = 0;
        for (const auto &[offset, length] : out.handedOver) {
            EXPECT_EQ(offset, next);
            EXPECT_GT(length, 0u);
            EXPECT_EQ((offset + length) % kStep, 0u);
            next = offset + length;
        }
        EXPECT_EQ(next, expected.size() / kStep * kStep);
        EXPECT_GE(callsAfterLongCopy, 2u);
    }
}

TEST(ArchiveWriter, ALongCopyWritingBehindStillStopsBetweenPieces) {
    RecordingFile source(static_cast<std::size_t>(4 * kStep));
    RecordingFile out;
    ArchiveWriter writer(out);
    writer.setWriteBehind(true);
    std::vector<std::uint64_t> asked;
    writer.setInterruption([&](std::uint64_t position) {
        asked.push_back(position);
        return asked.size() < 2 ? Status::ok() : Status(Errc::cancelled, "stopped");
    });
    const Status copied = writer.copy(source, 0, 4 * kStep);
    EXPECT_EQ(copied.code(), Errc::cancelled);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_GT(asked[0], 0u);
    EXPECT_LT(asked[0], asked[1]);
    // Stopped after two pieces of the four steps, not at the end.
    EXPECT_LE(out.bytes.size(), 2 * kStep);
}

} // namespace
