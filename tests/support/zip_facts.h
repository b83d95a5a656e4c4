// What an independent reader sees of a ZIP archive, reduced to facts that a rename must keep: every
// field of each entry's central and local header (the local header's offset excepted, and the
// offset inside a central Zip64 field), its extra fields, file comment, data and data descriptor
// bytes, and the bytes around the records (before the first entry, between entries, before the
// central directory, the archive comment and what follows it). Read from the format with a walk of
// its own: the end record searched backwards, the directory found by its stored size where the end
// records begin (as readers do for archives behind a stub), local records by their offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

struct ZipEntryFacts {
    // Central directory header, in field order; the local header offset left out.
    std::uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc32 = 0, compressedSize = 0, uncompressedSize = 0;
    std::uint16_t diskNumberStart = 0, internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::string centralName, centralExtra, comment; // centralExtra: Zip64 offset value zeroed
    bool centralOffsetInZip64 = false;
    // Local file header.
    std::uint16_t localVersionNeeded = 0, localFlags = 0, localMethod = 0, localTime = 0, localDate = 0;
    std::uint32_t localCrc32 = 0, localCompressedSize = 0, localUncompressedSize = 0;
    std::string localName, localExtra;
    std::string data;             // the compressed bytes, as many as the central header's size gives
    std::string descriptor;       // flag bit 3: the data descriptor as the format lays it out
    std::string gapAfter;         // bytes up to the next entry's local header, if one follows in the file
    std::uint64_t fileOffset = 0; // where the local header lies (for ordering only, never compared)
};

struct ZipFacts {
    std::string error; // empty when the walk succeeded
    std::string beforeFirstEntry;
    std::string beforeDirectory; // between the last local record in the file and the directory
    std::string afterEndRecord;  // the archive comment and any trailing bytes
    bool zip64EndRecords = false;
    std::vector<ZipEntryFacts> entries; // in central directory order
};

ZipFacts readZipFacts(const std::string &bytes);
ZipFacts readZipFacts(const std::filesystem::path &path);

// The facts of one entry's extra field with the records of the given id taken out.
std::string withoutExtraRecords(const std::string &extra, std::uint16_t id);

// What a rename may change in an entry: for one not renamed nothing (but its offsets); for a renamed
// one its names, flag bit 11 in both headers, its Unicode Path fields (0x7075) and, where its local
// header moved past 4 GiB, its Zip64 field and version needed.
struct EntryChange {
    bool renamed = false;
    std::optional<std::string> storedName; // the name both headers must now store
    std::optional<bool> utf8;              // the flag both headers must now carry (none: as before)
};

// Differences between an entry's facts before and after a rename, beyond what the change allows,
// one line each (empty: kept).
std::vector<std::string> entryDifferences(const ZipEntryFacts &before, const ZipEntryFacts &after,
                                          const EntryChange &change);

// Compares two archives' facts: entries matched by order (order[k] = the position before of the k-th
// entry after; empty: same order), changes by position before. Archive-level bytes must be kept;
// gaps between entries travel with the entry before them (when reordered, the gap of the entry that
// was or is last in the file is left out of the comparison; the total length of gaps is compared).
std::vector<std::string> archiveDifferences(const ZipFacts &before, const ZipFacts &after,
                                            const std::vector<std::size_t> &order,
                                            const std::map<std::size_t, EntryChange> &changes);

// What independent readers show of each entry (tests/support/zip_reader_facts.py): per tool
// (python's zipfile, `zipinfo -v`, `7zz l -slt`, `bsdtar -tf`), per entry in the order the tool lists them, key and
// value, offsets left out; keys that carry the name start with "name:".
using ReaderEntry = std::map<std::string, std::string>;
using ReaderFacts = std::map<std::string, std::vector<ReaderEntry>>;

// One batch over many archives; empty when the batch could not run (no python3).
std::vector<ReaderFacts> readReaderFacts(const std::vector<std::filesystem::path> &archives);

// Differences between what the readers show before and after a rename: entries matched as for
// archiveDifferences; for the positions in renamed, keys carrying the name are left out.
std::vector<std::string> readerDifferences(const ReaderFacts &before, const ReaderFacts &after,
                                           const std::vector<std::size_t> &order,
                                           const std::map<std::size_t, EntryChange> &changes);

} // namespace quillon::test
