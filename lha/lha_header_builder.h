// The header a renamed LHA member gets: its old header with the name replaced and nothing else.
//
// Only what carries the name changes: the name headers (0x01, 0x02, 0x44, 0x45), the base name field
// where the level has one, the sizes that count them, and the header checksum or CRC. Every other
// extended header keeps its bytes and its place among the others; the system id, the attribute byte,
// the time stamp, the data CRC and the sizes of the data stay as they were (but see level 0 and
// OS-9/68k below). Each level is written at its own level:
//
//   level 0  stays level 0 when the new name fits its one-byte length, the ANSI code page holds it
//            exactly and no double-byte character of it ends in 0x5C (a "\" to other readers): name field =
//            the ANSI name with "\" between components, then whatever followed the old name's zero byte (a
//            comment); the extra area after the CRC is kept. Otherwise it becomes level 1 (below), the level
//            that keeps its MS-DOS stamp: the attribute moves into an attribute header (0x40) and the
//            attribute byte becomes the 0x20 that levels 1 and 2 hold there; a Unix extra area ('U',
//            minor version, time, mode, uid, gid) becomes the system id 'U' and the headers 0x54
//            (time), 0x50 (mode) and 0x51 (gid, uid), and a comment becomes a 0x3F header.
//            Without a Unix area the system id is 0, as readers take a level-0 header to have.
//   level 1  stays level 1: base header with an empty base name (and whatever followed the old
//            name's zero byte: a comment), then the new name headers, then the old extended headers
//            that are not name headers; packedSize counts the new chain.
//   level 2  stays level 2 (26-byte base, 16-bit sizes, a padding byte when the size's low byte
//            would be 0). An OS-9/68k header whose size field is two bytes short, as that system
//            writes it, keeps that form without a padding byte; where its size field would end in
//            0x00 it takes the right size and the system id 'M'. Level 3 stays level 3 (32-byte
//            base, 32-bit sizes).
//
// New name headers, in this order, ahead of the kept ones:
//   file name          | 0x01, ANSI file part                                 always (empty: 3 bytes)
//   directory name     | 0x02, ANSI directory part, 0xFF after each component  when there is one
//   UTF-16 file name   | 0x44, file part in UTF-16LE                          when ANSI loses something
//   UTF-16 directory   | 0x45, directory part in UTF-16LE, 0xFFFF separators   likewise
// A member whose old header had a UTF-16 name header (0x44 or 0x45) gets one for every part of its
// new name that is not ASCII, whatever ANSI keeps: readers in other code pages read its name exactly
// before, and still do.
// A common header (0x00) keeps its place; its CRC is computed anew over the whole new header.
#pragma once

#include "platform/code_page.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::lha {

// UTF-16 to the ANSI code page one code unit at a time; a unit the code page cannot represent, and
// every "?", becomes "_".
std::string toAnsiName(std::u16string_view name, const platform::CodePage &codePage);

// The new header of a renamed member. `old` holds the old header's bytes from its first byte to its
// data (at level 1 its extended headers included), headerOffset where it stood in the archive (for
// messages); `name` is the new name with "/" between its components. Fails when the name cannot be
// stored (U+0000, U+FFFF, longer than the level's sizes can express) or when a level-0 member's
// extra area has no place in the longer header its name needs.
Result<std::vector<std::byte>> buildRenamedHeader(std::span<const std::byte> old, std::uint64_t headerOffset,
                                                  std::u16string_view name,
                                                  const platform::CodePage &codePage);

} // namespace quillon::lha
