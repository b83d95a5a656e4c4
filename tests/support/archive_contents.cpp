/*
 * Reads an archive through the format's own listing, not through the plug-in boundary, into an
 * ArchiveContents. readArchiveContents picks the LHA or ZIP listing and a lambda that gives the
 * byte range of each entry's stored data. readWith walks that listing from open to its end and
 * hashes each range with hashRange, in chunks. A damaged entry stops the walk and sets damaged,
 * while a short read only sets dataUnreadable and the walk goes on. formatName and
 * makeFormatBinding map the same two-valued format choice onto a label and the plug-in's binding.
 */
#include "support/archive_contents.h"

#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

#include <algorithm>
#include <array>

namespace quillon::test {

namespace {

// 64 KiB per read, so hashing a range of any length needs a buffer no larger than this.
constexpr std::size_t kChunk = 1 << 16;

// Hashes length bytes at offset; false when the file ends or fails first.
bool hashRange(platform::File &file, std::uint64_t offset, std::uint64_t length, std::uint64_t &hash) {
    // The buffer is min(length, chunk) long; for a zero-length range it is empty, the loop never
    // runs, and the hash stays at the seed of empty input.
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
    hash = hashBytes(nullptr, 0);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        auto got = file.readAt(offset, std::span(buffer.data(), want));
        // A failed read or a read of zero bytes before length is covered means the file ends
        // inside the range; giving up here also keeps a zero read from looping forever.
        if (!got || *got == 0)
            return false;
        // Each chunk continues from the previous hash, so a range read in several chunks hashes
        // the same as if it were read in one pass.
        hash = hashBytes(buffer.data(), *got, hash);
        offset += *got;
        length -= *got;
    }
    return true;
}

struct DataRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

template <typename Listing, typename RangeOf>
ArchiveContents readWith(Listing &listing, const platform::Path &archive, RangeOf rangeOf) {
    ArchiveContents contents;
    frame::ListedEntry entry;
    contents.opened = listing.open(archive, entry);
    // Any open outcome other than an entry returns with no members, and opened tells the caller
    // why.
    if (contents.opened != frame::OpenOutcome::entry)
        return contents;
    for (;;) {
        const DataRange range = rangeOf(listing);
        MemberContents member{.name = entry.name,
                              .size = entry.size,
                              .dataOffset = range.offset,
                              .dataLength = range.length,
                              .attributes = entry.attributes,
                              .kind = entry.kind,
                              .method = entry.method};
        // An unreadable range still yields a member, with whatever partial hash was reached, so
        // members stay in step with the listing's entries.
        if (!hashRange(listing.file(), range.offset, range.length, member.dataHash))
            contents.dataUnreadable = true;
        contents.members.push_back(std::move(member));
        // next fills entry for the following pass; end and damaged both stop the loop, and only
        // damaged marks the contents.
        const frame::NextOutcome more = listing.next(entry);
        if (more == frame::NextOutcome::end)
            break;
        if (more == frame::NextOutcome::damaged) {
            contents.damaged = true;
            break;
        }
    }
    // Reached only after an entry was opened, on either the end or the damaged path.
    listing.close();
    return contents;
}

} // namespace

const char *formatName(ArchiveFormat format) {
    // Any value other than lha is labelled ZIP.
    return format == ArchiveFormat::lha ? "LHA" : "ZIP";
}

std::uint64_t hashBytes(const std::byte *data, std::size_t length, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (std::size_t i = 0; i < length; ++i) {
        // FNV-1a step: xor in the byte, then multiply by the 64-bit FNV prime, so the result
        // depends on byte order as well as on the byte values.
        hash ^= static_cast<std::uint8_t>(data[i]);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

ArchiveContents readArchiveContents(ArchiveFormat format, const platform::Path &archive) {
    if (format == ArchiveFormat::lha) {
        lha::LhaListing listing;
        return readWith(listing, archive, [](lha::LhaListing &l) {
            // For LHA the stored data is the packed bytes that start at the current header's data
            // offset.
            return DataRange{l.currentHeader().dataOffset, l.currentHeader().packedSize};
        });
    }
    zip::ZipListing listing;
    return readWith(listing, archive, [](zip::ZipListing &l) {
        const zip::ZipEntryRecords &records = l.currentEntry();
        // For ZIP the range also covers any data descriptor after the compressed data, so the hash
        // takes in every byte a rename has to carry over unchanged.
        return DataRange{records.dataOffset, records.compressedSize + records.descriptorLength};
    });
}

std::unique_ptr<frame::FormatBinding> makeFormatBinding(ArchiveFormat format) {
    return format == ArchiveFormat::lha ? lha::makeLhaBinding() : zip::makeZipBinding();
}

} // namespace quillon::test
