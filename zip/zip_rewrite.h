// Rewriting a ZIP archive with new entry names: the ZIP binding of the rename job.
//
// The new archive is: the bytes before the first entry; each entry's local record (header with the
// new name, its extra field, its data and data descriptor copied unchanged) in the order they have
// in the file, or in the job's order when it reorders;
// the central directory in the same order with the new names and offsets; the Zip64 end record and
// locator where the archive had them or the values need them; the end record, the archive comment
// and whatever followed it. Stored offsets stay relative to the archive's base, as they were.
//
// An entry that keeps its name keeps both of its headers byte for byte; only the offset of its
// local header in the central header (or in its Zip64 field) changes. A renamed entry changes only
// what carries its name: the name in both headers, the UTF-8 flag and the Unicode Path field (see
// zip_names.h). Bytes between two entries travel with the entry before them; those between the last
// entry and the central directory stay before the directory.
#pragma once

#include "frame/rename_job.h"
#include "zip/zip_records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon::zip {

// What few entries need: held apart, so that the common entry carries none of it.
struct ZipItemExtras {
    std::unique_ptr<const Zip64ExtendedInfo> centralZip64; // the central header's Zip64 field, if any
    // The central header's compressed size, where it exceeds the local record's (no data descriptor).
    std::uint64_t centralDataLength = 0;
    // Bytes that follow the entry's record up to the next entry's, carried along with it.
    std::uint64_t gapLength = 0;
    // A renamed entry whose new name is not plain ASCII, from prepare on: the name both headers
    // store, the UTF-8 flag that goes with it (none: each header keeps its own) and whether a
    // Unicode Path field goes with it (else any old one is dropped).
    std::string nameBytes;
    std::optional<bool> utf8Flag;
    bool unicodePath = false;
};

// The rename job's item for one ZIP entry: where its records lie and how long their parts are. The
// headers themselves are read again where an entry needs more of them (renamed entries, the
// central pass), so that an archive of millions of entries costs a few words each.
// The flags and lengths come first, where they share the last word of the job's part.
struct ZIP_DATA : frame::RenameItem {
    bool descriptorUnknown : 1 = false;  // flag bit 3, but the descriptor fits no form
    bool directory : 1 = false;          // the listed name ends in "/"
    bool folderWithoutSlash : 1 = false; // a folder by its attributes, whose name lacks the "/"
    bool folderByBackslash : 1 = false;  // a folder by the "\\" that closes its name (made on MS-DOS)
    // A renamed entry whose new name is plain ASCII: both headers store its units as bytes, keep
    // their own UTF-8 flags and drop any Unicode Path field. Such an entry needs no extras.
    bool asciiName : 1 = false;
    std::uint16_t localNameLength = 0;
    std::uint16_t localExtraLength = 0;
    std::uint16_t centralNameLength = 0;
    std::uint16_t centralExtraLength = 0;
    std::uint16_t centralCommentLength = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t centralOffset = 0;
    std::uint64_t dataLength = 0;     // compressed data and data descriptor
    std::uint64_t newLocalOffset = 0; // stored offset of the new local header, set by the local pass
    std::unique_ptr<ZipItemExtras> extras;

    std::uint64_t dataOffset() const {
        return localOffset + local::kSize + localNameLength + localExtraLength;
    }
    std::uint64_t centralRecordLength() const {
        return central::kSize + std::uint64_t{centralNameLength} + centralExtraLength + centralCommentLength;
    }
    std::uint64_t gapLength() const { return extras ? extras->gapLength : 0; }
    // A renamed entry's settled name, as both headers store it.
    std::size_t storedNameLength() const { return asciiName ? name().size() : extras->nameBytes.size(); }
    bool storesUnicodePath() const { return !asciiName && extras->unicodePath; }
    std::optional<bool> storedUtf8Flag() const { return asciiName ? std::nullopt : extras->utf8Flag; }
    ZipItemExtras &extrasToFill() {
        if (!extras)
            extras = std::make_unique<ZipItemExtras>();
        return *extras;
    }
};

std::unique_ptr<frame::FormatBinding> makeZipBinding();

} // namespace quillon::zip
