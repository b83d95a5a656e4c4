#include "lha/lha_listing.h"

#include "frame/byte_reader.h"
#include "frame/dos_time.h"
#include "lha/lha_entry_facts.h"
#include "platform/code_page.h"
#include "platform/local_time.h"
#include "quillon/arc_plugin.h"

#include <algorithm>
#include <cstring>

namespace quillon::lha {

namespace {

constexpr std::uint8_t kTransferPadding = 0x1A;

// HeaderBytes over the listing's block reader, counted from one header's first byte.
class FileHeaderBytes final : public HeaderBytes {
  public:
    FileHeaderBytes(BufferedReader &reader, std::uint64_t headerOffset)
        : reader_(reader), base_(headerOffset) {}
    Result<std::span<const std::byte>> view(std::uint64_t offset, std::size_t n) override {
        if (offset > reader_.fileSize() - std::min(base_, reader_.fileSize()))
            return std::span<const std::byte>{};
        return reader_.view(base_ + offset, n);
    }

  private:
    BufferedReader &reader_;
    std::uint64_t base_;
};

// A window that can start a header: the method test, not two zero bytes in front (a zero first byte
// would end the archive, so a header never begins so), and a level that this reader knows.
bool canStartHeader(std::span<const std::byte> window) {
    if (!passesMethodTest(window))
        return false;
    ByteReader reader(window);
    const std::uint8_t b0 = reader.u8(), b1 = reader.u8();
    reader.seek(kLevelOffset);
    const std::uint8_t level = reader.u8();
    return reader.ok() && !(b0 == 0 && b1 == 0) && level <= kHighestLevel;
}

// A file shorter than one header that begins like one ("-l" where the method starts): a member cut
// short rather than some other file.
bool beginsLikeCutHeader(std::span<const std::byte> bytes) {
    return bytes.size() < kHeaderWindowSize && bytes.size() >= kMethodOffset + 2 &&
           bytes[kMethodOffset] == std::byte{'-'} && bytes[kMethodOffset + 1] == std::byte{'l'};
}

} // namespace

frame::OpenOutcome LhaListing::open(const platform::Path &archive, frame::ListedEntry &entry) {
    close();
    lastError_ = Status::ok();
    auto file = platform::fileSystem().openRead(archive);
    if (!file) {
        lastError_ = file.status();
        return frame::OpenOutcome::cannotOpen;
    }
    return openFile(std::move(*file), entry);
}

frame::OpenOutcome LhaListing::openFile(std::unique_ptr<platform::File> file, frame::ListedEntry &entry) {
    close();
    lastError_ = Status::ok();
    file_ = std::move(file);
    auto size = file_->size();
    if (!size) {
        lastError_ = size.status();
        close();
        return frame::OpenOutcome::cannotOpen;
    }
    fileSize_ = *size;
    reader_.emplace(*file_, fileSize_, kBlockSize);

    // A file of nothing but the end-of-archive byte is an archive without members. An empty file
    // is none: nothing in it says LHA.
    if (fileSize_ == 0) {
        lastError_ = Status(Errc::damaged, "the file is empty");
        close();
        return frame::OpenOutcome::noEntry;
    }
    if (fileSize_ == 1) {
        auto only = reader_->view(0, 1);
        if (only && only->size() == 1 && (*only)[0] == std::byte{0}) {
            close();
            return frame::OpenOutcome::empty;
        }
    }
    // Leading bytes (a self-extractor's program) may hold a window that looks like a header and is
    // none: past one that does not decode, the search goes on, as far as a few such windows. One at
    // the file's start is the archive's own. Whatever is skipped stays in the leading bytes, which
    // a rename copies as they are.
    constexpr int kFalseWindowsSkipped = 64;
    Status firstFailure;
    for (std::uint64_t from = 0, skipped = 0;; ++skipped) {
        auto found = findFirstHeader(from);
        if (!found || !*found) {
            lastError_ = !found ? found.status() : !firstFailure ? firstFailure : noHeaderFound();
            close();
            return frame::OpenOutcome::noEntry;
        }
        firstHeaderOffset_ = currentHeaderOffset_ = **found;
        Status s = readMember(firstHeaderOffset_);
        if (s)
            break;
        if (!s.offset())
            s.atOffset(firstHeaderOffset_);
        if (firstFailure)
            firstFailure = s;
        if (firstHeaderOffset_ == 0 || s.code() != Errc::damaged || skipped + 1 >= kFalseWindowsSkipped) {
            lastError_ = firstFailure;
            close();
            return frame::OpenOutcome::noEntry;
        }
        from = firstHeaderOffset_ + 1;
    }
    archiveLevel_ = current_.level;
    deliver(entry);
    return frame::OpenOutcome::entry;
}

frame::NextOutcome LhaListing::next(frame::ListedEntry &entry) {
    lastError_ = Status::ok();
    if (!reader_) {
        lastError_ = Status(Errc::invalidArgument, "no archive is open");
        return frame::NextOutcome::damaged;
    }
    currentHeaderOffset_ = nextMemberOffset_;
    // Every failure from here on concerns the header that should start there.
    const auto damaged = [this] {
        if (!lastError_.offset())
            lastError_.atOffset(currentHeaderOffset_);
        return frame::NextOutcome::damaged;
    };
    auto window = reader_->view(nextMemberOffset_, kHeaderWindowSize);
    if (!window) {
        lastError_ = window.status();
        return damaged();
    }
    // The end-of-archive byte, or the end of the file right after the last member's data.
    ByteReader reader(*window);
    if (window->empty())
        return frame::NextOutcome::end;
    const std::uint8_t first = reader.u8();
    if (first == 0)
        return frame::NextOutcome::end;
    const auto where = [this] { return " at offset " + std::to_string(nextMemberOffset_); };
    const bool cutShort = window->size() < kHeaderWindowSize;
    if (cutShort || !passesMethodTest(*window)) {
        // Or, in an archive that ends without that byte, the 0x1A with which transfers of the time
        // padded a file to whole blocks: no header is made of them alone. (The search reads on
        // through the reader, after which the window is no longer valid.)
        if (first == kTransferPadding) {
            auto padding = onlyPaddingFrom(nextMemberOffset_);
            if (!padding) {
                lastError_ = padding.status();
                return damaged();
            }
            if (*padding)
                return frame::NextOutcome::end;
        }
        lastError_ =
            Status(Errc::damaged,
                   (cutShort ? "header cut short by the end of the file" : "no LHA header") + where());
        return damaged();
    }
    if (Status s = readMember(nextMemberOffset_); !s) {
        lastError_ = s;
        return damaged();
    }
    deliver(entry);
    return frame::NextOutcome::entry;
}

void LhaListing::close() {
    reader_.reset();
    if (file_)
        (void)file_->close(); // a file only read: nothing to lose
    file_.reset();
}

Result<bool> LhaListing::onlyPaddingFrom(std::uint64_t offset) {
    while (offset < fileSize_) {
        auto bytes = reader_->view(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                               fileSize_ - offset, reader_->blockSize())));
        if (!bytes)
            return bytes.status();
        if (bytes->empty())
            return false;
        if (std::any_of(bytes->begin(), bytes->end(),
                        [](std::byte b) { return b != std::byte{kTransferPadding}; }))
            return false;
        offset += bytes->size();
    }
    return true;
}

// Why a file without a whole header is no archive to list.
Status LhaListing::noHeaderFound() {
    auto start = reader_->view(0, kHeaderWindowSize);
    if (start && beginsLikeCutHeader(*start))
        return Status(Errc::damaged, "the LHA member at offset 0 is cut short: the file ends at offset " +
                                         std::to_string(fileSize_) + " inside its header")
            .atOffset(0);
    return Status(Errc::damaged, "not an LHA archive: no member header found");
}

Result<std::optional<std::uint64_t>> LhaListing::findFirstHeader(std::uint64_t from) {
    // A page, then block by block; consecutive pieces overlap by one window less a byte, so every
    // window is seen whole exactly once.
    std::uint64_t blockStart = from;
    std::size_t piece = BufferedReader::kSmallBlock;
    while (fileSize_ - std::min(blockStart, fileSize_) >= kHeaderWindowSize) {
        auto block = reader_->view(blockStart, piece);
        piece = kBlockSize;
        if (!block)
            return block.status();
        const std::span<const std::byte> bytes = *block;
        if (bytes.size() < kHeaderWindowSize)
            break;
        const std::size_t windows = bytes.size() - kHeaderWindowSize + 1;
        // Candidates are found by their first hyphen (window byte 2).
        const std::byte *const begin = bytes.data() + kMethodOffset;
        const std::byte *const end = begin + windows;
        for (const std::byte *hyphen = std::find(begin, end, std::byte{'-'}); hyphen != end;
             hyphen = std::find(hyphen + 1, end, std::byte{'-'})) {
            const auto start = static_cast<std::size_t>(hyphen - begin);
            if (canStartHeader(bytes.subspan(start, kHeaderWindowSize)))
                return std::optional<std::uint64_t>(blockStart + start);
        }
        blockStart += windows;
    }
    return std::optional<std::uint64_t>{};
}

Status LhaListing::readMember(std::uint64_t offset) {
    FileHeaderBytes source(*reader_, offset);
    auto header = decodeLhaHeader(source, offset);
    if (!header)
        return header.status();
    // The data must lie in the file: a rename copies every byte of it.
    if (header->dataOffset > fileSize_ || header->packedSize > fileSize_ - header->dataOffset)
        return Status(Errc::damaged, "the LHA member at offset " + std::to_string(offset) +
                                         " is cut short: its " + std::to_string(header->packedSize) +
                                         " bytes of data run past the end of the file at offset " +
                                         std::to_string(fileSize_));
    // A name the host's buffer cannot hold whole would reach it cut: the member is damaged.
    std::u16string name = listedName(*header, platform::activeAnsiCodePage());
    if (name.size() > kMaxListedNameUnits)
        return Status(Errc::damaged, "damaged LHA member at offset " + std::to_string(offset) +
                                         ": its name of " + std::to_string(name.size()) + " units exceeds " +
                                         std::to_string(kMaxListedNameUnits));
    current_ = std::move(*header);
    currentName_ = std::move(name);
    nextMemberOffset_ = current_.memberEnd();
    return Status::ok();
}

void LhaListing::deliver(frame::ListedEntry &entry) const {
    entry.name = currentName_;
    entry.size = current_.originalSize;
    entry.stamp = current_.hasUnixTime() ? platform::unixToLocalAsOfNow(current_.timeStamp)
                                         : frame::decodeDosDateTime(current_.dosDate(), current_.dosTime());
    entry.attributes = current_.attributeBits();
    describeMember(current_, platform::activeAnsiCodePage(), entry);
}

std::unique_ptr<frame::ArchiveListing> makeLhaListing() {
    return std::make_unique<LhaListing>();
}

} // namespace quillon::lha
