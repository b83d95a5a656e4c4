#include "zip/zip_listing.h"

#include "frame/dos_time.h"
#include "platform/code_page.h"
#include "zip/zip_entry_facts.h"
#include "zip/zip_names.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quillon::zip {

namespace {

using frame::NextOutcome;
using frame::OpenOutcome;

constexpr std::array<std::byte, 4> signatureBytes(std::uint32_t signature) {
    return {static_cast<std::byte>(signature & 0xFF), static_cast<std::byte>((signature >> 8) & 0xFF),
            static_cast<std::byte>((signature >> 16) & 0xFF),
            static_cast<std::byte>((signature >> 24) & 0xFF)};
}
constexpr auto kLocalSignatureBytes = signatureBytes(kLocalFileHeaderSignature);
constexpr auto kEndSignatureBytes = signatureBytes(kEndOfCentralDirectorySignature);

// End record candidates whose directory is looked for before the listing gives up.
constexpr std::size_t kMaxEndRecordCandidates = 64;

// True when length bytes at offset lie within a file of fileSize bytes (no overflow).
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
    return offset <= fileSize && length <= fileSize - offset;
}

Status damaged(std::string what, std::uint64_t offset) {
    return Status(Errc::damaged, what + " (file offset " + std::to_string(offset) + ")").atOffset(offset);
}

// Into out, whose room is reused: ASCII, most names, reads the same in UTF-8 and every code page.
void decodeName(std::span<const std::byte> stored, bool utf8, std::u16string &out) {
    // Most names are ASCII: widened in one pass, which ends at a zero byte or at the first byte
    // that is not ASCII.
    out.resize(stored.size());
    char16_t *const to = out.data();
    const std::byte *const from = stored.data();
    std::size_t i = 0;
    for (; i < stored.size(); ++i) {
        const auto b = static_cast<unsigned char>(from[i]);
        if (b == 0 || b >= 0x80)
            break;
        to[i] = static_cast<char16_t>(b);
    }
    if (i == stored.size() || stored[i] == std::byte{0}) {
        out.resize(i);
        return;
    }
    auto zero = std::find(stored.begin() + static_cast<std::ptrdiff_t>(i), stored.end(), std::byte{0});
    const std::span<const std::byte> name(stored.begin(), zero);
    if (utf8) {
        out =
            platform::utf8ToUtf16(std::string_view(reinterpret_cast<const char *>(name.data()), name.size()));
    } else {
        out = platform::activeAnsiCodePage().toUtf16(name);
    }
}

} // namespace

// --- open, next, close -----------------------------------------------------------------------

void ZipListing::releaseFile() {
    reader_.reset();
    file_.reset();
}

Status ZipListing::reopen(const platform::Path &archive) {
    releaseFile();
    auto file = platform::fileSystem().openRead(archive);
    if (!file)
        return file.status();
    file_ = std::move(*file);
    reader_.emplace(*file_, state_.fileSize);
    return Status::ok();
}

OpenOutcome ZipListing::open(const platform::Path &archive, frame::ListedEntry &entry) {
    close();
    state_ = {};
    records_ = {};
    delivered_ = 0;
    anyDelivered_ = false;
    auto file = platform::fileSystem().openRead(archive);
    if (!file) {
        error_ = file.status();
        return OpenOutcome::cannotOpen;
    }
    return openFile(std::move(*file), entry);
}

OpenOutcome ZipListing::openFile(std::unique_ptr<platform::File> file, frame::ListedEntry &entry) {
    close();
    state_ = {};
    records_ = {};
    delivered_ = 0;
    anyDelivered_ = false;
    error_ = Status::ok();
    file_ = std::move(file);
    // A file whose size the system cannot tell (a pipe, a device) cannot be opened as an archive.
    auto size = file_->size();
    if (!size)
        return failOpen(size.status(), OpenOutcome::cannotOpen);
    state_.fileSize = *size;
    reader_.emplace(*file_, state_.fileSize);

    if (state_.fileSize == 0)
        return failOpen(Status(Errc::damaged, "the file is empty"));
    auto hasLocalHeader = findFirstLocalHeader();
    if (!hasLocalHeader)
        return failOpen(hasLocalHeader.status());
    if (!*hasLocalHeader)
        return openWithoutLocalHeader();
    state_.archiveBase = static_cast<std::int64_t>(state_.firstLocalOffset);
    state_.currentLocalOffset = state_.firstLocalOffset;
    // An end record whose directory is not where it points may be a signature inside the archive
    // comment (a ZIP stored in the comment, for one); the search then goes on backwards. One that
    // names another disk than the first belongs to a split or spanned archive when it is the last
    // in the file; further back it is taken for a false one.
    // The candidates tried are bounded: each costs reads at places of its choosing, and a crafted
    // file can hold a false end record every 22 bytes.
    // An end record that counts no entries makes an archive without entries, unless one further
    // back leads to a directory: the empty one may stand in the comment of that archive.
    std::optional<Status> firstFailure;
    bool countedNone = false;
    std::size_t tried = 0;
    for (std::uint64_t before = state_.fileSize;; ++tried) {
        if (tried == kMaxEndRecordCandidates && countedNone)
            return openEmpty();
        if (tried == kMaxEndRecordCandidates)
            return failOpen(Status(firstFailure->code(),
                                   firstFailure->message() + "; no end record among the last " +
                                       std::to_string(kMaxEndRecordCandidates) + " in the file fits"));
        auto found = findEndRecord(before);
        if (!found)
            return failOpen(firstFailure ? std::move(*firstFailure) : found.status());
        if (!*found && countedNone)
            return openEmpty();
        if (!*found && firstFailure)
            return failOpen(std::move(*firstFailure));
        if (!*found)
            return failOpen(Status(Errc::damaged, "the archive is cut short at offset " +
                                                      std::to_string(state_.fileSize) +
                                                      ": it has local file headers (the first at offset " +
                                                      std::to_string(state_.firstLocalOffset) +
                                                      ") but no end of central directory record")
                                .atOffset(state_.fileSize));
        if (Status s = findZip64EndRecord(); !s)
            return failOpen(std::move(s));
        Status s = Status::ok();
        if (spansDisks()) {
            s = spanningArchive();
            if (before == state_.fileSize)
                return failOpen(std::move(s));
        } else if (countsNoEntries()) {
            // A writer that never filled in the directory's figures may still have put it where the
            // offset points: its entries are the archive's.
            s = findCentralDirectory();
            if (s)
                break;
            if (s.code() != Errc::damaged)
                return failOpen(std::move(s));
            countedNone = true;
            before = state_.endRecordOffset;
            continue;
        } else {
            s = findCentralDirectory();
            if (s)
                break;
            if (s.code() != Errc::damaged)
                return failOpen(std::move(s)); // the disk failed: searching on would misread the archive
        }
        if (!firstFailure)
            firstFailure = std::move(s);
        before = state_.endRecordOffset;
    }
    if (Status s = readEntry(state_.directoryStart, true, entry); !s)
        return failOpen(std::move(s));
    state_.entryCounter = 1;
    return OpenOutcome::entry;
}

NextOutcome ZipListing::next(frame::ListedEntry &entry) {
    if (!file_) {
        error_ = Status(Errc::invalidArgument, "no archive is open");
        return NextOutcome::damaged;
    }
    ++state_.entryCounter;
    if (state_.entryCount < state_.entryCounter) {
        auto follows = centralHeaderFollows();
        if (!follows) {
            error_ = follows.status();
            return NextOutcome::damaged;
        }
        if (!*follows)
            return NextOutcome::end;
    }
    if (Status s = readEntry(state_.nextCentralOffset, false, entry); !s) {
        error_ = std::move(s);
        return NextOutcome::damaged;
    }
    return NextOutcome::entry;
}

// Past the count of the end records, the directory goes on while a central header signature stands
// at the next offset before the directory's stored end: writers that let the 16-bit count wrap past
// 65535 without Zip64 records (or a count set too low) would otherwise lose the entries past it.
// Past the stored end too, up to the end records, where the header there is an entry's: a local
// header with the same name stands where it points. A directory size set too low (or a count and
// size of nothing) hides entries that other readers list, and a rename would leave them out.
Result<bool> ZipListing::centralHeaderFollows() {
    const std::uint64_t at = state_.nextCentralOffset;
    if (!fits(at, central::kSize, endRecordsOffset()))
        return false;
    auto fixed = viewExactly(at, central::kSize, "central directory header");
    if (!fixed)
        return fixed.status();
    const auto central = signatureBytes(kCentralDirectoryHeaderSignature);
    if (!std::equal(central.begin(), central.end(), fixed->begin()))
        return false;
    if (fits(at, central::kSize, state_.directoryEnd))
        return true;
    const auto header = decodeCentralDirectoryHeader(*fixed);
    if (!header || header->localHeaderOffset == kZip64Marker32 ||
        !fits(at, header->recordLength(), endRecordsOffset()))
        return false;
    const std::uint64_t base = static_cast<std::uint64_t>(state_.archiveBase);
    const std::uint64_t local = base + header->localHeaderOffset;
    if (local < base || !fits(local, local::kSize + std::uint64_t{header->fileNameLength}, state_.fileSize))
        return false;
    std::vector<std::byte> &bytes = scratch_;
    if (Status s = readExactly(local, local::kSize + header->fileNameLength, bytes, "local file header"); !s)
        return s;
    const auto localHeader = decodeLocalFileHeader(std::span(bytes).first(local::kSize));
    if (!localHeader || localHeader->fileNameLength != header->fileNameLength)
        return false;
    std::vector<std::byte> centralName;
    if (Status s = readExactly(at + central::kSize, header->fileNameLength, centralName, "central file name");
        !s)
        return s;
    return std::equal(centralName.begin(), centralName.end(), bytes.begin() + local::kSize);
}

void ZipListing::close() {
    reader_.reset();
    if (file_) {
        (void)file_->close(); // a read-only file: nothing to lose
        file_.reset();
    }
}

OpenOutcome ZipListing::failOpen(Status why, OpenOutcome outcome) {
    error_ = std::move(why);
    close();
    return outcome;
}

OpenOutcome ZipListing::openEmpty() {
    error_ = Status::ok();
    close();
    return OpenOutcome::empty;
}

// A file without a local file header holds no entry. It is an archive without entries when its
// end records count none (an end record, optionally with Zip64 records, behind any prefix bytes),
// else it is no ZIP archive the listing can read.
OpenOutcome ZipListing::openWithoutLocalHeader() {
    state_.firstLocalOffset = 0;
    auto found = findEndRecord(state_.fileSize);
    if (!found)
        return failOpen(found.status());
    if (!*found)
        return failOpen(Status(Errc::damaged, "not a ZIP archive: no end of central directory record"));
    if (Status s = findZip64EndRecord(); !s)
        return failOpen(std::move(s));
    if (spansDisks())
        return failOpen(spanningArchive());
    if (countsNoEntries())
        return openEmpty();
    // The larger of the two counts (this disk's and the whole archive's), or else the directory
    // the end record places.
    const DirectoryFigures figures = directoryFigures();
    const std::uint64_t counted = std::max<std::uint64_t>(figures.entryCount, figures.totalEntries);
    const std::string described =
        counted != 0 ? "counts " + std::to_string(counted) + (counted == 1 ? " entry" : " entries")
                     : "places a central directory of " + std::to_string(figures.size) + " bytes at offset " +
                           std::to_string(figures.offset);
    return failOpen(damaged("the end record " + described + " but the file holds no local file header",
                            state_.endRecordOffset));
}

// --- the searches ----------------------------------------------------------------------------

// The first "PK\3\4" in the file, scanned block by block; consecutive blocks overlap by three
// bytes so that a signature across a block boundary is found. False when the file holds none.
Result<bool> ZipListing::findFirstLocalHeader() {
    const std::uint64_t size = state_.fileSize;
    std::uint64_t start = 0;
    // Mostly the archive starts with it: the first window is a page, the next ones whole blocks.
    std::size_t window = std::min(BufferedReader::kSmallBlock, reader_->blockSize());
    while (fits(start, 4, size)) {
        auto view = reader_->view(start, window);
        window = reader_->blockSize();
        if (!view)
            return view.status();
        const std::span<const std::byte> bytes = *view;
        if (bytes.size() < 4)
            break;
        auto hit =
            std::search(bytes.begin(), bytes.end(), kLocalSignatureBytes.begin(), kLocalSignatureBytes.end());
        if (hit != bytes.end()) {
            state_.firstLocalOffset = start + static_cast<std::uint64_t>(hit - bytes.begin());
            return true;
        }
        start += bytes.size() - 3;
    }
    return false;
}

// The last end record signature before offset `before` that starts at least 22 bytes before the
// end of the file and
// whose archive comment ends within the file. Candidates whose comment would run past the end
// cannot be the archive's end record (a signature inside an archive comment usually is one of
// them) and are passed over. Scanned backwards block by block; consecutive windows overlap by
// 21 bytes so that every candidate is seen with its whole fixed record. False when there is no
// candidate at all.
Result<bool> ZipListing::findEndRecord(std::uint64_t before) {
    const std::uint64_t size = state_.fileSize;
    if (size < eocd::kSize)
        return false;
    bool sawOverlongComment = false;
    std::uint64_t windowEnd = std::min(size, before + eocd::kSize - 1);
    const std::uint64_t block = reader_->blockSize();
    // Mostly the record ends the file or a short comment does: the first window is a page, the
    // next ones whole blocks.
    std::uint64_t window = std::min<std::uint64_t>(BufferedReader::kSmallBlock, block);
    while (true) {
        const std::uint64_t windowStart = windowEnd > window ? windowEnd - window : 0;
        window = block;
        auto view = reader_->view(windowStart, static_cast<std::size_t>(windowEnd - windowStart));
        if (!view)
            return view.status();
        const std::span<const std::byte> bytes = *view;
        if (bytes.size() >= eocd::kSize) {
            for (std::size_t i = bytes.size() - eocd::kSize + 1; i-- > 0;) {
                if (!std::equal(kEndSignatureBytes.begin(), kEndSignatureBytes.end(), bytes.begin() + i))
                    continue;
                auto record = decodeEndOfCentralDirectory(bytes.subspan(i, eocd::kSize));
                const std::uint64_t offset = windowStart + i;
                if (offset >= before)
                    continue;
                if (!fits(offset + eocd::kSize, record->archiveCommentLength, size)) {
                    sawOverlongComment = true;
                    continue;
                }
                state_.endRecord = *record;
                state_.endRecordOffset = offset;
                return true;
            }
        }
        if (windowStart == 0)
            break;
        windowEnd = windowStart + eocd::kSize - 1;
    }
    if (sawOverlongComment)
        return Status(Errc::damaged, "the archive comment runs past the end of the file");
    return false;
}

// A Zip64 locator directly before the end record points at the Zip64 end record. Its stored
// offset is read like the directory offset: from the first local header, else from the start of
// the file. A locator without a Zip64 end record where it points is ignored (the signature can
// occur by chance, for instance inside a name).
Status ZipListing::findZip64EndRecord() {
    // A candidate rejected before this one may have had Zip64 records: none of them holds here.
    state_.zip64Locator.reset();
    state_.zip64LocatorOffset = 0;
    state_.zip64EndRecord.reset();
    state_.zip64EndRecordOffset = 0;
    if (state_.endRecordOffset < locator::kSize)
        return Status::ok();
    const std::uint64_t locatorOffset = state_.endRecordOffset - locator::kSize;
    std::vector<std::byte> bytes;
    if (Status s = readExactly(locatorOffset, locator::kSize, bytes, "Zip64 locator"); !s)
        return s.code() == Errc::damaged ? Status::ok() : s;
    auto found = decodeZip64EndLocator(bytes);
    if (!found)
        return Status::ok();
    const std::uint64_t stored = found->endRecordOffset;
    const std::uint64_t candidates[] = {state_.firstLocalOffset + stored, stored};
    for (std::uint64_t offset : candidates) {
        if (offset < stored || !fits(offset, eocd64::kSize, locatorOffset))
            continue; // overflowed, or not wholly before the locator
        if (Status s = readExactly(offset, eocd64::kSize, bytes, "Zip64 end record"); !s) {
            if (s.code() != Errc::damaged)
                return s;
            continue;
        }
        if (auto record = decodeZip64EndOfCentralDirectory(bytes)) {
            state_.zip64Locator = found;
            state_.zip64LocatorOffset = locatorOffset;
            state_.zip64EndRecord = record;
            state_.zip64EndRecordOffset = offset;
            return Status::ok();
        }
    }
    return Status::ok();
}

ZipListing::DirectoryFigures ZipListing::directoryFigures() const {
    const EndOfCentralDirectory &end = state_.endRecord;
    DirectoryFigures figures{end.entriesOnThisDisk, end.totalEntries, end.directorySize, end.directoryOffset};
    if (const auto &zip64 = state_.zip64EndRecord) {
        if (end.entriesOnThisDisk == kZip64Marker16)
            figures.entryCount = zip64->entriesOnThisDisk;
        if (end.totalEntries == kZip64Marker16)
            figures.totalEntries = zip64->totalEntries;
        if (end.directorySize == kZip64Marker32)
            figures.size = zip64->directorySize;
        if (end.directoryOffset == kZip64Marker32)
            figures.offset = zip64->directoryOffset;
    }
    return figures;
}

std::uint64_t ZipListing::endRecordsOffset() const {
    return state_.zip64EndRecord ? state_.zip64EndRecordOffset : state_.endRecordOffset;
}

// An empty central directory: no entries counted, no bytes, and an offset no further than the
// end records (counted from the start of the file or from behind a prefix, it is then at most
// where they begin).
bool ZipListing::countsNoEntries() const {
    const DirectoryFigures figures = directoryFigures();
    return figures.entryCount == 0 && figures.totalEntries == 0 && figures.size == 0 &&
           figures.offset <= endRecordsOffset();
}

// Whether the end records put this disk or the directory's on another disk than the first, or
// count more than one disk.
Status ZipListing::spanningArchive() {
    return Status(Errc::damaged, "the archive spans several disks (a split or spanned archive); only "
                                 "archives in one file can be read");
}

bool ZipListing::spansDisks() const {
    const EndOfCentralDirectory &end = state_.endRecord;
    std::uint32_t thisDisk = end.thisDiskNumber;
    std::uint32_t directoryDisk = end.directoryDiskNumber;
    if (const auto &zip64 = state_.zip64EndRecord) {
        if (thisDisk == kZip64Marker16)
            thisDisk = zip64->thisDiskNumber;
        if (directoryDisk == kZip64Marker16)
            directoryDisk = zip64->directoryDiskNumber;
    }
    if (state_.zip64Locator && state_.zip64Locator->totalDisks > 1)
        return true;
    return thisDisk != 0 || directoryDisk != 0;
}

// The first central directory header: at the first local header plus the stored directory
// offset when the archive was simply joined behind other bytes (or has none), else at the stored
// offset from the start of the file, as self-extractors adjusted for their stub store it. When
// only one of the two places has a directory of the stored size ending where the end records
// begin, that one is taken first: a central header of another entry may stand at the other.
// A third place counts the stored offsets back from where the directory's stored size ends at the
// end records: an archive joined behind a stub that itself holds a local header signature. It is
// taken only where the first entry's local header stands at its offset. Places whose directory
// ends at the end records are tried before the others.
Status ZipListing::findCentralDirectory() {
    const DirectoryFigures figures = directoryFigures();
    state_.entryCount = figures.entryCount;
    const std::uint64_t directoryOffset = figures.offset;
    const std::uint64_t directorySize = figures.size;
    struct Candidate {
        std::uint64_t base; // where the stored offsets count from
        bool checkFirstLocal;
    };
    const std::uint64_t first = state_.firstLocalOffset;
    const std::uint64_t endRecords = endRecordsOffset();
    std::vector<Candidate> candidates = {{first, false}};
    if (first != 0)
        candidates.push_back({0, false});
    auto endsAtTheEndRecords = [&](std::uint64_t base) {
        const std::uint64_t offset = base + directoryOffset;
        return offset >= directoryOffset && offset <= endRecords && endRecords - offset == directorySize;
    };
    if (directorySize <= endRecords && directoryOffset <= endRecords - directorySize) {
        const std::uint64_t fromTheEnd = endRecords - directorySize - directoryOffset;
        if (fromTheEnd != first && fromTheEnd != 0)
            candidates.push_back({fromTheEnd, true});
    }
    // A place whose directory ends where the end records begin goes first.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [&](const Candidate &c) { return endsAtTheEndRecords(c.base); });
    std::vector<std::byte> bytes;
    bool anyInTheFile = false;
    for (const Candidate &c : candidates) {
        const std::uint64_t offset = c.base + directoryOffset;
        if (offset < directoryOffset || !fits(offset, central::kSize, state_.fileSize))
            continue;
        anyInTheFile = true;
        if (Status s = readExactly(offset, central::kSize, bytes, "central directory header"); !s) {
            if (s.code() != Errc::damaged)
                return s;
            continue;
        }
        const auto header = decodeCentralDirectoryHeader(bytes);
        if (!header)
            continue;
        if (c.checkFirstLocal && header->localHeaderOffset != kZip64Marker32) {
            const std::uint64_t local = c.base + header->localHeaderOffset;
            if (local < c.base)
                continue;
            Status read = readExactly(local, local::kSize, bytes, "local file header");
            if (!read && read.code() != Errc::damaged)
                return read;
            if (!read || !decodeLocalFileHeader(bytes))
                continue;
        }
        state_.directoryStart = offset;
        state_.directoryEnd = offset + std::min(directorySize, endRecords - std::min(endRecords, offset));
        state_.directoryBase = c.base;
        state_.currentCentralOffset = offset;
        return Status::ok();
    }
    if (!anyInTheFile)
        return Status(Errc::damaged, "the central directory at offset " +
                                         std::to_string(first + directoryOffset) +
                                         " runs past the end of the file")
            .atOffset(first + directoryOffset);
    return damaged("no central directory header where the end record points", first + directoryOffset);
}

// Stored offsets count from where the directory was found. The first entry's local header must
// stand there; when it does not, the first local header found is taken as the first entry's, so
// the base is that header's offset minus the stored one (it is never negative).
Status ZipListing::settleArchiveBase(std::uint64_t storedLocalOffset, std::uint64_t centralOffset) {
    const std::uint64_t directoryBase = state_.directoryBase;
    const std::uint64_t expected = directoryBase + storedLocalOffset;
    std::vector<std::byte> bytes;
    if (expected >= directoryBase) {
        Status read = readExactly(expected, local::kSize, bytes, "local file header");
        if (!read && read.code() != Errc::damaged)
            return read;
        if (read && decodeLocalFileHeader(bytes)) {
            state_.archiveBase = static_cast<std::int64_t>(directoryBase);
            return Status::ok();
        }
    }
    if (storedLocalOffset > state_.firstLocalOffset)
        return damaged("the first entry's local header would lie before the start of the file",
                       centralOffset);
    state_.archiveBase = static_cast<std::int64_t>(state_.firstLocalOffset - storedLocalOffset);
    return Status::ok();
}

// --- one entry -------------------------------------------------------------------------------

// A fixed record read in place (valid until the next read).
Result<std::span<const std::byte>> ZipListing::viewExactly(std::uint64_t offset, std::size_t length,
                                                           const char *what) {
    if (!fits(offset, length, state_.fileSize))
        return damaged(std::string(what) + " runs past the end of the file", offset);
    auto got = reader_->view(offset, length);
    if (!got)
        return got.status();
    if (got->size() != length)
        return damaged(std::string(what) + " cut short", offset);
    return *got;
}

Status ZipListing::readExactly(std::uint64_t offset, std::uint64_t length, std::vector<std::byte> &out,
                               const char *what) {
    if (!fits(offset, length, state_.fileSize))
        return damaged(std::string(what) + " runs past the end of the file", offset);
    if (length == 0) {
        out.clear();
        return Status::ok();
    }
    if (length <= reader_->blockSize()) {
        // Mostly a name or a short extra field: copied straight from the reader's block.
        auto got = reader_->view(offset, static_cast<std::size_t>(length));
        if (!got)
            return got.status();
        if (got->size() != length)
            return damaged(std::string(what) + " cut short", offset);
        out.assign(got->begin(), got->end());
        return Status::ok();
    }
    out.resize(static_cast<std::size_t>(length));
    auto got = reader_->read(offset, out);
    if (!got)
        return got.status();
    if (*got != length)
        return damaged(std::string(what) + " cut short", offset);
    return Status::ok();
}

Status ZipListing::readEntry(std::uint64_t centralOffset, bool first, frame::ListedEntry &entry) {
    // The records are read into the slot of the entry before the last, whose buffers are reused;
    // after a failure they are of no entry, and the last entry's stay as they were.
    const std::size_t into = 1 - delivered_;
    Status s = readRecords(centralOffset, first, records_[into], entry);
    if (!s) {
        records_[into] = {};
        return s;
    }
    delivered_ = into;
    anyDelivered_ = true;
    return s;
}

void ZipListing::completeFacts(frame::ListedEntry &entry) {
    if (factsWanted_ && factsOnRequest_ && anyDelivered_)
        describeRecords(records_[delivered_], platform::activeAnsiCodePage().number(), entry);
}

Status ZipListing::readRecords(std::uint64_t centralOffset, bool first, ZipEntryRecords &r,
                               frame::ListedEntry &entry) {
    r.localZip64.reset();
    r.centralZip64.reset();
    r.descriptor.reset();
    r.descriptorLength = 0;
    const std::uint64_t size = state_.fileSize;
    std::vector<std::byte> &bytes = scratch_;

    // The central directory header with its name, extra field and comment.
    state_.currentCentralOffset = centralOffset;
    r.centralOffset = centralOffset;
    auto centralFixed = viewExactly(centralOffset, central::kSize, "central directory header");
    if (!centralFixed)
        return centralFixed.status();
    if (!decodeCentralDirectoryHeader(*centralFixed, r.central))
        return damaged("no central directory header signature", centralOffset);
    if (!fits(centralOffset, r.central.recordLength(), size))
        return damaged("central directory record runs past the end of the file", centralOffset);
    state_.nextCentralOffset = centralOffset + r.central.recordLength();
    if (Status s = readExactly(centralOffset + central::kSize + r.central.fileNameLength,
                               r.central.extraFieldLength, r.centralExtra, "central extra field");
        !s)
        return s;
    const Zip64Wanted centralWanted = zip64WantedBy(r.central);
    if (!r.centralExtra.empty())
        r.centralZip64 = decodeExtraFields(r.centralExtra, centralWanted).zip64;
    auto central64 = [&](std::optional<std::uint64_t> Zip64ExtendedInfo::*field, std::uint64_t value) {
        return r.centralZip64 && (*r.centralZip64).*field ? *((*r.centralZip64).*field) : value;
    };
    const std::uint64_t storedLocalOffset =
        central64(&Zip64ExtendedInfo::localHeaderOffset, r.central.localHeaderOffset);
    const std::uint64_t centralCompressed =
        central64(&Zip64ExtendedInfo::compressedSize, r.central.compressedSize);
    const std::uint64_t centralUncompressed =
        central64(&Zip64ExtendedInfo::uncompressedSize, r.central.uncompressedSize);

    // The archive base follows from the first entry: its local header is the first one found.
    if (first) {
        if (Status s = settleArchiveBase(storedLocalOffset, centralOffset); !s)
            return s;
    }

    // The local file header with its name and extra field, then the data and any descriptor.
    const std::uint64_t base = static_cast<std::uint64_t>(state_.archiveBase);
    const std::uint64_t localOffset = base + storedLocalOffset;
    if (localOffset < base || !fits(localOffset, local::kSize, size))
        return damaged("local file header lies past the end of the file", centralOffset);
    state_.currentLocalOffset = localOffset;
    r.localOffset = localOffset;
    auto localFixed = viewExactly(localOffset, local::kSize, "local file header");
    if (!localFixed)
        return localFixed.status();
    if (!decodeLocalFileHeader(*localFixed, r.local))
        return damaged("no local file header signature", localOffset);
    const std::uint64_t nameOffset = localOffset + local::kSize;
    if (Status s = readExactly(nameOffset, r.local.fileNameLength, r.localName, "file name"); !s)
        return s;
    if (Status s = readExactly(nameOffset + r.local.fileNameLength, r.local.extraFieldLength, r.localExtra,
                               "local extra field");
        !s)
        return s;
    if (!r.localExtra.empty())
        r.localZip64 = decodeExtraFields(r.localExtra, zip64WantedBy(r.local)).zip64;
    r.compressedSize = r.local.compressedSize;
    r.uncompressedSize = r.local.uncompressedSize;
    if (r.localZip64) {
        r.compressedSize = r.localZip64->compressedSize.value_or(r.compressedSize);
        r.uncompressedSize = r.localZip64->uncompressedSize.value_or(r.uncompressedSize);
    }
    if (r.hasDataDescriptor()) {
        // The local header's sizes are placeholders; the central directory has the real ones.
        r.compressedSize = centralCompressed;
        r.uncompressedSize = centralUncompressed;
    }
    r.dataOffset = nameOffset + r.local.fileNameLength + r.local.extraFieldLength;
    if (!fits(r.dataOffset, r.compressedSize, size))
        return damaged("entry data runs past the end of the file", localOffset);
    if (r.hasDataDescriptor()) {
        const std::uint64_t after = r.dataOffset + r.compressedSize;
        const auto available =
            static_cast<std::size_t>(std::min<std::uint64_t>(kDataDescriptorLookahead, size - after));
        if (Status s = readExactly(after, available, bytes, "data descriptor"); !s)
            return s;
        const bool zip64Entry = r.localZip64.has_value() || r.centralZip64.has_value();
        r.descriptor =
            matchDataDescriptor(bytes, r.central.crc32, centralCompressed, centralUncompressed, zip64Entry);
        r.descriptorLength = r.descriptor ? r.descriptor->length() : 0;
    }

    // Without the UTF-8 flag, a Unicode Path field of the central header that matches the stored
    // bytes gives the name, as the readers that know the field and read the directory take it.
    const bool flagged = (r.local.generalPurposeFlags & kFlagUtf8) != 0;
    std::optional<std::u16string> unicodePath;
    if (!flagged && !r.centralExtra.empty())
        unicodePath = unicodePathName(r.centralExtra, r.localName);
    r.nameFromUnicodePath = unicodePath.has_value();
    if (unicodePath)
        entry.name = std::move(*unicodePath);
    else
        decodeName(r.localName, flagged, entry.name);
    entry.size = r.uncompressedSize;
    if (factsWanted_) {
        entry.stamp = frame::decodeDosDateTime(r.local.lastModFileDate, r.local.lastModFileTime);
        entry.attributes = static_cast<std::uint8_t>(r.central.externalAttributes & 0xFF);
        if (!factsOnRequest_)
            describeRecords(r, platform::activeAnsiCodePage().number(), entry);
    }
    return Status::ok();
}

std::unique_ptr<frame::ArchiveListing> makeZipListing() {
    return std::make_unique<ZipListing>();
}

} // namespace quillon::zip
