#include "zip/zip_rewrite.h"

#include "frame/buffered_reader.h"
#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "platform/message_pump.h"
#include "zip/zip_listing.h"

#include <algorithm>
#include <vector>

namespace quillon::zip {

namespace {

constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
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

// Replaces (or adds) the Zip64 field of an extra field with one holding info.
std::string withZip64Field(std::string_view extra, const Zip64ExtendedInfo &info) {
    std::vector<std::byte> field;
    ByteWriter writer(field);
    encodeZip64ExtraField(writer, info);
    std::string out;
    ByteReader reader(asBytes(extra));
    bool replaced = false;
    while (reader.remaining() >= 4) {
        const std::size_t start = reader.position();
        const std::uint16_t id = reader.u16le();
        const std::uint16_t size = reader.u16le();
        if (!reader.has(size)) {
            // Malformed tail: keep it as it stands.
            out.append(extra.substr(start));
            reader.skip(reader.remaining());
            break;
        }
        reader.skip(size);
        if (id == kZip64ExtraFieldId) {
            if (!replaced)
                out += bytesToString(field);
            replaced = true;
        } else {
            out.append(extra.substr(start, 4u + size));
        }
    }
    if (reader.remaining() > 0)
        out.append(extra.substr(reader.position()));
    if (!replaced)
        out = bytesToString(field) + out;
    return out;
}

// Whether an entry's central header carries its local header's offset in the Zip64 field: where
// the offset needs it, or where the archive had it there.
bool offsetInZip64(const ZIP_DATA &item, std::uint64_t localOffset) {
    return localOffset >= kZip64Marker32 || (item.centralZip64 && item.centralZip64->localHeaderOffset);
}

// The central extra field of an entry whose local header stands at localOffset: a renamed entry's
// without its Unicode Path field, and the offset in the Zip64 field where it goes there.
std::string newCentralExtra(const ZIP_DATA &item, std::string_view oldExtra, std::uint64_t localOffset) {
    std::string extra = item.renamed ? withoutUnicodePath(oldExtra) : std::string(oldExtra);
    if (offsetInZip64(item, localOffset)) {
        Zip64ExtendedInfo info = item.centralZip64 ? *item.centralZip64 : Zip64ExtendedInfo{};
        info.localHeaderOffset = localOffset;
        extra = withZip64Field(extra, info);
    }
    return extra;
}

class ZipBinding final : public frame::FormatBinding {
  public:
    ZipBinding() : codePage_(platform::activeAnsiCodePage()) {}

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
        // Kept from the listing, so that no later read (which could fail) decides the stored name.
        item->nameBytes.assign(reinterpret_cast<const char *>(records.localName.data()),
                               records.localName.size());
        item->nameUtf8 = (records.local.generalPurposeFlags & kFlagUtf8) != 0;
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
                return Status(Errc::damaged, "entry " + std::to_string(item.listingPosition) +
                                                 ": its data runs past the end of the file");
            if (item.descriptorUnknown)
                return Status(Errc::damaged, "entry " + std::to_string(item.listingPosition) +
                                                 ": its data descriptor fits no form, so where its "
                                                 "record ends is unknown");
            extents.push_back({item.localOffset, item.dataOffset + item.dataLength, &item});
            directoryEnd =
                std::max<std::uint64_t>(directoryEnd, item.centralOffset + item.central.recordLength());
            prefixLength_ = std::min(prefixLength_, item.localOffset);
            if (item.entryName.find(u'\0') != std::u16string::npos || hasLoneSurrogate(item.entryName))
                return Status(Errc::invalidArgument, "entry " + std::to_string(item.listingPosition) +
                                                         ": a name cannot hold U+0000 or a lone surrogate");
            settleStoredName(item);
            if (Status s = keepUtf8ForTheComment(item); !s)
                return s;
            if (item.nameBytes.size() > 0xFFFF)
                return Status(Errc::unsupported, "entry " + std::to_string(item.listingPosition) +
                                                     ": the new name is longer than 65535 bytes once stored");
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
        return checkRoomForZip64Offsets(items);
    }

    // An entry whose new local header lies at 4 GiB or more, or which had its offset in a Zip64
    // field, gets its offset in the Zip64 field of its central header. Where the central extra
    // field would then grow past 65535 bytes, the archive is refused now, before anything is
    // written. The offsets are taken as the local pass will give them at most (dropping a Unicode
    // Path field from a renamed entry only moves later records down).
    Status checkRoomForZip64Offsets(std::span<frame::RenameItem *const> items) {
        constexpr std::uint64_t kZip64FieldRoom = 4 + 3 * 8 + 4; // header, sizes, offset, disk
        std::uint64_t stored = prefixLength_ - archiveBase();
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            if (offsetInZip64(item, stored) && item.central.extraFieldLength + kZip64FieldRoom > 0xFFFF) {
                if (Status s =
                        readInto(extra_, item.centralOffset + central::kSize + item.central.fileNameLength,
                                 item.central.extraFieldLength);
                    !s)
                    return s;
                if (newCentralExtra(item, extra_, stored).size() > 0xFFFF)
                    return Status(Errc::unsupported,
                                  "entry " + std::to_string(item.listingPosition) +
                                      ": its central extra field would exceed 65535 bytes with the "
                                      "Zip64 offset its new place needs");
            }
            stored += local::kSize + item.nameBytes.size() + item.local.extraFieldLength + item.dataLength;
        }
        return Status::ok();
    }

    // The local pass: one entry's local record.
    Result<bool> writeEntry(frame::RenameItem &base, ArchiveWriter &out) override {
        auto &item = static_cast<ZIP_DATA &>(base);
        const std::uint64_t stored = out.position() - archiveBase();
        item.newLocalOffset = stored;

        if (Status s = readInto(extra_, item.localOffset + local::kSize + item.local.fileNameLength,
                                item.local.extraFieldLength);
            !s)
            return s;
        if (item.renamed && !extra_.empty())
            extra_ = withoutUnicodePath(extra_);

        LocalFileHeader header = item.local;
        header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.nameUtf8);
        header.fileNameLength = static_cast<std::uint16_t>(item.nameBytes.size());
        header.extraFieldLength = static_cast<std::uint16_t>(extra_.size());
        std::vector<std::byte> &bytes = scratch_;
        bytes.clear();
        ByteWriter writer(bytes);
        encodeLocalFileHeader(writer, header);
        writer.bytes(item.nameBytes);
        writer.bytes(extra_);
        if (Status s = out.write(bytes); !s)
            return s;
        if (Status s = copyStretch(item.dataOffset, item.dataLength, out); !s)
            return s;
        return true;
    }

    // The central pass.
    Status writeFirstHalf(std::span<frame::RenameItem *const> items, ArchiveWriter &out) override {
        directoryStart_ = out.position();
        for (auto *base : items) {
            auto &item = static_cast<ZIP_DATA &>(*base);
            const std::uint16_t extraLength = item.central.extraFieldLength;
            if (Status s = readInto(extra_, item.centralOffset + central::kSize + item.central.fileNameLength,
                                    std::uint64_t{extraLength} + item.central.fileCommentLength);
                !s)
                return s;
            std::string_view extra = std::string_view(extra_).substr(0, extraLength);
            const std::string_view comment = std::string_view(extra_).substr(extraLength);
            CentralDirectoryHeader header = item.central;
            const bool zip64Offset = offsetInZip64(item, item.newLocalOffset);
            std::string rebuiltExtra;
            if (item.renamed || zip64Offset) {
                rebuiltExtra = newCentralExtra(item, extra, item.newLocalOffset);
                extra = rebuiltExtra;
            }
            if (zip64Offset) {
                header.localHeaderOffset = kZip64Marker32;
                header.versionNeeded = std::max(header.versionNeeded, kVersionZip64);
            } else {
                header.localHeaderOffset = static_cast<std::uint32_t>(item.newLocalOffset);
            }
            if (extra.size() > 0xFFFF) // refused by prepare; kept in case the offsets ever differ
                return Status(Errc::unsupported, "the central extra field would exceed 65535 bytes");
            header.generalPurposeFlags = withUtf8Flag(header.generalPurposeFlags, item.nameUtf8);
            header.fileNameLength = static_cast<std::uint16_t>(item.nameBytes.size());
            header.extraFieldLength = static_cast<std::uint16_t>(extra.size());
            std::vector<std::byte> &bytes = scratch_;
            bytes.clear();
            ByteWriter writer(bytes);
            encodeCentralDirectoryHeader(writer, header);
            writer.bytes(item.nameBytes);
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

    static std::uint16_t withUtf8Flag(std::uint16_t flags, bool utf8) {
        return static_cast<std::uint16_t>(utf8 ? flags | kFlagUtf8 : flags & ~kFlagUtf8);
    }

    // Decides the name the new headers store, once. An entry whose name is unchanged keeps its
    // stored bytes when its listed name does not give them back: bytes its code page (or UTF-8)
    // does not define, a zero byte, ... Its name stays exact. Otherwise the encoding rule decides,
    // as for a new name; a plain ASCII name is the same in every code page and stays as it is.
    void settleStoredName(ZIP_DATA &item) const {
        const std::string &stored = item.nameBytes;
        if (!item.renamed) {
            const bool plainAscii = std::all_of(stored.begin(), stored.end(), [](char c) {
                return c != '\0' && static_cast<unsigned char>(c) < 0x80;
            });
            if (plainAscii) {
                item.nameUtf8 = false;
                return;
            }
            const std::u16string decoded =
                item.nameUtf8 ? platform::utf8ToUtf16(stored) : codePage_.toUtf16(stored);
            if (decoded != item.entryName)
                return; // the listing shows less than the bytes hold (cut at a zero byte)
            const std::string reencoded =
                item.nameUtf8 ? platform::utf16ToUtf8(decoded) : codePage_.fromUtf16(decoded);
            if (reencoded != stored)
                return;
        }
        StoredName name = encodeEntryName(item.entryName, codePage_);
        item.nameBytes = std::move(name.bytes);
        item.nameUtf8 = name.utf8;
    }

    // The UTF-8 flag covers the entry's file comment too: where it was set and the comment is not
    // plain ASCII, clearing it would have readers take the comment in the code page. Such an entry
    // keeps the flag, with its name stored as UTF-8, where the name is whole in the stored bytes.
    Status keepUtf8ForTheComment(ZIP_DATA &item) {
        if (item.nameUtf8 || (item.central.generalPurposeFlags & kFlagUtf8) == 0 ||
            item.central.fileCommentLength == 0)
            return Status::ok();
        if (Status s = readInto(extra_,
                                item.centralOffset + central::kSize + item.central.fileNameLength +
                                    item.central.extraFieldLength,
                                item.central.fileCommentLength);
            !s)
            return s;
        if (std::all_of(extra_.begin(), extra_.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return Status::ok();
        if (codePage_.toUtf16(item.nameBytes) != item.entryName)
            return Status::ok(); // bytes kept as they were: the flag follows them
        item.nameBytes = platform::utf16ToUtf8(item.entryName);
        item.nameUtf8 = true;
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
        if (!reader_)
            return Status(Errc::invalidArgument, "no archive is open");
        return out.copy(*reader_, offset, length);
    }

    ZipListing listing_;
    platform::CodePage codePage_;
    mutable std::optional<BufferedReader> reader_;
    std::uint64_t prefixLength_ = 0;
    std::uint64_t directoryStart_ = 0;
    std::vector<std::byte> scratch_; // one header as it is encoded
    std::string extra_;              // one record's extra field (and comment) as read
};

} // namespace

StoredName encodeEntryName(std::u16string_view name, const platform::CodePage &codePage) {
    if (name.empty())
        return {};
    // ASCII is itself in every code page: such a name is stored as it is, without the round trip.
    if (std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
        std::string ascii(name.size(), '\0');
        std::transform(name.begin(), name.end(), ascii.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return {ascii, false};
    }
    const std::string utf8 = platform::utf16ToUtf8(name);
    const std::string ansi = codePage.fromUtf16(name);
    if (platform::utf16ToUtf8(codePage.toUtf16(ansi)) != utf8)
        return {utf8, true};
    return {ansi, false};
}

std::string withoutUnicodePath(std::string_view extra) {
    std::string out;
    ByteReader reader(asBytes(extra));
    while (reader.remaining() >= 4) {
        const std::size_t start = reader.position();
        const std::uint16_t id = reader.u16le();
        const std::uint16_t size = reader.u16le();
        if (!reader.has(size))
            return std::string(extra);
        reader.skip(size);
        if (id != kUnicodePathExtraId)
            out.append(extra.substr(start, 4u + size));
    }
    return reader.remaining() == 0 ? out : std::string(extra);
}

std::unique_ptr<frame::FormatBinding> makeZipBinding() {
    return std::make_unique<ZipBinding>();
}

} // namespace quillon::zip
