// The LHA listing: finds the first header behind any leading bytes and walks the members, each
// header read at its own level. The rename job captures each delivered entry's decoded header.
#pragma once

#include "frame/archive_listing.h"
#include "frame/buffered_reader.h"
#include "lha/lha_header.h"
#include "quillon/arc_plugin.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon::lha {

// The longest name a host's name buffer holds whole with its terminator: a member with a longer
// name is damaged, and no member is renamed to one.
inline constexpr std::size_t kMaxListedNameUnits = QUILLON_NAME_CAPACITY - 1;

class LhaListing final : public frame::ArchiveListing {
  public:
    // Blocks in which the header search and the header reads go through the file.
    static constexpr std::size_t kBlockSize = BufferedReader::kDefaultBlock;

    frame::OpenOutcome open(const platform::Path &archive, frame::ListedEntry &entry) override;
    frame::OpenOutcome openFile(std::unique_ptr<platform::File> file, frame::ListedEntry &entry) override;
    frame::NextOutcome next(frame::ListedEntry &entry) override;
    void close() override;
    const Status &lastError() const override { return lastError_; }

    // File offset of the first header (set by open).
    std::uint64_t firstHeaderOffset() const { return firstHeaderOffset_; }
    // File offset of the header of the entry delivered last (set by open and by every next).
    std::uint64_t currentHeaderOffset() const { return currentHeaderOffset_; }
    // The level byte of the first header. Every header is read at its own level.
    std::uint8_t archiveLevel() const { return archiveLevel_; }
    // The decoded header of the entry delivered last.
    const LhaHeader &currentHeader() const { return current_; }
    // Where the member after the one delivered last starts: after the listing's end, the offset of
    // the end-of-archive byte (or of the file's end).
    std::uint64_t endOfMembers() const { return nextMemberOffset_; }
    // The open archive; valid between a successful open and close.
    platform::File &file() { return *file_; }

  private:
    // Offset of the first window at or after from that can start a header, or empty when there is
    // none.
    Result<std::optional<std::uint64_t>> findFirstHeader(std::uint64_t from);
    Status noHeaderFound();
    // Whether every byte from offset to the end of the file is the padding 0x1A.
    Result<bool> onlyPaddingFrom(std::uint64_t offset);
    // Decodes the header at offset and checks that its data lie in the file.
    Status readMember(std::uint64_t offset);
    void deliver(frame::ListedEntry &entry) const;

    std::unique_ptr<platform::File> file_;
    std::optional<BufferedReader> reader_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t nextMemberOffset_ = 0;

    std::uint64_t firstHeaderOffset_ = 0;
    std::uint64_t currentHeaderOffset_ = 0;
    std::uint8_t archiveLevel_ = 0;
    LhaHeader current_;
    std::u16string currentName_; // its listed name
    Status lastError_;
};

std::unique_ptr<frame::ArchiveListing> makeLhaListing();

} // namespace quillon::lha
