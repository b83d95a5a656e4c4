// The facts of an LHA member beyond its listed name, size, stamp and attributes: the compressed
// size, the method, what the member is, and its name as stored.
#pragma once

#include "frame/archive_listing.h"
#include "lha/lha_header.h"
#include "platform/code_page.h"

namespace quillon::lha {

// Fills entry's further facts from the member's decoded header. entry.name must be set already:
// a link's target is taken from it.
void describeMember(const LhaHeader &header, const platform::CodePage &codePage, frame::ListedEntry &entry);

} // namespace quillon::lha
