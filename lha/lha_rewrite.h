// Rewriting an LHA archive with new entry names: the LHA binding of the rename job.
//
// An unchanged level-2 or level-3 member is copied byte for byte, and so is an unchanged level-0 or
// level-1 member whose name a new header could not give back exactly or could not hold. Every
// other member gets a new level-2 header carrying its name, sealed with a header CRC, followed by
// its compressed data copied unchanged. After the last member come the end-of-archive byte and whatever the
// archive held after its last member.
//
// A new level-2 header, in this order:
//   base header (26)  | size(2) method(5) packed(4) original(4) unixTime(4) 0x20 level=2 dataCrc(2) os(1)
//   next(2) file name         | 0x01, ANSI file part, next(2)                 always (3 bytes when empty)
//   directory name    | 0x02, ANSI directory part with 0xFF separators, next(2)   when there is one
//   UTF-16 file name  | 0x44, file part UTF-16LE, next(2)              when ANSI loses something
//   UTF-16 directory  | 0x45, directory part UTF-16LE, 0xFFFF separators, next(2)  likewise
//   attribute         | 0x40, attribute(2), next(2)                    when the old member had one
//                                                                       with data (of one byte: high 0)
//   Windows time      | 0x41, three FILETIMEs (24), next(2) = 5        when the old member had one
//                                                                       of 24 bytes; one of another
//                                                                       size is dropped, as unknown
//                                                                       types are
//   common header     | 0x00, header CRC(2), next(2) = 0               always, last
//   padding           | 0x00                                           when the size's low byte would be 0
#pragma once

#include "frame/rename_job.h"
#include "lha/lha_header.h"
#include "platform/code_page.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::lha {

// The rename job's item for one LHA member: what the rewrite needs of its old header.
struct LHA_DATA : frame::RenameItem {
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t packedSize = 0; // the compressed data alone
    std::uint32_t originalSize = 0;
    std::uint32_t timeStamp = 0;
    std::array<char, kMethodSize> method{};
    std::uint16_t dataCrc = 0;
    std::uint8_t level = 0;
    std::uint8_t attribute = 0; // byte 19 as stored
    std::uint8_t osId = 0;
    std::optional<std::uint16_t> attributeExt;
    std::optional<std::array<std::byte, kWindowsTimeSize>> windowsTime;

    // An unrenamed level-0/1 member whose new level-2 header would not give its name back (a
    // directory member without a closing separator, bytes the code page does not define) or could
    // not be built at all (a name holding U+0000 or U+FFFF, a header over 65535 bytes). Its old
    // header is kept instead.
    bool keepsOldHeader = false;

    bool copiedVerbatim() const { return !renamed && (level >= 2 || keepsOldHeader); }
};

// The stamp a level-0 or level-1 member gets when its MS-DOS date and time name no valid moment:
// 1980-01-01 00:00:00 UTC, the first moment MS-DOS stamps can express.
inline constexpr std::uint32_t kInvalidDosStampReplacement = 315532800;

// UTF-16 to the ANSI code page one code unit at a time; a unit the code page cannot represent, and
// every "?", becomes "_".
std::string toAnsiName(std::u16string_view name, const platform::CodePage &codePage);

// The complete new level-2 header for a member that is rebuilt with the item's name. Fails when
// the header would exceed 65535 bytes or the name holds a character no LHA name can carry.
Result<std::vector<std::byte>> buildLevel2Header(const LHA_DATA &item, const platform::CodePage &codePage);

std::unique_ptr<frame::FormatBinding> makeLhaBinding();

} // namespace quillon::lha
