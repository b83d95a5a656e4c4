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

} // namespace quillon::test
