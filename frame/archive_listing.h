// What a format's listing delivers, and the interface through which the frame drives it. The
// boundary operations (open, next, close) and the rename job both list through this interface;
// the job sees every name whole, the boundary copies it into the host's buffer.
#pragma once

#include "platform/file_system.h"
#include "platform/local_time.h"
#include "platform/status.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillon::frame {

// What an entry is.
enum class EntryKind : std::uint8_t { file, directory, link };
// How an entry's name is stored.
// unicodePath: a ZIP name without the UTF-8 flag given by its Unicode Path extra field; the stored
// bytes are in a code page the archive does not tell.
enum class NameEncoding : std::uint8_t { codePage, utf8, utf16, unicodePath };

struct ListedEntry {
    std::u16string name;    // the whole name, "/" between directories
    std::uint64_t size = 0; // uncompressed size
    // Local calendar time of the entry's stamp; empty when the stored stamp names no valid date and
    // time (the record then shows 1899/12/30 00:00:00).
    std::optional<platform::CivilTime> stamp;
    std::uint8_t attributes = 0; // MS-DOS attribute bits

    // Further facts, for the hosts that ask for them.
    std::uint64_t compressedSize = 0; // the stored data alone
    std::uint64_t headerOffset = 0;   // file offset of the entry's (local) header
    std::string method;               // ASCII: "-lh5-", "deflate", ...
    EntryKind kind = EntryKind::file;
    NameEncoding nameEncoding = NameEncoding::codePage;
    std::uint32_t codePage = 0; // with NameEncoding::codePage: the code page the name was read in
    std::string storedName;     // the name's bytes as stored (UTF-16 little-endian for utf16)
    std::u16string linkTarget;  // EntryKind::link: where the link points, when the header says
};

// empty: a valid archive that holds no entries (lastError() is then ok); noEntry: the file is no
// archive the listing can read, lastError() says why.
enum class OpenOutcome { entry, cannotOpen, noEntry, empty };
enum class NextOutcome { entry, end, damaged };

class ArchiveListing {
  public:
    virtual ~ArchiveListing() = default;
    // Opens the archive without sharing and delivers its first entry. On cannotOpen, noEntry or
    // empty the file is closed again.
    virtual OpenOutcome open(const platform::Path &archive, ListedEntry &entry) = 0;
    // The same for a file already open; the listing owns it from now on.
    virtual OpenOutcome openFile(std::unique_ptr<platform::File> file, ListedEntry &entry) = 0;
    // Delivers the following entry. The file stays open whatever it returns.
    virtual NextOutcome next(ListedEntry &entry) = 0;
    // Closes the archive; harmless when nothing is open.
    virtual void close() = 0;
    // Why the last open or next did not deliver an entry (message and offset() name the file offset).
    virtual const Status &lastError() const = 0;
    // Asks for each entry's name and size alone (a job that lists millions of entries needs no
    // more); the other fields may then be left as they were. Before open.
    virtual void namesAndSizesOnly() {}
    // Leaves the facts beyond the name, size, stamp and attributes (compressed size, header
    // offset, method, kind, the name as stored) to completeFacts: a host that lists without asking
    // for them pays nothing for them. Before open.
    virtual void factsOnRequest() {}
    // Fills those facts into entry, the entry open or next delivered last, where factsOnRequest
    // left them out (a failed next in between changes nothing).
    virtual void completeFacts(ListedEntry &) {}
};

} // namespace quillon::frame
