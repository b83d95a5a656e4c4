// A toy archive format for testing the rename job apart from LHA and ZIP:
//   "TOY1"  then per entry: u8 name length, name (UTF-8), u32le data length, data;  then u8 0.
// Anything after the end byte is a tail copied unchanged.
#pragma once

#include "frame/rename_job.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::testing {

struct ToyEntry {
    std::string name; // UTF-8
    std::string data;
};

std::string buildToyArchive(const std::vector<ToyEntry> &entries, const std::string &tail = {});
// Decodes a toy archive; empty on any damage.
std::vector<ToyEntry> parseToyArchive(const std::string &bytes);

// A fault the binding makes in the new archive while it reports the intended names, for tests of
// the job's check of the new archive. All but the last concern the first entry written.
enum class ToyWriteFault {
    none,
    wrongName,    // its name gets a "!"
    wrongSize,    // its data loses the last byte
    swappedOrder, // it is written after the second entry
    extraEntry,   // it is written twice
    missingEntry, // it is not written
    noEndByte,    // the end byte is left out
};

std::unique_ptr<frame::ArchiveListing> makeToyListing();
std::unique_ptr<frame::FormatBinding> makeToyBinding(ToyWriteFault fault = ToyWriteFault::none);

} // namespace quillon::testing
