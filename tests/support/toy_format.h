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

std::unique_ptr<frame::ArchiveListing> makeToyListing();
std::unique_ptr<frame::FormatBinding> makeToyBinding();

} // namespace quillon::testing
