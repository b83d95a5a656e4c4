// What one listed entry looks like in the host's EntryRecord: its name copied into the host's
// buffer, its size, the date-time text and the attribute text.
#pragma once

#include "frame/archive_listing.h"
#include "platform/local_time.h"
#include "platform/regional.h"
#include "quillon/arc_plugin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::frame {

// Shown for an entry whose stamp names no valid date and time.
inline constexpr platform::CivilTime kNoStampTime{.year = 1899, .month = 12, .day = 30};

// "yyyy/mm/dd hh:mm:ss" with the given separators in place of "/" and ":", then the terminator.
using DateTimeText = std::array<char16_t, QUILLON_DATETIME_UNITS>;
// Five characters "SHRAD", each replaced by "-" when its bit is clear; no terminator.
using AttributeText = std::array<char16_t, QUILLON_ATTRIBUTE_UNITS>;

// The date-time text of a stamp. An empty stamp, and one that cannot be shown in the fixed width
// (a year outside 0-9999 or a field out of range), shows kNoStampTime.
DateTimeText formatDateTime(const std::optional<platform::CivilTime> &stamp,
                            platform::DateTimeSeparators separators);

// The attribute text of an MS-DOS attribute byte: system 0x04, hidden 0x02, read-only 0x01,
// archive 0x20, directory 0x10; other bits are ignored. With emptyShowsArchive a byte that has
// none of the five shows "---A-" instead of "-----".
AttributeText formatAttributes(std::uint8_t attributes, bool emptyShowsArchive);

// Copies name and a terminator into buffer, which holds capacity units (capacity >= 1), and
// returns the number of name units copied. A name of capacity units or more is cut to at most
// capacity - 1 units, and a surrogate pair that the cut would split is left out whole. Nothing is
// written past buffer[capacity - 1].
std::size_t copyName(std::u16string_view name, char16_t *buffer,
                     std::size_t capacity = QUILLON_NAME_CAPACITY);

// entrySize of an entry: sizes of 4 GiB and more do not fit the 32-bit field and show
// 0xFFFFFFFF, never a wrapped small value.
std::uint32_t clampEntrySize(std::uint64_t size);

// Fills the record's name (when the host gave a buffer), size, date-time text (regional
// separators) and attribute text for entry. fileHandle and the unit after the attribute text are
// left alone. If it throws, nothing has been written.
void writeEntry(EntryRecord &record, const ListedEntry &entry, bool emptyAttributesShowArchive);

} // namespace quillon::frame
