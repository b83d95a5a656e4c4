#include "lha/lha_entry_facts.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace quillon::lha {

namespace {

void appendLittleEndian(std::u16string_view units, std::string &out) {
    for (char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

} // namespace

void describeMember(const LhaHeader &header, const platform::CodePage &codePage, frame::ListedEntry &entry) {
    entry.compressedSize = header.packedSize;
    entry.headerOffset = header.headerOffset;
    entry.method.assign(header.method.data(), header.method.size());

    // A directory member; one whose name holds "|" is a symbolic link, the target after the bar.
    entry.kind = frame::EntryKind::file;
    entry.linkTarget.clear();
    if (entry.method == "-lhd-") {
        entry.kind = frame::EntryKind::directory;
        const std::size_t bar = entry.name.find(u'|');
        if (bar != std::u16string::npos) {
            entry.kind = frame::EntryKind::link;
            entry.linkTarget = entry.name.substr(bar + 1);
        }
    }

    // The directory's bytes then the file name's, "/" for each separator, as the listing reads
    // them: a host that reads the bytes in another encoding must not take a separator byte for a
    // character.
    entry.storedName.clear();
    if (!header.utf16Name.empty() || !header.utf16Directory.empty()) {
        entry.nameEncoding = frame::NameEncoding::utf16;
        entry.codePage = 0;
        std::u16string directory = header.utf16Directory;
        std::replace(directory.begin(), directory.end(), kUtf16Separator, u'/');
        if (!directory.empty() && directory.back() != u'/')
            directory += u'/';
        appendLittleEndian(directory, entry.storedName);
        appendLittleEndian(header.utf16Name, entry.storedName);
    } else {
        entry.nameEncoding = frame::NameEncoding::codePage;
        entry.codePage = codePage.number();
        entry.storedName = codePageNameBytes(header);
    }
}

} // namespace quillon::lha
