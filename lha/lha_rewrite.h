// Rewriting an LHA archive with new entry names: the LHA binding of the rename job.
//
// A member nobody renamed is copied byte for byte, header and data, whatever its level. A renamed
// member gets the header lha_header_builder.h builds (the old one with the name replaced), followed
// by its compressed data copied unchanged. The bytes before the first member and after the last one
// (the end-of-archive byte and whatever follows it) are copied once, as they stand; an archive that
// ended without an end-of-archive byte gets one.
//
// Names: a renamed name's "\" become "/", unless the member's listed name already held "\" as part
// of a name (levels 1 and up keep the byte, and only their directory headers give separators): its
// new name keeps them as they stand, so that renaming part of such a name changes no other byte of
// it (a Shift_JIS name read in another code page lists its trail bytes 0x5C so). A directory member
// (method -lhd-) keeps a closing "/"; a symbolic link (a -lhd- member listed as "name|target")
// stays a link: a new name without "|" renames the link and keeps its target. A file or link
// renamed to a name ending in "/" is refused.
#pragma once

#include "frame/rename_job.h"
#include "lha/lha_header.h"
#include "lha/lha_header_builder.h"
#include "platform/code_page.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon::lha {

// The rename job's item for one LHA member: where its header and data lie, and what its kind is.
struct LHA_DATA : frame::RenameItem {
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t packedSize = 0;   // the compressed data alone
    bool directory = false;         // a -lhd- member that is not a link
    bool backslashesInName = false; // the listed name holds "\" that is not a separator
    // A symbolic link's target: the listed name after its first "|".
    std::optional<std::u16string> linkTarget;

    bool copiedVerbatim() const { return !renamed; }
};

// The name a renamed member's new header stores, "/" between components (see above).
std::u16string storedName(const LHA_DATA &item);

std::unique_ptr<frame::FormatBinding> makeLhaBinding();

} // namespace quillon::lha
