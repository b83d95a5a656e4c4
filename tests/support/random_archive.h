// Random valid archives for property tests and fuzz seeds: stored data with true CRCs, so that
// independent readers can test them. LHA: members of levels 0 to 3 mixed, directories, names in
// ANSI (CP932) and UTF-16 headers. ZIP: data descriptors of every
// form, Zip64 records, entry and archive comments, UTF-8 names, directories, a stub before the
// first entry with offsets counted from either start.
#pragma once

#include "support/lha_builder.h"
#include "support/zip_builder.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quillon::test {

std::uint32_t crc32Of(const std::string &data);

// The entry names random archives draw from (UTF-16): every script of the sample names, the empty
// name, directory paths.
std::u16string randomEntryName(std::mt19937_64 &rng);

LhaArchive randomLhaArchive(std::mt19937_64 &rng, std::size_t maxMembers = 8);
ZipBuilder randomZipArchive(std::mt19937_64 &rng, std::size_t maxEntries = 8);

} // namespace quillon::test
