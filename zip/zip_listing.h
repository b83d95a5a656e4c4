// The ZIP listing: finds the first local header and the end record, then walks the central
// directory, one entry per call, reading each entry's local header for its name, date and size.
// What it leaves behind (archive base, end record, where each entry's records lie and how far they
// reach) is what the rewrite of the same archive works from.
#pragma once

#include "frame/archive_listing.h"
#include "frame/buffered_reader.h"
#include "zip/zip_records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::zip {

// Where one entry's records lie in the file and what they say, as the listing read them.
struct ZipEntryRecords {
    std::uint64_t localOffset = 0;   // file offset of the local file header
    std::uint64_t centralOffset = 0; // file offset of the central directory header
    LocalFileHeader local;
    CentralDirectoryHeader central;
    std::vector<std::byte> localName;    // fileNameLength bytes as stored
    std::vector<std::byte> localExtra;   // the local extra field as stored
    std::vector<std::byte> centralExtra; // the central extra field as stored
    std::optional<Zip64ExtendedInfo> localZip64;
    std::optional<Zip64ExtendedInfo> centralZip64;
    // Sizes with the Zip64 values and, for an entry with a data descriptor, the central
    // directory's values applied.
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t dataOffset = 0; // file offset of the compressed data
    // The data descriptor after the data (flag bit 3), when one of its forms fits (see
    // matchDataDescriptor); descriptorLength is then its length, else 0.
    std::optional<DataDescriptor> descriptor;
    std::uint64_t descriptorLength = 0;
    // The name was taken from a Unicode Path extra field (no UTF-8 flag; see unicodePathName).
    bool nameFromUnicodePath = false;

    bool hasDataDescriptor() const { return (local.generalPurposeFlags & kFlagDataDescriptor) != 0; }
    // An entry with flag bit 3 whose descriptor fits no form: where its record ends is unknown.
    bool descriptorUnknown() const { return hasDataDescriptor() && !descriptor; }
    // The whole local record: header, name, extra field, data and descriptor.
    std::uint64_t localEnd() const { return dataOffset + compressedSize + descriptorLength; }
};

// The state the listing leaves for the rewrite. Offsets are file offsets unless named "stored".
struct ZipListingState {
    std::int64_t archiveBase = 0; // file offset to which stored offsets are relative
    EndOfCentralDirectory endRecord;
    std::uint64_t endRecordOffset = 0;
    std::optional<Zip64EndLocator> zip64Locator;
    std::uint64_t zip64LocatorOffset = 0;
    std::optional<Zip64EndOfCentralDirectory> zip64EndRecord;
    std::uint64_t zip64EndRecordOffset = 0;
    std::uint64_t entryCount = 0;     // entries the end records count
    std::uint64_t directoryStart = 0; // file offset of the first central directory header
    // Where the directory ends by its stored size (never past the end records): central headers
    // before it are listed even past entryCount, whose 16-bit field some writers let wrap.
    std::uint64_t directoryEnd = 0;
    std::uint64_t firstLocalOffset = 0; // where the local header search stopped (P)
    std::uint64_t directoryBase = 0;    // file offset the stored directory offset counts from
    std::uint64_t nextCentralOffset = 0;
    std::uint64_t entryCounter = 0;
    std::uint64_t currentLocalOffset = 0;
    std::uint64_t currentCentralOffset = 0;
    std::uint64_t fileSize = 0;
};

class ZipListing final : public frame::ArchiveListing {
  public:
    frame::OpenOutcome open(const platform::Path &archive, frame::ListedEntry &entry) override;
    frame::NextOutcome next(frame::ListedEntry &entry) override;
    void close() override;
    const Status &lastError() const override { return error_; }
    void namesAndSizesOnly() override { factsWanted_ = false; }
    void factsOnRequest() override { factsOnRequest_ = true; }
    void completeFacts(frame::ListedEntry &entry) override;

    frame::OpenOutcome openFile(std::unique_ptr<platform::File> file, frame::ListedEntry &entry) override;

    const ZipListingState &state() const { return state_; }
    // The records of the entry delivered last (valid after open or next delivered an entry).
    const ZipEntryRecords &currentEntry() const { return records_[delivered_]; }
    // The open archive; valid between a successful open and close.
    platform::File &file() { return *file_; }
    // Closes the archive but keeps what the walk found; reopen opens it again from archive (whose
    // sameness is the caller's to check) to go on where it stood.
    void releaseFile();
    Status reopen(const platform::Path &archive);

  private:
    Result<bool> findFirstLocalHeader();
    Result<bool> findEndRecord(std::uint64_t before);
    frame::OpenOutcome openWithoutLocalHeader();
    bool countsNoEntries() const;
    // What the end records say of the central directory, the Zip64 record's values in place of
    // the markers.
    struct DirectoryFigures {
        std::uint64_t entryCount = 0; // on this disk
        std::uint64_t totalEntries = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    DirectoryFigures directoryFigures() const;
    // Where the end records begin: the Zip64 end record's offset, else the end record's.
    std::uint64_t endRecordsOffset() const;
    Status settleArchiveBase(std::uint64_t storedLocalOffset, std::uint64_t centralOffset);
    Status findZip64EndRecord();
    Status findCentralDirectory();
    bool spansDisks() const;
    static Status spanningArchive();
    Result<bool> centralHeaderFollows();
    Status readEntry(std::uint64_t centralOffset, bool first, frame::ListedEntry &entry);
    Status readRecords(std::uint64_t centralOffset, bool first, ZipEntryRecords &records,
                       frame::ListedEntry &entry);
    Status readExactly(std::uint64_t offset, std::uint64_t length, std::vector<std::byte> &out,
                       const char *what);
    Result<std::span<const std::byte>> viewExactly(std::uint64_t offset, std::size_t length,
                                                   const char *what);
    frame::OpenOutcome failOpen(Status why, frame::OpenOutcome outcome = frame::OpenOutcome::noEntry);
    frame::OpenOutcome openEmpty();

    std::unique_ptr<platform::File> file_;
    std::optional<BufferedReader> reader_;
    ZipListingState state_;
    // The records of the entry delivered last, and the next entry's as they are read (in turn, so
    // that a failed read leaves the last entry's whole and each keeps its buffers).
    std::array<ZipEntryRecords, 2> records_;
    std::size_t delivered_ = 0;
    bool anyDelivered_ = false;
    std::vector<std::byte> scratch_; // fixed records as read
    Status error_;
    bool factsWanted_ = true;     // fill every field of the listed entries, not the name and size alone
    bool factsOnRequest_ = false; // leave the further facts to completeFacts
};

std::unique_ptr<frame::ArchiveListing> makeZipListing();

} // namespace quillon::zip
