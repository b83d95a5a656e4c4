// The rename job: lists an archive, applies the host's new names and order, writes the new
// archive beside the old one through the format's binding, checks it by listing it again, and only
// then puts it in place while the old archive becomes the backup. At every instant the archive's
// name holds either the complete old archive or the complete new one.
#pragma once

#include "frame/archive_listing.h"
#include "frame/archive_writer.h"
#include "frame/job_names.h" // chooseBackupName
#include "platform/file_system.h"
#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <cstdint>
#include <memory>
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

struct RenameJobSettings {
    bool reorder = false;
    std::int32_t backupMode = QUILLON_BACKUP_REMOVE;
    ProgressCallback progress = nullptr;
    // Flush the new archive to the disk before the old one can disappear.
    bool durable = true;
};

struct RenameJobOutcome {
    std::int32_t result = QUILLON_OK; // 0 done, 2 a file operation failed, 3 refused
    Status status;                    // the reason when result is not 0
    platform::Path backupPath;        // where the old archive went (empty if not kept)
};

// Takes the requests by value: their names move into the items.
RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              std::vector<RenameRequestText> requests, const RenameJobSettings &settings);

// The boundary's rename operation for a format: copies the host's texts, runs the job, and turns
// every failure (an exception included) into a result code.
std::int32_t renameOperation(std::unique_ptr<FormatBinding> (*makeBinding)(), const char16_t *archivePath,
                             std::int32_t requestCount, const RenameRequest *requests, std::int32_t reorder,
                             std::int32_t backupMode, ProgressCallback progress);

} // namespace quillon::frame
