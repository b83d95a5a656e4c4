// A File that stands for another one without owning it: reads, writes and questions go to the
// other file, and closing it leaves the other file open. Lets a reader that takes ownership of
// its file read one that its owner keeps using afterwards.
#pragma once

#include "platform/file_system.h"

namespace quillon::platform {

class BorrowedFile final : public File {
  public:
    explicit BorrowedFile(File &file) : file_(file) {}

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override {
        return file_.readAt(offset, out);
    }
    Status writeAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return file_.writeAt(offset, data);
    }
    Result<std::uint64_t> size() override { return file_.size(); }
    Status sync() override { return file_.sync(); }
    Result<std::uint64_t> copyFrom(File &source, std::uint64_t sourceOffset, std::uint64_t offset,
                                   std::uint64_t length) override {
        return file_.copyFrom(source, sourceOffset, offset, length);
    }
    void startWriteBack(std::uint64_t offset, std::uint64_t length) override {
        file_.startWriteBack(offset, length);
    }
    Status close() override { return Status::ok(); }
    Result<FileIdentity> identity() override { return file_.identity(); }
    Result<FileMetadata> metadata() override { return file_.metadata(); }

  private:
    File &file_;
};

} // namespace quillon::platform
