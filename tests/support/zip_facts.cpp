/*
 * Reads a ZIP archive's bytes into ZipFacts, which holds the raw fields of every central and local
 * record plus the bytes outside them, and compares two such readings taken before and after a
 * rename. readZipFacts finds the end record, follows any Zip64 end records to the directory, and
 * walks each central header to its local record. At the first problem it stops and leaves a
 * message in error, keeping only the entries read so far. entryDifferences and archiveDifferences
 * report every field that changed, apart from those a rename may change. readReaderFacts and
 * readerDifferences do the same for what outside tools report, as gathered by a Python script.
 */
#include "support/zip_facts.h"

#include "support/file_bytes.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quillon::test {

namespace {

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;

// Little-endian fields of a byte string; out of range reads fail the walk.
struct Bytes {
    const std::string &s;
    // Written as n <= size - at after checking at <= size, so neither side can overflow. le does
    // no bounds check of its own.
    bool fits(std::uint64_t at, std::uint64_t n) const { return at <= s.size() && n <= s.size() - at; }
    std::uint64_t le(std::uint64_t at, int n) const {
        std::uint64_t v = 0;
        // Takes bytes from the highest down, so the bytes 34 12 read as 0x1234.
        for (int i = n; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::uint64_t>(i)]);
        return v;
    }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(le(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(le(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return le(at, 8); }
    bool signature(std::uint64_t at, const char *sig) const {
        return fits(at, 4) && s.compare(at, 4, sig, 4) == 0;
    }
};

struct ExtraRecord {
    std::uint16_t id;
    std::size_t at;   // of the record's header within the field
    std::size_t size; // of its data
};

// Splits an extra field into records, each a two-byte id and a two-byte size followed by that many
// bytes. The walk stops at a record whose data would run past the field, so a cut-off tail is not
// listed.
std::vector<ExtraRecord> extraRecords(const std::string &extra) {
    std::vector<ExtraRecord> out;
    const Bytes b{extra};
    std::size_t at = 0;
    while (b.fits(at, 4)) {
        const std::size_t size = b.u16(at + 2);
        if (!b.fits(at + 4, size))
            break;
        out.push_back({b.u16(at), at, size});
        at += 4 + size;
    }
    return out;
}

struct Walk {
    ZipFacts facts;
    bool fail(std::string why) {
        facts.error = std::move(why);
        return false;
    }
};

} // namespace

// Keeps every record with another id, in order, plus any bytes after the last whole record. With
// no whole records, end stays 0 and the field is returned unchanged.
std::string withoutExtraRecords(const std::string &extra, std::uint16_t id) {
    std::string out;
    std::size_t end = 0;
    for (const ExtraRecord &r : extraRecords(extra)) {
        if (r.id != id)
            out += extra.substr(r.at, 4 + r.size);
        end = r.at + 4 + r.size;
    }
    return out + extra.substr(end);
}

ZipFacts readZipFacts(const std::string &bytes) {
    Walk w;
    ZipFacts &f = w.facts;
    const Bytes b{bytes};
    // The end record: the last signature whose comment ends within the file.
    std::optional<std::uint64_t> eocd;
    // Scans backwards from the last offset where a 22-byte record fits, so the first match is the
    // last signature in the file; a file shorter than 22 bytes is not scanned. The comment length
    // at offset 20 must keep the comment inside the file.
    for (std::uint64_t at = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; at-- > 0;)
        if (b.signature(at, "PK\x05\x06") && at + 22 + b.u16(at + 20) <= bytes.size()) {
            eocd = at;
            break;
        }
    if (!eocd) {
        f.error = "no end record";
        return f;
    }
    // Entry count, directory size and directory offset from the end record. They are replaced by
    // the 64-bit values when a Zip64 end record is found.
    std::uint64_t count = b.u16(*eocd + 10), cdSize = b.u32(*eocd + 12), cdOffset = b.u32(*eocd + 16);
    std::uint64_t endRecords = *eocd;
    // A locator is 20 bytes, so it must end where the end record starts.
    if (*eocd >= 20 && b.signature(*eocd - 20, "PK\x06\x07")) {
        // The Zip64 end record lies just before the locator (its stored offset is not needed).
        const std::uint64_t locator = *eocd - 20;
        // Searches back from the latest place a 56-byte record can start, going at most 4096 bytes
        // before the locator. It looks for a record whose size field, counted from byte 12, makes
        // the record end exactly at the locator.
        for (std::uint64_t at = locator >= 56 ? locator - 56 : 0;; --at) {
            if (b.signature(at, "PK\x06\x06") && at + 12 + b.u64(at + 4) == locator) {
                f.zip64EndRecords = true;
                endRecords = at;
                count = b.u64(at + 32);
                cdSize = b.u64(at + 40);
                cdOffset = b.u64(at + 48);
                break;
            }
            if (at == 0 || locator - at > 4096)
                break;
        }
    }
    // Stored offsets count from where the directory, ending at the end records, actually begins.
    if (cdSize > endRecords || cdOffset > endRecords - cdSize) {
        f.error = "the directory does not end at the end records";
        return f;
    }
    // Example: with the end records at 800, a 200-byte directory and a stored offset of 500, the
    // directory starts at 600 and base is 100, which is added to every stored offset.
    const std::uint64_t cdStart = endRecords - cdSize;
    const std::uint64_t base = cdStart - cdOffset;
    // Everything after the 22-byte end record: the archive comment and any trailing bytes.
    f.afterEndRecord = bytes.substr(*eocd + 22);

    std::uint64_t at = cdStart;
    // Headers follow one another from cdStart. The count comes from the end records, not from what
    // the directory holds.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!b.signature(at, "PK\x01\x02") || !b.fits(at, 46)) {
            f.error = "no central header " + std::to_string(i);
            return f;
        }
        ZipEntryFacts e;
        e.versionMadeBy = b.u16(at + 4);
        e.versionNeeded = b.u16(at + 6);
        e.flags = b.u16(at + 8);
        e.method = b.u16(at + 10);
        e.time = b.u16(at + 12);
        e.date = b.u16(at + 14);
        e.crc32 = b.u32(at + 16);
        e.compressedSize = b.u32(at + 20);
        e.uncompressedSize = b.u32(at + 24);
        const std::uint16_t n = b.u16(at + 28), m = b.u16(at + 30), k = b.u16(at + 32);
        e.diskNumberStart = b.u16(at + 34);
        e.internalAttributes = b.u16(at + 36);
        e.externalAttributes = b.u32(at + 38);
        std::uint64_t localOffset = b.u32(at + 42);
        if (!b.fits(at + 46, std::uint64_t{n} + m + k)) {
            f.error = "central record " + std::to_string(i) + " cut short";
            return f;
        }
        e.centralName = bytes.substr(at + 46, n);
        e.centralExtra = bytes.substr(at + 46 + n, m);
        e.comment = bytes.substr(at + 46 + n + m, k);
        at += 46 + std::uint64_t{n} + m + k;
        // The Zip64 field holds, in order, the values whose fields are marked.
        std::uint64_t compressed = e.compressedSize;
        for (const ExtraRecord &r : extraRecords(e.centralExtra)) {
            if (r.id != 0x0001)
                continue;
            const Bytes x{e.centralExtra};
            std::size_t p = r.at + 4;
            const std::size_t end = r.at + 4 + r.size;
            // The uncompressed size comes first in the field. It is only stepped over, because
            // just the compressed size and the offset are needed.
            if (e.uncompressedSize == kMarker32 && p + 8 <= end)
                p += 8;
            if (e.compressedSize == kMarker32 && p + 8 <= end) {
                compressed = x.u64(p);
                p += 8;
            }
            // at has already moved past this header, so the offset field is read again from the
            // header's start.
            if (b.u32(at - (46 + std::uint64_t{n} + m + k) + 42) == kMarker32 && p + 8 <= end) {
                localOffset = x.u64(p);
                e.centralOffsetInZip64 = true;
                // The offset's bytes in the Zip64 field are zeroed in centralExtra, so a
                // comparison of extra fields is not affected by the local offset.
                std::fill_n(e.centralExtra.begin() + static_cast<std::ptrdiff_t>(p), 8, '\0');
            }
            break;
        }
        // base turns the stored offset into a file offset.
        const std::uint64_t local = base + localOffset;
        if (!b.signature(local, "PK\x03\x04") || !b.fits(local, 30)) {
            f.error = "no local header for entry " + std::to_string(i);
            return f;
        }
        e.fileOffset = local;
        e.localVersionNeeded = b.u16(local + 4);
        e.localFlags = b.u16(local + 6);
        e.localMethod = b.u16(local + 8);
        e.localTime = b.u16(local + 10);
        e.localDate = b.u16(local + 12);
        e.localCrc32 = b.u32(local + 14);
        e.localCompressedSize = b.u32(local + 18);
        e.localUncompressedSize = b.u32(local + 22);
        const std::uint16_t ln = b.u16(local + 26), lm = b.u16(local + 28);
        const std::uint64_t data = local + 30 + ln + lm;
        // The data length is the compressed size from the central header, or its Zip64 value.
        if (!b.fits(local + 30, std::uint64_t{ln} + lm) || !b.fits(data, compressed)) {
            f.error = "local record " + std::to_string(i) + " cut short";
            return f;
        }
        e.localName = bytes.substr(local + 30, ln);
        e.localExtra = bytes.substr(local + 30 + ln, lm);
        e.data = bytes.substr(data, compressed);
        // Bit 3 means a data descriptor follows the data: an optional signature, the CRC, then two
        // sizes of 4 bytes each, or 8 each when the local extra field has a Zip64 record. Example:
        // signed with Zip64 gives 4 + 4 + 16 = 24 bytes. A descriptor cut off by the end of the
        // file keeps the bytes that are there.
        if ((e.localFlags & 0x0008) != 0) {
            bool zip64 = false;
            for (const ExtraRecord &r : extraRecords(e.localExtra))
                zip64 = zip64 || r.id == 0x0001;
            const std::uint64_t after = data + compressed;
            const std::uint64_t length = (b.signature(after, "PK\x07\x08") ? 4 : 0) + 4 + (zip64 ? 16 : 8);
            e.descriptor = bytes.substr(after, b.fits(after, length) ? length : bytes.size() - after);
        }
        f.entries.push_back(std::move(e));
    }
    // The bytes between records, in file order.
    std::vector<ZipEntryFacts *> byOffset;
    // Entries are ordered by file offset, which may differ from directory order, so each gap runs
    // to the next record in the file.
    for (auto &e : f.entries)
        byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ZipEntryFacts *x, const ZipEntryFacts *y) { return x->fileOffset < y->fileOffset; });
    const std::uint64_t first = byOffset.empty() ? cdStart : byOffset.front()->fileOffset;
    // When the directory comes before every local record, only the bytes up to the directory count
    // as before the first entry.
    f.beforeFirstEntry = bytes.substr(0, std::min(first, cdStart));
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        ZipEntryFacts &e = *byOffset[i];
        // The record's end is rebuilt from the lengths read, so a gap is whatever lies before the
        // next local header, or before the directory for the last record. Overlapping records give
        // an empty gap.
        const std::uint64_t end = e.fileOffset + 30 + e.localName.size() + e.localExtra.size() +
                                  e.data.size() + e.descriptor.size();
        const std::uint64_t next = i + 1 < byOffset.size() ? byOffset[i + 1]->fileOffset : cdStart;
        const std::string gap = next > end ? bytes.substr(end, next - end) : std::string();
        // The last record's gap is stored as beforeDirectory rather than as its own gapAfter.
        if (i + 1 < byOffset.size())
            e.gapAfter = gap;
        else
            f.beforeDirectory = gap;
    }
    return f;
}

ZipFacts readZipFacts(const std::filesystem::path &path) {
    return readZipFacts(readFile(path));
}

namespace {

// Lowercase hex, two digits per byte, so that string differences print readably.
std::string hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

template <typename T>
void same(std::vector<std::string> &out, const char *what, const T &before, const T &after) {
    if (before == after)
        return;
    std::ostringstream line;
    // Unary plus promotes small integers and bools, so they print as numbers rather than
    // characters.
    if constexpr (std::is_same_v<T, std::string>)
        line << what << ": " << hex(before) << " became " << hex(after);
    else
        line << what << ": " << +before << " became " << +after;
    out.push_back(line.str());
}

} // namespace

std::vector<std::string> entryDifferences(const ZipEntryFacts &was, const ZipEntryFacts &now,
                                          const EntryChange &change) {
    std::vector<std::string> out;
    // For a renamed entry, the UTF-8 flag bit 0x0800 is masked out of the general flag comparisons
    // and checked separately below.
    const std::uint16_t keep = change.renamed ? static_cast<std::uint16_t>(~0x0800) : 0xFFFF;
    // Where the new offset needs it, a Zip64 field and version 4.5 come in: then only the rest counts.
    const bool zip64Added = now.centralOffsetInZip64 && !was.centralOffsetInZip64;
    same(out, "version made by", was.versionMadeBy, now.versionMadeBy);
    if (!zip64Added)
        same(out, "central version needed", was.versionNeeded, now.versionNeeded);
    same(out, "central flags", static_cast<std::uint16_t>(was.flags & keep),
         static_cast<std::uint16_t>(now.flags & keep));
    same(out, "central method", was.method, now.method);
    same(out, "central time", was.time, now.time);
    same(out, "central date", was.date, now.date);
    same(out, "central CRC", was.crc32, now.crc32);
    same(out, "central compressed size", was.compressedSize, now.compressedSize);
    same(out, "central uncompressed size", was.uncompressedSize, now.uncompressedSize);
    same(out, "disk number", was.diskNumberStart, now.diskNumberStart);
    same(out, "internal attributes", was.internalAttributes, now.internalAttributes);
    same(out, "external attributes", was.externalAttributes, now.externalAttributes);
    same(out, "file comment", was.comment, now.comment);
    same(out, "local version needed", was.localVersionNeeded, now.localVersionNeeded);
    same(out, "local flags", static_cast<std::uint16_t>(was.localFlags & keep),
         static_cast<std::uint16_t>(now.localFlags & keep));
    same(out, "local method", was.localMethod, now.localMethod);
    same(out, "local time", was.localTime, now.localTime);
    same(out, "local date", was.localDate, now.localDate);
    same(out, "local CRC", was.localCrc32, now.localCrc32);
    same(out, "local compressed size", was.localCompressedSize, now.localCompressedSize);
    same(out, "local uncompressed size", was.localUncompressedSize, now.localUncompressedSize);
    same(out, "data", was.data, now.data);
    same(out, "descriptor", was.descriptor, now.descriptor);
    // For a renamed entry, records with id 0x7075 are left out of both extra fields. When the
    // Zip64 field arrived with the new offset, the central field is also compared without its
    // 0x0001 record.
    auto extra = [&](const std::string &field, bool central) {
        std::string kept = change.renamed ? withoutExtraRecords(field, 0x7075) : field;
        if (central && zip64Added)
            kept = withoutExtraRecords(kept, 0x0001);
        return kept;
    };
    same(out, "local extra field", extra(was.localExtra, false), extra(now.localExtra, false));
    same(out, "central extra field", extra(was.centralExtra, true), extra(now.centralExtra, true));
    // An entry that was not renamed must keep both names. A renamed entry is checked against the
    // expected stored name and UTF-8 flag only when the change gives them.
    if (!change.renamed) {
        same(out, "local name", was.localName, now.localName);
        same(out, "central name", was.centralName, now.centralName);
    } else {
        if (change.storedName) {
            same(out, "new local name", *change.storedName, now.localName);
            same(out, "new central name", *change.storedName, now.centralName);
        }
        if (change.utf8) {
            same(out, "new local UTF-8 flag", *change.utf8, (now.localFlags & 0x0800) != 0);
            same(out, "new central UTF-8 flag", *change.utf8, (now.flags & 0x0800) != 0);
        } else {
            // Without an expected flag, a renamed entry must keep its old UTF-8 flag bits.
            same(out, "local UTF-8 flag", was.localFlags & 0x0800, now.localFlags & 0x0800);
            same(out, "central UTF-8 flag", was.flags & 0x0800, now.flags & 0x0800);
        }
    }
    return out;
}

// order, when not empty, gives for each entry of the new archive the index of the same entry in
// the old one. changes is keyed by that old index.
std::vector<std::string> archiveDifferences(const ZipFacts &before, const ZipFacts &after,
                                            const std::vector<std::size_t> &order,
                                            const std::map<std::size_t, EntryChange> &changes) {
    std::vector<std::string> out;
    // When either reading failed, no field comparison can be made, so only both errors are
    // reported.
    if (!before.error.empty() || !after.error.empty()) {
        out.push_back("facts unreadable: before: " + before.error + "; after: " + after.error);
        return out;
    }
    same(out, "bytes before the first entry", before.beforeFirstEntry, after.beforeFirstEntry);
    same(out, "archive comment and trailing bytes", before.afterEndRecord, after.afterEndRecord);
    same(out, "Zip64 end records", before.zip64EndRecords, after.zip64EndRecords);
    // With differing counts the entries cannot be paired, so comparison stops here.
    if (before.entries.size() != after.entries.size()) {
        out.push_back("entry count " + std::to_string(before.entries.size()) + " became " +
                      std::to_string(after.entries.size()));
        return out;
    }
    const bool reordered = !order.empty();
    auto lastInFile = [](const ZipFacts &f) {
        const ZipEntryFacts *last = nullptr;
        for (const auto &e : f.entries)
            if (last == nullptr || e.fileOffset > last->fileOffset)
                last = &e;
        return last;
    };
    // The gap totals start from the bytes before the directory. With reordering, bytes may move
    // between gaps as long as their total stays the same.
    std::size_t gapsBefore = before.beforeDirectory.size(), gapsAfter = after.beforeDirectory.size();
    for (std::size_t k = 0; k < after.entries.size(); ++k) {
        const std::size_t i = reordered ? order[k] : k;
        const auto found = changes.find(i);
        const EntryChange change = found == changes.end() ? EntryChange{} : found->second;
        const ZipEntryFacts &was = before.entries[i];
        const ZipEntryFacts &now = after.entries[k];
        for (const std::string &d : entryDifferences(was, now, change))
            out.push_back("entry " + std::to_string(i) + ": " + d);
        gapsBefore += was.gapAfter.size();
        gapsAfter += now.gapAfter.size();
        // After reordering, the entry last in either file has its trailing gap held in
        // beforeDirectory, so its gapAfter is not compared.
        if (!reordered || (&was != lastInFile(before) && &now != lastInFile(after)))
            same(out, ("entry " + std::to_string(i) + ": bytes after its record").c_str(), was.gapAfter,
                 now.gapAfter);
    }
    // After reordering, beforeDirectory may belong to a different entry, so only the total below
    // checks it.
    if (!reordered)
        same(out, "bytes before the central directory", before.beforeDirectory, after.beforeDirectory);
    same(out, "bytes between records in all", gapsBefore, gapsAfter);
    return out;
}

std::vector<ReaderFacts> readReaderFacts(const std::vector<std::filesystem::path> &archives) {
    // Runs the script from the source tree with each archive path in single quotes. An empty
    // vector comes back if the script cannot run, exits nonzero, or prints output that does not
    // parse or whose array length differs from the number of archives.
    std::string command =
        std::string("python3 '") + QUILLON_SOURCE_DIR + "/tests/support/zip_reader_facts.py'";
    for (const auto &archive : archives)
        command += " '" + archive.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    if (pclose(pipe) != 0)
        return {};
    // Parsing with exceptions disabled yields a discarded value on bad input, and that value is
    // not an array.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array() || json.size() != archives.size())
        return {};
    return json.get<std::vector<ReaderFacts>>();
}

// Compares tool by tool. A tool missing from after is skipped, and differing entry counts give one
// line for that tool.
std::vector<std::string> readerDifferences(const ReaderFacts &before, const ReaderFacts &after,
                                           const std::vector<std::size_t> &order,
                                           const std::map<std::size_t, EntryChange> &changes) {
    std::vector<std::string> out;
    for (const auto &[tool, was] : before) {
        const auto found = after.find(tool);
        if (found == after.end())
            continue;
        const std::vector<ReaderEntry> &now = found->second;
        if (was.size() != now.size()) {
            out.push_back(tool + ": " + std::to_string(was.size()) + " entries became " +
                          std::to_string(now.size()));
            continue;
        }
        for (std::size_t k = 0; k < now.size(); ++k) {
            // order maps a new position to its old index, as in archiveDifferences; an index past
            // the old list is skipped.
            const std::size_t i = order.empty() ? k : order[k];
            if (i >= was.size())
                continue;
            const auto change = changes.find(i);
            const bool renamed = change != changes.end() && change->second.renamed;
            // For a renamed entry, every key starting with "name:" is dropped from both sides
            // before comparing.
            auto kept = [&](const ReaderEntry &entry) {
                ReaderEntry shown;
                for (const auto &[key, value] : entry)
                    if (!renamed || !key.starts_with("name:"))
                        shown.emplace(key, value);
                return shown;
            };
            const ReaderEntry a = kept(was[i]), b = kept(now[k]);
            if (a == b)
                continue;
            // One line per entry lists the keys that are gone, changed or new.
            std::string line = tool + ": entry " + std::to_string(i) + ":";
            for (const auto &[key, value] : a) {
                const auto other = b.find(key);
                if (other == b.end())
                    line += " [" + key + "] '" + value + "' gone;";
                else if (other->second != value)
                    line += " [" + key + "] '" + value + "' became '" + other->second + "';";
            }
            for (const auto &[key, value] : b)
                if (!a.contains(key))
                    line += " [" + key + "] '" + value + "' new;";
            out.push_back(line);
        }
    }
    return out;
}

} // namespace quillon::test
