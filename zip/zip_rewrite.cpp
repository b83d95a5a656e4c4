#include "zip/zip_rewrite.h"

#include "zip/zip_entry_facts.h"

#include "frame/buffered_reader.h"
#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "frame/lone_surrogate.h"
#include "platform/message_pump.h"
#include "zip/zip_extra_field.h"
#include "zip/zip_listing.h"
#include "zip/zip_names.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace quillon::zip {

namespace {

constexpr std::uint16_t kVersionZip64 = 45;

std::string bytesToString(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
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
    return localOffset >= kZip64Marker32 ||
           (item.extras && item.extras->centralZip64 && item.extras->centralZip64->localHeaderOffset);
}

// A renamed entry's Unicode Path field: written with the new name, or dropped.
void settleUnicodePath(ExtraFieldList &fields, const ZIP_DATA &item) {
    if (item.storesUnicodePath())
        fields.set(kUnicodePathExtraId, unicodePathData(item.name(), item.extras->nameBytes),
                   ExtraFieldList::Place::back);
    else
        fields.removeAll(kUnicodePathExtraId);
}

// Whether settling a renamed entry's Unicode Path field leaves the extra field as it is: the
// entry stores none and the field holds none to drop.
bool keepsUnicodePathAsIs(const ZIP_DATA &item, std::string_view oldExtra) {
    return !item.storesUnicodePath() && !ExtraFieldList::holds(oldExtra, kUnicodePathExtraId);
}

// A renamed entry's local extra field.
std::string newLocalExtra(const ZIP_DATA &item, std::string_view oldExtra) {
    if (keepsUnicodePathAsIs(item, oldExtra))
        return std::string(oldExtra);
    ExtraFieldList fields(oldExtra);
    settleUnicodePath(fields, item);
    return fields.bytes();
}

// The central extra field of an entry whose local header stands at localOffset: a renamed entry's
// with its Unicode Path field settled; the offset in the Zip64 field where it goes there, in place
// of the old offset or put in where the field's values have it, the rest of the field as it was.
// An entry that keeps its name and its offset outside Zip64 keeps the field as it was.
std::string newCentralExtra(const ZIP_DATA &item, const CentralDirectoryHeader &central,
                            std::string_view oldExtra, std::uint64_t localOffset) {
    const bool zip64Offset = offsetInZip64(item, localOffset);
    if ((!item.renamed || keepsUnicodePathAsIs(item, oldExtra)) && !zip64Offset)
        return std::string(oldExtra);
    ExtraFieldList fields(oldExtra);
    if (item.renamed)
        settleUnicodePath(fields, item);
    if (zip64Offset) {
        // The offset follows the sizes the header marks, as the format orders the values.
        const Zip64Wanted wanted = zip64WantedBy(central);
        const std::size_t at = (wanted.uncompressedSize ? 8u : 0u) + (wanted.compressedSize ? 8u : 0u);
        const bool hadOffset = central.localHeaderOffset == kZip64Marker32;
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

    frame::RenameItem &capture(const frame::ListedEntry &listed) override {
        const ZipEntryRecords &records = listing_.currentEntry();
        if (items_.empty())
            anyDataDescriptor_ = false;
        ZIP_DATA &item = items_.emplace_back();
        if (((records.central.generalPurposeFlags | records.local.generalPurposeFlags) &
             kFlagDataDescriptor) != 0)
            anyDataDescriptor_ = true;
        item.localOffset = records.localOffset;
        item.centralOffset = records.centralOffset;
        item.localNameLength = records.local.fileNameLength;
        item.localExtraLength = records.local.extraFieldLength;
        item.centralNameLength = records.central.fileNameLength;
        item.centralExtraLength = records.central.extraFieldLength;
        item.centralCommentLength = records.central.fileCommentLength;
        item.dataLength = records.compressedSize + records.descriptorLength;
        item.descriptorUnknown = records.descriptorUnknown();
        if (!records.hasDataDescriptor()) {
            std::uint64_t centralDataLength = records.central.compressedSize;
            if (records.centralZip64 && records.centralZip64->compressedSize)
                centralDataLength = *records.centralZip64->compressedSize;
            if (centralDataLength > item.dataLength)
                item.extrasToFill().centralDataLength = centralDataLength;
        }
        if (records.centralZip64)
            item.extrasToFill().centralZip64 =
                std::make_unique<const Zip64ExtendedInfo>(*records.centralZip64);
        // What the entry is, by its name as listed: a name ending in "/" is a directory's to every
        // reader (the MS-DOS directory bit alone is not: some writers set every bit on files). The
        // listed name is what readers read: it ends at a zero byte in the stored one.
        item.directory = !listed.name.empty() && listed.name.back() == u'/';
        // One that readers take for a folder by its attributes alone may take a name with the "/".
        item.folderWithoutSlash =
            !item.directory && entryKindOf(records.central, false) == frame::EntryKind::directory;
        // Older writers on MS-DOS and Windows closed a folder's name with "\\", which unzip and
        // bsdtar read as the closing "/" (in a name without "/"), whatever its attributes.
        item.folderByBackslash =
            !item.directory && backslashClosesAFolder(records.central.versionMadeBy, listed.name);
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

        std::uint64_t directoryEnd = state.directoryStart;
        prefixLength_ = UINT64_MAX;
        localOrder_.clear();
        // One pass in the job's order: each item's own checks and its new name, and whether the
        // items come in file order and in listing order.
        bool inFileOrder = true;
        bool inListingOrder = true;
        const ZIP_DATA *previous = nullptr;
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            if (item.dataOffset() > *size || item.dataLength > *size - item.dataOffset())
                return Status(Errc::damaged, entryLabel(item) + ": its data runs past the end of the file");
            if (item.descriptorUnknown)
                return Status(Errc::damaged, entryLabel(item) +
                                                 ": its data descriptor fits no form, so where "
                                                 "its record ends is unknown");
            directoryEnd =
                std::max<std::uint64_t>(directoryEnd, item.centralOffset + item.centralRecordLength());
            prefixLength_ = std::min(prefixLength_, item.localOffset);
            if (item.renamed)
                if (Status s = settleNewName(item); !s)
                    return s;
            if (previous != nullptr) {
                inFileOrder = inFileOrder && item.localOffset >= previous->localOffset;
                inListingOrder = inListingOrder && item.listingPosition >= previous->listingPosition;
            }
            previous = &item;
        }
        const std::uint64_t afterEnd = state.endRecordOffset + eocd::kSize;
        if (afterEnd > *size || state.endRecord.archiveCommentLength > *size - afterEnd)
            return Status(Errc::damaged, "the archive comment runs past the end of the file");
        if (static_cast<std::uint64_t>(state.archiveBase) > prefixLength_)
            return Status(Errc::damaged, "an entry lies before the archive's base");

        // The local records in file order (they mostly come so), and the central directory's place
        // among them: before the record `directoryAt`.
        // Where they do, the items are that order and no copy of a million pointers is made.
        if (!inFileOrder) {
            localOrder_.reserve(items.size());
            for (auto *base : items)
                localOrder_.push_back(static_cast<ZIP_DATA *>(base));
            std::stable_sort(
                localOrder_.begin(), localOrder_.end(),
                [](const ZIP_DATA *a, const ZIP_DATA *b) { return a->localOffset < b->localOffset; });
        }
        const std::size_t count = items.size();
        const auto record = [&](std::size_t i) -> ZIP_DATA & {
            return inFileOrder ? static_cast<ZIP_DATA &>(*items[i]) : *localOrder_[i];
        };
        std::size_t directoryAt = 0; // the first record at or after the directory's start
        for (std::size_t low = 0, high = count; low < high;) {
            const std::size_t middle = low + (high - low) / 2;
            if (record(middle).localOffset < state.directoryStart)
                low = directoryAt = middle + 1;
            else
                high = middle;
        }
        const auto recordEnd = [](const ZIP_DATA &item) { return item.dataOffset() + item.dataLength; };
        // Where whatever follows record i begins: the next record, the directory, or the file's end.
        const auto followerBegin = [&](std::size_t i) {
            if (i + 1 == directoryAt)
                return state.directoryStart;
            return i + 1 < count ? record(i + 1).localOffset : *size;
        };
        const std::uint64_t endRecords = std::min(
            state.endRecordOffset, state.zip64EndRecord ? state.zip64EndRecordOffset : state.endRecordOffset);
        // A central record that runs into the end records (a comment length too large, say) would
        // carry their bytes into the new directory as its own.
        if (directoryEnd > endRecords)
            return Status(Errc::damaged, "the central directory runs into the end records at offset " +
                                             std::to_string(endRecords));
        gapBeforeDirectory_ = {0, 0};
        gapAfterDirectory_ = {0, 0};
        beforeDirectory_ = nullptr;
        // One pass in file order, each record with the one that follows it.
        for (std::size_t i = 0; i < count; ++i) {
            ZIP_DATA &item = record(i);
            // Every local record and the central directory must each have bytes of their own:
            // crafted archives that reuse one stretch for many entries would grow many times over.
            if (i == directoryAt && item.localOffset < directoryEnd)
                return overlapping(item.localOffset);
            if (i + 1 == directoryAt) {
                if (recordEnd(item) > state.directoryStart)
                    return overlapping(state.directoryStart);
            } else if (i + 1 < count && record(i + 1).localOffset < recordEnd(item)) {
                return overlapping(record(i + 1).localOffset);
            }
            // Where the central header gives a larger compressed size than the local one, the data
            // is copied to that length as long as it stays clear of the next record: readers that
            // go by either header then find what they found before.
            if (item.extras && item.extras->centralDataLength > item.dataLength &&
                item.extras->centralDataLength <= followerBegin(i) - item.dataOffset())
                item.dataLength = item.extras->centralDataLength;
            // Bytes between an entry's record and the next entry's go along with the entry; those
            // after the last entry (up to the central directory, or to the end records where the
            // directory stands before or among the entries) stay before the directory. Where the
            // directory stands among the entries, the entry before it takes along the bytes on
            // either side of it: only the old directory itself is left out.
            const std::uint64_t end = recordEnd(item);
            if (i + 1 < count) {
                const std::uint64_t next =
                    i + 1 == directoryAt ? state.directoryStart : record(i + 1).localOffset;
                const std::uint64_t gap = next - end;
                if (gap != 0 || item.extras)
                    item.extrasToFill().gapLength = gap;
                if (i + 1 == directoryAt && record(i + 1).localOffset > directoryEnd) {
                    beforeDirectory_ = &item;
                    gapAfterDirectory_ = {directoryEnd, record(i + 1).localOffset - directoryEnd};
                }
                continue;
            }
            const std::uint64_t next = i + 1 == directoryAt ? state.directoryStart : endRecords;
            if (next > end)
                gapBeforeDirectory_ = {end, next - end};
        }
        // Without a new order, the local records keep the order they have in the file (which may
        // differ from the directory's): readers that stream the local headers find them as before.
        if (!inListingOrder)
            localOrder_.clear(); // the job's own order
        nextLocal_ = 0;
        return checkRoomForZip64Offsets(items);
    }

    static Status overlapping(std::uint64_t offset) {
        return Status(Errc::damaged, "entries overlap each other or the central directory at offset " +
                                         std::to_string(offset));
    }

    // An entry whose new local header lies at 4 GiB or more, or which had its offset in a Zip64
    // field, gets its offset in the Zip64 field of its central header. Where the central extra
    // field would then grow past 65535 bytes, the archive is refused now, before anything is
    // written. The offsets are those the local pass will give.
    Status checkRoomForZip64Offsets(std::span<frame::RenameItem *const> items) {
        constexpr std::uint64_t kZip64FieldRoom = 4 + 3 * 8 + 4; // header, sizes, offset, disk
        std::uint64_t stored = prefixLength_ - archiveBase();
        for (std::size_t i = 0; i < items.size(); ++i) {
            ZIP_DATA &item = localRecord(items, i);
            const bool zip64 = offsetInZip64(item, stored);
            // Without a Unicode Path field a new name only drops fields, and a Zip64 offset adds
            // at most its room: only these two can make the field too long.
            const bool unicodePath = item.renamed && item.storesUnicodePath();
            if (unicodePath || (zip64 && item.centralExtraLength + kZip64FieldRoom > 0xFFFF)) {
                auto central = centralHeaderOf(item);
                if (!central)
                    return central.status();
                if (Status s = readInto(extra_, centralExtraOffset(item), item.centralExtraLength); !s)
                    return s;
                if (newCentralExtra(item, *central, extra_, stored).size() > 0xFFFF)
                    return Status(Errc::unsupported,
                                  entryLabel(item) + ": its central extra field would exceed 65535 bytes " +
                                      (zip64 ? "with the Zip64 offset its new place needs"
                                             : "with the Unicode Path field of its new name"));
            }
            std::uint64_t localExtraLength = item.localExtraLength;
            if (item.renamed && (localExtraLength != 0 || unicodePath)) {
                if (Status s = readInto(extra_, localExtraOffset(item), item.localExtraLength); !s)
                    return s;
                localExtraLength = newLocalExtra(item, extra_).size();
                if (localExtraLength > 0xFFFF)
                    return Status(Errc::unsupported,
                                  entryLabel(item) + ": its local extra field would exceed 65535 bytes");
            }
            const std::uint64_t nameLength = item.renamed ? item.storedNameLength() : item.localNameLength;
            stored += local::kSize + nameLength + localExtraLength + item.dataLength + item.gapLength() +
                      gapAfter(item).length;
        }
        return Status::ok();
    }

    // The local pass: one entry's local record, and the bytes that followed it. The records go in
    // the order prepare settled (the file's, unless the job reorders), one per call.
    Result<bool> writeEntry(frame::RenameItem &base, ArchiveWriter &out) override {
        if (!localOrder_.empty() && nextLocal_ >= localOrder_.size())
            return Status(Errc::invalidArgument, "more entries written than prepared");
        ZIP_DATA &item = localOrder_.empty() ? static_cast<ZIP_DATA &>(base) : *localOrder_[nextLocal_++];
        item.newLocalOffset = out.position() - archiveBase();
        if (!item.renamed) {
            // Header, name, extra field, data and descriptor as they were.
            if (Status s = copyStretch(item.localOffset,
                                       item.dataOffset() + item.dataLength - item.localOffset, out);
                !s)
                return s;
        } else {
            auto local = localHeaderOf(item);
            if (!local)
                return local.status();
            if (Status s = readInto(extra_, localExtraOffset(item), item.localExtraLength); !s)
                return s;
            const std::string extra = newLocalExtra(item, extra_);
            LocalFileHeader header = *local;
            const std::string_view name = storedName(item);
            header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.storedUtf8Flag());
            header.fileNameLength = static_cast<std::uint16_t>(name.size());
            header.extraFieldLength = static_cast<std::uint16_t>(extra.size());
            std::vector<std::byte> &bytes = scratch_;
            bytes.clear();
            ByteWriter writer(bytes);
            encodeLocalFileHeader(writer, header);
            writer.bytes(name);
            writer.bytes(extra);
            if (Status s = out.write(bytes); !s)
                return s;
            if (Status s = copyStretch(item.dataOffset(), item.dataLength, out); !s)
                return s;
        }
        if (Status s = copyStretch(item.dataOffset() + item.dataLength, item.gapLength(), out); !s)
            return s;
        if (Status s = copyStretch(gapAfter(item).offset, gapAfter(item).length, out); !s)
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
            if (Status s = readInto(record_, item.centralOffset, item.centralRecordLength()); !s)
                return s;
            const std::string_view record(record_);
            auto decoded =
                decodeCentralDirectoryHeader(std::as_bytes(std::span(record.data(), record.size())));
            if (!decoded)
                return headerChanged(item.centralOffset);
            const std::uint16_t nameLength = item.centralNameLength;
            const std::uint16_t extraLength = item.centralExtraLength;
            const std::string_view oldExtra = record.substr(central::kSize + nameLength, extraLength);
            const std::string_view comment = record.substr(central::kSize + nameLength + extraLength);
            const bool zip64Offset = offsetInZip64(item, item.newLocalOffset);
            CentralDirectoryHeader header = *decoded;
            std::string_view name = record.substr(central::kSize, nameLength);
            std::string extra = newCentralExtra(item, header, oldExtra, item.newLocalOffset);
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
                header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.storedUtf8Flag());
                name = storedName(item);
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
            // A field the old end record marked as in the Zip64 record stays marked: some readers look
            // for the Zip64 record only where a field is marked, and take it for stray bytes otherwise.
            const auto entries = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kZip64Marker16));
            end.entriesOnThisDisk = end.entriesOnThisDisk == kZip64Marker16 ? kZip64Marker16 : entries;
            end.totalEntries = end.totalEntries == kZip64Marker16 ? kZip64Marker16 : entries;
        } else if (end.entriesOnThisDisk != count || end.totalEntries != count) {
            // The counts are those written: the listing goes on past a count that wrapped or was low.
            end.entriesOnThisDisk = static_cast<std::uint16_t>(count);
            end.totalEntries = static_cast<std::uint16_t>(count);
        }
        const auto clamped = [&](std::uint32_t old, std::uint64_t value) {
            return zip64 && old == kZip64Marker32
                       ? kZip64Marker32
                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kZip64Marker32));
        };
        end.directorySize = clamped(end.directorySize, directorySize);
        end.directoryOffset = clamped(end.directoryOffset, directoryOffset);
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
    std::u16string_view expectedListedName(const frame::RenameItem &item, std::u16string &) override {
        return item.name();
    }

    std::unique_ptr<frame::ArchiveListing> makeCheckListing() override { return makeZipListing(); }

    // Prepare works from the items and the listing's state alone, and may run again on the same
    // items: what it settles for an entry it settles anew each time.
    bool setAside() override {
        reader_.reset();
        localOrder_.clear();
        listing_.releaseFile();
        return true;
    }
    Status takeBack(const platform::Path &archive) override { return listing_.reopen(archive); }
    bool canSetAside() const override { return true; }
    void dropCaptured() noexcept override {
        // Not an assignment of an empty deque: making one allocates.
        items_.clear();
        items_.shrink_to_fit();
    }

  private:
    std::uint64_t archiveBase() const { return static_cast<std::uint64_t>(listing_.state().archiveBase); }

    static std::uint64_t localExtraOffset(const ZIP_DATA &item) {
        return item.localOffset + local::kSize + item.localNameLength;
    }
    static std::uint64_t centralExtraOffset(const ZIP_DATA &item) {
        return item.centralOffset + central::kSize + item.centralNameLength;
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
        const std::u16string_view newName = item.name();
        // Most names are plain ASCII without U+0000: one pass tells.
        const bool ascii = std::all_of(newName.begin(), newName.end(),
                                       [](char16_t unit) { return unit != 0 && unit < 0x80; });
        if (!ascii && (newName.find(u'\0') != std::u16string_view::npos || frame::hasLoneSurrogate(newName)))
            return Status(Errc::invalidArgument,
                          entryLabel(item) + ": a name cannot hold U+0000 or a lone surrogate");
        // No listing could hand such a name to a host whole: every host after would see it cut.
        constexpr std::size_t kMaxListedNameUnits = QUILLON_NAME_CAPACITY - 1;
        if (newName.size() > kMaxListedNameUnits)
            return Status(Errc::unsupported, entryLabel(item) + ": a name of " +
                                                 std::to_string(newName.size()) + " units exceeds the " +
                                                 std::to_string(kMaxListedNameUnits) +
                                                 " a listing can hand to a host");
        const bool directoryName = !newName.empty() && newName.back() == u'/';
        const bool backslashName = !newName.empty() && newName.back() == u'\\';
        if (item.directory != directoryName &&
            !((item.folderWithoutSlash || item.folderByBackslash) && directoryName))
            return Status(Errc::invalidArgument,
                          entryLabel(item) + ": the new name " +
                              (item.directory ? "must end in '/': the entry is a directory"
                                              : "cannot end in '/': the entry is a file"));
        // Such readers take "\\" for a separator only in a name without "/".
        if (item.folderByBackslash &&
            (newName.find(u'/') != std::u16string_view::npos ? !directoryName
                                                             : !directoryName && !backslashName))
            return Status(Errc::invalidArgument,
                          entryLabel(item) +
                              ": the new name must end in '/' or '\\' (in '/' if it holds one): "
                              "the entry is a directory");
        // Readers on Windows (and some elsewhere) take "\\" for a separator: a file named so reads
        // as a folder, or is skipped.
        if (!item.directory && !item.folderWithoutSlash && !item.folderByBackslash && backslashName)
            return Status(Errc::invalidArgument,
                          entryLabel(item) + ": the new name cannot end in '\\': the entry is a file, "
                                             "which readers that take '\\' for a separator would "
                                             "see as a folder or skip");
        // The format holds 65535 bytes, but unzip and zipinfo cut a name of 4096 bytes or more
        // short (and then fail the archive's test): no new name is stored that they cannot read.
        constexpr std::size_t kLongestReadName = 4095;
        const auto tooLong = [&](std::size_t bytes) {
            return Status(Errc::unsupported, entryLabel(item) + ": the new name is " + std::to_string(bytes) +
                                                 " bytes long once stored; unzip reads names of at most " +
                                                 std::to_string(kLongestReadName) + " bytes");
        };
        // ASCII is itself in every code page and in UTF-8: the name is stored as its units, with
        // nothing kept beside the request's own text.
        item.asciiName = ascii;
        if (item.asciiName) {
            if (item.extras) {
                item.extras->nameBytes = {};
                item.extras->utf8Flag.reset();
                item.extras->unicodePath = false;
            }
            return newName.size() > kLongestReadName ? tooLong(newName.size()) : Status::ok();
        }
        ZipItemExtras &settled = item.extrasToFill();
        StoredName name = encodeEntryName(newName, rule_, codePage_);
        auto central = centralHeaderOf(item);
        if (!central)
            return central.status();
        if (!name.utf8) {
            if (Status s = keepUtf8ForTheComment(item, *central, name); !s)
                return s;
        }
        // unzip refuses a whole archive that holds an entry with a data descriptor (flagged in
        // either header) and a name without the UTF-8 flag beside a Unicode Path field, whichever
        // entries they are ("overlapped components"): in such an archive the name is stored as
        // UTF-8, which every reader takes as it is.
        if (!name.utf8 && anyDataDescriptor_)
            name = {platform::utf16ToUtf8(item.name()), true};
        settled.utf8Flag = name.utf8;
        settled.unicodePath = !name.utf8 || readersTakeFlaggedNamesAsOem(central->versionMadeBy);
        settled.nameBytes = std::move(name.bytes);
        if (settled.nameBytes.size() > kLongestReadName)
            return tooLong(settled.nameBytes.size());
        // unzip reads the name from the Unicode Path field, in UTF-8, where it finds one.
        if (settled.unicodePath)
            if (const std::size_t utf8 = platform::utf8LengthOf(newName); utf8 > kLongestReadName)
                return tooLong(utf8);
        return Status::ok();
    }

    // A renamed entry's name as both headers store it; valid until the next call.
    std::string_view storedName(const ZIP_DATA &item) {
        if (!item.asciiName)
            return item.extras->nameBytes;
        const std::u16string_view name = item.name();
        asciiName_.resize(name.size());
        std::transform(name.begin(), name.end(), asciiName_.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return asciiName_;
    }

    // The UTF-8 flag covers the entry's file comment too: where it was set and the comment is not
    // plain ASCII, clearing it would have readers take the comment in the code page. Such an entry
    // keeps the flag, with its name stored as UTF-8.
    Status keepUtf8ForTheComment(const ZIP_DATA &item, const CentralDirectoryHeader &central,
                                 StoredName &name) {
        if ((central.generalPurposeFlags & kFlagUtf8) == 0 || item.centralCommentLength == 0)
            return Status::ok();
        if (Status s = readInto(extra_, centralExtraOffset(item) + item.centralExtraLength,
                                item.centralCommentLength);
            !s)
            return s;
        if (!isAsciiBytes(extra_))
            name = {platform::utf16ToUtf8(item.name()), true};
        return Status::ok();
    }

    // An entry's headers as the listing read them, read again for the entries that need more of
    // them than their item keeps.
    Result<CentralDirectoryHeader> centralHeaderOf(const ZIP_DATA &item) {
        return headerAt<CentralDirectoryHeader>(item.centralOffset, central::kSize,
                                                decodeCentralDirectoryHeader);
    }
    Result<LocalFileHeader> localHeaderOf(const ZIP_DATA &item) {
        return headerAt<LocalFileHeader>(item.localOffset, local::kSize, decodeLocalFileHeader);
    }
    template <class Header>
    Result<Header> headerAt(std::uint64_t offset, std::size_t size,
                            bool (*decode)(std::span<const std::byte>, Header &)) {
        if (Status s = readInto(header_, offset, size); !s)
            return s;
        Header header;
        if (!decode(std::as_bytes(std::span(header_.data(), header_.size())), header))
            return headerChanged(offset);
        return header;
    }
    static Status headerChanged(std::uint64_t offset) {
        return Status(Errc::io, "the header at offset " + std::to_string(offset) +
                                    " no longer reads as it did when the archive was listed");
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
    // Where the directory stands among the entries: the bytes between its end and the next entry,
    // which go along with the entry before it.
    Stretch gapAfterDirectory_{0, 0};
    const ZIP_DATA *beforeDirectory_ = nullptr;
    Stretch gapAfter(const ZIP_DATA &item) const {
        return &item == beforeDirectory_ ? gapAfterDirectory_ : Stretch{0, 0};
    }
    std::vector<std::byte> scratch_; // one header as it is encoded
    std::string asciiName_;          // a renamed entry's ASCII name as stored
    std::string extra_;              // one extra field (or comment) as read
    std::string record_;             // one central directory record as read
    std::string header_;             // one header's fixed part as read
    std::deque<ZIP_DATA> items_;     // every entry's item, in listing order
    bool anyDataDescriptor_ = false; // an entry of items_ has a data descriptor
    // The order of the local records where it is not the job's own (empty where it is).
    std::vector<ZIP_DATA *> localOrder_;

    ZIP_DATA &localRecord(std::span<frame::RenameItem *const> items, std::size_t i) const {
        return localOrder_.empty() ? static_cast<ZIP_DATA &>(*items[i]) : *localOrder_[i];
    }
    std::size_t nextLocal_ = 0;
};

} // namespace

std::unique_ptr<frame::FormatBinding> makeZipBinding() {
    return std::make_unique<ZipBinding>();
}

} // namespace quillon::zip
