// The rename job: lists an archive, applies the host's new names and order, writes the new
// archive beside the old one through the format's binding, checks it by listing it again, and only
// then puts it in place while the old archive becomes the backup. At every instant the archive's
// name holds either the complete old archive or the complete new one.
#pragma once

#include "frame/archive_listing.h"
#include "frame/archive_writer.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::frame {

// The part of an item the job itself manages. Each format derives its item type from it and adds
// the positions of the entry in the archive.
struct RenameItem {
    virtual ~RenameItem() = default;

    std::int64_t sortKey = 0; // 1,000,000,000 + listing position, or the request's position when reordering
    std::u16string entryName; // the listed name, replaced by the latest request's new name
    bool renamed = false;     // entryName differs from the name as listed
    std::size_t listingPosition = 0;
    std::uint64_t listedSize = 0; // the size as listed
};

// One reason a job is refused: the entry it concerns (by listing position), if a single one.
struct JobRefusal {
    std::optional<std::size_t> entry;
    Status reason;
};

// What a format supplies to the job.
class FormatBinding {
  public:
    virtual ~FormatBinding() = default;

    // The listing the job runs over the archive. It stays open (and so holds the archive without
    // sharing) until the job has written and checked the new archive.
    virtual ArchiveListing &listing() = 0;
    // A new item for the entry the listing delivered last, with the entry's positions.
    virtual std::unique_ptr<RenameItem> capture(const ListedEntry &entry) = 0;
    // The open archive, to copy from; valid while the listing is open.
    virtual platform::File &source() = 0;
    // Bytes before the first entry, copied unchanged.
    virtual std::uint64_t prefixLength() = 0;
    // Checks, before anything is written, that every item can be written in this order (names that
    // can be stored, data that lies within the file, ...). A failure refuses the job.
    virtual Status prepare(std::span<RenameItem *const> items) = 0;
    // Every refusal prepare would give for the items, after it refused with firstRefusal; a file
    // operation that fails on the way ends the search with that failure. The default asks prepare
    // about each item on its own: what it refuses for one item alone is that item's refusal, a
    // reason it gives for several items concerns the whole archive, and firstRefusal is kept as
    // such when no single item accounts for it. Nothing is written either way.
    virtual Result<std::vector<JobRefusal>> collectRefusals(std::span<RenameItem *const> items,
                                                            const Status &firstRefusal);
    // Writes one entry; returns whether the host's messages should run after it.
    virtual Result<bool> writeEntry(RenameItem &item, ArchiveWriter &out) = 0;
    // After the last entry, before the final progress call.
    virtual Status writeFirstHalf(std::span<RenameItem *const> items, ArchiveWriter &out) = 0;
    // After the final progress call.
    virtual Status writeSecondHalf(std::span<RenameItem *const> items, ArchiveWriter &out) = 0;
    // The name a listing of the new archive shows for the item.
    virtual std::u16string expectedListedName(const RenameItem &item) = 0;
    // A fresh listing of the same format, to check the new archive.
    virtual std::unique_ptr<ArchiveListing> makeCheckListing() = 0;
};

struct RenameRequestText {
    std::int32_t entryIndex = 0;
    std::u16string newName;
};

// Where the job stands when it reports progress.
struct JobProgress {
    std::size_t position = 0;     // output position of the entry being written; the count at the end
    bool withinEntry = false;     // a report between the pieces of a long copy (position unchanged)
    std::uint64_t bytesDone = 0;  // bytes of the new archive written so far
    std::uint64_t bytesTotal = 0; // the old archive's size (raised to bytesDone should it pass it)
};

struct RenameJobSettings {
    bool reorder = false;
    std::int32_t backupMode = QUILLON_BACKUP_REMOVE;
    // The host's callback of the six-operation rename: the position before each entry, and the
    // number of entries before the archive is finished.
    ProgressCallback progress = nullptr;
    // Called where progress is and also between the pieces of a long copy; returns false to stop
    // the job, which then removes what it wrote and leaves the archive as it was.
    std::function<bool(const JobProgress &)> monitor;
    // Flush the new archive to the disk before the old one can disappear.
    bool durable = true;
};

struct RenameJobOutcome {
    std::int32_t result = QUILLON_OK; // 0 done, 2 a file operation failed, 3 refused, 4 cancelled
    Status status;                    // the reason when result is not 0
    platform::Path backupPath;        // where the old archive went (empty if not kept)
    std::optional<std::size_t> entry; // the entry the failure concerns (listing position), if one
};

// What a rename would do, found without writing anything.
struct PlannedEntry {
    std::size_t listingPosition = 0;
    std::u16string listedName; // the name a listing of the new archive would show
    bool renamed = false;
    std::optional<Status> refusal;
};
struct RenamePlan {
    RenameJobOutcome outcome;              // the first refusal or failure, as the rename would answer
    std::vector<PlannedEntry> entries;     // in output order; empty when the archive cannot be listed
    std::vector<JobRefusal> otherRefusals; // refusals that concern no planned entry
};

// The backup name the job would choose for an archive: path + ".bak", else + ".bk1", ".bk2", ...,
// skipping every name that exists (a directory too). Sets firstTaken when ".bak" was taken.
platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken);

// Takes the requests by value: their names move into the items.
RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              std::vector<RenameRequestText> requests, const RenameJobSettings &settings);

// The rename's checks, on the same path up to and including the binding's prepare, without
// writing anything: every entry with the name it would be listed under, and every refusal.
RenamePlan planRenameJob(FormatBinding &binding, const platform::Path &archive,
                         std::vector<RenameRequestText> requests, bool reorder);

} // namespace quillon::frame
