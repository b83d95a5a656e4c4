// The rename job: lists an archive, applies the host's new names and order, writes the new
// archive beside the old one through the format's binding, checks it by listing it again, and only
// then puts it in place while the old archive becomes the backup. At every instant the archive's
// name holds either the complete old archive or the complete new one.
#pragma once

#include "frame/archive_listing.h"
#include "frame/archive_writer.h"
#include "frame/job_names.h" // chooseBackupName
#include "frame/listing_digest.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "quillon/arc_plugin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::frame {

// The part of an item the job itself manages. Each format derives its item type from it and adds
// the positions of the entry in the archive; the binding keeps its items, the job points at them.
// An archive may hold millions of entries: an item holds no allocation of its own. It keeps a
// digest of the listed name rather than the name: what the job needs of it is whether a request
// gives another name, and whether a listing of the new archive shows the same name again.
struct RenameItem {
    static constexpr std::uint32_t kNotRequested = UINT32_MAX;

    // The latest request's new name; only for an item a request reached.
    std::u16string_view name() const { return {newName, newNameLength}; }
    bool requested() const { return requestPosition != kNotRequested; }

    std::uint64_t listedNameDigest = 0; // nameDigest of the name as listed
    // The latest request's new name, if a request reached the entry: the caller's text, valid
    // while the job runs.
    const char16_t *newName = nullptr;
    std::uint64_t listedSize = 0; // the size as listed
    std::uint32_t listingPosition = 0;
    std::uint32_t requestPosition = kNotRequested; // the latest request's position, for a new order
    std::uint32_t newNameLength = 0;
    bool renamed = false; // the new name differs from the name as listed
};

// A 64-bit digest of a name: two names with the same digest are taken to be the same name.
std::uint64_t nameDigest(std::u16string_view name);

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
    // A new item for the entry the listing delivered last, with the entry's positions. The binding
    // keeps it, at the same address, as long as the binding lives.
    virtual RenameItem &capture(const ListedEntry &entry) = 0;
    // The open archive, to copy from; valid while the listing is open.
    virtual platform::File &source() = 0;
    // Bytes before the first entry, copied unchanged.
    virtual std::uint64_t prefixLength() = 0;
    // Whether readers find the first entry by searching the bytes before it (LHA): the new
    // archive's first entry must then be found where it was written, right after those bytes,
    // which a new first header could otherwise complete into a header of their own.
    virtual bool searchesForTheFirstEntry() const { return false; }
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
    // The name a listing of the new archive shows for a renamed item (one nobody renamed lists as
    // it did), valid until room changes or the job ends; room is the caller's, for a name the
    // binding has to build.
    virtual std::u16string_view expectedListedName(const RenameItem &item, std::u16string &room) = 0;
    // A fresh listing of the same format, to check the new archive.
    virtual std::unique_ptr<ArchiveListing> makeCheckListing() = 0;
    // Between a listing (a plan's, or one of the six operations') and the plan or rename that
    // follows it, so that the job need not list the archive again: setAside gives up the open
    // archive and keeps what the listing found and the items (false, and nothing given up, where
    // the format cannot); takeBack opens the archive anew to go on from there. The job checks that
    // it is the same file, unchanged.
    virtual bool setAside() { return false; }
    virtual Status takeBack(const platform::Path &archive);
    // Whether setAside can succeed: a listing that may be kept is worth capturing as it goes.
    virtual bool canSetAside() const { return false; }
    // Frees every item captured so far, for a listing that goes on without keeping them (no item
    // may be used after). Allocates nothing: it runs where memory ran out.
    virtual void dropCaptured() noexcept {}
};

struct RenameRequestText {
    std::int32_t entryIndex = 0;
    std::u16string newName;
};

// The requests of a job as their caller keeps them, valid until the job returns: the boundary's
// (the host's own texts, each ending in a zero unit) or texts of the job's own tests. The job
// copies neither the requests nor their names.
class RenameRequests {
  public:
    explicit RenameRequests(std::span<const RenameRequest> given) : boundary_(given) {}
    explicit RenameRequests(std::span<const RenameRequestText> given) : texts_(given) {}

    std::size_t size() const { return texts_.empty() ? boundary_.size() : texts_.size(); }
    std::int32_t entryIndex(std::size_t j) const {
        return texts_.empty() ? boundary_[j].entryIndex : texts_[j].entryIndex;
    }
    std::u16string_view newName(std::size_t j) const {
        return texts_.empty() ? std::u16string_view(boundary_[j].newName)
                              : std::u16string_view(texts_[j].newName);
    }

  private:
    std::span<const RenameRequest> boundary_;
    std::span<const RenameRequestText> texts_;
};

// A listing set aside for the job that follows it with the same binding (a plan's for the rename,
// or a whole listing of the six operations' for a plan or rename): the items in listing order with
// no request applied, and what the archive was when it was listed. A format that cannot keep its
// items keeps what the archive was alone (no items: an archive without entries is never set
// aside): the job that follows lists the archive itself, and goes on only if it finds that file,
// unchanged, since the requests were made for the entries listed.
struct ListedArchive {
    std::vector<RenameItem *> items;
    platform::FileIdentity listedAs;
    // Without items: what a whole listing found, where the listing got to its end. The job then
    // also goes on where the file changed (its attributes, its bytes) if it finds the same entries.
    std::optional<ListingDigest> entries;

    bool keepsItems() const { return !items.empty(); }
};

// The digest of items captured in a listing (their order is free).
ListingDigest digestOf(std::span<RenameItem *const> items);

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
    // Called where progress is, between the pieces of a long copy, and once more just before the
    // new archive takes the archive's name; returns false to stop the job, which then removes what
    // it wrote and leaves the archive as it was.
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

// What a rename would do, found without writing anything: one line per entry, in output order.
struct PlannedEntry {
    std::size_t listingPosition = 0;
    std::u16string_view listedName; // the name a listing of the new archive would show
    bool renamed = false;
    const Status *refusal = nullptr;
};
struct RenamePlan {
    RenameJobOutcome outcome;              // the first refusal or failure, as the rename would answer
    std::vector<JobRefusal> otherRefusals; // refusals that concern no planned entry
};
// Receives the planned entries one by one; the views last only for the call.
using PlannedEntrySink = std::function<void(const PlannedEntry &)>;

// The item for the entry the binding's listing delivered last, at listing position position: what
// every listing the job goes on from captures of each entry.
RenameItem &captureListedEntry(FormatBinding &binding, const ListedEntry &entry, std::size_t position);

// A listing taken back for the plan or rename that follows it: whether the archive's name leads to
// the file that was listed, unchanged since. Where it does not, the caller lets the listing go and
// the job lists the archive itself, going on only if it finds the entries listed (their digest).
Result<bool> resumeListedArchive(FormatBinding &binding, const platform::Path &archive,
                                 const ListedArchive &listed);

// With listed (a listing with this binding, resumed by resumeListedArchive), the job goes on
// from it; it lists the archive itself otherwise (where listed keeps what the archive was alone,
// it must find that file).
RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              const RenameRequests &requests, const RenameJobSettings &settings,
                              std::optional<ListedArchive> listed = std::nullopt);
RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              std::span<const RenameRequestText> requests, const RenameJobSettings &settings);

// The rename's checks, on the same path up to and including the binding's prepare, without
// writing anything: every entry with the name it would be listed under (to sink; none when the
// archive cannot be listed), and every refusal.
// With setAsideInto, a plan that refuses nothing leaves its listing there for the rename that
// follows (see FormatBinding::setAside) instead of closing it, or what the archive was where the
// format cannot keep it. With listed (a listing with this binding, resumed by
// resumeListedArchive), the plan goes on from it instead of listing (see runRenameJob). Without
// namesOfKept, an entry that keeps its name goes to sink with an empty name, and the archive is not
// read again for those names.
RenamePlan planRenameJob(FormatBinding &binding, const platform::Path &archive,
                         const RenameRequests &requests, bool reorder, const PlannedEntrySink &sink,
                         std::optional<ListedArchive> *setAsideInto = nullptr,
                         std::optional<ListedArchive> listed = std::nullopt, bool namesOfKept = true);
RenamePlan planRenameJob(FormatBinding &binding, const platform::Path &archive,
                         std::span<const RenameRequestText> requests, bool reorder,
                         const PlannedEntrySink &sink);

} // namespace quillon::frame
