#include "zip/zip_rewrite.h"

#include "frame/buffered_reader.h"
#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "platform/message_pump.h"
#include "zip/zip_extra_field.h"
#include "zip/zip_listing.h"
#include "zip/zip_names.h"

#include <algorithm>
#include <vector>

namespace quillon::zip {

namespace {

constexpr std::uint16_t kVersionZip64 = 45;

std::string bytesToString(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

bool hasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return true;
    }
    return false;
}

std::string le64(std::uint64_t value) {
    std::vector<std::byte> out;
    ByteWriter(out).u64le(value);
    return bytesToString(out);
}

std::string entryLabel(const frame::RenameItem &item) {
    return "entry " + std::to_string(item.listingPosition);
}

// Whether an entry's central header carries its local header's offset in the Zip64 field: where
// the offset needs it, or where the archive had it there.
bool offsetInZip64(const ZIP_DATA &item, std::uint64_t localOffset) {
    return localOffset >= kZip64Marker32 || (item.centralZip64 && item.centralZip64->localHeaderOffset);
}

// A renamed entry's Unicode Path field: written with the new name, or dropped.
void settleUnicodePath(ExtraFieldList &fields, const ZIP_DATA &item) {
    if (item.unicodePath)
        fields.set(kUnicodePathExtraId, unicodePathData(item.entryName, item.nameBytes),
                   ExtraFieldList::Place::back);
    else
        fields.removeAll(kUnicodePathExtraId);
}

// A renamed entry's local extra field.
std::string newLocalExtra(const ZIP_DATA &item, std::string_view oldExtra) {
    ExtraFieldList fields(oldExtra);
    settleUnicodePath(fields, item);
    return fields.bytes();
}

// The central extra field of an entry whose local header stands at localOffset: a renamed entry's
// with its Unicode Path field settled; the offset in the Zip64 field where it goes there, in place
// of the old offset or put in where the field's values have it, the rest of the field as it was.
// An entry that keeps its name and its offset outside Zip64 keeps the field as it was.
std::string newCentralExtra(const ZIP_DATA &item, std::string_view oldExtra, std::uint64_t localOffset) {
    const bool zip64Offset = offsetInZip64(item, localOffset);
    if (!item.renamed && !zip64Offset)
        return std::string(oldExtra);
    ExtraFieldList fields(oldExtra);
    if (item.renamed)
        settleUnicodePath(fields, item);
    if (zip64Offset) {
        // The offset follows the sizes the header marks, as the format orders the values.
        const Zip64Wanted wanted = zip64WantedBy(item.central);
        const std::size_t at = (wanted.uncompressedSize ? 8u : 0u) + (wanted.compressedSize ? 8u : 0u);
        const bool hadOffset = item.central.localHeaderOffset == kZip64Marker32;
        std::string *data = fields.find(kZip64ExtraFieldId);
        if (data == nullptr) {
            fields.set(kZip64ExtraFieldId, std::string(at, '\0') + le64(localOffset),
                       ExtraFieldList::Place::front);
        } else {
            if (data->size() < at + (hadOffset ? 8u : 0u))
                data->resize(at + (hadOffset ? 8u : 0u), '\0');
            if (hadOffset)
                data->replace(at, 8, le64(localOffset));
            else
                data->insert(at, le64(localOffset));
        }
    }
    return fields.bytes();
}

bool isAsciiBytes(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class ZipBinding final : public frame::FormatBinding {
  public:
    ZipBinding() : codePage_(platform::activeAnsiCodePage()), rule_(nameRuleOfThisSystem()) {}

    frame::ArchiveListing &listing() override { return listing_; }

    std::unique_ptr<frame::RenameItem> capture(const frame::ListedEntry &) override {
        const ZipEntryRecords &records = listing_.currentEntry();
        auto item = std::make_unique<ZIP_DATA>();
        item->localOffset = records.localOffset;
        item->centralOffset = records.centralOffset;
        item->local = records.local;
        item->central = records.central;
        item->dataOffset = records.dataOffset;
        item->dataLength = records.compressedSize + records.descriptorLength;
        item->descriptorUnknown = records.descriptorUnknown();
        if (!records.hasDataDescriptor()) {
            item->centralDataLength = records.central.compressedSize;
            if (records.centralZip64 && records.centralZip64->compressedSize)
                item->centralDataLength = *records.centralZip64->compressedSize;
        }
        if (records.centralZip64)
            item->centralZip64 = std::make_unique<const Zip64ExtendedInfo>(*records.centralZip64);
        // What the entry is, by the name it stores: a name ending in "/" is a directory's to every
        // reader (the MS-DOS directory bit alone is not: some writers set every bit on files).
        item->directory = !records.localName.empty() && records.localName.back() == std::byte{'/'};
        return item;
    }

    platform::File &source() override { return listing_.file(); }

    std::uint64_t prefixLength() override { return prefixLength_; }

    Status prepare(std::span<frame::RenameItem *const> items) override {
        const ZipListingState &state = listing_.state();
        if (state.archiveBase < 0)
            return Status(Errc::damaged, "the archive's offsets point before the start of the file");
        auto size = source().size();
        if (!size)
            return size.status();
        reader_.emplace(source(), *size);

        // Every local record and the central directory must each have bytes of their own: crafted
        // archives that reuse one stretch for many entries would grow many times over.
        struct Extent {
            std::uint64_t begin, end;
            ZIP_DATA *item; // null for the central directory
        };
        std::vector<Extent> extents;
        extents.reserve(items.size() + 1);
        std::uint64_t directoryEnd = state.directoryStart;
        prefixLength_ = UINT64_MAX;
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            if (item.dataOffset > *size || item.dataLength > *size - item.dataOffset)
                return Status(Errc::damaged, entryLabel(item) + ": its data runs past the end of the file");
            if (item.descriptorUnknown)
                return Status(Errc::damaged, entryLabel(item) +
                                                 ": its data descriptor fits no form, so where "
                                                 "its record ends is unknown");
            extents.push_back({item.localOffset, item.dataOffset + item.dataLength, &item});
            directoryEnd =
                std::max<std::uint64_t>(directoryEnd, item.centralOffset + item.central.recordLength());
            prefixLength_ = std::min(prefixLength_, item.localOffset);
            if (item.renamed)
                if (Status s = settleNewName(item); !s)
                    return s;
        }
        const std::uint64_t afterEnd = state.endRecordOffset + eocd::kSize;
        if (afterEnd > *size || state.endRecord.archiveCommentLength > *size - afterEnd)
            return Status(Errc::damaged, "the archive comment runs past the end of the file");
        if (static_cast<std::uint64_t>(state.archiveBase) > prefixLength_)
            return Status(Errc::damaged, "an entry lies before the archive's base");
        extents.push_back({state.directoryStart, directoryEnd, nullptr});
        const auto byBegin = [](const Extent &a, const Extent &b) { return a.begin < b.begin; };
        if (!std::is_sorted(extents.begin(), extents.end(), byBegin)) // they mostly come in file order
            std::sort(extents.begin(), extents.end(), byBegin);
        for (std::size_t i = 1; i < extents.size(); ++i)
            if (extents[i].begin < extents[i - 1].end)
                return Status(Errc::damaged,
                              "entries overlap each other or the central directory at offset " +
                                  std::to_string(extents[i].begin));
        // Where the central header gives a larger compressed size than the local one, the data is
        // copied to that length as long as it stays clear of the next record: readers that go by
        // either header then find what they found before.
        for (std::size_t i = 0; i < extents.size(); ++i) {
            ZIP_DATA *item = extents[i].item;
            if (item == nullptr || item->centralDataLength <= item->dataLength)
                continue;
            const std::uint64_t limit = i + 1 < extents.size() ? extents[i + 1].begin : *size;
            if (item->centralDataLength <= limit - item->dataOffset)
                item->dataLength = item->centralDataLength;
        }
        // Bytes between an entry's record and the next entry's go along with the entry; those after
        // the last entry (up to the central directory, or to the end records where the directory
        // stands before the entries) stay before the directory.
        const std::uint64_t endRecords = std::min(
            state.endRecordOffset, state.zip64EndRecord ? state.zip64EndRecordOffset : state.endRecordOffset);
        gapBeforeDirectory_ = {0, 0};
        for (std::size_t i = 0; i < extents.size(); ++i) {
            ZIP_DATA *item = extents[i].item;
            if (item == nullptr)
                continue;
            const std::uint64_t end = item->dataOffset + item->dataLength;
            if (i + 1 < extents.size() && extents[i + 1].item != nullptr) {
                item->gapLength = extents[i + 1].begin - end;
                continue;
            }
            const std::uint64_t next = i + 1 < extents.size() ? extents[i + 1].begin : endRecords;
            if (next > end)
                gapBeforeDirectory_ = {end, next - end};
        }
        return checkRoomForZip64Offsets(items);
    }

    // An entry whose new local header lies at 4 GiB or more, or which had its offset in a Zip64
    // field, gets its offset in the Zip64 field of its central header. Where the central extra
    // field would then grow past 65535 bytes, the archive is refused now, before anything is
    // written. The offsets are those the local pass will give.
    Status checkRoomForZip64Offsets(std::span<frame::RenameItem *const> items) {
        constexpr std::uint64_t kZip64FieldRoom = 4 + 3 * 8 + 4; // header, sizes, offset, disk
        std::uint64_t stored = prefixLength_ - archiveBase();
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            const bool zip64 = offsetInZip64(item, stored);
            if (item.renamed || (zip64 && item.central.extraFieldLength + kZip64FieldRoom > 0xFFFF)) {
                if (Status s = readInto(extra_, centralExtraOffset(item), item.central.extraFieldLength); !s)
                    return s;
                if (newCentralExtra(item, extra_, stored).size() > 0xFFFF)
                    return Status(Errc::unsupported,
                                  entryLabel(item) + ": its central extra field would exceed 65535 bytes " +
                                      (zip64 ? "with the Zip64 offset its new place needs"
                                             : "with the Unicode Path field of its new name"));
            }
            std::uint64_t localExtraLength = item.local.extraFieldLength;
            if (item.renamed) {
                if (Status s = readInto(extra_, localExtraOffset(item), item.local.extraFieldLength); !s)
                    return s;
                localExtraLength = newLocalExtra(item, extra_).size();
                if (localExtraLength > 0xFFFF)
                    return Status(Errc::unsupported,
                                  entryLabel(item) + ": its local extra field would exceed 65535 bytes");
            }
            const std::uint64_t nameLength = item.renamed ? item.nameBytes.size() : item.local.fileNameLength;
            stored += local::kSize + nameLength + localExtraLength + item.dataLength + item.gapLength;
        }
        return Status::ok();
    }

    // The local pass: one entry's local record, and the bytes that followed it.
    Result<bool> writeEntry(frame::RenameItem &base, ArchiveWriter &out) override {
        auto &item = static_cast<ZIP_DATA &>(base);
        item.newLocalOffset = out.position() - archiveBase();
        if (!item.renamed) {
            // Header, name, extra field, data and descriptor as they were.
            if (Status s =
                    copyStretch(item.localOffset, item.dataOffset + item.dataLength - item.localOffset, out);
                !s)
                return s;
        } else {
            if (Status s = readInto(extra_, localExtraOffset(item), item.local.extraFieldLength); !s)
                return s;
            const std::string extra = newLocalExtra(item, extra_);
            LocalFileHeader header = item.local;
            header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.utf8Flag);
            header.fileNameLength = static_cast<std::uint16_t>(item.nameBytes.size());
            header.extraFieldLength = static_cast<std::uint16_t>(extra.size());
            std::vector<std::byte> &bytes = scratch_;
            bytes.clear();
            ByteWriter writer(bytes);
            encodeLocalFileHeader(writer, header);
            writer.bytes(item.nameBytes);
            writer.bytes(extra);
            if (Status s = out.write(bytes); !s)
                return s;
            if (Status s = copyStretch(item.dataOffset, item.dataLength, out); !s)
                return s;
        }
        if (Status s = copyStretch(item.dataOffset + item.dataLength, item.gapLength, out); !s)
            return s;
        return true;
    }

    // The central pass, behind the bytes that stood before the directory.
    Status writeFirstHalf(std::span<frame::RenameItem *const> items, ArchiveWriter &out) override {
        if (Status s = copyStretch(gapBeforeDirectory_.offset, gapBeforeDirectory_.length, out); !s)
            return s;
        directoryStart_ = out.position();
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            if (Status s = readInto(record_, item.centralOffset, item.central.recordLength()); !s)
                return s;
            const std::string_view record(record_);
            const std::uint16_t nameLength = item.central.fileNameLength;
            const std::uint16_t extraLength = item.central.extraFieldLength;
            const std::string_view oldExtra = record.substr(central::kSize + nameLength, extraLength);
            const std::string_view comment = record.substr(central::kSize + nameLength + extraLength);
            const bool zip64Offset = offsetInZip64(item, item.newLocalOffset);
            CentralDirectoryHeader header = item.central;
            std::string_view name = record.substr(central::kSize, nameLength);
            std::string extra = newCentralExtra(item, oldExtra, item.newLocalOffset);
            if (extra.size() > 0xFFFF) // refused by prepare; kept in case the offsets ever differ
                return Status(Errc::unsupported, "the central extra field would exceed 65535 bytes");
            if (zip64Offset) {
                if (header.localHeaderOffset != kZip64Marker32)
                    header.versionNeeded = std::max(header.versionNeeded, kVersionZip64);
                header.localHeaderOffset = kZip64Marker32;
            } else {
                header.localHeaderOffset = static_cast<std::uint32_t>(item.newLocalOffset);
            }
            if (item.renamed) {
                header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.utf8Flag);
                name = item.nameBytes;
            }
            header.fileNameLength = static_cast<std::uint16_t>(name.size());
            header.extraFieldLength = static_cast<std::uint16_t>(extra.size());
            std::vector<std::byte> &bytes = scratch_;
            bytes.clear();
            ByteWriter writer(bytes);
            encodeCentralDirectoryHeader(writer, header);
            writer.bytes(name);
            writer.bytes(extra);
            writer.bytes(comment);
            if (Status s = out.write(bytes); !s)
                return s;
            platform::pumpMessages();
        }
        return Status::ok();
    }

    // The end pass: Zip64 records where needed, the end record, the comment and trailing bytes.
    Status writeSecondHalf(std::span<frame::RenameItem *const> items, ArchiveWriter &out) override {
        const ZipListingState &state = listing_.state();
        const std::uint64_t directoryOffset = directoryStart_ - archiveBase();
        const std::uint64_t directorySize = out.position() - directoryStart_;
        const std::uint64_t count = items.size();
        const bool zip64 = state.zip64EndRecord.has_value() || count >= kZip64Marker16 ||
                           directoryOffset >= kZip64Marker32 || directorySize >= kZip64Marker32;

        std::vector<std::byte> bytes;
        ByteWriter writer(bytes);
        EndOfCentralDirectory end = state.endRecord;
        if (zip64) {
            Zip64EndOfCentralDirectory record = state.zip64EndRecord.value_or(Zip64EndOfCentralDirectory{});
            record.sizeOfRecord = eocd64::kPlainSizeOfRecord; // extensible data is not carried over
            if (!state.zip64EndRecord) {
                record.versionMadeBy = kVersionZip64;
                record.versionNeeded = kVersionZip64;
                record.thisDiskNumber = end.thisDiskNumber;
                record.directoryDiskNumber = end.directoryDiskNumber;
            }
            record.entriesOnThisDisk = count;
            record.totalEntries = count;
            record.directorySize = directorySize;
            record.directoryOffset = directoryOffset;
            Zip64EndLocator locator = state.zip64Locator.value_or(Zip64EndLocator{});
            locator.endRecordOffset = out.position() - archiveBase();
            encodeZip64EndOfCentralDirectory(writer, record);
            encodeZip64EndLocator(writer, locator);
            end.entriesOnThisDisk =
                static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kZip64Marker16));
            end.totalEntries = end.entriesOnThisDisk;
        } else if (end.entriesOnThisDisk != count || end.totalEntries != count) {
            // The counts are those written: the listing goes on past a count that wrapped or was low.
            end.entriesOnThisDisk = static_cast<std::uint16_t>(count);
            end.totalEntries = static_cast<std::uint16_t>(count);
        }
        end.directorySize =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(directorySize, kZip64Marker32));
        end.directoryOffset =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(directoryOffset, kZip64Marker32));
        encodeEndOfCentralDirectory(writer, end);
        if (Status s = out.write(bytes); !s)
            return s;

        // The archive comment and whatever followed it, unchanged.
        const std::uint64_t afterEnd = state.endRecordOffset + eocd::kSize;
        auto size = source().size();
        if (!size)
            return size.status();
        if (*size < afterEnd + end.archiveCommentLength)
            return Status(Errc::damaged, "the archive comment runs past the end of the file");
        return copyStretch(afterEnd, *size - afterEnd, out);
    }

    // Every name lists as it was given: a kept name by its stored bytes, a new one by its encoding.
    std::u16string expectedListedName(const frame::RenameItem &item) override { return item.entryName; }

    std::unique_ptr<frame::ArchiveListing> makeCheckListing() override { return makeZipListing(); }

  private:
    std::uint64_t archiveBase() const { return static_cast<std::uint64_t>(listing_.state().archiveBase); }

    static std::uint64_t localExtraOffset(const ZIP_DATA &item) {
        return item.localOffset + local::kSize + item.local.fileNameLength;
    }
    static std::uint64_t centralExtraOffset(const ZIP_DATA &item) {
        return item.centralOffset + central::kSize + item.central.fileNameLength;
    }

    static std::uint16_t withUtf8Flag(std::uint16_t flags, std::optional<bool> utf8) {
        if (!utf8)
            return flags;
        return static_cast<std::uint16_t>(*utf8 ? flags | kFlagUtf8 : flags & ~kFlagUtf8);
    }

    // Decides, once, what a renamed entry's headers store for its name. An ASCII name is stored as
    // it is and leaves the flags alone; any other by the system's rule, with a Unicode Path field
    // where the bytes alone would read wrong: a name in the code page (readers take it for the OEM
    // code page), and a UTF-8 name of an entry whose "version made by" has readers take it for OEM
    // text all the same.
    Status settleNewName(ZIP_DATA &item) {
        if (item.entryName.find(u'\0') != std::u16string::npos || hasLoneSurrogate(item.entryName))
            return Status(Errc::invalidArgument,
                          entryLabel(item) + ": a name cannot hold U+0000 or a lone surrogate");
        const bool directoryName = !item.entryName.empty() && item.entryName.back() == u'/';
        if (item.directory != directoryName)
            return Status(Errc::invalidArgument,
                          entryLabel(item) + ": the new name " +
                              (item.directory ? "must end in '/': the entry is a directory"
                                              : "cannot end in '/': the entry is a file"));
        StoredName name = encodeEntryName(item.entryName, rule_, codePage_);
        if (isPlainAscii(item.entryName)) {
            item.utf8Flag.reset();
            item.unicodePath = false;
        } else {
            if (!name.utf8) {
                if (Status s = keepUtf8ForTheComment(item, name); !s)
                    return s;
            }
            item.utf8Flag = name.utf8;
            item.unicodePath = !name.utf8 || readersTakeFlaggedNamesAsOem(item.central.versionMadeBy);
        }
        item.nameBytes = std::move(name.bytes);
        if (item.nameBytes.size() > 0xFFFF)
            return Status(Errc::unsupported,
                          entryLabel(item) + ": the new name is longer than 65535 bytes once stored");
        return Status::ok();
    }

    // The UTF-8 flag covers the entry's file comment too: where it was set and the comment is not
    // plain ASCII, clearing it would have readers take the comment in the code page. Such an entry
    // keeps the flag, with its name stored as UTF-8.
    Status keepUtf8ForTheComment(const ZIP_DATA &item, StoredName &name) {
        if ((item.central.generalPurposeFlags & kFlagUtf8) == 0 || item.central.fileCommentLength == 0)
            return Status::ok();
        if (Status s = readInto(extra_, centralExtraOffset(item) + item.central.extraFieldLength,
                                item.central.fileCommentLength);
            !s)
            return s;
        if (!isAsciiBytes(extra_))
            name = {platform::utf16ToUtf8(item.entryName), true};
        return Status::ok();
    }

    // Reads length bytes at offset into out, reusing its room.
    Status readInto(std::string &out, std::uint64_t offset, std::uint64_t length) const {
        out.resize(static_cast<std::size_t>(length));
        if (length == 0)
            return Status::ok();
        auto got = reader_ ? reader_->read(offset, std::as_writable_bytes(std::span(out.data(), out.size())))
                           : Result<std::size_t>(Status(Errc::invalidArgument, "no archive is open"));
        if (!got)
            return got.status();
        if (*got != length)
            return Status(Errc::damaged,
                          "the archive ends inside a record at offset " + std::to_string(offset));
        return Status::ok();
    }

    Status copyStretch(std::uint64_t offset, std::uint64_t length, ArchiveWriter &out) {
        if (length == 0)
            return Status::ok();
        if (!reader_)
            return Status(Errc::invalidArgument, "no archive is open");
        return out.copy(*reader_, offset, length);
    }

    struct Stretch {
        std::uint64_t offset, length;
    };

    ZipListing listing_;
    platform::CodePage codePage_;
    NameRule rule_;
    mutable std::optional<BufferedReader> reader_;
    std::uint64_t prefixLength_ = 0;
    std::uint64_t directoryStart_ = 0;
    Stretch gapBeforeDirectory_{0, 0};
    std::vector<std::byte> scratch_; // one header as it is encoded
    std::string extra_;              // one extra field (or comment) as read
    std::string record_;             // one central directory record as read
};

} // namespace

std::unique_ptr<frame::FormatBinding> makeZipBinding() {
    return std::make_unique<ZipBinding>();
}

} // namespace quillon::zip
