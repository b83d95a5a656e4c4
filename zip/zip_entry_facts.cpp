#include "zip/zip_entry_facts.h"

namespace quillon::zip {

namespace {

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

void describeRecords(const ZipEntryRecords &records, std::uint32_t codePage, frame::ListedEntry &entry) {
    entry.compressedSize = records.compressedSize;
    entry.headerOffset = records.localOffset;
    entry.method = compressionMethodName(records.local.compressionMethod);

    // Made on Unix with a file type in the mode, the mode tells the kind, as readers take it (a
    // folder whose name lacks the '/', a file with a stray MS-DOS folder bit); otherwise a closing
    // '/' or the MS-DOS folder bit makes a folder.
    const bool unix = (records.central.versionMadeBy >> 8) == kMadeByUnix;
    const std::uint32_t unixType = (records.central.externalAttributes >> 16) & kUnixTypeMask;
    const bool slash = !entry.name.empty() && entry.name.back() == u'/';
    if (unix && unixType == kUnixSymbolicLink)
        entry.kind = frame::EntryKind::link; // the target is the entry's data
    else if (slash || (unix && unixType != 0 ? unixType == kUnixDirectory
                                             : (records.central.externalAttributes & kDosDirectory) != 0))
        entry.kind = frame::EntryKind::directory;
    else
        entry.kind = frame::EntryKind::file;
    entry.linkTarget.clear();

    const bool utf8 = (records.local.generalPurposeFlags & kFlagUtf8) != 0;
    entry.nameEncoding = utf8                          ? frame::NameEncoding::utf8
                         : records.nameFromUnicodePath ? frame::NameEncoding::unicodePath
                                                       : frame::NameEncoding::codePage;
    entry.codePage = entry.nameEncoding == frame::NameEncoding::codePage ? codePage : 0;
    entry.storedName.assign(reinterpret_cast<const char *>(records.localName.data()),
                            records.localName.size());
}

} // namespace quillon::zip
