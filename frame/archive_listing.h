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

struct ListedEntry {
    std::u16string name;    // the whole name, "/" between directories
    std::uint64_t size = 0; // uncompressed size
    // Local calendar time of the entry's stamp; empty when the stored stamp names no valid date and
    // time (the record then shows 1899/12/30 00:00:00).
    std::optional<platform::CivilTime> stamp;
    std::uint8_t attributes = 0; // MS-DOS attribute bits
};

enum class OpenOutcome { entry, cannotOpen, noEntry };
enum class NextOutcome { entry, end, damaged };

class ArchiveListing {
  public:
    virtual ~ArchiveListing() = default;
    // Opens the archive without sharing and delivers its first entry. On cannotOpen or noEntry the
    // file is closed again.
    virtual OpenOutcome open(const platform::Path &archive, ListedEntry &entry) = 0;
    // The same for a file already open; the listing owns it from now on.
    virtual OpenOutcome openFile(std::unique_ptr<platform::File> file, ListedEntry &entry) = 0;
    // Delivers the following entry. The file stays open whatever it returns.
    virtual NextOutcome next(ListedEntry &entry) = 0;
    // Closes the archive; harmless when nothing is open.
    virtual void close() = 0;
    // Why the last open or next did not deliver an entry (message names the file offset).
    virtual const Status &lastError() const = 0;
};

} // namespace quillon::frame
