/*
 * Implements the toy archive format for the rename job's tests: a listing that walks the entries
 * of a source file, and a binding that writes a new archive from the captured entries, optionally
 * with one deliberate fault. As it advances, the listing records each entry's data offset and
 * length. capture copies them into a ToyItem, and writeEntry later copies that data range from the
 * listing's still-open file. writeSecondHalf reads where the listing stopped, so the listing must
 * have reached the end byte before the tail is copied. buildToyArchive and parseToyArchive encode
 * and decode the format in memory for tests to compare.
 */
#include "support/toy_format.h"

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "platform/code_page.h"

#include <array>
#include <deque>
#include <string_view>
#include <utility>

namespace quillon::testing {

namespace {

constexpr std::string_view kMagic = "TOY1";

class ToyListing : public frame::ArchiveListing {
  public:
    // Any file from a previous open is closed first. A file that cannot be opened gives
    // cannotOpen, and its status is kept for lastError.
    frame::OpenOutcome open(const platform::Path &archive, frame::ListedEntry &entry) override {
        close();
        auto opened = platform::fileSystem().openRead(archive);
        if (!opened) {
            error_ = opened.status();
            return frame::OpenOutcome::cannotOpen;
        }
        return openFile(std::move(opened.value()), entry);
    }

    // Gives noEntry and closes the file when the first four bytes are not the magic or the archive
    // holds no entry. On success the first entry is already in entry and the position is past it.
    frame::OpenOutcome openFile(std::unique_ptr<platform::File> file, frame::ListedEntry &entry) override {
        close();
        file_ = std::move(file);
        std::array<std::byte, 4> magic{};
        auto got = file_->readAt(0, magic);
        if (!got || *got != 4 ||
            std::string_view(reinterpret_cast<const char *>(magic.data()), 4) != kMagic) {
            error_ = Status(Errc::damaged, "not a toy archive");
            close();
            return frame::OpenOutcome::noEntry;
        }
        // Entries start right after the four-byte magic.
        position_ = 4;
        if (next(entry) != frame::NextOutcome::entry) {
            close();
            return frame::OpenOutcome::noEntry;
        }
        return frame::OpenOutcome::entry;
    }

    // Reads one entry at position_: a length byte, then the name and a four-byte data length, all
    // checked against the file size before any field is stored. A zero length byte ends the
    // listing without moving position_. Example: at position 4, with name "ab" and data length 3,
    // the header is 6 bytes, dataOffset is 4 + 1 + 6 = 11 and the next entry starts at 14.
    frame::NextOutcome next(frame::ListedEntry &entry) override {
        if (!file_)
            return frame::NextOutcome::damaged;
        std::array<std::byte, 1> length{};
        auto got = file_->readAt(position_, length);
        if (!got || *got != 1) {
            error_ = Status(Errc::damaged, "no end byte");
            return frame::NextOutcome::damaged;
        }
        const auto nameLength = static_cast<std::size_t>(length[0]);
        if (nameLength == 0)
            return frame::NextOutcome::end;
        std::vector<std::byte> header(nameLength + 4);
        got = file_->readAt(position_ + 1, header);
        if (!got || *got != header.size()) {
            error_ = Status(Errc::damaged, "entry cut short");
            return frame::NextOutcome::damaged;
        }
        ByteReader reader(header);
        auto name = reader.bytes(nameLength);
        const std::uint32_t dataLength = reader.u32le();
        auto size = file_->size();
        // An entry whose data would run past the end of the file is rejected, leaving entry and
        // the offsets unchanged.
        if (!size || position_ + 1 + header.size() + dataLength > *size) {
            error_ = Status(Errc::damaged, "data runs past the end");
            return frame::NextOutcome::damaged;
        }
        headerOffset = position_;
        dataOffset = position_ + 1 + header.size();
        dataLength_ = dataLength;
        // The stored name is UTF-8. The format keeps no time stamp or attributes, so those are
        // cleared.
        entry.name =
            platform::utf8ToUtf16(std::string_view(reinterpret_cast<const char *>(name.data()), name.size()));
        entry.size = dataLength;
        entry.stamp.reset();
        entry.attributes = 0;
        position_ = dataOffset + dataLength;
        return frame::NextOutcome::entry;
    }

    void close() override {
        if (file_)
            (void)file_->close();
        file_.reset();
    }
    const Status &lastError() const override { return error_; }

    platform::File *file() { return file_.get(); }
    // Once next has returned end, this is the offset of the end byte itself.
    std::uint64_t endOffset() const { return position_; }

    // Public so that ToyBinding::capture can copy the current entry's data range. Each call to
    // next that finds an entry overwrites them.
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength_ = 0;

  private:
    std::unique_ptr<platform::File> file_;
    std::uint64_t position_ = 0;
    Status error_;
};

// A captured entry. It keeps the name as first listed, which is written when the item is not
// renamed, and where its data lies in the source.
struct ToyItem : frame::RenameItem {
    std::u16string listed; // the name as listed
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
};

class ToyBinding : public frame::FormatBinding {
  public:
    explicit ToyBinding(ToyWriteFault fault) : fault_(fault) {}

    frame::ArchiveListing &listing() override { return listing_; }
    // items_ is a deque, so references handed out here stay valid as later entries are captured.
    frame::RenameItem &capture(const frame::ListedEntry &entry) override {
        ToyItem &item = items_.emplace_back();
        item.listed = entry.name;
        item.dataOffset = listing_.dataOffset;
        item.dataLength = listing_.dataLength_;
        return item;
    }
    // Valid only while the listing holds an open file.
    platform::File &source() override { return *listing_.file(); }
    // The four magic bytes come before the first entry.
    std::uint64_t prefixLength() override { return 4; }
    // A new name must fit the one-byte length field and cannot be empty, since a zero length byte
    // marks the end of the entries.
    Status prepare(std::span<frame::RenameItem *const> items) override {
        for (auto *item : items)
            if (item->renamed && (platform::utf16ToUtf8(item->name()).size() > 255 || item->name().empty()))
                return Status(Errc::invalidArgument, "name cannot be stored");
        return Status::ok();
    }
    Result<bool> writeEntry(frame::RenameItem &item, ArchiveWriter &out) override {
        auto &toy = static_cast<ToyItem &>(item);
        // Faults apply only to the first call; written_ counts every call.
        const bool first = written_++ == 0;
        // With no fault, or a fault that concerns only the end byte, the entry is written as is.
        // If the swappedOrder fault held back the first entry, that entry follows the second one
        // here.
        if (!first || fault_ == ToyWriteFault::none || fault_ == ToyWriteFault::noEndByte) {
            if (Status s = write(toy, out); !s)
                return s;
            if (held_ != nullptr)
                if (Status s = write(*std::exchange(held_, nullptr), out); !s)
                    return s;
            return toy.renamed;
        }
        // missingEntry reaches the default case, so the first entry is simply not written.
        Status s = Status::ok();
        switch (fault_) {
        case ToyWriteFault::wrongName:
            s = write(toy, out, "!");
            break;
        case ToyWriteFault::wrongSize:
            // The header then stores the shortened length, and one byte less of data is copied.
            s = write(toy, out, "", 1);
            break;
        case ToyWriteFault::swappedOrder:
            held_ = &toy;
            break;
        case ToyWriteFault::extraEntry:
            s = write(toy, out);
            if (s)
                s = write(toy, out);
            break;
        default:
            break;
        }
        if (!s)
            return s;
        return toy.renamed;
    }
    // Writes only the zero end byte, which the noEndByte fault leaves out.
    Status writeFirstHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        if (fault_ == ToyWriteFault::noEndByte)
            return Status::ok();
        const std::byte end{0};
        return out.write(std::span(&end, 1));
    }
    Status writeSecondHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        auto size = source().size();
        if (!size)
            return size.status();
        // The tail starts one byte past the end byte, where endOffset points once the listing is
        // done. A file that ends at the end byte copies nothing.
        const std::uint64_t tailStart = listing_.endOffset() + 1;
        return *size > tailStart ? out.copy(source(), tailStart, *size - tailStart) : Status::ok();
    }
    // The check listing is expected to show each item's current name, so the buffer goes unused.
    std::u16string_view expectedListedName(const frame::RenameItem &item, std::u16string &) override {
        return item.name();
    }
    std::unique_ptr<frame::ArchiveListing> makeCheckListing() override { return makeToyListing(); }

  private:
    // Writes one entry record: the current name if the item is renamed, else the listed name, plus
    // any suffix, then the data copied from the source at its old offset. The name length is cast
    // to one byte, which prepare keeps in range for renamed names.
    Status write(const ToyItem &toy, ArchiveWriter &out, std::string_view nameSuffix = {},
                 std::uint64_t shortenBy = 0) {
        const std::string name =
            platform::utf16ToUtf8(toy.renamed ? toy.name() : std::u16string_view(toy.listed)) +
            std::string(nameSuffix);
        const std::uint64_t length = toy.dataLength - shortenBy;
        std::vector<std::byte> header;
        ByteWriter writer(header);
        writer.u8(static_cast<std::uint8_t>(name.size()));
        writer.bytes(name);
        writer.u32le(static_cast<std::uint32_t>(length));
        if (Status s = out.write(header); !s)
            return s;
        return out.copy(source(), toy.dataOffset, length);
    }

    ToyListing listing_;
    std::deque<ToyItem> items_;
    ToyWriteFault fault_;
    std::size_t written_ = 0;
    const ToyItem *held_ = nullptr; // the first entry, held back to be written after the second
};

} // namespace

// The name length is stored in one byte. The data length is written little-endian, one byte at a
// time, so 300 gives 2C 01 00 00.
std::string buildToyArchive(const std::vector<ToyEntry> &entries, const std::string &tail) {
    std::string out(kMagic);
    for (const auto &entry : entries) {
        out.push_back(static_cast<char>(entry.name.size()));
        out += entry.name;
        const auto n = static_cast<std::uint32_t>(entry.data.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        out += entry.data;
    }
    // The zero end byte, with the tail placed after it unchanged.
    out.push_back('\0');
    return out + tail;
}

// A missing magic or any short read yields an empty vector, even when whole entries were read
// before the damage.
std::vector<ToyEntry> parseToyArchive(const std::string &bytes) {
    std::vector<ToyEntry> entries;
    if (bytes.compare(0, 4, kMagic) != 0)
        return {};
    ByteReader reader(asBytes(bytes));
    reader.skip(4);
    for (;;) {
        const std::uint8_t nameLength = reader.u8();
        if (!reader.ok())
            return {};
        if (nameLength == 0)
            return entries;
        auto name = reader.bytes(nameLength);
        auto data = reader.bytes(reader.u32le());
        // Checked once after both the name read and the data read.
        if (!reader.ok())
            return {};
        entries.push_back({std::string(reinterpret_cast<const char *>(name.data()), name.size()),
                           std::string(reinterpret_cast<const char *>(data.data()), data.size())});
    }
}

std::unique_ptr<frame::ArchiveListing> makeToyListing() {
    return std::make_unique<ToyListing>();
}
std::unique_ptr<frame::FormatBinding> makeToyBinding(ToyWriteFault fault) {
    return std::make_unique<ToyBinding>(fault);
}

} // namespace quillon::testing
