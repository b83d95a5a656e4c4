/*
 * Decodes and encodes the fixed parts of the ZIP records: local and central headers, the end
 * record, the Zip64 end record and its locator, the Zip64 extra field and data descriptors. Each
 * header and end-record decoder first takes exactly the record's fixed size and checks its
 * signature through fixedFields, then reads the fields in stored order; each encoder writes the
 * same fields in the same order. The end records also keep a copy of their fixed bytes as read.
 * matchDataDescriptor tries every descriptor layout against the entry's values and the bytes that
 * follow, and picks one.
 */
#include "zip/zip_records.h"

#include <algorithm>

namespace quillon::zip {

namespace {

// Precondition: fixed holds at least N bytes. Each caller copies only after fixedFields has
// accepted the same bytes at that size.
template <std::size_t N> std::array<std::byte, N> copyRaw(std::span<const std::byte> fixed) {
    std::array<std::byte, N> raw{};
    std::copy_n(fixed.begin(), N, raw.begin());
    return raw;
}

// The fixed part of a record, as its fields after the signature: exactly N bytes starting with
// the given signature, or nothing.
template <std::size_t N>
std::optional<FixedFields<N>> fixedFields(std::span<const std::byte> bytes, std::uint32_t signature) {
    // The signature is read from the returned fields, so decoders go on from the first field after
    // it.
    ByteReader reader(bytes);
    auto fixed = reader.fixed<N>();
    if (!fixed || fixed->u32le() != signature)
        return std::nullopt;
    return fixed;
}

// The run of fields the local and the central header share, in the same order: from the version
// needed to extract up to the extra field's length.
template <class Reader, class Header> void decodeSharedFields(Reader &r, Header &h) {
    // The reads are sequential, so this order must match the stored layout exactly. The central
    // header reads its versionMadeBy before calling this and its remaining fields after.
    h.versionNeeded = r.u16le();
    h.generalPurposeFlags = r.u16le();
    h.compressionMethod = r.u16le();
    h.lastModFileTime = r.u16le();
    h.lastModFileDate = r.u16le();
    h.crc32 = r.u32le();
    h.compressedSize = r.u32le();
    h.uncompressedSize = r.u32le();
    h.fileNameLength = r.u16le();
    h.extraFieldLength = r.u16le();
}
// Mirrors decodeSharedFields field for field, so a decoded header encodes back to the same bytes
// in this run.
template <class Header> void encodeSharedFields(ByteWriter::Fields &f, const Header &h) {
    f.u16le(h.versionNeeded);
    f.u16le(h.generalPurposeFlags);
    f.u16le(h.compressionMethod);
    f.u16le(h.lastModFileTime);
    f.u16le(h.lastModFileDate);
    f.u32le(h.crc32);
    f.u32le(h.compressedSize);
    f.u32le(h.uncompressedSize);
    f.u16le(h.fileNameLength);
    f.u16le(h.extraFieldLength);
}

// A decoder into a header, as one that gives the header or nothing.
template <class Header>
std::optional<Header> decodedOrNone(std::span<const std::byte> bytes,
                                    bool (*decode)(std::span<const std::byte>, Header &)) {
    // Adapts a decoder that reports success through bool into one returning the header or nullopt,
    // so that both overloads share one decoding body.
    Header h;
    if (!decode(bytes, h))
        return std::nullopt;
    return h;
}

} // namespace

// Each check asserts that a record's last field offset plus that field's width equals the record's
// size. For example, the locator's 4-byte total-disks field must end exactly at locator::kSize, so
// the offset constants and kSize cannot drift apart.
static_assert(local::kExtraFieldLength + 2 == local::kSize);
static_assert(central::kLocalHeaderOffset + 4 == central::kSize);
static_assert(eocd::kArchiveCommentLength + 2 == eocd::kSize);
static_assert(eocd64::kDirectoryOffset + 8 == eocd64::kSize);
static_assert(locator::kTotalDisks + 4 == locator::kSize);

// --- local file header -----------------------------------------------------------------------

bool decodeLocalFileHeader(std::span<const std::byte> bytes, LocalFileHeader &h) {
    // On failure false is returned before any field is written, so h keeps whatever it held.
    auto fixed = fixedFields<local::kSize>(bytes, kLocalFileHeaderSignature);
    if (!fixed)
        return false;
    decodeSharedFields(*fixed, h);
    return true;
}

std::optional<LocalFileHeader> decodeLocalFileHeader(std::span<const std::byte> bytes) {
    return decodedOrNone<LocalFileHeader>(bytes, decodeLocalFileHeader);
}

void encodeLocalFileHeader(ByteWriter &out, const LocalFileHeader &h) {
    // The Fields block is sized to the whole fixed header, with the signature first and then the
    // shared run.
    ByteWriter::Fields f = out.fields(local::kSize);
    f.u32le(kLocalFileHeaderSignature);
    encodeSharedFields(f, h);
}

// --- central directory header ----------------------------------------------------------------

bool decodeCentralDirectoryHeader(std::span<const std::byte> bytes, CentralDirectoryHeader &h) {
    auto fixed = fixedFields<central::kSize>(bytes, kCentralDirectoryHeaderSignature);
    if (!fixed)
        return false;
    auto &r = *fixed;
    // versionMadeBy comes before the shared run in a central header, which is why it is read ahead
    // of decodeSharedFields.
    h.versionMadeBy = r.u16le();
    decodeSharedFields(r, h);
    h.fileCommentLength = r.u16le();
    h.diskNumberStart = r.u16le();
    h.internalAttributes = r.u16le();
    h.externalAttributes = r.u32le();
    // A value equal to the Zip64 marker means the real offset lies in the Zip64 extra field (see
    // zip64WantedBy).
    h.localHeaderOffset = r.u32le();
    return true;
}

std::optional<CentralDirectoryHeader> decodeCentralDirectoryHeader(std::span<const std::byte> bytes) {
    return decodedOrNone<CentralDirectoryHeader>(bytes, decodeCentralDirectoryHeader);
}

void encodeCentralDirectoryHeader(ByteWriter &out, const CentralDirectoryHeader &h) {
    ByteWriter::Fields f = out.fields(central::kSize);
    f.u32le(kCentralDirectoryHeaderSignature);
    f.u16le(h.versionMadeBy);
    encodeSharedFields(f, h);
    f.u16le(h.fileCommentLength);
    f.u16le(h.diskNumberStart);
    f.u16le(h.internalAttributes);
    f.u32le(h.externalAttributes);
    f.u32le(h.localHeaderOffset);
}

// --- end of central directory record ---------------------------------------------------------

std::optional<EndOfCentralDirectory> decodeEndOfCentralDirectory(std::span<const std::byte> bytes) {
    auto fixed = fixedFields<eocd::kSize>(bytes, kEndOfCentralDirectorySignature);
    if (!fixed)
        return std::nullopt;
    auto &r = *fixed;
    EndOfCentralDirectory e;
    e.thisDiskNumber = r.u16le();
    e.directoryDiskNumber = r.u16le();
    e.entriesOnThisDisk = r.u16le();
    e.totalEntries = r.u16le();
    e.directorySize = r.u32le();
    e.directoryOffset = r.u32le();
    e.archiveCommentLength = r.u16le();
    // The fixed bytes as read are kept alongside the decoded fields.
    e.raw = copyRaw<eocd::kSize>(bytes);
    return e;
}

void encodeEndOfCentralDirectory(ByteWriter &out, const EndOfCentralDirectory &e) {
    // Only the comment's length is written here; the comment bytes themselves are left to the
    // caller.
    out.u32le(kEndOfCentralDirectorySignature);
    out.u16le(e.thisDiskNumber);
    out.u16le(e.directoryDiskNumber);
    out.u16le(e.entriesOnThisDisk);
    out.u16le(e.totalEntries);
    out.u32le(e.directorySize);
    out.u32le(e.directoryOffset);
    out.u16le(e.archiveCommentLength);
}

// --- Zip64 end record and locator ------------------------------------------------------------

std::optional<Zip64EndOfCentralDirectory> decodeZip64EndOfCentralDirectory(std::span<const std::byte> bytes) {
    auto fixed = fixedFields<eocd64::kSize>(bytes, kZip64EndOfCentralDirectorySignature);
    if (!fixed)
        return std::nullopt;
    auto &r = *fixed;
    Zip64EndOfCentralDirectory e;
    // The record size is taken as stored; nothing here checks it against eocd64::kSize.
    e.sizeOfRecord = r.u64le();
    e.versionMadeBy = r.u16le();
    e.versionNeeded = r.u16le();
    e.thisDiskNumber = r.u32le();
    e.directoryDiskNumber = r.u32le();
    e.entriesOnThisDisk = r.u64le();
    e.totalEntries = r.u64le();
    e.directorySize = r.u64le();
    e.directoryOffset = r.u64le();
    e.raw = copyRaw<eocd64::kSize>(bytes);
    return e;
}

void encodeZip64EndOfCentralDirectory(ByteWriter &out, const Zip64EndOfCentralDirectory &e) {
    out.u32le(kZip64EndOfCentralDirectorySignature);
    out.u64le(e.sizeOfRecord);
    out.u16le(e.versionMadeBy);
    out.u16le(e.versionNeeded);
    out.u32le(e.thisDiskNumber);
    out.u32le(e.directoryDiskNumber);
    out.u64le(e.entriesOnThisDisk);
    out.u64le(e.totalEntries);
    out.u64le(e.directorySize);
    out.u64le(e.directoryOffset);
}

std::optional<Zip64EndLocator> decodeZip64EndLocator(std::span<const std::byte> bytes) {
    auto fixed = fixedFields<locator::kSize>(bytes, kZip64EndLocatorSignature);
    if (!fixed)
        return std::nullopt;
    auto &r = *fixed;
    Zip64EndLocator l;
    l.endRecordDisk = r.u32le();
    // The Zip64 end record's offset is read as stored in the locator.
    l.endRecordOffset = r.u64le();
    l.totalDisks = r.u32le();
    l.raw = copyRaw<locator::kSize>(bytes);
    return l;
}

void encodeZip64EndLocator(ByteWriter &out, const Zip64EndLocator &l) {
    out.u32le(kZip64EndLocatorSignature);
    out.u32le(l.endRecordDisk);
    out.u64le(l.endRecordOffset);
    out.u32le(l.totalDisks);
}

// --- extra fields ----------------------------------------------------------------------------

Zip64Wanted zip64WantedBy(const LocalFileHeader &h) {
    // A local header's Zip64 field carries both sizes whenever either is marked (the format
    // requires both there), never an offset or a disk number. Some writers put only the marked
    // size there, as a central header would, and every reader takes it so.
    return {h.uncompressedSize == kZip64Marker32, h.compressedSize == kZip64Marker32, false, false, true};
}

// Each value is wanted exactly when its header field holds the marker: 32-bit for the sizes and
// the offset, 16-bit for the disk number.
Zip64Wanted zip64WantedBy(const CentralDirectoryHeader &h) {
    return {h.uncompressedSize == kZip64Marker32, h.compressedSize == kZip64Marker32,
            h.localHeaderOffset == kZip64Marker32, h.diskNumberStart == kZip64Marker16};
}

namespace {

// The values that were wanted, in their fixed order, as far as the field's data holds them.
void decodeZip64Field(ByteReader &data, const Zip64Wanted &wanted, ExtraFields &out) {
    // Example: a local header with only the compressed size marked and 16 bytes of data sets both,
    // reading the uncompressed size and then the compressed size. With 8 bytes both is false, and
    // those 8 bytes are taken as the compressed size. A value is read only while enough bytes
    // remain, so a short field leaves later values empty.
    Zip64ExtendedInfo info;
    const bool both =
        wanted.bothSizesWhenHeld && (wanted.uncompressedSize || wanted.compressedSize) && data.has(16);
    if ((wanted.uncompressedSize || both) && data.has(8))
        info.uncompressedSize = data.u64le();
    if ((wanted.compressedSize || both) && data.has(8))
        info.compressedSize = data.u64le();
    if (wanted.localHeaderOffset && data.has(8))
        info.localHeaderOffset = data.u64le();
    if (wanted.diskNumberStart && data.has(4))
        info.diskNumberStart = data.u32le();
    if (!out.zip64) // the first of duplicate fields counts
        out.zip64 = info;
}

// Maps an extra-field id to its decoder. Ids with no entry in the table are skipped without being
// read.
struct ExtraFieldHandler {
    std::uint16_t id;
    void (*decode)(ByteReader &data, const Zip64Wanted &wanted, ExtraFields &out);
};

constexpr ExtraFieldHandler kExtraFieldHandlers[] = {
    {kZip64ExtraFieldId, decodeZip64Field},
};

} // namespace

// Each field's data is handed over as a reader limited to its size bytes, so a handler cannot read
// into the next field. A tail shorter than 4 bytes is ignored.
ExtraFields decodeExtraFields(std::span<const std::byte> extra, const Zip64Wanted &wanted) {
    ExtraFields out;
    ByteReader reader(extra);
    while (reader.has(4)) {
        const std::uint16_t id = reader.u16le();
        const std::uint16_t size = reader.u16le();
        if (!reader.has(size))
            break; // a field that runs past the extra field ends the walk
        ByteReader data = reader.sub(size);
        for (const ExtraFieldHandler &handler : kExtraFieldHandlers)
            if (handler.id == id)
                handler.decode(data, wanted, out);
    }
    return out;
}

void encodeZip64ExtraField(ByteWriter &out, const Zip64ExtendedInfo &info) {
    // The size counts only the values present. For example, an offset and a disk number give 12,
    // in the same fixed order that decodeZip64Field reads them.
    const std::size_t size = (info.uncompressedSize ? 8u : 0u) + (info.compressedSize ? 8u : 0u) +
                             (info.localHeaderOffset ? 8u : 0u) + (info.diskNumberStart ? 4u : 0u);
    out.u16le(kZip64ExtraFieldId);
    out.u16le(static_cast<std::uint16_t>(size));
    if (info.uncompressedSize)
        out.u64le(*info.uncompressedSize);
    if (info.compressedSize)
        out.u64le(*info.compressedSize);
    if (info.localHeaderOffset)
        out.u64le(*info.localHeaderOffset);
    if (info.diskNumberStart)
        out.u32le(*info.diskNumberStart);
}

// --- data descriptor -------------------------------------------------------------------------

std::optional<DataDescriptor> decodeDataDescriptor(std::span<const std::byte> bytes, bool hasSignature,
                                                   bool sizes64) {
    // The length checked covers the signature when present, the CRC, and two sizes of 4 or 8 bytes
    // each, so the four layouts need 12, 16, 20 or 24 bytes.
    DataDescriptor d;
    d.hasSignature = hasSignature;
    d.sizes64 = sizes64;
    ByteReader reader(bytes);
    if (!reader.has(d.length()))
        return std::nullopt;
    // When a signature is expected but the first word differs, this layout fails outright rather
    // than being read as unsigned.
    if (hasSignature && reader.u32le() != kDataDescriptorSignature)
        return std::nullopt;
    d.crc32 = reader.u32le();
    // A descriptor stores the compressed size before the uncompressed size.
    d.compressedSize = sizes64 ? reader.u64le() : reader.u32le();
    d.uncompressedSize = sizes64 ? reader.u64le() : reader.u32le();
    return d;
}

void encodeDataDescriptor(ByteWriter &out, const DataDescriptor &d) {
    // The layout written follows the descriptor's own hasSignature and sizes64, so a matched
    // descriptor re-encodes in the form it was found in.
    if (d.hasSignature)
        out.u32le(kDataDescriptorSignature);
    out.u32le(d.crc32);
    if (d.sizes64) {
        out.u64le(d.compressedSize);
        out.u64le(d.uncompressedSize);
    } else {
        out.u32le(static_cast<std::uint32_t>(d.compressedSize));
        out.u32le(static_cast<std::uint32_t>(d.uncompressedSize));
    }
}

std::optional<DataDescriptor> matchDataDescriptor(std::span<const std::byte> bytesAfterData,
                                                  std::uint32_t crc32, std::uint64_t compressedSize,
                                                  std::uint64_t uncompressedSize, bool zip64Entry) {
    // Longest forms first: a signed descriptor is preferred to an unsigned reading of the same
    // bytes, and for a Zip64 entry 64-bit sizes to 32-bit ones (some writers use 32-bit sizes
    // there while the values fit). A plain entry tries the 64-bit forms last.
    struct Form {
        bool signature;
        bool sizes64;
    };
    constexpr Form kZip64Forms[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    constexpr Form kPlainForms[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    const std::span<const Form> forms(zip64Entry ? kZip64Forms : kPlainForms);
    // Whether a record (or the end of the file) begins right after a descriptor of this length.
    auto recordFollows = [&](std::size_t length) {
        // When fewer than kDataDescriptorLookahead bytes remain after the data, a descriptor that
        // uses them all counts as followed.
        if (bytesAfterData.size() < kDataDescriptorLookahead)
            if (length == bytesAfterData.size())
                return true;
        if (bytesAfterData.size() < length + 4)
            return false;
        ByteReader reader(bytesAfterData.subspan(length, 4));
        const std::uint32_t signature = reader.u32le();
        return signature == kLocalFileHeaderSignature || signature == kCentralDirectoryHeaderSignature ||
               signature == kZip64EndOfCentralDirectorySignature ||
               signature == kEndOfCentralDirectorySignature;
    };
    // Precedence is a layout that matches both values and a following record, then the first
    // layout whose values match, then the first one followed by a record. For example, for a plain
    // entry whose signed 32-bit reading matches, with a local header signature at byte 16, the
    // first layout tried returns at once.
    std::optional<DataDescriptor> byValues, byNextRecord;
    for (const Form form : forms) {
        auto d = decodeDataDescriptor(bytesAfterData, form.signature, form.sizes64);
        if (!d)
            continue;
        const bool valuesMatch = d->crc32 == crc32 && d->compressedSize == compressedSize &&
                                 d->uncompressedSize == uncompressedSize;
        const bool followed = recordFollows(d->length());
        if (valuesMatch && followed)
            return d;
        if (valuesMatch && !byValues)
            byValues = d;
        if (followed && !byNextRecord)
            byNextRecord = d;
    }
    // When neither test succeeds the result is nullopt, and the listing then treats where the
    // entry's record ends as unknown.
    return byValues ? byValues : byNextRecord;
}

} // namespace quillon::zip
