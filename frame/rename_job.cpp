#include "frame/rename_job.h"

#include "frame/job_names.h"
#include "frame/same_units.h"
#include "platform/borrowed_file.h"
#include "platform/file_size_limit.h"
#include "platform/message_pump.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace quillon::frame {

namespace {

std::string describe(const platform::Path &path) {
    return path.string();
}

// The new archive while it is being written: created exclusively under a free pending name in the
// archive's folder, private to the process until it is complete, and removed again unless it was
// put in place; removed only while its name still stands for the file the job created, so that a
// file someone else put there meanwhile is never touched.
class PendingArchive {
  public:
    PendingArchive(platform::Folder &folder, platform::Path name, std::unique_ptr<platform::File> file,
                   platform::FileIdentity created)
        : folder_(folder), name_(std::move(name)), file_(std::move(file)), created_(created) {}
    ~PendingArchive() { (void)discard(); }
    PendingArchive(const PendingArchive &) = delete;
    PendingArchive &operator=(const PendingArchive &) = delete;

    // Its name within the archive's folder, and its path for messages.
    const platform::Path &name() const { return name_; }
    platform::Path path() const { return folder_.pathOf(name_); }
    const platform::FileIdentity &created() const { return created_; }
    platform::File &file() { return *file_; }
    Status close() {
        Status s = file_->close();
        file_.reset();
        return s;
    }
    void commit() { committed_ = true; }
    bool committed() const { return committed_; }
    // Closes the file and removes it, once, unless it was put in place; fails when it stays.
    Status discard() {
        if (file_)
            (void)close();
        if (committed_ || discarded_)
            return Status::ok();
        discarded_ = true;
        auto now = folder_.identityOf(name_);
        if (!now) // gone; where it cannot be looked at, it may stay, and is said to
            return now.code() == Errc::notFound ? Status::ok() : now.status();
        if (!now->sameFile(created_))
            return Status::ok(); // someone else's file now
        return folder_.remove(name_);
    }

  private:
    platform::Folder &folder_;
    platform::Path name_;
    std::unique_ptr<platform::File> file_;
    platform::FileIdentity created_;
    bool committed_ = false;
    bool discarded_ = false;
};

// A failed job's outcome, once the new archive it wrote is removed; where it cannot be, the reason
// says that it is left, and where.
RenameJobOutcome withoutPendingArchive(RenameJobOutcome outcome, PendingArchive &pending) {
    if (outcome.result == QUILLON_OK || pending.committed())
        return outcome;
    if (Status removed = pending.discard(); !removed)
        outcome.status = outcome.status.withMessage(
            outcome.status.message() + "; the new archive " + describe(pending.path()) +
            " could not be removed and is left there (" + removed.message() + ")");
    return outcome;
}

// Creates the file the new archive is written to, beside the archive in its folder, under the first
// pending name that nothing bears. Whatever bears the others is left alone.
Result<std::unique_ptr<PendingArchive>> createPendingArchive(platform::Folder &folder,
                                                             const platform::Path &archiveName) {
    for (unsigned attempt = 0; attempt < kPendingNameAttempts; ++attempt) {
        const platform::Path candidate = pendingName(folder, archiveName, attempt);
        if (folder.nameExists(candidate))
            continue;
        auto created = folder.createNew(candidate);
        if (!created) {
            if (created.code() == Errc::alreadyExists)
                continue;
            return created.status();
        }
        auto identity = (*created)->identity();
        if (!identity) {
            (void)(*created)->close();
            // Created by this job a moment ago.
            if (Status removed = folder.remove(candidate); !removed)
                return identity.status().withMessage(
                    identity.status().message() + "; " + describe(folder.pathOf(candidate)) +
                    " could not be removed and is left there (" + removed.message() + ")");
            return identity.status();
        }
        try {
            return std::make_unique<PendingArchive>(folder, candidate, std::move(*created), *identity);
        } catch (...) {
            // No memory to keep track of it: it goes again at once.
            if (*created)
                (void)(*created)->close();
            if (auto now = folder.identityOf(candidate); now && now->sameFile(*identity))
                (void)folder.remove(candidate);
            throw;
        }
    }
    return Status(Errc::alreadyExists,
                  "no free name for the new archive beside " + describe(folder.pathOf(archiveName)) + ": " +
                      pendingName(folder, archiveName, 0).string() + " to " +
                      pendingName(folder, archiveName, kPendingNameAttempts - 1).string() + " are all taken");
}

// The archive must be the file the job listed, as it was then: the same file under its name in its
// folder, not written to, its attributes not changed. Another program may have appended to it or
// saved a new version meanwhile (the lock that keeps others out is advisory on POSIX); the new
// archive holds none of that, and putting it in place would lose it.
Result<bool> changedSinceListed(platform::File &held, platform::Folder &folder,
                                const platform::Path &archiveName, const platform::FileIdentity &listed) {
    auto now = held.identity();
    if (!now)
        return now.status();
    auto named = folder.identityOf(archiveName);
    if (!named && named.code() != Errc::notFound)
        return named.status();
    return *now != listed || !named || *named != listed;
}

// The file under the archive's name is not the one a listing that came before the job found: the
// requests were made for that listing's entries.
Status archiveChangedSinceListed(const platform::Path &archive) {
    return Status(Errc::io, describe(archive) +
                                ": the archive changed since it was listed (another program wrote to it, "
                                "replaced it or changed its attributes); the requests were made for the "
                                "entries listed and none is applied");
}

// As above, where the job listed the changed archive again and found other entries than the
// listing that came before it.
Status archiveEntriesChangedSinceListed(const platform::Path &archive) {
    return Status(Errc::io, describe(archive) +
                                ": the archive changed since it was listed and holds other entries (another "
                                "program wrote to it or replaced it); the requests were made for the entries "
                                "listed and none is applied");
}

Status archiveChanged(const platform::Path &archive) {
    return Status(Errc::io, describe(archive) +
                                ": the archive changed during the rename (another program wrote "
                                "to it, replaced it or changed its attributes); it is left as it "
                                "is now and nothing was renamed");
}

// Gives the complete new archive what the old one has besides its bytes: owner and group first,
// so that the mode's set-id bits are given only with the owner they belong to; then the extended
// attributes and ACLs, and the flags that say how to keep the file; the mode last, since setting
// an ACL also sets the mode's group bits.
Status carryMetadata(platform::File &file, const platform::FileMetadata &old) {
    auto kept = file.setOwner(old);
    if (!kept)
        return kept.status();
    if (Status s = file.setExtendedAttributes(old); !s)
        return s;
    if (Status s = file.setInodeFlags(old); !s)
        return s;
    return file.setAttributes(platform::attributesForCopy(old.attributes, *kept));
}

RenameJobOutcome refuse(Status reason, std::optional<std::size_t> entry = {}) {
    return {QUILLON_NO_ENTRY, std::move(reason), {}, entry};
}

RenameJobOutcome fail(const Status &status, std::optional<std::size_t> entry = {}) {
    if (status.code() == Errc::cancelled)
        return {QUILLON_CANCELLED, status, {}, entry};
    return {QUILLON_CANNOT_OPEN, status, {}, entry};
}

// Failures of prepare that are the file's, not the request's or the archive's.
bool isFileFailure(const Status &status) {
    return status.code() == Errc::io || status.code() == Errc::noSpace || status.systemError() != 0;
}

// A listing stops both on bytes that break the format and on a file operation that failed; only
// the first is the archive's fault.
bool isArchiveFault(const Status &status) {
    return status.code() == Errc::damaged || status.code() == Errc::unsupported;
}

// Reports where the job stands; fails with cancelled when the host asked to stop.
class ProgressReporter {
  public:
    ProgressReporter(const RenameJobSettings &settings, std::uint64_t bytesTotal)
        : settings_(settings), bytesTotal_(bytesTotal) {}

    Status at(std::size_t position, std::uint64_t bytesDone, bool withinEntry = false) const {
        if (settings_.progress && !withinEntry)
            settings_.progress(static_cast<std::int32_t>(std::min<std::size_t>(position, INT32_MAX)));
        return askMonitor(position, withinEntry, bytesDone);
    }
    // Asks a watching host only, with nothing new to show, whether the job is still wanted.
    Status stillWanted(std::size_t position, std::uint64_t bytesDone) const {
        return askMonitor(position, true, bytesDone);
    }
    bool watchesCopies() const { return static_cast<bool>(settings_.monitor); }

  private:
    Status askMonitor(std::size_t position, bool withinEntry, std::uint64_t bytesDone) const {
        if (!settings_.monitor)
            return Status::ok();
        const JobProgress progress{position, withinEntry, bytesDone, std::max(bytesTotal_, bytesDone)};
        if (settings_.monitor(progress))
            return Status::ok();
        return Status(Errc::cancelled, "the rename was stopped on request; the archive is unchanged");
    }

    const RenameJobSettings &settings_;
    std::uint64_t bytesTotal_;
};

// Lists the new archive once more: it must hold the intended names, in the intended order, with the
// sizes the old archive listed.
Status checkNewArchive(FormatBinding &binding, platform::File &file, std::span<RenameItem *const> items,
                       std::uint64_t firstEntryAt) {
    auto listing = binding.makeCheckListing();
    listing->namesAndSizesOnly();
    ListedEntry entry;
    OpenOutcome opened = listing->openFile(std::make_unique<platform::BorrowedFile>(file), entry);
    if (opened != OpenOutcome::entry)
        return Status(Errc::io, "the new archive does not list: " + listing->lastError().message());
    if (binding.searchesForTheFirstEntry() && entry.headerOffset != firstEntryAt) {
        listing->close();
        return Status(Errc::io, "the new archive's first entry is found at offset " +
                                    std::to_string(entry.headerOffset) + ", not where it was written (" +
                                    std::to_string(firstEntryAt) +
                                    "): the bytes before it, kept as they were, read as a header with it");
    }
    std::u16string expected;
    std::size_t index = 0;
    Status verdict;
    for (;;) {
        if (index >= items.size()) {
            verdict = Status(Errc::io, "the new archive lists more entries than were written");
            break;
        }
        const RenameItem &item = *items[index];
        const bool nameAsIntended = item.renamed
                                        ? sameUnits(entry.name, binding.expectedListedName(item, expected))
                                        : nameDigest(entry.name) == item.listedNameDigest;
        if (!nameAsIntended || entry.size != item.listedSize) {
            verdict = Status(Errc::io, "entry " + std::to_string(index) +
                                           " of the new archive does not list as intended");
            break;
        }
        ++index;
        NextOutcome more = listing->next(entry);
        if (more == NextOutcome::end) {
            if (index != items.size())
                verdict = Status(Errc::io, "the new archive lists fewer entries than were written");
            break;
        }
        if (more == NextOutcome::damaged) {
            verdict = Status(Errc::io, "the new archive is damaged at entry " + std::to_string(index) + ": " +
                                           listing->lastError().message());
            break;
        }
    }
    listing->close();
    return verdict;
}

struct ListingCloser {
    ArchiveListing &listing;
    bool armed = true; // false once the listing is set aside for a rename that follows
    ~ListingCloser() {
        if (armed)
            listing.close();
    }
};

// The items of a job in output order, as the listing, the requests and prepare left them.
struct PreparedJob {
    std::vector<RenameItem *> items;  // in output order (the binding keeps the items)
    bool listedWhole = false;         // every entry was listed
    std::vector<JobRefusal> refusals; // when collecting: every refusal found
    // What the archive was when it was listed, through the listing's handle: compared again before
    // the swap.
    std::optional<platform::FileIdentity> listedAs;
    // What a listing before the job found, where the format kept nothing else of it: the job's own
    // listing must find the same file, unchanged, or (where that listing was whole) the same entries.
    std::optional<platform::FileIdentity> expectedAs;
    std::optional<ListingDigest> expectedEntries;
};

RenameJobOutcome applyRequests(FormatBinding &binding, const RenameRequests &given, bool reorder,
                               bool collect, PreparedJob &job);

// Whether the file under the archive's name is no longer what a listing found, the job's own or an
// earlier one: an archive that another program writes anew in place may read as damaged meanwhile,
// and the change is then the cause.
bool noLongerAsListed(const PreparedJob &job, const platform::Path &archive) {
    if (!job.listedAs && !job.expectedAs)
        return false;
    auto now = platform::fileSystem().identityOf(archive);
    return now && ((job.listedAs && *now != *job.listedAs) || (job.expectedAs && *now != *job.expectedAs));
}

// A listing resumed by the caller (resumeListedArchive) stands for the job's own; one that kept
// what the archive was alone leaves the listing to the job, which must find that file. Returns
// whether the job goes on from the listing's items.
bool goOnFrom(std::optional<ListedArchive> listed, PreparedJob &job) {
    if (!listed)
        return false;
    if (!listed->keepsItems()) {
        job.expectedAs = listed->listedAs;
        job.expectedEntries = listed->entries;
        return false;
    }
    job.items = std::move(listed->items);
    job.listedAs = listed->listedAs;
    job.listedWhole = true;
    return true;
}

// The job's first half, shared by the plan and the rename: lists the archive (the listing stays
// open until the caller closes it), applies the requests, orders the items and lets the binding
// check them. Writes nothing. With collect, refusals do not stop it: each one found is added to
// job.refusals, and the outcome is the first of them.
// archive is the file to list, shownAs the name messages give it.
RenameJobOutcome prepareJob(FormatBinding &binding, const platform::Path &archive,
                            const platform::Path &shownAs, const RenameRequests &given, bool reorder,
                            bool collect, PreparedJob &job) {
    std::vector<RenameItem *> &items = job.items; // in listing order until the requests are applied
    ArchiveListing &listing = binding.listing();
    listing.namesAndSizesOnly();
    ListedEntry entry;
    switch (listing.open(archive, entry)) {
    case OpenOutcome::cannotOpen:
        return fail(listing.lastError());
    case OpenOutcome::noEntry:
        if (!isArchiveFault(listing.lastError()))
            return fail(listing.lastError());
        if (noLongerAsListed(job, archive))
            return fail(archiveChangedSinceListed(shownAs));
        return refuse(listing.lastError().withMessage(describe(shownAs) +
                                                      ": no entry found: " + listing.lastError().message()));
    case OpenOutcome::empty:
        return refuse(Status(Errc::invalidArgument,
                             describe(shownAs) + ": the archive holds no entries: nothing to rename"));
    case OpenOutcome::entry:
        break;
    }
    if (auto identity = binding.source().identity())
        job.listedAs = *identity;
    else
        return fail(identity.status());
    const bool changedSinceListed = job.expectedAs && *job.expectedAs != *job.listedAs;
    if (changedSinceListed && !job.expectedEntries)
        return fail(archiveChangedSinceListed(shownAs));
    for (;;) {
        if (items.size() >= INT32_MAX)
            return refuse(Status(Errc::unsupported, describe(shownAs) + ": the archive holds more than " +
                                                        std::to_string(INT32_MAX) + " entries"));
        items.push_back(&captureListedEntry(binding, entry, items.size()));
        NextOutcome more = listing.next(entry);
        if (more == NextOutcome::end)
            break;
        if (more == NextOutcome::damaged && !isArchiveFault(listing.lastError()))
            return fail(listing.lastError(), items.size());
        if (more == NextOutcome::damaged && noLongerAsListed(job, archive))
            return fail(archiveChangedSinceListed(shownAs));
        if (more == NextOutcome::damaged)
            return refuse(listing.lastError().withMessage(describe(shownAs) + ": entry " +
                                                          std::to_string(items.size()) +
                                                          " is damaged: " + listing.lastError().message()),
                          items.size());
    }
    job.listedWhole = true;
    if (changedSinceListed && digestOf(items) != *job.expectedEntries)
        return fail(archiveEntriesChangedSinceListed(shownAs));
    return applyRequests(binding, given, reorder, collect, job);
}

// The job's second half, on items in listing order with no request applied yet: applies the
// requests, orders the items and lets the binding check them, as prepareJob describes.
RenameJobOutcome applyRequests(FormatBinding &binding, const RenameRequests &given, bool reorder,
                               bool collect, PreparedJob &job) {
    std::vector<RenameItem *> &items = job.items;
    // Apply the requests. The latest one for an entry decides its name and position: walking them
    // from the last, an entry takes the first request that reaches it.
    std::optional<RenameJobOutcome> refused;
    const auto refuseOrCollect = [&](Status reason, std::optional<std::size_t> concerned) {
        if (!refused)
            refused = refuse(reason, concerned);
        if (collect)
            job.refusals.push_back({concerned, std::move(reason)});
    };
    if (given.size() >= RenameItem::kNotRequested)
        return refuse(Status(Errc::invalidArgument, "too many requests"));
    std::vector<bool> listed(given.size(), true);
    for (std::size_t j = 0; j < given.size() && (collect || !refused); ++j)
        if (given.entryIndex(j) < 0 || static_cast<std::size_t>(given.entryIndex(j)) >= items.size()) {
            listed[j] = false;
            refuseOrCollect(Status(Errc::invalidArgument, "request " + std::to_string(j) + " names entry " +
                                                              std::to_string(given.entryIndex(j)) +
                                                              ", which is not listed"),
                            {});
        }
    if (refused && !collect)
        return *refused;
    for (std::size_t j = given.size(); j-- > 0;) {
        if (!listed[j])
            continue;
        RenameItem &item = *items[static_cast<std::size_t>(given.entryIndex(j))];
        if (item.requested())
            continue; // a later request decided
        const std::u16string_view newName = given.newName(j);
        if (newName.size() >= UINT32_MAX)
            return refuse(
                Status(Errc::invalidArgument, "request " + std::to_string(j) + ": the name is too long"),
                item.listingPosition);
        item.newName = newName.data();
        item.newNameLength = static_cast<std::uint32_t>(newName.size());
        item.renamed = nameDigest(newName) != item.listedNameDigest;
        item.requestPosition = static_cast<std::uint32_t>(j);
    }
    if (reorder)
        std::stable_sort(items.begin(), items.end(), [](const RenameItem *a, const RenameItem *b) {
            return a->requestPosition < b->requestPosition;
        });

    if (Status s = binding.prepare(items); !s) {
        if (isFileFailure(s))
            return fail(s);
        // Which entries the refusal concerns, and (when collecting) every other refusal.
        auto found = binding.collectRefusals(items, s);
        if (!found)
            return fail(found.status());
        std::optional<std::size_t> concerned;
        for (const JobRefusal &refusal : *found)
            if (refusal.reason.message() == s.message()) {
                concerned = refusal.entry;
                break;
            }
        if (!refused)
            refused = refuse(s, concerned);
        if (collect)
            for (JobRefusal &refusal : *found)
                job.refusals.push_back(std::move(refusal));
    }
    if (refused)
        return *refused;
    return {};
}

} // namespace

std::uint64_t nameDigest(std::u16string_view name) {
    // Eight bytes at a time: each step mixes one word into the state by a bijection of the state,
    // so names of one length that differ only within one word never share a digest. The length
    // goes in first; the last word is the name's last eight bytes (a shorter name's units, padded
    // with zeros), and a final mix spreads every bit.
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    const std::size_t length = name.size() * sizeof(char16_t);
    std::size_t left = length;
    std::uint64_t state = 0x243F6A8885A308D3u ^ (static_cast<std::uint64_t>(length) * kMultiplier);
    const auto mix = [&](std::uint64_t word) {
        state = (state ^ word) * kMultiplier;
        state ^= state >> 29;
    };
    for (; left >= 8; left -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        mix(word);
    }
    if (left != 0) {
        std::uint64_t word = 0;
        if (length >= 8) {
            std::memcpy(&word, bytes + left - 8, 8);
        } else {
            for (std::size_t i = 0; i < name.size(); ++i)
                word |= static_cast<std::uint64_t>(name[i]) << (16 * i);
        }
        mix(word);
    }
    state ^= state >> 30;
    state *= 0xBF58476D1CE4E5B9u;
    state ^= state >> 27;
    state *= 0x94D049BB133111EBu;
    return state ^ (state >> 31);
}

ListingDigest digestOf(std::span<RenameItem *const> items) {
    ListingDigest digest;
    for (const RenameItem *item : items)
        digest.add(item->listingPosition, item->listedNameDigest, item->listedSize);
    return digest;
}

RenameItem &captureListedEntry(FormatBinding &binding, const ListedEntry &entry, std::size_t position) {
    RenameItem &item = binding.capture(entry);
    item.listingPosition = static_cast<std::uint32_t>(position);
    item.listedNameDigest = nameDigest(entry.name);
    item.listedSize = entry.size;
    return item;
}

Result<std::vector<JobRefusal>> FormatBinding::collectRefusals(std::span<RenameItem *const> items,
                                                               const Status &firstRefusal) {
    std::vector<JobRefusal> found;
    std::map<std::string, std::size_t> timesGiven;
    for (RenameItem *item : items) {
        Status s = prepare(std::span<RenameItem *const>(&item, 1));
        if (s)
            continue;
        if (isFileFailure(s))
            return s;
        ++timesGiven[s.message()];
        found.push_back({item->listingPosition, std::move(s)});
    }
    // A reason given for several items alone is the archive's, and so is damage in the archive
    // that one item's records reach (which no request caused): it stays once, for no entry.
    std::vector<JobRefusal> refusals;
    std::set<std::string> archiveWide;
    bool firstSeen = false;
    for (JobRefusal &refusal : found) {
        const std::string &message = refusal.reason.message();
        firstSeen = firstSeen || message == firstRefusal.message();
        if (timesGiven[message] > 1 || refusal.reason.code() == Errc::damaged) {
            if (archiveWide.insert(message).second)
                refusals.push_back({std::nullopt, std::move(refusal.reason)});
            continue;
        }
        refusals.push_back(std::move(refusal));
    }
    if (!firstSeen)
        refusals.insert(refusals.begin(), JobRefusal{std::nullopt, firstRefusal});
    return refusals;
}

namespace {

RenamePlan planPreparedJob(FormatBinding &binding, const platform::Path &archive,
                           const RenameRequests &requests, bool reorder, const PlannedEntrySink &sink,
                           bool namesOfKept, PreparedJob &job, std::optional<ListedArchive> listed) {
    RenamePlan plan;
    if (goOnFrom(std::move(listed), job))
        plan.outcome = applyRequests(binding, requests, reorder, true, job);
    else
        plan.outcome = prepareJob(binding, archive, archive, requests, reorder, true, job);
    if (plan.outcome.result == QUILLON_CANNOT_OPEN || !job.listedWhole) {
        // Nothing was listed, or prepare could not read the archive: no entry to plan.
        if (plan.outcome.result == QUILLON_NO_ENTRY)
            plan.otherRefusals.push_back({plan.outcome.entry, plan.outcome.status});
        return plan;
    }
    // Each entry's first refusal goes with its line; the others, and those of no entry, stand apart.
    std::unordered_map<std::size_t, const Status *> refusalOf; // refusals are few, entries may be millions
    for (const JobRefusal &refusal : job.refusals)
        if (!refusal.entry || *refusal.entry >= job.items.size() ||
            !refusalOf.try_emplace(*refusal.entry, &refusal.reason).second)
            plan.otherRefusals.push_back(refusal);
    const auto refusalFor = [&](const RenameItem &item) -> const Status * {
        const auto found = refusalOf.find(item.listingPosition);
        return found == refusalOf.end() ? nullptr : found->second;
    };
    if (!sink)
        return plan;
    std::u16string expected;
    const auto give = [&](const RenameItem &item, std::u16string_view listedName) {
        PlannedEntry line{item.listingPosition, listedName, item.renamed, refusalFor(item)};
        if (item.renamed) {
            line.listedName = binding.expectedListedName(item, expected);
        }
        sink(line);
    };
    // Where every entry is renamed, or the caller knows the listed names, the lines need none.
    if (!namesOfKept || std::all_of(job.items.begin(), job.items.end(),
                                    [](const RenameItem *item) { return item->renamed; })) {
        for (const RenameItem *item : job.items)
            give(*item, {});
        return plan;
    }

    // The items keep digests of their listed names, not the names: the lines of the entries that
    // keep their names take them from a second listing of the archive, through the handle the job
    // holds. Without a new order the lines come in listing order, one per entry listed; with one,
    // the names are kept until every line can be given.
    auto relisting = binding.makeCheckListing();
    relisting->namesAndSizesOnly();
    ListedEntry entry;
    if (relisting->openFile(std::make_unique<platform::BorrowedFile>(binding.source()), entry) !=
        OpenOutcome::entry) {
        plan.outcome = fail(relisting->lastError());
        return plan;
    }
    ListingCloser relistingCloser{*relisting};
    std::vector<const RenameItem *> byListing; // with a new order: the items in listing order
    std::vector<std::u16string> keptNames;     // and the names of those that keep theirs
    if (reorder) {
        byListing.resize(job.items.size());
        for (const RenameItem *item : job.items)
            byListing[item->listingPosition] = item;
        keptNames.resize(job.items.size());
    }
    const Status changed(Errc::io, describe(archive) + ": the archive changed while it was planned");
    std::size_t index = 0;
    for (;; ++index) {
        if (index >= job.items.size() ||
            nameDigest(entry.name) != (reorder ? byListing[index] : job.items[index])->listedNameDigest) {
            plan.outcome = fail(changed);
            return plan;
        }
        if (!reorder)
            give(*job.items[index], entry.name);
        else if (!byListing[index]->renamed)
            keptNames[index] = std::move(entry.name);
        NextOutcome more = relisting->next(entry);
        if (more == NextOutcome::end)
            break;
        if (more == NextOutcome::damaged) {
            plan.outcome = fail(relisting->lastError());
            return plan;
        }
    }
    if (index + 1 != job.items.size()) {
        plan.outcome = fail(changed);
        return plan;
    }
    if (reorder)
        for (const RenameItem *item : job.items)
            give(*item, keptNames[item->listingPosition]);
    return plan;
}

} // namespace

RenamePlan planRenameJob(FormatBinding &binding, const platform::Path &archive,
                         const RenameRequests &requests, bool reorder, const PlannedEntrySink &sink,
                         std::optional<ListedArchive> *setAsideInto, std::optional<ListedArchive> listed,
                         bool namesOfKept) {
    ListingCloser closer{binding.listing()};
    PreparedJob job;
    RenamePlan plan =
        planPreparedJob(binding, archive, requests, reorder, sink, namesOfKept, job, std::move(listed));
    if (setAsideInto == nullptr || plan.outcome.result != QUILLON_OK || !job.listedWhole || !job.listedAs)
        return plan;
    if (!binding.setAside()) {
        // The format keeps no listing: the rename lists the archive again, and must find this file
        // or these entries.
        *setAsideInto = ListedArchive{{}, *job.listedAs, digestOf(job.items)};
        return plan;
    }
    closer.armed = false;
    // The items as the listing left them: in its order, with no request applied.
    std::vector<RenameItem *> &items = job.items;
    if (reorder)
        for (std::size_t i = 0; i < items.size();) {
            const std::size_t at = items[i]->listingPosition;
            if (at == i)
                ++i;
            else
                std::swap(items[i], items[at]);
        }
    for (RenameItem *item : items) {
        item->newName = nullptr;
        item->newNameLength = 0;
        item->requestPosition = RenameItem::kNotRequested;
        item->renamed = false;
    }
    *setAsideInto = ListedArchive{std::move(items), *job.listedAs};
    return plan;
}

Result<bool> resumeListedArchive(FormatBinding &binding, const platform::Path &givenArchive,
                                 const ListedArchive &listed) {
    auto &fs = platform::fileSystem();
    platform::Path archive = givenArchive;
    if (auto resolved = fs.resolve(givenArchive))
        archive = std::move(*resolved);
    else
        return resolved.status();
    if (Status s = binding.takeBack(archive); !s)
        return s;
    // The same file, unchanged: device, file number, size and both times as the plan listed it.
    auto held = binding.source().identity();
    if (!held)
        return held.status();
    auto named = fs.identityOf(archive);
    if (!named)
        return named.status();
    return *held == listed.listedAs && *named == listed.listedAs;
}

Status FormatBinding::takeBack(const platform::Path &) {
    return Status(Errc::unsupported, "this format lists the archive anew for each job");
}

RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &givenArchive,
                              const RenameRequests &requests, const RenameJobSettings &settings,
                              std::optional<ListedArchive> listed) {
    auto &fs = platform::fileSystem();

    // The file the archive's name leads to, once: an archive given through a symbolic link is
    // renamed where it is, the link stays, and the job's own files stand beside the real file.
    platform::Path archive = givenArchive;
    if (auto resolved = fs.resolve(givenArchive))
        archive = std::move(*resolved);
    else if (resolved.code() != Errc::notFound)
        return fail(resolved.status());

    // Its folder, held from here on: every name the job makes, checks, swaps or removes is looked up
    // in this very folder, whatever becomes of the path that led there. Should the folder not open,
    // the listing says first what is wrong with the archive itself.
    auto pinned = fs.openFolderOf(archive);

    // List the archive; the listing keeps it open without sharing until the end.
    ArchiveListing &listing = binding.listing();
    ListingCloser closer{listing};
    PreparedJob job;
    const bool goesOn = goOnFrom(std::move(listed), job);
    if (RenameJobOutcome prepared =
            goesOn ? applyRequests(binding, requests, settings.reorder, false, job)
                   : prepareJob(binding, archive, givenArchive, requests, settings.reorder, false, job);
        prepared.result != QUILLON_OK) {
        // An archive that another program rewrote in place since it was listed may read as damaged
        // now: the change is the cause.
        if (prepared.result == QUILLON_NO_ENTRY && noLongerAsListed(job, archive))
            return fail(archiveChanged(givenArchive));
        return prepared;
    }
    const std::vector<RenameItem *> &items = job.items;
    const platform::FileIdentity &listedAs = *job.listedAs;
    if (!pinned)
        return fail(pinned.status());
    platform::Folder &folder = **pinned;
    const platform::Path archiveName = archive.filename();
    // The archive, under its name in the folder held, is still the file the listing holds, as it
    // was listed; else the reason.
    const auto stillAsListed = [&]() -> Status {
        auto changed = changedSinceListed(binding.source(), folder, archiveName, listedAs);
        return !changed ? changed.status() : *changed ? archiveChanged(givenArchive) : Status::ok();
    };
    // Before anything is made beside it: else the folder is no longer the one it was listed in.
    if (Status s = stillAsListed(); !s)
        return fail(s);

    // Backup name and mode.
    bool firstTaken = false;
    const platform::Path backup = chooseBackupName(folder, archiveName, firstTaken);
    std::int32_t backupMode = settings.backupMode;
    if (backupMode == QUILLON_BACKUP_KEEP_FIRST && firstTaken)
        backupMode = QUILLON_BACKUP_REMOVE;
    const bool removeBackup = backupMode == QUILLON_BACKUP_REMOVE;
    // What the new archive is to be given besides its bytes, read through the held handle (the plan
    // has no use for it).
    auto metadata = binding.source().metadata();
    if (!metadata)
        return fail(metadata.status());

    // Nothing is written where the swap could only fail (a folder whose entries cannot be replaced).
    if (Status s = folder.checkReplaceable(archiveName); !s)
        return fail(s);

    // Write the new archive beside the old one. A write past the process's file size limit fails
    // like a full disk rather than end the program with the new archive half written beside it.
    const platform::FileSizeLimitGuard sizeLimit;
    auto pending = createPendingArchive(folder, archiveName);
    if (!pending)
        return fail(pending.status());
    // Whatever fails from here on, what the job wrote goes again, or the reason says where it is.
    RenameJobOutcome outcome = [&]() -> RenameJobOutcome {
        platform::File &newArchive = (*pending)->file();
        // A write that fails because another program changed the archive meanwhile says so.
        const auto failWriting = [&](const Status &s, std::optional<std::size_t> entry = {}) {
            auto changed = changedSinceListed(binding.source(), folder, archiveName, listedAs);
            return changed && *changed ? fail(archiveChanged(givenArchive)) : fail(s, entry);
        };
        // The old archive's size, the expected total, is asked for only by a watching host.
        std::uint64_t expectedTotal = 0;
        if (settings.monitor) {
            auto oldSize = binding.source().size();
            if (!oldSize)
                return fail(oldSize.status());
            expectedTotal = *oldSize;
        }
        ProgressReporter progress(settings, expectedTotal);
        std::uint64_t newSize = 0;
        const std::uint64_t prefixLength = binding.prefixLength(); // where the first entry goes
        {
            ArchiveWriter out(newArchive);
            out.setWriteBehind(settings.durable);
            std::size_t current = 0; // the entry being written
            if (progress.watchesCopies())
                out.setInterruption(
                    [&](std::uint64_t position) { return progress.at(current, position, true); });
            if (Status s = out.copy(binding.source(), 0, prefixLength); !s)
                return failWriting(s);
            for (std::size_t i = 0; i < items.size(); ++i) {
                current = i;
                if (Status s = progress.at(i, out.position()); !s)
                    return fail(s);
                auto written = binding.writeEntry(*items[i], out);
                if (!written)
                    return failWriting(written.status(), items[i]->listingPosition);
                if (*written)
                    platform::pumpMessages();
            }
            current = items.size();
            if (Status s = binding.writeFirstHalf(items, out); !s)
                return failWriting(s);
            if (Status s = progress.at(items.size(), out.position()); !s)
                return fail(s);
            out.setInterruption(nullptr);
            if (Status s = binding.writeSecondHalf(items, out); !s)
                return failWriting(s);
            if (Status s = out.flush(); !s)
                return failWriting(s);
            newSize = out.position();
        }
        // Checked through the handle it was written with, which no rename of the name can redirect.
        if (Status s = checkNewArchive(binding, newArchive, items, prefixLength); !s)
            return fail(s);
        // The old archive's owner, attributes and mode before the flush, so that they reach the disk
        // with the bytes: a read-only archive never comes back writable after a power loss.
        if (Status s = carryMetadata(newArchive, *metadata); !s)
            return fail(s);
        if (settings.durable)
            if (Status s = newArchive.sync(); !s)
                return fail(s);
        if (Status s = (*pending)->close(); !s)
            return fail(s);
        // A stop asked for while the new archive was checked and flushed (the flush of a large archive
        // is where a user most often gives up waiting) still finds the old archive under its name.
        if (Status s = progress.stillWanted(items.size(), newSize); !s)
            return fail(s);
        // Last, after every call of the host's: a change by another program in the meantime, which
        // the swap would undo, leaves the archive as it is now.
        if (Status s = stillAsListed(); !s)
            return fail(s);

        // Put the new archive in place. A backup to keep gets the old archive's bytes in the same
        // step; without one the old archive goes with the swap itself, so that no step can fail, and
        // nothing can be left behind, once the new archive bears the name.
        listing.close();
        const platform::Path keptBackup = removeBackup ? platform::Path() : backup;
        // The archive the swap takes out must still be the one listed: another program's change in
        // the moment since the last look gets the name back.
        auto replaced = folder.replaceIfStill(archiveName, (*pending)->name(), keptBackup, listedAs,
                                              (*pending)->created());
        if (!replaced) {
            // A swap cut short without the old archive back under its name: the new one is kept, so
            // that a whole archive remains under a name the message gives.
            if (replaced.code() == Errc::incomplete)
                (*pending)->commit();
            return fail(replaced.status());
        }
        if (!*replaced)
            return fail(archiveChanged(givenArchive));
        (*pending)->commit();
        // The swap is done either way; this only hastens it to the disk.
        if (settings.durable)
            (void)folder.sync();
        return {QUILLON_OK, Status::ok(), removeBackup ? platform::Path() : folder.pathOf(backup)};
    }();
    return withoutPendingArchive(std::move(outcome), **pending);
}

RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              std::span<const RenameRequestText> requests,
                              const RenameJobSettings &settings) {
    return runRenameJob(binding, archive, RenameRequests(requests), settings);
}

RenamePlan planRenameJob(FormatBinding &binding, const platform::Path &archive,
                         std::span<const RenameRequestText> requests, bool reorder,
                         const PlannedEntrySink &sink) {
    return planRenameJob(binding, archive, RenameRequests(requests), reorder, sink);
}

} // namespace quillon::frame
