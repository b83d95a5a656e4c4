// The facts of a ZIP entry beyond its listed name, size, stamp and attributes: the compressed
// size, the method, what the entry is, and its name as stored.
#pragma once

#include "frame/archive_listing.h"
#include "zip/zip_listing.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::zip {

// The usual name of a compression method ("stored", "deflate", ...), else "method N".
std::string compressionMethodName(std::uint16_t method);

// Whether readers take the "\\" that closes an entry's name for a folder's closing separator, as
// older writers on MS-DOS and Windows stored folders: unzip and bsdtar do for a name made on MS-DOS
// that holds no "/" (elsewhere, and beside a "/", it is part of the name).
bool backslashClosesAFolder(std::uint16_t versionMadeBy, std::u16string_view name);

// What an entry is, as readers take it: a name closed by a separator is a folder's; made on Unix,
// the mode's file type tells (a link, a folder, else a file); otherwise the MS-DOS folder bit.
frame::EntryKind entryKindOf(const CentralDirectoryHeader &central, bool nameClosedBySeparator);

// Fills entry's further facts from the entry's records. entry.name must be set already.
void describeRecords(const ZipEntryRecords &records, std::uint32_t codePage, frame::ListedEntry &entry);

} // namespace quillon::zip
