/*
 * Fills in the facts of a listed ZIP entry from its local and central records: the method's name,
 * whether it is a file, folder or link, how its name was encoded, and its stored name bytes.
 * describeRecords is the entry point and leans on backslashClosesAFolder and entryKindOf, so
 * entry.name must already be decoded, since the folder test reads it.
 */
#include "zip/zip_entry_facts.h"

namespace quillon::zip {

namespace {

constexpr std::uint8_t kMadeByMsDos = 0;
constexpr std::uint8_t kMadeByUnix = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymbolicLink = 0120000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint8_t kDosDirectory = 0x10;

} // namespace

std::string compressionMethodName(std::uint16_t method) {
    switch (method) {
    case 0:
        return "stored";
    case 1:
        return "shrink";
    case 6:
        return "implode";
    case 8:
        return "deflate";
    case 9:
        return "deflate64";
    case 12:
        return "bzip2";
    case 14:
        return "lzma";
    case 93:
        return "zstd";
    case 95:
        return "xz";
    case 96:
        return "jpeg";
    case 97:
        return "wavpack";
    case 98:
        return "ppmd";
    case 99:
        return "aes";
    default:
        return "method " + std::to_string(method);
    }
}

bool backslashClosesAFolder(std::uint16_t versionMadeBy, std::u16string_view name) {
    // The high byte of versionMadeBy is the host system: 0x0014 gives 0 (MS-DOS), 0x031E gives 3
    // (Unix).
    return (versionMadeBy >> 8) == kMadeByMsDos && name.ends_with(u'\\') &&
           name.find(u'/') == std::u16string_view::npos;
}

frame::EntryKind entryKindOf(const CentralDirectoryHeader &central, bool nameClosedBySeparator) {
    if (nameClosedBySeparator)
        return frame::EntryKind::directory;
    if ((central.versionMadeBy >> 8) == kMadeByUnix) {
        // For Unix the upper 16 bits of the external attributes hold the mode; a mode of 0120777
        // masks to 0120000, a link.
        const std::uint32_t type = (central.externalAttributes >> 16) & kUnixTypeMask;
        return type == kUnixSymbolicLink ? frame::EntryKind::link // the target is the entry's data
               : type == kUnixDirectory  ? frame::EntryKind::directory
                                         : frame::EntryKind::file;
    }
    // Elsewhere the low byte holds MS-DOS attributes, whose 0x10 bit marks a folder.
    return (central.externalAttributes & kDosDirectory) != 0 ? frame::EntryKind::directory
                                                             : frame::EntryKind::file;
}

void describeRecords(const ZipEntryRecords &records, std::uint32_t codePage, frame::ListedEntry &entry) {
    entry.compressedSize = records.compressedSize;
    entry.headerOffset = records.localOffset;
    entry.method = compressionMethodName(records.local.compressionMethod);

    const bool closed =
        entry.name.ends_with(u'/') || backslashClosesAFolder(records.central.versionMadeBy, entry.name);
    entry.kind = entryKindOf(records.central, closed);
    // Cleared so that no earlier value stays in the entry; the target itself is not read here.
    entry.linkTarget.clear();

    // The UTF-8 flag is taken from the local header, and it wins over a Unicode Path name.
    const bool utf8 = (records.local.generalPurposeFlags & kFlagUtf8) != 0;
    entry.nameEncoding = utf8                          ? frame::NameEncoding::utf8
                         : records.nameFromUnicodePath ? frame::NameEncoding::unicodePath
                                                       : frame::NameEncoding::codePage;
    // A code page means something only for names in one; for the other two encodings it is 0.
    entry.codePage = entry.nameEncoding == frame::NameEncoding::codePage ? codePage : 0;
    // The local header's name bytes, kept undecoded.
    entry.storedName.assign(reinterpret_cast<const char *>(records.localName.data()),
                            records.localName.size());
}

} // namespace quillon::zip
