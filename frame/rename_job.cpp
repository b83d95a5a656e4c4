#include "frame/rename_job.h"

#include "platform/code_page.h"
#include "platform/message_pump.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

namespace quillon::frame {

namespace {

constexpr std::int64_t kUnrequestedKeyBase = 1'000'000'000;

std::string describe(const platform::Path &path) {
    return path.string();
}

platform::Path withSuffix(const platform::Path &path, const std::string &suffix) {
    platform::Path out = path;
    out += suffix;
    return out;
}

// The new archive while it is being written: removed again unless it was put in place.
class PendingArchive {
  public:
    explicit PendingArchive(platform::Path path) : path_(std::move(path)) {}
    ~PendingArchive() {
        if (file_)
            (void)file_->close();
        if (!committed_)
            (void)platform::fileSystem().remove(path_);
    }
    PendingArchive(const PendingArchive &) = delete;
    PendingArchive &operator=(const PendingArchive &) = delete;

    const platform::Path &path() const { return path_; }
    void adopt(std::unique_ptr<platform::File> file) { file_ = std::move(file); }
    platform::File &file() { return *file_; }
    Status close() {
        Status s = file_->close();
        file_.reset();
        return s;
    }
    void commit() { committed_ = true; }

  private:
    platform::Path path_;
    std::unique_ptr<platform::File> file_;
    bool committed_ = false;
};

// Creates the file the new archive is written to, beside the archive. A name left by a job that was
// killed is reused once nobody holds it any more.
Result<PendingArchive *> createPendingArchive(const platform::Path &archive,
                                              std::unique_ptr<PendingArchive> &out) {
    auto &fs = platform::fileSystem();
    for (int attempt = 0; attempt < 100; ++attempt) {
        platform::Path candidate =
            withSuffix(archive, attempt == 0 ? ".quillon-new" : ".quillon-new" + std::to_string(attempt));
        if (fs.nameExists(candidate)) {
            // Stale when it is a file nobody has open: a job that was interrupted left it.
            if (!fs.fileExists(candidate))
                continue;
            auto probe = fs.openRead(candidate);
            if (!probe)
                continue;
            (void)(*probe)->close();
            probe->reset();
            if (!fs.remove(candidate))
                continue;
        }
        auto created = fs.createNew(candidate);
        if (!created) {
            if (created.code() == Errc::alreadyExists)
                continue;
            return created.status();
        }
        out = std::make_unique<PendingArchive>(candidate);
        out->adopt(std::move(created.value()));
        return out.get();
    }
    return Status(Errc::alreadyExists, "no free name for the new archive beside " + describe(archive));
}

RenameJobOutcome refuse(Errc code, std::string message) {
    return {QUILLON_NO_ENTRY, Status(code, std::move(message)), {}};
}

RenameJobOutcome fail(const Status &status) {
    return {QUILLON_CANNOT_OPEN, status, {}};
}

// A listing stops both on bytes that break the format and on a file operation that failed; only
// the first is the archive's fault.
bool isArchiveFault(const Status &status) {
    return status.code() == Errc::damaged || status.code() == Errc::unsupported;
}

void report(ProgressCallback progress, std::size_t position) {
    if (progress)
        progress(static_cast<std::int32_t>(std::min<std::size_t>(position, INT32_MAX)));
}

// Lists the new archive once more: it must hold the intended names, in the intended order, with the
// sizes the old archive listed.
Status checkNewArchive(FormatBinding &binding, const platform::Path &path,
                       std::span<RenameItem *const> items) {
    auto listing = binding.makeCheckListing();
    ListedEntry entry;
    OpenOutcome opened = listing->open(path, entry);
    if (opened != OpenOutcome::entry)
        return Status(Errc::io, "the new archive does not list: " + listing->lastError().message());
    std::size_t index = 0;
    Status verdict;
    for (;;) {
        if (index >= items.size()) {
            verdict = Status(Errc::io, "the new archive lists more entries than were written");
            break;
        }
        const RenameItem &item = *items[index];
        if (entry.name != binding.expectedListedName(item) || entry.size != item.listedSize) {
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

} // namespace

platform::Path chooseBackupName(const platform::Path &archive, bool &firstTaken) {
    auto &fs = platform::fileSystem();
    firstTaken = false;
    platform::Path candidate = withSuffix(archive, ".bak");
    for (unsigned counter = 1; fs.nameExists(candidate); ++counter) {
        firstTaken = true;
        candidate = withSuffix(archive, ".bk" + std::to_string(counter));
    }
    return candidate;
}

RenameJobOutcome runRenameJob(FormatBinding &binding, const platform::Path &archive,
                              std::vector<RenameRequestText> requests, const RenameJobSettings &settings) {
    auto &fs = platform::fileSystem();

    // Backup name and mode.
    bool firstTaken = false;
    const platform::Path backup = chooseBackupName(archive, firstTaken);
    std::int32_t backupMode = settings.backupMode;
    if (backupMode == QUILLON_BACKUP_KEEP_FIRST && firstTaken)
        backupMode = QUILLON_BACKUP_REMOVE;
    const bool removeBackup = backupMode == QUILLON_BACKUP_REMOVE;

    // List the archive; the listing keeps it open without sharing until the end.
    ArchiveListing &listing = binding.listing();
    struct ListingCloser {
        ArchiveListing &listing;
        ~ListingCloser() { listing.close(); }
    } closer{listing};

    std::vector<std::unique_ptr<RenameItem>> owned;
    ListedEntry entry;
    switch (listing.open(archive, entry)) {
    case OpenOutcome::cannotOpen:
        return fail(listing.lastError());
    case OpenOutcome::noEntry:
        if (!isArchiveFault(listing.lastError()))
            return fail(listing.lastError());
        return refuse(Errc::damaged,
                      describe(archive) + ": no entry found: " + listing.lastError().message());
    case OpenOutcome::entry:
        break;
    }
    for (;;) {
        auto item = binding.capture(entry);
        item->listingPosition = owned.size();
        item->sortKey = kUnrequestedKeyBase + static_cast<std::int64_t>(owned.size());
        item->entryName = std::move(entry.name);
        item->listedSize = entry.size;
        owned.push_back(std::move(item));
        NextOutcome more = listing.next(entry);
        if (more == NextOutcome::end)
            break;
        if (more == NextOutcome::damaged && !isArchiveFault(listing.lastError()))
            return fail(listing.lastError());
        if (more == NextOutcome::damaged)
            return refuse(Errc::damaged, describe(archive) + ": entry " + std::to_string(owned.size()) +
                                             " is damaged: " + listing.lastError().message());
    }

    // Apply the requests. The latest one for an entry decides its name and position: walking them
    // from the last, an entry takes the first request that reaches it, and its name moves in.
    for (std::size_t j = 0; j < requests.size(); ++j)
        if (requests[j].entryIndex < 0 || static_cast<std::size_t>(requests[j].entryIndex) >= owned.size())
            return refuse(Errc::invalidArgument, "request " + std::to_string(j) + " names entry " +
                                                     std::to_string(requests[j].entryIndex) +
                                                     ", which is not listed");
    std::vector<bool> decided(owned.size(), false);
    for (std::size_t j = requests.size(); j-- > 0;) {
        RenameRequestText &request = requests[j];
        const auto index = static_cast<std::size_t>(request.entryIndex);
        if (decided[index])
            continue;
        decided[index] = true;
        RenameItem &item = *owned[index];
        item.renamed = item.entryName != request.newName;
        item.entryName = std::move(request.newName);
        if (settings.reorder)
            item.sortKey = static_cast<std::int64_t>(j);
    }
    decided = {};
    requests = {};
    std::vector<RenameItem *> items;
    items.reserve(owned.size());
    for (auto &item : owned)
        items.push_back(item.get());
    if (settings.reorder)
        std::stable_sort(items.begin(), items.end(),
                         [](const RenameItem *a, const RenameItem *b) { return a->sortKey < b->sortKey; });

    if (Status s = binding.prepare(items); !s)
        return s.code() == Errc::io || s.code() == Errc::noSpace ? fail(s) : refuse(s.code(), s.message());

    auto attributes = fs.attributes(archive);
    if (!attributes)
        return fail(attributes.status());

    // Write the new archive beside the old one.
    std::unique_ptr<PendingArchive> pending;
    if (auto created = createPendingArchive(archive, pending); !created)
        return fail(created.status());
    {
        ArchiveWriter out(pending->file());
        if (Status s = out.copy(binding.source(), 0, binding.prefixLength()); !s)
            return fail(s);
        for (std::size_t i = 0; i < items.size(); ++i) {
            report(settings.progress, i);
            auto written = binding.writeEntry(*items[i], out);
            if (!written)
                return fail(written.status());
            if (*written)
                platform::pumpMessages();
        }
        if (Status s = binding.writeFirstHalf(items, out); !s)
            return fail(s);
        report(settings.progress, items.size());
        if (Status s = binding.writeSecondHalf(items, out); !s)
            return fail(s);
        if (Status s = out.flush(); !s)
            return fail(s);
    }
    // The old archive's attributes before the flush, so that they reach the disk with the bytes: a
    // read-only archive never comes back writable after a power loss.
    if (Status s = fs.setAttributes(pending->path(), *attributes); !s)
        return fail(s);
    if (settings.durable)
        if (Status s = pending->file().sync(); !s)
            return fail(s);
    if (Status s = pending->close(); !s)
        return fail(s);

    if (Status s = checkNewArchive(binding, pending->path(), items); !s)
        return fail(s);

    // Put the new archive in place. A backup to keep gets the old archive's bytes in the same
    // step; without one the old archive goes with the swap itself, so that no step can fail, and
    // nothing can be left behind, once the new archive bears the name.
    listing.close();
    const platform::Path keptBackup = removeBackup ? platform::Path() : backup;
    if (Status s = fs.replace(archive, pending->path(), keptBackup); !s) {
        // A swap cut short without the old archive back under its name: the new one is kept, so
        // that a whole archive remains under a name the message gives.
        if (s.code() == Errc::incomplete)
            pending->commit();
        return fail(s);
    }
    pending->commit();
    if (settings.durable)
        (void)fs.syncDirectoryOf(archive); // the swap is done either way; this only hastens it to the disk
    return {QUILLON_OK, Status::ok(), keptBackup};
}

std::int32_t renameOperation(std::unique_ptr<FormatBinding> (*makeBinding)(), const char16_t *archivePath,
                             std::int32_t requestCount, const RenameRequest *requests, std::int32_t reorder,
                             std::int32_t backupMode, ProgressCallback progress) {
    try {
        if (archivePath == nullptr || (requestCount > 0 && requests == nullptr))
            return QUILLON_NO_ENTRY;
        std::vector<RenameRequestText> texts;
        for (std::int32_t k = 0; k < requestCount; ++k) {
            if (requests[k].newName == nullptr)
                return QUILLON_NO_ENTRY;
            texts.push_back({requests[k].entryIndex, std::u16string(requests[k].newName)});
        }
        RenameJobSettings settings;
        settings.reorder = reorder != 0;
        settings.backupMode = backupMode;
        settings.progress = progress;
        const char *noSync = std::getenv("QUILLON_NO_SYNC");
        settings.durable = noSync == nullptr || std::string(noSync).empty() || std::string(noSync) == "0";
        auto binding = makeBinding();
        if (!binding)
            return QUILLON_CANNOT_OPEN;
        const platform::Path path{std::u16string(archivePath)};
        return runRenameJob(*binding, path, std::move(texts), settings).result;
    } catch (...) {
        return QUILLON_CANNOT_OPEN;
    }
}

} // namespace quillon::frame
