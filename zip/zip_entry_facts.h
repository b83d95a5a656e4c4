// The facts of a ZIP entry beyond its listed name, size, stamp and attributes: the compressed
// size, the method, what the entry is, and its name as stored.
#pragma once

#include "frame/archive_listing.h"
#include "zip/zip_listing.h"

#include <cstdint>
#include <string>

namespace quillon::zip {

// The usual name of a compression method ("stored", "deflate", ...), else "method N".
std::string compressionMethodName(std::uint16_t method);

// Whether readers take "\\" in an entry's name for a separator (at its end, for a folder's): where
// it was made on a system whose separator it is (MS-DOS, OS/2, Windows NT, VFAT).
bool backslashIsASeparator(std::uint16_t versionMadeBy);

// What an entry is, as readers take it: a name closed by a separator is a folder's; made on Unix,
// the mode's file type tells (a link, a folder, else a file); otherwise the MS-DOS folder bit.
frame::EntryKind entryKindOf(const CentralDirectoryHeader &central, bool nameClosedBySeparator);

// Fills entry's further facts from the entry's records. entry.name must be set already.
void describeRecords(const ZipEntryRecords &records, std::uint32_t codePage, frame::ListedEntry &entry);

} // namespace quillon::zip
