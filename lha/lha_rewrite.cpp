#include "lha/lha_rewrite.h"

#include "frame/buffered_reader.h"
#include "lha/lha_listing.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

namespace quillon::lha {

namespace {

constexpr std::u16string_view kDirectoryMethod = u"-lhd-";

bool isDirectoryMethod(const std::array<char, kMethodSize> &method) {
    return std::equal(method.begin(), method.end(), kDirectoryMethod.begin(), kDirectoryMethod.end());
}

// The part of a stored name that names the member itself: a link's name before its "|".
std::u16string_view ownPart(std::u16string_view name, bool link) {
    return link ? name.substr(0, name.find(u'|')) : name;
}

class LhaBinding final : public frame::FormatBinding {
  public:
    LhaBinding() : codePage_(platform::activeAnsiCodePage()) {}

    frame::ArchiveListing &listing() override { return listing_; }

    frame::RenameItem &capture(const frame::ListedEntry &entry) override {
        const LhaHeader &h = listing_.currentHeader();
        LHA_DATA &item = items_.emplace_back();
        item.headerOffset = h.headerOffset;
        item.dataOffset = h.dataOffset;
        item.packedSize = h.packedSize;
        item.backslashesInName = entry.name.find(u'\\') != std::u16string::npos;
        // Readers store a symbolic link as a directory-method member named "name|target".
        if (isDirectoryMethod(h.method)) {
            if (const auto bar = entry.name.find(u'|'); bar != std::u16string::npos)
                item.linkTarget = entry.name.substr(bar + 1);
            else
                item.directory = true;
        }
        return item;
    }

    platform::File &source() override { return listing_.file(); }
    std::uint64_t prefixLength() override { return listing_.firstHeaderOffset(); }
    bool searchesForTheFirstEntry() const override { return true; }

    Status prepare(std::span<frame::RenameItem *const> items) override {
        auto size = source().size();
        if (!size)
            return size.status();
        reader_.emplace(source(), *size);
        for (auto *base : items) {
            auto &item = static_cast<LHA_DATA &>(*base);
            if (!item.renamed)
                continue;
            const auto refuse = [&](Errc code, const std::string &why) {
                return Status(code, "entry " + std::to_string(item.listingPosition) + ": " + why);
            };
            const std::u16string name = storedName(item);
            // A name the member already bears once stored ("a\\b" for "a/b", a directory's without
            // its closing "/", a link's without its target): nothing to rename, and its header
            // stays byte for byte (a level-0 header would otherwise be built anew at level 1).
            if (frame::nameDigest(name) == item.listedNameDigest) {
                item.renamed = false;
                continue;
            }
            // The check listing, and every host after it, would take the member for damaged.
            if (name.size() > kMaxListedNameUnits)
                return refuse(Errc::unsupported,
                              "a name of " + std::to_string(name.size()) + " units exceeds the " +
                                  std::to_string(kMaxListedNameUnits) + " a listing can hand to a host");
            const std::u16string_view own = ownPart(name, item.linkTarget.has_value());
            // A file without a name: readers take its header for the archive's end, or for damage,
            // and lose the members after it. (Directories without a name stand in real archives.)
            if (!item.directory && own.empty())
                return refuse(Errc::invalidArgument,
                              std::string(item.linkTarget ? "a symbolic link" : "a file") +
                                  " cannot take an empty name");
            if (!item.directory && own.ends_with(u'/'))
                return refuse(Errc::invalidArgument,
                              std::string(item.linkTarget ? "a symbolic link" : "a file") +
                                  " cannot take a name ending in a separator (that names a directory)");
            // Readers split a directory-method member's stored name at its first byte "|", the
            // second byte of a double-byte character too ("ポ" in code page 932): a link's own name
            // holding one would read as another name and target, a directory's as a link.
            if ((item.linkTarget || item.directory) &&
                toAnsiName(item.linkTarget ? own : std::u16string_view(name), codePage_).find('|') !=
                    std::string::npos)
                return refuse(
                    Errc::invalidArgument,
                    std::string(item.linkTarget ? "the symbolic link's name" : "the directory's new name") +
                        " holds a character whose code page " + std::to_string(codePage_.number()) +
                        " form has the byte of \"|\"; readers would take " +
                        (item.linkTarget ? "what follows for its target"
                                         : "the directory for a symbolic link"));
            // Built once to learn that the header can be written; built again when written, so that
            // memory stays bounded by one header.
            auto header = newHeader(item);
            if (!header)
                return refuse(header.code(), header.status().message());
        }
        return Status::ok();
    }

    Result<bool> writeEntry(frame::RenameItem &base, ArchiveWriter &out) override {
        auto &item = static_cast<LHA_DATA &>(base);
        if (item.copiedVerbatim()) {
            if (Status s = out.copy(*reader_, item.headerOffset,
                                    item.dataOffset + item.packedSize - item.headerOffset);
                !s)
                return s;
            return false;
        }
        auto header = newHeader(item);
        if (!header)
            return header.status();
        if (Status s = out.write(*header); !s)
            return s;
        if (Status s = out.copy(*reader_, item.dataOffset, item.packedSize); !s)
            return s;
        return true;
    }

    // The old end-of-archive byte travels with what follows it (writeSecondHalf); only an archive
    // that ended without one gets a new one.
    Status writeFirstHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        auto size = source().size();
        if (!size)
            return size.status();
        if (*size > listing_.endOfMembers())
            return Status::ok();
        const std::byte endOfArchive{0};
        return out.write(std::span(&endOfArchive, 1));
    }

    // What followed the last member in the archive, whatever order the members were written in: the
    // end-of-archive byte and every byte after it, once.
    Status writeSecondHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        auto size = source().size();
        if (!size)
            return size.status();
        const std::uint64_t tailStart = listing_.endOfMembers();
        if (*size <= tailStart)
            return Status::ok();
        return out.copy(source(), tailStart, *size - tailStart);
    }

    std::u16string_view expectedListedName(const frame::RenameItem &base, std::u16string &room) override {
        room = storedName(static_cast<const LHA_DATA &>(base));
        return room;
    }

    std::unique_ptr<frame::ArchiveListing> makeCheckListing() override { return makeLhaListing(); }

  private:
    Result<std::vector<std::byte>> newHeader(const LHA_DATA &item) {
        // Every header the listing accepted is at most kMaxHeaderPiece bytes long.
        const std::uint64_t length = item.dataOffset - item.headerOffset;
        std::vector<std::byte> old(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxHeaderPiece)));
        auto got = reader_->read(item.headerOffset, old);
        if (!got)
            return got.status();
        old.resize(*got);
        return buildRenamedHeader(old, item.headerOffset, storedName(item), codePage_);
    }

    LhaListing listing_;
    platform::CodePage codePage_;
    std::optional<BufferedReader> reader_; // over the old archive, for the members' bytes
    std::deque<LHA_DATA> items_;           // every member's item, in listing order
};

} // namespace

std::u16string storedName(const LHA_DATA &item) {
    std::u16string name(item.name());
    if (!item.backslashesInName)
        std::replace(name.begin(), name.end(), u'\\', u'/');
    // A link renamed without "|" keeps its target.
    if (item.linkTarget && name.find(u'|') == std::u16string::npos)
        name += u'|' + *item.linkTarget;
    // Readers take a directory member's name from its directory-name header, and some stop reading
    // the archive at a directory member without one.
    if (item.directory && (name.empty() || name.back() != u'/'))
        name += u'/';
    return name;
}

std::unique_ptr<frame::FormatBinding> makeLhaBinding() {
    return std::make_unique<LhaBinding>();
}

} // namespace quillon::lha
