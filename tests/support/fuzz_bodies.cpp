#include "support/fuzz_bodies.h"

#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "lha/lha_listing.h"
#include "platform/code_page.h"
#include "platform/memory/memory_file_system.h"
#include "support/format_traits.h"
#include "support/rename_plan.h"
#include "zip/zip_listing.h"

#include <algorithm>
#include <numeric>

namespace quillon::test {

namespace {

// Installs a memory file system holding one archive for the lifetime of the object.
class MemoryArchive {
  public:
    MemoryArchive(ArchiveFormat format, std::span<const std::uint8_t> bytes)
        : path_(format == ArchiveFormat::lha ? "/fuzz/archive.lzh" : "/fuzz/archive.zip"),
          original_(reinterpret_cast<const std::byte *>(bytes.data()),
                    reinterpret_cast<const std::byte *>(bytes.data()) + bytes.size()) {
        fs_.addDirectory("/fuzz");
        fs_.addFile(path_, original_);
        previous_ = platform::installFileSystem(&fs_);
    }
    ~MemoryArchive() { platform::installFileSystem(previous_); }
    MemoryArchive(const MemoryArchive &) = delete;
    MemoryArchive &operator=(const MemoryArchive &) = delete;

    platform::MemoryFileSystem &fs() { return fs_; }
    const platform::Path &path() const { return path_; }
    const std::vector<std::byte> &original() const { return original_; }

  private:
    platform::MemoryFileSystem fs_;
    platform::FileSystem *previous_ = nullptr;
    platform::Path path_;
    std::vector<std::byte> original_;
};

std::string key(const platform::Path &path) {
    return path.lexically_normal().generic_string();
}

std::string describePlan(ArchiveFormat format, const RenamePlan &plan, std::int32_t result) {
    std::string text = std::string(formatName(format)) + " rename (reorder " + (plan.reorder ? "on" : "off") +
                       ", backup " + (plan.keepBackup ? "kept" : "removed") + ", requests";
    for (const PlannedRequest &request : plan.requests)
        text += " " + std::to_string(request.entryChoice) + ":" + std::to_string(request.nameChoice);
    return text + ") returned " + std::to_string(result) + ": ";
}

} // namespace

std::string listingFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input) {
    MemoryArchive archive(format, input);
    const frame::FormatTraits &traits = format == ArchiveFormat::lha ? kLhaTraits : kZipTraits;

    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    std::size_t delivered = 0;
    const std::u16string path = archive.path().u16string();
    std::int32_t result = frame::openListing(traits, path.c_str(), &record);
    if (result == QUILLON_OK) {
        do {
            ++delivered;
            result = frame::nextEntry(traits, &record);
        } while (result == QUILLON_OK);
        frame::closeListing(traits, &record);
    }
    if (frame::openListingCount() != 0 || archive.fs().openFileCount() != 0)
        return std::string(formatName(format)) + " listing left the archive open";

    const ArchiveContents contents = readArchiveContents(format, archive.path());
    if (archive.fs().openFileCount() != 0)
        return std::string(formatName(format)) + " listing left the archive open";
    if (contents.dataUnreadable)
        return std::string(formatName(format)) +
               " listing delivered an entry whose data lies outside the file";
    if (contents.members.size() != delivered)
        return std::string(formatName(format)) + " boundary delivered " + std::to_string(delivered) +
               " entries, the listing " + std::to_string(contents.members.size());
    if (archive.fs().contents(archive.path()) != archive.original())
        return std::string(formatName(format)) + " listing changed the archive";
    return {};
}

std::string renameFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input) {
    const RenamePlan plan = parseRenamePlan(input);
    MemoryArchive archive(format, plan.archive);
    platform::overrideActiveAnsiCodePage(932);

    const ArchiveContents before = readArchiveContents(format, archive.path());
    const std::size_t count = before.members.size();

    std::vector<frame::RenameRequestText> requests;
    bool pastTheLast = false;
    std::vector<std::int64_t> sortKeys(count);
    for (std::size_t i = 0; i < count; ++i)
        sortKeys[i] = 1'000'000'000 + static_cast<std::int64_t>(i);
    std::vector<bool> requested(count, false);
    for (std::size_t j = 0; j < plan.requests.size(); ++j) {
        const std::int32_t index = plannedEntryIndex(plan.requests[j].entryChoice, count);
        requests.push_back({index, sampleEntryName(plan.requests[j].nameChoice)});
        if (static_cast<std::size_t>(index) >= count) {
            pastTheLast = true;
            continue;
        }
        requested[static_cast<std::size_t>(index)] = true;
        if (plan.reorder)
            sortKeys[static_cast<std::size_t>(index)] = static_cast<std::int64_t>(j);
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });

    frame::RenameJobSettings settings;
    settings.reorder = plan.reorder;
    settings.backupMode = plan.keepBackup ? QUILLON_BACKUP_KEEP : QUILLON_BACKUP_REMOVE;
    auto binding = makeFormatBinding(format);
    const frame::RenameJobOutcome outcome = frame::runRenameJob(*binding, archive.path(), requests, settings);
    const std::string where = describePlan(format, plan, outcome.result);
    binding.reset();

    if (archive.fs().openFileCount() != 0)
        return where + "a file was left open";
    const platform::MemoryFileSystem::Snapshot files = archive.fs().snapshot();
    const std::string archiveKey = key(archive.path());

    if (outcome.result != QUILLON_OK) {
        if (outcome.result != QUILLON_CANNOT_OPEN && outcome.result != QUILLON_NO_ENTRY)
            return where + "not a failure result";
        if (files.size() != 1 || files.count(archiveKey) == 0)
            return where + "files were left beside the archive or it lost its name";
        if (files.at(archiveKey) != archive.original())
            return where + "the failed job changed the archive";
        return {};
    }

    if (pastTheLast)
        return where + "a request for an entry that is not listed was carried out";
    if (!before.complete())
        return where + "an archive our listing cannot list whole was renamed";
    const std::string backupKey = key(platform::Path(archive.path()) += ".bak");
    const std::size_t expectedFiles = plan.keepBackup ? 2 : 1;
    if (files.size() != expectedFiles || files.count(archiveKey) == 0)
        return where + "the directory holds other files than the archive" +
               (plan.keepBackup ? " and its backup" : "");
    if (plan.keepBackup && (files.count(backupKey) == 0 || files.at(backupKey) != archive.original()))
        return where + "the backup is not the original archive";

    const ArchiveContents after = readArchiveContents(format, archive.path());
    if (!after.complete())
        return where + "the new archive does not list whole";
    if (after.members.size() != count)
        return where + "the new archive lists " + std::to_string(after.members.size()) +
               " entries instead of " + std::to_string(count);
    for (std::size_t k = 0; k < count; ++k) {
        const MemberContents &old = before.members[order[k]];
        const MemberContents &now = after.members[k];
        if (!now.sameData(old) || now.size != old.size)
            return where + "entry " + std::to_string(k) + " does not hold the data of old entry " +
                   std::to_string(order[k]);
        if (!now.sameKeptFacts(old))
            return where + "entry " + std::to_string(k) +
                   " lists with other attributes, kind or method than old entry " + std::to_string(order[k]);
        if (!requested[order[k]] && now.name != old.name)
            return where + "entry " + std::to_string(k) + " was not renamed but lists with another name";
    }
    return {};
}

} // namespace quillon::test
