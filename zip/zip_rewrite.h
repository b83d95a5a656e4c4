// Rewriting a ZIP archive with new entry names: the ZIP binding of the rename job.
//
// The new archive is: the bytes before the first entry; each entry's local record (header with the
// new name, its extra field, its data and data descriptor copied unchanged) in the job's order;
// the central directory in the same order with the new names and offsets; the Zip64 end record and
// locator where the archive had them or the values need them; the end record, the archive comment
// and whatever followed it. Stored offsets stay relative to the archive's base, as they were.
#pragma once

#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "zip/zip_records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon::zip {

// The rename job's item for one ZIP entry: where its records lie and what their fixed parts say.
struct ZIP_DATA : frame::RenameItem {
    std::uint64_t localOffset = 0;
    std::uint64_t centralOffset = 0;
    LocalFileHeader local;
    CentralDirectoryHeader central;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;   // compressed data and data descriptor
    bool descriptorUnknown = false; // flag bit 3, but the descriptor fits no form
    // The central header's compressed size of an entry without a data descriptor (0 with one).
    std::uint64_t centralDataLength = 0;
    std::unique_ptr<const Zip64ExtendedInfo> centralZip64; // held apart: few entries have one
    // The name as the local header stores it; from prepare on, the name as the new headers store
    // it, with nameUtf8 telling whether the UTF-8 flag goes with it.
    std::string nameBytes;
    bool nameUtf8 = false;
    std::uint64_t newLocalOffset = 0; // stored offset of the new local header, set by the local pass
};

// How a name is stored: the bytes and whether the UTF-8 flag is set.
struct StoredName {
    std::string bytes;
    bool utf8 = false;
};

// The ANSI code page when the name survives the trip through it unchanged, else UTF-8.
StoredName encodeEntryName(std::u16string_view name, const platform::CodePage &codePage);

// Removes every Info-ZIP Unicode Path field (0x7075) from an extra field. A malformed extra field is
// returned unchanged.
std::string withoutUnicodePath(std::string_view extra);

std::unique_ptr<frame::FormatBinding> makeZipBinding();

} // namespace quillon::zip
