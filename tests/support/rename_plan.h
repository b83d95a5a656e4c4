// A rename described by a few bytes, as the rename fuzzers and the generated-archive tests use it:
//
//   byte 0          bit 0 reorder, bit 1 keep the backup, bits 2-4 the number of requests (0-7)
//   2 bytes each    request: entry choice, name choice
//   the rest        the archive
//
// An entry choice of 0xFF names the entry after the last (a request the job must refuse); any
// other picks entry (choice mod count). A name choice picks one of the sample names below, with a
// digit in front from the second round of the table on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon::test {

inline constexpr std::uint8_t kEntryPastTheLast = 0xFF;

struct PlannedRequest {
    std::uint8_t entryChoice = 0;
    std::uint8_t nameChoice = 0;
};

struct RenamePlan {
    bool reorder = false;
    bool keepBackup = false;
    std::vector<PlannedRequest> requests;
    std::span<const std::uint8_t> archive;
};

RenamePlan parseRenamePlan(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> encodeRenamePlan(const RenamePlan &plan);

// Entry names in many scripts and shapes: Latin, Japanese (with CP932 trail bytes of 0x5C),
// half-width katakana, Chinese, Korean, Cyrillic, Greek, Hebrew, Arabic, Thai, emoji beyond the
// BMP, directories, the empty name, separators of both kinds, a lone surrogate, a long name.
std::size_t sampleNameCount();
std::u16string sampleEntryName(std::uint8_t choice);

// The entry a choice picks among count listed entries; count itself for kEntryPastTheLast.
std::int32_t plannedEntryIndex(std::uint8_t choice, std::size_t count);

// A host's session with a plug-in's boundary, as the boundary fuzzers read it:
//
//   byte 0          bit 0 reorder; bits 1-2 backup mode (0, 1, 2, or 7 for "any other value");
//                   bit 3 the six operations' rename instead of the extension's; bit 4 plan first;
//                   bit 5 the plan with QUILLON_PLAN_RENAMED_NAMES_ONLY; bit 6 the host's listing
//                   stays kept for the job (else exit lets it go); bit 7 an unknown rename flag
//   byte 1          bits 0-3 rename requests (0-15), bits 4-7 length of the reorder array (0-15)
//   byte 2          bits 0-4: the progress callback asks to stop on its nth call (0: never);
//                   bit 5 the host's listing is still open during the rename; bit 6 the archive is
//                   written anew, same bytes, between the listing and the rename; bit 7
//                   QUILLON_RENAME_NO_SYNC
//   byte 3          bits 0-1 the ANSI code page (932, 1252, 936, 1255); bits 2-7: the file system
//                   fails its call n - 1 of the rename (0: none)
//   2 bytes each    rename request: entry choice, name choice (boundaryEntryName)
//   1 byte each     reorder array: an entry choice, requested with the name it is to have
//   the rest        the archive
//
// Entry choices: 0xFF the entry after the last, 0xFE -1, 0xFD INT32_MIN, else choice mod count.
struct BoundaryPlan {
    bool reorder = false;
    std::int32_t backupMode = 0;
    bool sixOperationRename = false;
    bool planFirst = false;
    bool renamedNamesOnly = false;
    bool keepListing = false;
    bool unknownFlag = false;
    std::uint8_t stopAtCall = 0;
    bool listingOpen = false;
    bool rewritten = false;
    bool noSync = false;
    std::uint32_t codePage = 932;
    std::uint8_t failCall = 0;
    std::vector<PlannedRequest> requests;
    std::vector<std::uint8_t> reorderArray;
    std::span<const std::uint8_t> archive;
};

BoundaryPlan parseBoundaryPlan(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> encodeBoundaryPlan(const BoundaryPlan &plan);

// The entry a boundary plan's choice names among count listed entries (see BoundaryPlan).
std::int32_t boundaryEntryIndex(std::uint8_t choice, std::size_t count);

// The sample names, and from choice 0xC0 on edge forms: the longest name a listing hands over whole
// and one unit more, names over the formats' byte limits, "." and "..", separators alone, a NUL
// inside, lone and reversed surrogates, noncharacters, a byte order mark, bidirectional controls.
// A name with a NUL reaches the boundary cut at it.
std::u16string boundaryEntryName(std::uint8_t choice);

} // namespace quillon::test
