#include "lha/lha_rewrite.h"

#include "frame/buffered_reader.h"
#include "frame/byte_reader.h"
#include "frame/byte_writer.h"
#include "frame/dos_time.h"
#include "lha/crc16.h"
#include "lha/lha_listing.h"
#include "platform/local_time.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::lha {

namespace {

constexpr std::size_t kBaseHeaderSize = 26;
constexpr std::size_t kExtFraming = 3; // type byte and the following size field
constexpr std::size_t kAttributeExtSize = 5;
constexpr std::size_t kWindowsTimeExtSize = 27;
constexpr std::size_t kCommonExtSize = 5;
constexpr std::uint8_t kReservedAttribute = 0x20;
constexpr std::uint8_t kOsIdMsDos = 0x4D;   // 'M'
constexpr std::uint8_t kOsIdOs9_68k = 0x4B; // 'K'

// The system a rebuilt header names. A converted level-0/1 header becomes an MS-DOS one. A level-2
// header keeps its system, except OS-9/68k: that system's own headers are two bytes longer than
// their size field says, readers add those two bytes to every header that names it, and a header
// of the correct size would be misread.
std::uint8_t rebuiltOsId(std::uint8_t level, std::uint8_t osId) {
    return level <= 1 || osId == kOsIdOs9_68k ? kOsIdMsDos : osId;
}

bool isSeparator(char16_t unit) {
    return unit == u'/';
}

bool isDirectoryMember(const LHA_DATA &item) {
    return std::string_view(item.method.data(), item.method.size()) == "-lhd-";
}

// The name as a new header stores it, its components separated by "/". A requested name may
// separate them with "\\" as well; a name kept from the listing separates them with "/" alone, and a
// "\\" in it belongs to a component (old level-1 headers can hold one in their directory part),
// which the new header keeps as it is. A directory member's name always ends with a separator:
// readers take a directory member's name from its directory-name header, and some stop reading the
// archive at a directory member without one (a symbolic link "a|b" or a name given without its
// closing separator would otherwise have none).
std::u16string storedName(const LHA_DATA &item) {
    std::u16string name = item.entryName;
    if (item.renamed)
        std::replace(name.begin(), name.end(), u'\\', u'/');
    if (isDirectoryMember(item) && (name.empty() || !isSeparator(name.back())))
        name += u'/';
    return name;
}

// Unix seconds for a level-0/1 stamp: MS-DOS local time to UTC with the offset of that date.
std::uint32_t convertDosStamp(std::uint32_t dosStamp) {
    const auto local = frame::decodeDosDateTime(static_cast<std::uint16_t>(dosStamp >> 16),
                                                static_cast<std::uint16_t>(dosStamp & 0xFFFF));
    if (!local)
        return kInvalidDosStampReplacement;
    const auto seconds = platform::localToUnix(*local);
    if (!seconds || *seconds < 0)
        return kInvalidDosStampReplacement;
    // Stamps past 2106-02-07 do not fit the 32-bit field: keep the latest one it can hold rather
    // than wrapping round to 1970.
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(*seconds, std::numeric_limits<std::uint32_t>::max()));
}

// The same, remembered: every conversion asks the C library, which looks at the zone file each time,
// while the members of an archive mostly share a few stamps. Remembered per thread with the TZ
// setting it was made under, so that a changed zone is never answered from before the change.
std::uint32_t unixStampFromDos(std::uint32_t dosStamp) {
    struct Remembered {
        std::uint32_t dosStamp = 0;
        std::uint32_t unixStamp = 0;
        bool valid = false;
    };
    thread_local std::array<Remembered, 64> remembered{};
    thread_local std::string zone;
    const char *tz = std::getenv("TZ");
    const std::string_view currentZone = tz == nullptr ? std::string_view("\n(unset)") : std::string_view(tz);
    if (currentZone != zone) {
        remembered = {};
        zone = currentZone;
    }
    Remembered &slot = remembered[(dosStamp ^ (dosStamp >> 16)) % remembered.size()];
    if (!slot.valid || slot.dosStamp != dosStamp)
        slot = {dosStamp, convertDosStamp(dosStamp), true};
    return slot.unixStamp;
}

// Replaces every single-byte "\" and "/" by 0xFF; the bytes of double-byte characters stay.
std::string withAnsiSeparators(std::string ansi, const platform::CodePage &codePage) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(ansi[i]);
        if (codePage.isLeadByte(byte) && i + 1 < ansi.size()) {
            ++i; // the trail byte belongs to the character
            continue;
        }
        if (byte == '/')
            ansi[i] = static_cast<char>(kAnsiSeparator);
    }
    return ansi;
}

// True when a single-byte 0xFF stands in the ANSI text: read back, it would be a separator.
bool holdsSingleByteSeparator(const std::string &ansi, const platform::CodePage &codePage) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(ansi[i]);
        if (codePage.isLeadByte(byte) && i + 1 < ansi.size()) {
            ++i;
            continue;
        }
        if (byte == kAnsiSeparator)
            return true;
    }
    return false;
}

void writeExt(ByteWriter &out, std::uint8_t type, std::span<const std::byte> data, std::size_t nextSize) {
    out.u8(type);
    out.bytes(data);
    out.u16le(static_cast<std::uint16_t>(nextSize));
}

std::vector<std::byte> utf16le(std::u16string_view text, bool separatorsToFFFF) {
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        if (separatorsToFFFF && isSeparator(unit))
            unit = kUtf16Separator;
        bytes.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes.push_back(static_cast<std::byte>(unit >> 8));
    }
    return bytes;
}

// A name of plain ASCII (without U+0000 and "?") shorter than 32768 units is always stored: its
// header needs no UTF-16 form and stays far below 65535 bytes. Only other names need a trial build.
bool certainlyStorable(const LHA_DATA &item) {
    const std::u16string &name = item.entryName;
    return name.size() < 32768 && std::all_of(name.begin(), name.end(), [](char16_t unit) {
               return unit != 0 && unit < 0x80 && unit != u'?';
           });
}

class LhaBinding final : public frame::FormatBinding {
  public:
    LhaBinding() : codePage_(platform::activeAnsiCodePage()) {}

    frame::ArchiveListing &listing() override { return listing_; }

    std::unique_ptr<frame::RenameItem> capture(const frame::ListedEntry &) override {
        const LhaHeader &h = listing_.currentHeader();
        auto item = std::make_unique<LHA_DATA>();
        item->headerOffset = h.headerOffset;
        item->dataOffset = h.dataOffset;
        item->packedSize = h.packedSize;
        item->originalSize = h.originalSize;
        item->timeStamp = h.timeStamp;
        item->method = h.method;
        item->dataCrc = h.dataCrc;
        item->level = h.level;
        item->attribute = h.attribute;
        item->osId = h.osId;
        item->attributeExt = h.attributeExt;
        item->windowsTime = h.windowsTime;
        return item;
    }

    platform::File &source() override { return listing_.file(); }
    std::uint64_t prefixLength() override { return listing_.firstHeaderOffset(); }

    Status prepare(std::span<frame::RenameItem *const> items) override {
        auto size = source().size();
        if (!size)
            return size.status();
        reader_.emplace(source(), *size);
        for (auto *base : items) {
            auto &item = static_cast<LHA_DATA &>(*base);
            if (!item.renamed && item.level <= 1)
                item.keepsOldHeader = storedName(item) != item.entryName ||
                                      item.entryName.find(u'\uFFFD') != std::u16string::npos;
            if (item.copiedVerbatim() || certainlyStorable(item))
                continue;
            // Build once to learn that the header can be written; the bytes are built again when
            // written, so that memory stays bounded by one header.
            auto header = buildLevel2Header(item, codePage_);
            if (header)
                continue;
            // A member nobody renamed is never the reason to refuse: it keeps its old header.
            if (!item.renamed) {
                item.keepsOldHeader = true;
                continue;
            }
            return Status(header.code(),
                          "entry " + std::to_string(item.listingPosition) + ": " + header.status().message());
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
        auto header = buildLevel2Header(item, codePage_);
        if (!header)
            return header.status();
        if (Status s = out.write(*header); !s)
            return s;
        if (Status s = out.copy(*reader_, item.dataOffset, item.packedSize); !s)
            return s;
        return true;
    }

    Status writeFirstHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        const std::byte endOfArchive{0};
        return out.write(std::span(&endOfArchive, 1));
    }

    // What followed the last member in the archive, whatever order the members were written in:
    // dropped when it is the old end-of-archive byte alone, else kept whole.
    Status writeSecondHalf(std::span<frame::RenameItem *const>, ArchiveWriter &out) override {
        auto size = source().size();
        if (!size)
            return size.status();
        const std::uint64_t tailStart = listing_.endOfMembers();
        if (*size <= tailStart)
            return Status::ok();
        const std::uint64_t length = *size - tailStart;
        if (length == 1) {
            std::byte only{};
            auto got = source().readAt(tailStart, std::span(&only, 1));
            if (!got)
                return got.status();
            if (*got == 1 && only == std::byte{0})
                return Status::ok();
        }
        return out.copy(source(), tailStart, length);
    }

    std::u16string expectedListedName(const frame::RenameItem &base) override {
        const auto &item = static_cast<const LHA_DATA &>(base);
        if (item.copiedVerbatim())
            return item.entryName;
        return storedName(item);
    }

    std::unique_ptr<frame::ArchiveListing> makeCheckListing() override { return makeLhaListing(); }

  private:
    LhaListing listing_;
    platform::CodePage codePage_;
    std::optional<BufferedReader> reader_; // over the old archive, for the members' bytes
};

} // namespace

std::string toAnsiName(std::u16string_view name, const platform::CodePage &codePage) {
    std::string ansi;
    ansi.reserve(name.size());
    const bool plainAscii =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80 && unit != u'?'; });
    if (plainAscii) {
        ansi.resize(name.size());
        std::transform(name.begin(), name.end(), ansi.begin(),
                       [](char16_t unit) { return static_cast<char>(unit); });
        return ansi;
    }
    for (char16_t unit : name) {
        const std::string one = codePage.fromUtf16(std::u16string_view(&unit, 1));
        ansi += one == "?" ? std::string("_") : one;
    }
    return ansi;
}

Result<std::vector<std::byte>> buildLevel2Header(const LHA_DATA &item, const platform::CodePage &codePage) {
    const std::u16string name = storedName(item);
    if (name.find(u'\0') != std::u16string::npos || name.find(char16_t{0xFFFF}) != std::u16string::npos)
        return Status(Errc::invalidArgument, "a name cannot hold the characters U+0000 or U+FFFF");

    std::size_t split = 0;
    for (std::size_t i = name.size(); i-- > 0;)
        if (isSeparator(name[i])) {
            split = i + 1;
            break;
        }
    const std::u16string_view directoryPart = std::u16string_view(name).substr(0, split);
    const std::u16string_view filePart = std::u16string_view(name).substr(split);

    const std::string ansiFile = toAnsiName(filePart, codePage);
    const std::string ansiDirectory = toAnsiName(directoryPart, codePage);
    // ASCII other than "?" is itself in every code page and holds no 0xFF: no UTF-16 form needed.
    const bool plainAscii =
        std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80 && unit != u'?'; });
    const bool utf16File = !plainAscii && codePage.toUtf16(ansiFile) != filePart;
    // A single-byte 0xFF in an ANSI directory would read back as a separator: the UTF-16 form is
    // then needed to keep the name.
    const bool utf16Directory = !plainAscii && (codePage.toUtf16(ansiDirectory) != directoryPart ||
                                                holdsSingleByteSeparator(ansiDirectory, codePage));

    const bool level01 = item.level <= 1;
    std::optional<std::uint16_t> attributeExt = item.attributeExt;
    if (item.level == 0)
        attributeExt = item.attribute != kReservedAttribute ? std::optional<std::uint16_t>(item.attribute)
                                                            : std::nullopt;

    // The extended headers in the order they are written, each with its size.
    std::vector<std::size_t> sizes;
    sizes.push_back(ansiFile.size() + kExtFraming);
    if (!ansiDirectory.empty())
        sizes.push_back(ansiDirectory.size() + kExtFraming);
    if (utf16File)
        sizes.push_back(2 * filePart.size() + kExtFraming);
    if (utf16Directory)
        sizes.push_back(2 * directoryPart.size() + kExtFraming);
    if (attributeExt)
        sizes.push_back(kAttributeExtSize);
    if (item.windowsTime)
        sizes.push_back(kWindowsTimeExtSize);
    sizes.push_back(kCommonExtSize);

    std::size_t headerSize = kBaseHeaderSize;
    for (std::size_t size : sizes)
        headerSize += size;
    const bool padded = (headerSize & 0xFF) == 0;
    if (padded)
        ++headerSize;
    if (headerSize > 0xFFFF)
        return Status(Errc::unsupported, "the new header would exceed 65535 bytes (the name is too long)");
    for (std::size_t size : sizes)
        if (size > 0xFFFF)
            return Status(Errc::unsupported, "a name component exceeds what an LHA header can hold");

    std::vector<std::byte> header;
    header.reserve(headerSize);
    ByteWriter out(header);
    std::size_t nextIndex = 0;
    auto nextSize = [&]() { return ++nextIndex < sizes.size() ? sizes[nextIndex] : std::size_t{0}; };

    // Base header.
    out.u16le(static_cast<std::uint16_t>(headerSize));
    out.bytes(std::string_view(item.method.data(), item.method.size()));
    out.u32le(static_cast<std::uint32_t>(item.packedSize));
    out.u32le(item.originalSize);
    out.u32le(level01 ? unixStampFromDos(item.timeStamp) : item.timeStamp);
    out.u8(level01 ? kReservedAttribute : item.attribute);
    out.u8(2);
    out.u16le(item.dataCrc);
    out.u8(rebuiltOsId(item.level, item.osId));
    out.u16le(static_cast<std::uint16_t>(sizes[0]));

    writeExt(out, kExtFileName, asBytes(ansiFile), nextSize());
    if (!ansiDirectory.empty())
        writeExt(out, kExtDirectoryName, asBytes(withAnsiSeparators(ansiDirectory, codePage)), nextSize());
    if (utf16File)
        writeExt(out, kExtUtf16FileName, utf16le(filePart, false), nextSize());
    if (utf16Directory)
        writeExt(out, kExtUtf16DirectoryName, utf16le(directoryPart, true), nextSize());
    if (attributeExt) {
        const std::array<std::byte, 2> attribute{static_cast<std::byte>(*attributeExt & 0xFF),
                                                 static_cast<std::byte>(*attributeExt >> 8)};
        writeExt(out, kExtAttribute, attribute, nextSize());
    }
    if (item.windowsTime)
        writeExt(out, kExtWindowsTime, *item.windowsTime, nextSize());
    const std::size_t crcOffset = out.position() + 1;
    writeExt(out, kExtCommon, std::array<std::byte, 2>{}, 0);
    if (padded)
        out.u8(0);

    out.patchU16le(crcOffset, crc16(header.data(), static_cast<std::uint32_t>(header.size())));
    return header;
}

std::unique_ptr<frame::FormatBinding> makeLhaBinding() {
    return std::make_unique<LhaBinding>();
}

} // namespace quillon::lha
