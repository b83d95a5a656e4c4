// What an archive holds as our own listing sees it: each entry's listed name and size, and the
// length and a hash of its stored data (the bytes a rename must carry over unchanged: LHA the
// compressed data, ZIP the compressed data and any data descriptor). Reads through the active file
// system in chunks, so archives of any size can be compared.
#pragma once

#include "frame/archive_listing.h"
#include "frame/rename_job.h"
#include "platform/file_system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

enum class ArchiveFormat { lha, zip };

const char *formatName(ArchiveFormat format);

struct MemberContents {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t dataHash = 0;
    // Facts a rename keeps, whatever it does to the name and the header that holds it.
    std::uint8_t attributes = 0;
    frame::EntryKind kind = frame::EntryKind::file;
    std::string method;

    bool sameData(const MemberContents &other) const {
        return dataLength == other.dataLength && dataHash == other.dataHash;
    }
    bool sameKeptFacts(const MemberContents &other) const {
        return size == other.size && attributes == other.attributes && kind == other.kind &&
               method == other.method;
    }
};

struct ArchiveContents {
    frame::OpenOutcome opened = frame::OpenOutcome::cannotOpen;
    bool damaged = false;        // the listing stopped at a damaged entry
    bool dataUnreadable = false; // an entry's data could not be read in full
    std::vector<MemberContents> members;

    // Opened, listed to the end, every entry's data read.
    bool complete() const { return opened == frame::OpenOutcome::entry && !damaged && !dataUnreadable; }
};

ArchiveContents readArchiveContents(ArchiveFormat format, const platform::Path &archive);

std::unique_ptr<frame::FormatBinding> makeFormatBinding(ArchiveFormat format);

// FNV-1a over a byte range, continued from seed.
std::uint64_t hashBytes(const std::byte *data, std::size_t length,
                        std::uint64_t seed = 0xcbf29ce484222325ULL);

} // namespace quillon::test
