/*
 * Three fuzz bodies each load their input into an archive on an in-memory file system and return
 * "" when every checked promise holds, or else a message naming the first one broken.
 * listingFuzzBody drives open, next and close through the format traits and compares the result
 * with our own listing. renameFuzzBody runs frame::runRenameJob from a RenamePlan and checks the
 * files left behind and each entry's data and kept facts in the order they should have.
 * boundaryFuzzBody loads the plug-in as a host does through BoundaryHost, then lists, optionally
 * plans, and renames through either rename call with progress, cancelling and injected faults,
 * before checking results, lastFailure, files and a fresh listing. MemoryArchive keeps the memory
 * file system installed for the whole of a body.
 */
#include "support/fuzz_bodies.h"

#include "frame/format_traits.h"
#include "frame/plugin_operations.h"
#include "lha/lha_listing.h"
#include "platform/code_page.h"
#include "platform/memory/memory_file_system.h"
#include "quillon/arc_plugin.h"
#include "support/format_traits.h"
#include "support/rename_plan.h"
#include "zip/zip_listing.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

namespace quillon::test {

namespace {

// Installs a memory file system holding one archive for the lifetime of the object.
class MemoryArchive {
  public:
    // The bytes are copied into original_, so the body can compare the file with them after a job
    // has rewritten it.
    MemoryArchive(ArchiveFormat format, std::span<const std::uint8_t> bytes)
        : path_(format == ArchiveFormat::lha ? "/fuzz/archive.lzh" : "/fuzz/archive.zip"),
          original_(reinterpret_cast<const std::byte *>(bytes.data()),
                    reinterpret_cast<const std::byte *>(bytes.data()) + bytes.size()) {
        fs_.addDirectory("/fuzz");
        fs_.addFile(path_, original_);
        // The file system installed before is kept and put back by the destructor, so nested
        // MemoryArchives restore in reverse order.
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

// Normalizes and uses "/" separators, so paths built in different ways compare as one string when
// looked up in a snapshot.
std::string key(const platform::Path &path) {
    return path.lexically_normal().generic_string();
}

// Gives, for example, "ZIP rename (reorder on, backup kept, requests 0:3 2:1) returned 0: ", which
// prefixes every message of renameFuzzBody.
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

    // The boundary writes each delivered name into this buffer of the documented capacity.
    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    std::size_t delivered = 0;
    const std::u16string path = archive.path().u16string();
    std::int32_t result = frame::openListing(traits, path.c_str(), &record);
    if (result == QUILLON_OK) {
        // open already delivered the first entry, so each OK result counts one entry, the one from
        // open included, until next gives anything else.
        do {
            ++delivered;
            result = frame::nextEntry(traits, &record);
        } while (result == QUILLON_OK);
        frame::closeListing(traits, &record);
    }
    // After closeListing, neither the boundary nor the file system may still hold a listing or a
    // file open.
    if (frame::openListingCount() != 0 || archive.fs().openFileCount() != 0)
        return std::string(formatName(format)) + " listing left the archive open";

    const ArchiveContents contents = readArchiveContents(format, archive.path());
    if (archive.fs().openFileCount() != 0)
        return std::string(formatName(format)) + " listing left the archive open";
    if (contents.dataUnreadable)
        return std::string(formatName(format)) +
               " listing delivered an entry whose data lies outside the file";
    // The boundary must deliver exactly as many entries as our own listing lists, including when
    // both stop at a damaged entry.
    if (contents.members.size() != delivered)
        return std::string(formatName(format)) + " boundary delivered " + std::to_string(delivered) +
               " entries, the listing " + std::to_string(contents.members.size());
    // Listing only reads, so the archive's bytes must still equal the input.
    if (archive.fs().contents(archive.path()) != archive.original())
        return std::string(formatName(format)) + " listing changed the archive";
    return {};
}

std::string renameFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input) {
    const RenamePlan plan = parseRenamePlan(input);
    MemoryArchive archive(format, plan.archive);
    // A fixed ANSI code page, so that name conversions in the job do not depend on the machine
    // that runs the fuzzer.
    platform::overrideActiveAnsiCodePage(932);

    const ArchiveContents before = readArchiveContents(format, archive.path());
    const std::size_t count = before.members.size();

    std::vector<frame::RenameRequestText> requests;
    bool pastTheLast = false;
    // Entries not requested keep keys above any request index, so they sort after the requested
    // ones and keep their listed order. With reorder, a requested entry takes the index of its
    // last request: for 3 entries with requests on entry 2 and then entry 0, the keys are 1, 1e9+1
    // and 0, and the order is 2, 0, 1.
    std::vector<std::int64_t> sortKeys(count);
    for (std::size_t i = 0; i < count; ++i)
        sortKeys[i] = 1'000'000'000 + static_cast<std::int64_t>(i);
    std::vector<bool> requested(count, false);
    for (std::size_t j = 0; j < plan.requests.size(); ++j) {
        const std::int32_t index = plannedEntryIndex(plan.requests[j].entryChoice, count);
        requests.push_back({index, sampleEntryName(plan.requests[j].nameChoice)});
        // A request past the last entry is still passed to the job; the job succeeding with it is
        // reported below as a broken promise.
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
    // stable_sort keeps entries with equal keys in their listed order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });

    frame::RenameJobSettings settings;
    settings.reorder = plan.reorder;
    settings.backupMode = plan.keepBackup ? QUILLON_BACKUP_KEEP : QUILLON_BACKUP_REMOVE;
    auto binding = makeFormatBinding(format);
    const frame::RenameJobOutcome outcome = frame::runRenameJob(*binding, archive.path(), requests, settings);
    const std::string where = describePlan(format, plan, outcome.result);
    // The binding is dropped before the open-file count is taken.
    binding.reset();

    if (archive.fs().openFileCount() != 0)
        return where + "a file was left open";
    const platform::MemoryFileSystem::Snapshot files = archive.fs().snapshot();
    const std::string archiveKey = key(archive.path());

    if (outcome.result != QUILLON_OK) {
        // A failed job may only give CANNOT_OPEN or NO_ENTRY, and must leave the archive alone
        // under its name with its original bytes.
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
    // A success on an archive our own listing could not list whole, or whose data it could not
    // read, counts as broken.
    if (!before.complete())
        return where + "an archive our listing cannot list whole was renamed";
    const std::string backupKey = key(platform::Path(archive.path()) += ".bak");
    const std::size_t expectedFiles = plan.keepBackup ? 2 : 1;
    // After success only the archive remains, plus the ".bak" backup when it was kept, and the
    // backup must hold the original bytes.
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
        // New entry k must be old entry order[k]: the same data and size, the same kept facts, and
        // its old name when no request named it.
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

namespace {

// What a host sees of one entry through the boundary: the record's texts and the extension's facts.
struct SeenEntry {
    std::u16string name;
    std::uint32_t entrySize = 0;
    std::u16string dateTime;
    std::u16string attributes;
    std::int32_t factsResult = 0;
    // Filled by entryFacts; the storedName and linkTarget it points to are copied into the two
    // strings below.
    QuillonEntryFacts facts{};
    std::string storedName;
    std::u16string linkTarget;
};

struct SeenListing {
    std::int32_t openResult = QUILLON_CANNOT_OPEN;
    std::int32_t lastResult = QUILLON_CANNOT_OPEN; // what ended the listing
    std::vector<SeenEntry> entries;
    // Whole only when open succeeded and next ended with END rather than at a damaged entry.
    bool whole() const { return openResult == QUILLON_OK && lastResult == QUILLON_END; }
};

// One line as planWith hands it to the sink.
struct PlanLine {
    std::int32_t position = 0;
    std::int32_t entryIndex = 0;
    std::u16string name;
    std::int32_t changed = 0;
    bool refused = false;
    std::u16string refusal;
};

void QUILLON_CDECL collectPlanLine(void *context, std::int32_t position, std::int32_t entryIndex,
                                   const char16_t *storedName, std::int32_t changed,
                                   const char16_t *refusal) {
    // A null stored name is kept as "<null>", so it never compares equal to an expected name;
    // refused records whether a refusal text was given at all.
    static_cast<std::vector<PlanLine> *>(context)->push_back(
        {position, entryIndex, storedName != nullptr ? storedName : u"<null>", changed, refusal != nullptr,
         refusal != nullptr ? refusal : u""});
}

struct ProgressWatch {
    std::uint32_t stopAtCall = 0; // 0: never
    std::uint32_t calls = 0;
    bool asked = false;
    std::vector<std::int32_t> positions;
    std::vector<std::uint64_t> done;
    std::vector<std::uint64_t> total;
};

std::int32_t QUILLON_CDECL watchProgress(void *context, std::int32_t position, std::uint64_t bytesDone,
                                         std::uint64_t bytesTotal) {
    ProgressWatch &watch = *static_cast<ProgressWatch *>(context);
    watch.positions.push_back(position);
    watch.done.push_back(bytesDone);
    watch.total.push_back(bytesTotal);
    // Asks to stop by returning 1 on the stopAtCall-th call, counting from 1, so a stopAtCall of 0
    // never matches.
    if (++watch.calls == watch.stopAtCall) {
        watch.asked = true;
        return 1;
    }
    return 0;
}

// The six operations' callback has no context.
ProgressWatch *sixOperationWatch = nullptr;
// The six-operation callback has no context parameter, so it records through the global pointer,
// which is set only around that rename call.
void QUILLON_CDECL sixOperationProgress(std::int32_t position) {
    if (sixOperationWatch != nullptr)
        sixOperationWatch->positions.push_back(position);
}

std::string utf8(std::u16string_view text) {
    std::string out = platform::utf16ToUtf8(text);
    // Messages keep at most 120 bytes of a name, followed by "...".
    return out.size() > 120 ? out.substr(0, 120) + "..." : out;
}

// The plug-in as a host loads it: arcPlugin asked for the extension, then init.
class BoundaryHost {
  public:
    explicit BoundaryHost(ArchiveFormat format) : format_(format) {
        // The extension request text goes into the extension buffer before describe reads the
        // descriptor.
        static constexpr char16_t kRequest[QUILLON_EXTENSION_REQUEST_UNITS] = QUILLON_EXTENSION_REQUEST;
        std::copy(std::begin(kRequest), std::end(kRequest), extension_);
        descriptor_.extensionBuffer = extension_;
        descriptor_.descriptionBuffer = description_;
        descriptor_.versionBuffer = version_;
        described_ = format == ArchiveFormat::lha
                         ? frame::PluginOperations<lha::kTovrinTraits>::describe(&descriptor_)
                         : frame::PluginOperations<zip::kMarriskTraits>::describe(&descriptor_);
        // init runs only when the extension is complete; exit is called from the destructor
        // whenever the descriptor provides one.
        if (extended()) {
            HostRecord host{};
            descriptor_.init(&host);
        }
    }
    ~BoundaryHost() {
        if (descriptor_.exit != nullptr)
            descriptor_.exit();
    }
    BoundaryHost(const BoundaryHost &) = delete;
    BoundaryHost &operator=(const BoundaryHost &) = delete;

    bool extended() const {
        // Complete means the documented version, an extension block at least as large as this
        // build's QuillonExtension, and a planWith in it.
        return described_ == QUILLON_ARC_PLUGIN_VERSION && descriptor_.reserved != nullptr &&
               x().structSize >= sizeof(QuillonExtension) && x().planWith != nullptr;
    }
    const PluginDescriptor &d() const { return descriptor_; }
    const QuillonExtension &x() const { return *static_cast<const QuillonExtension *>(descriptor_.reserved); }
    std::int32_t damagedResult() const {
        // A listing that stops at a damaged entry ends with BAD_HEADER for LHA and with NO_ENTRY
        // for ZIP.
        return format_ == ArchiveFormat::lha ? QUILLON_BAD_HEADER : QUILLON_NO_ENTRY;
    }

    // lastFailure after a call that gave result: "" when it answers as documented.
    std::string failureAfter(std::int32_t result, bool emptyArchive = false) const {
        QuillonFailure failure{};
        failure.structSize = sizeof failure;
        const std::int32_t answer = x().lastFailure(&failure);
        // After success, END, or an empty archive's NO_ENTRY, lastFailure must answer 1 with no
        // cause recorded.
        if (result == QUILLON_OK || result == QUILLON_END || emptyArchive) {
            if (answer != 1 || failure.cause != QUILLON_CAUSE_NONE)
                return "lastFailure answered " + std::to_string(answer) + " (cause " +
                       std::to_string(failure.cause) + ") after result " + std::to_string(result) +
                       " with nothing failed";
            return {};
        }
        // After any other result it must answer 0, with a cause that is neither none nor beyond
        // CANCELLED.
        if (answer != 0 || failure.cause == QUILLON_CAUSE_NONE || failure.cause > QUILLON_CAUSE_CANCELLED)
            return "lastFailure answered " + std::to_string(answer) + " with cause " +
                   std::to_string(failure.cause) + " after result " + std::to_string(result);
        // A failure must carry a non-empty reason and a system text, even an empty one.
        if (failure.reason == nullptr || failure.reason[0] == 0 || failure.systemText == nullptr)
            return "result " + std::to_string(result) + " came without a reason";
        // A CANCELLED result must come with the cancelled cause, and that cause with no other
        // result.
        if ((result == QUILLON_CANCELLED) != (failure.cause == QUILLON_CAUSE_CANCELLED))
            return "result " + std::to_string(result) + " came with cause " + std::to_string(failure.cause) +
                   ": " + utf8(failure.reason);
        return {};
    }

    std::uint32_t failureCause() const {
        QuillonFailure failure{};
        failure.structSize = sizeof failure;
        // An answer of 0 means a failure is recorded; any other answer is taken as no cause.
        return x().lastFailure(&failure) == 0 ? failure.cause : QUILLON_CAUSE_NONE;
    }
    std::u16string failureReason() const {
        QuillonFailure failure{};
        failure.structSize = sizeof failure;
        return x().lastFailure(&failure) == 0 && failure.reason != nullptr ? failure.reason : u"";
    }

    // Lists the archive with open, next and entryFacts; closes it unless leaveOpen (then record
    // holds it for the caller to close). Returns the first broken promise, or "".
    std::string list(const std::u16string &path, SeenListing &seen, EntryRecord &record,
                     bool leaveOpen) const {
        // The buffer is one unit longer than the capacity and filled with a marker value; the
        // extra unit must still hold the marker after each delivery, which shows the plug-in wrote
        // nothing past the capacity.
        name_.assign(QUILLON_NAME_CAPACITY + 1, u'\x7F7F');
        record = EntryRecord{};
        record.nameBuffer = name_.data();
        seen = SeenListing{};
        std::int32_t result = seen.openResult = d().open(path.c_str(), &record);
        if (result != QUILLON_OK) {
            if (result != QUILLON_CANNOT_OPEN && result != QUILLON_NO_ENTRY)
                return "open returned " + std::to_string(result);
            // A failed open must leave the record's handle at the no-listing value.
            if (record.fileHandle != frame::kNoListingHandle)
                return "a failed open left a handle in the record";
            seen.lastResult = result;
            // An archive without entries: 3 with no failure recorded (arc_plugin.h).
            const bool empty = result == QUILLON_NO_ENTRY && failureCause() == QUILLON_CAUSE_NONE;
            return failureAfter(result, empty);
        }
        while (result == QUILLON_OK) {
            if (name_[QUILLON_NAME_CAPACITY] != u'\x7F7F')
                return "the plug-in wrote past the name capacity";
            SeenEntry entry;
            // The name is taken up to its first NUL, which must lie within the capacity.
            const std::size_t length = std::u16string_view(name_.data(), QUILLON_NAME_CAPACITY).find(u'\0');
            if (length == std::u16string_view::npos)
                return "a delivered name has no terminator within the capacity";
            entry.name.assign(name_.data(), length);
            entry.entrySize = record.entrySize;
            // The date and attribute texts have fixed widths and are copied whole, any NULs
            // included, so a change anywhere in them shows.
            entry.dateTime.assign(record.dateTimeText, QUILLON_DATETIME_UNITS);
            entry.attributes.assign(record.attributeText, QUILLON_ATTRIBUTE_UNITS);
            entry.facts.structSize = sizeof entry.facts;
            entry.factsResult = x().entryFacts(&record, &entry.facts);
            if (entry.factsResult != QUILLON_OK)
                return "entryFacts returned " + std::to_string(entry.factsResult) + " for a delivered entry";
            entry.storedName.assign(reinterpret_cast<const char *>(entry.facts.storedName),
                                    entry.facts.storedNameLength);
            if (entry.facts.linkTarget != nullptr)
                entry.linkTarget = entry.facts.linkTarget;
            // The copies are kept; the plug-in's pointers are cleared so no later check reads
            // through them.
            entry.facts.storedName = nullptr;
            entry.facts.linkTarget = nullptr;
            seen.entries.push_back(std::move(entry));
            result = d().next(&record);
        }
        seen.lastResult = result;
        // A listing may only end with END or with the format's damaged result.
        if (result != QUILLON_END && result != damagedResult())
            return "next returned " + std::to_string(result);
        if (std::string problem = failureAfter(result); !problem.empty())
            return "listing: " + problem;
        // With leaveOpen the record stays open, so that the rename later runs while the host still
        // holds the archive.
        if (!leaveOpen)
            d().close(&record);
        return {};
    }

  private:
    ArchiveFormat format_;
    char16_t extension_[64] = {};
    char16_t description_[64] = {};
    char16_t version_[64] = {};
    PluginDescriptor descriptor_{};
    std::int32_t described_ = 0;
    mutable std::vector<char16_t> name_;
};

// The name a request carries to the boundary: its text up to the first NUL.
std::u16string atTheBoundary(const std::u16string &name) {
    // For example, u"ab\0cd" reaches the boundary as u"ab"; the fuzzer's names may hold NULs.
    return name.substr(0, name.find(u'\0'));
}

// The name a listing of the renamed archive shows for old renamed to name, as the plug-ins document
// it: Marrisk stores it as it is; Tovrin turns "\" into "/", gives a directory a closing "/" and
// a link renamed to a name without "|" its old target. Empty where no rule says (a link or file
// renamed to another name with "|").
std::optional<std::u16string> listedAs(ArchiveFormat format, const SeenEntry &old, std::u16string name) {
    // ZIP stores a name as given, and an entry asked for its own name keeps it in either format.
    if (format == ArchiveFormat::zip || name == old.name) // its own name is no rename
        return name;
    if (name.find(u'|') != std::u16string::npos)
        return std::nullopt;
    std::replace(name.begin(), name.end(), u'\\', u'/');
    // For example, a directory renamed to "a\\b" lists as "a/b/", and a link with target "t"
    // renamed to "n" lists as "n|t".
    if (old.facts.kind == QUILLON_KIND_DIRECTORY && (name.empty() || name.back() != u'/'))
        name += u'/';
    if (old.facts.kind == QUILLON_KIND_LINK)
        name += u"|" + old.linkTarget;
    return name;
}

} // namespace

std::string boundaryFuzzBody(ArchiveFormat format, std::span<const std::uint8_t> input) {
    // The plan gives the archive bytes, the code page, the requests and reorder array, and every
    // switch named in where below.
    const BoundaryPlan plan = parseBoundaryPlan(input);
    MemoryArchive archive(format, plan.archive);
    platform::overrideActiveAnsiCodePage(plan.codePage);
    const std::u16string path = archive.path().u16string();
    std::string where = std::string(formatName(format)) + " boundary: ";

    BoundaryHost host(format);
    if (!host.extended())
        return where + "arcPlugin offered no complete extension";

    SeenListing before;
    EntryRecord record{};
    if (std::string problem = host.list(path, before, record, plan.listingOpen); !problem.empty())
        return where + "listing: " + problem;
    // The archive counts as held open only when the host asked for that and open succeeded.
    const bool heldOpen = plan.listingOpen && before.openResult == QUILLON_OK;
    // Without keepListing the plug-in's exit runs now, so the plan and rename below run after
    // exit.
    if (!plan.keepListing)
        host.d().exit();
    const ArchiveContents oldContents = readArchiveContents(format, archive.path());
    const std::size_t count = before.entries.size();

    // The requests: renames, then the reorder array, each entry of it with the name it is to have.
    std::vector<std::u16string> names;
    std::vector<std::int32_t> indexes;
    std::vector<std::u16string> intended(count);
    // For each entry, the index in the request list of the last request naming it, or -1 when no
    // request names it.
    std::vector<std::ptrdiff_t> latest(count, -1);
    for (std::size_t i = 0; i < count; ++i)
        intended[i] = before.entries[i].name;
    bool unlisted = false;
    // An index outside the listing marks the session unlisted but is still sent; a listed one
    // records the name as cut at its first NUL and the position of this request.
    const auto request = [&](std::int32_t index, std::u16string name) {
        if (index < 0 || static_cast<std::size_t>(index) >= count) {
            unlisted = true;
        } else {
            intended[static_cast<std::size_t>(index)] = atTheBoundary(name);
            latest[static_cast<std::size_t>(index)] = static_cast<std::ptrdiff_t>(indexes.size());
        }
        indexes.push_back(index);
        names.push_back(std::move(name));
    };
    for (const PlannedRequest &planned : plan.requests)
        request(boundaryEntryIndex(planned.entryChoice, count), boundaryEntryName(planned.nameChoice));
    // Each reorder-array choice requests its entry under the name it is to have so far, so these
    // requests rename nothing further and only move the entry in a reorder.
    for (const std::uint8_t choice : plan.reorderArray) {
        const std::int32_t index = boundaryEntryIndex(choice, count);
        const bool listed = index >= 0 && static_cast<std::size_t>(index) < count;
        // A host builds no name from one that may have been cut (arc_plugin.h).
        if (listed && intended[static_cast<std::size_t>(index)].size() >= QUILLON_NAME_CAPACITY - 2)
            continue;
        // An unlisted index still gets a name, "x", so that the request reaches the plug-in.
        request(index, listed ? intended[static_cast<std::size_t>(index)] : u"x");
    }
    std::vector<RenameRequest> requests;
    for (std::size_t j = 0; j < names.size(); ++j)
        requests.push_back({indexes[j], names[j].c_str()});
    const auto requestCount = static_cast<std::int32_t>(requests.size());

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // With reorder, entries sort by the position of their last request and those never requested
    // go last in listed order: requests on entries 2, 0 and then 2 again give latest 1 for entry 0
    // and 2 for entry 2, so the order is 0, 2, 1.
    if (plan.reorder)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto rank = [&](std::size_t e) {
                return latest[e] < 0 ? std::numeric_limits<std::ptrdiff_t>::max() : latest[e];
            };
            return rank(a) < rank(b);
        });
    // Entries not requested keep their old name; requested ones take listedAs, which may give no
    // rule.
    std::vector<std::optional<std::u16string>> expected(count);
    for (std::size_t e = 0; e < count; ++e)
        expected[e] = latest[e] < 0 ? std::optional<std::u16string>(before.entries[e].name)
                                    : listedAs(format, before.entries[e], intended[e]);
    // Whether the entry gets a new name; where no rule says which, whether it was asked for one.
    const auto renamed = [&](std::size_t e) {
        // Where listedAs gives no rule, an entry counts as renamed when the name it asked for
        // differs from its old one.
        return latest[e] >= 0 &&
               (expected[e] ? *expected[e] != before.entries[e].name : intended[e] != before.entries[e].name);
    };

    where += "session (reorder " + std::to_string(plan.reorder) + ", backup " +
             std::to_string(plan.backupMode) +
             (plan.sixOperationRename ? ", six-operation rename" : ", extension rename") +
             (plan.planFirst ? ", planned" : "") + (plan.keepListing ? ", listing kept" : "") +
             (plan.listingOpen ? ", listing open" : "") + (plan.rewritten ? ", rewritten" : "") +
             ", code page " + std::to_string(plan.codePage) + ", stop at " + std::to_string(plan.stopAtCall) +
             ", fail call " + std::to_string(plan.failCall) + ", requests";
    for (std::size_t j = 0; j < names.size(); ++j)
        where += " " + std::to_string(indexes[j]) + ":\"" + utf8(names[j]) + "\"";
    where += ", " + std::to_string(count) + " entries listed): ";

    // The plan, as quillon asks for it before renaming.
    std::vector<PlanLine> lines;
    std::int32_t planned = -1;
    if (plan.planFirst) {
        // planWith gets the same requests, reorder and backup-free settings the rename will get,
        // and its lines are collected in lines.
        planned = host.x().planWith(path.c_str(), requestCount, requests.data(), plan.reorder ? 1 : 0,
                                    plan.renamedNamesOnly ? QUILLON_PLAN_RENAMED_NAMES_ONLY : 0,
                                    collectPlanLine, &lines);
        if (planned != QUILLON_OK && planned != QUILLON_CANNOT_OPEN && planned != QUILLON_NO_ENTRY)
            return where + "plan returned " + std::to_string(planned);
        if (std::string problem = host.failureAfter(planned); !problem.empty())
            return where + "plan: " + problem;
        // Planning must leave only the archive, with its original bytes, and no open file except
        // one held by the host's listing.
        if (archive.fs().snapshot().size() != 1 ||
            archive.fs().contents(archive.path()) != archive.original() ||
            archive.fs().openFileCount() != (heldOpen ? 1u : 0u))
            return where + "the plan changed a file or left one open";
        if (planned == QUILLON_OK && (unlisted || !before.whole()))
            return where +
                   "the plan went ahead with a request for no listed entry or an archive not listed whole";
        // A plan that refuses with NO_ENTRY must hand the sink at least one refused line.
        if (planned == QUILLON_NO_ENTRY &&
            std::none_of(lines.begin(), lines.end(), [](const PlanLine &line) { return line.refused; }))
            return where + "the plan refused without a refusal for the sink: " + utf8(host.failureReason());
        if (planned == QUILLON_OK) {
            if (lines.size() != count)
                return where + "the plan gave " + std::to_string(lines.size()) + " lines for " +
                       std::to_string(count) + " entries";
            for (std::size_t k = 0; k < count; ++k) {
                const PlanLine &line = lines[k];
                // Line k must be position k for entry order[k], and not refused, since the plan as
                // a whole succeeded.
                if (line.position != static_cast<std::int32_t>(k) ||
                    line.entryIndex != static_cast<std::int32_t>(order[k]) || line.refused)
                    return where + "plan line " + std::to_string(k) + " is position " +
                           std::to_string(line.position) + ", entry " + std::to_string(line.entryIndex) +
                           " instead of entry " + std::to_string(order[k]);
                if ((line.changed != 0) != renamed(order[k]))
                    return where + "plan line " + std::to_string(k) + " says changed " +
                           std::to_string(line.changed);
                // With renamedNamesOnly, a line for an entry that keeps its name must give an
                // empty name; otherwise a line may be empty only when the intended name itself is
                // empty.
                if (plan.renamedNamesOnly && !renamed(order[k])
                        ? !line.name.empty()
                        : line.name.empty() && !intended[order[k]].empty())
                    return where + "plan line " + std::to_string(k) + " gives the name \"" + utf8(line.name) +
                           "\"";
            }
        }
    }

    if (plan.rewritten) {
        const std::vector<std::byte> &bytes = archive.original();
        // The archive is written again with its own bytes, so its contents are the same but it was
        // written between the plan and the rename.
        archive.fs().rewrite(archive.path(),
                             std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    }

    // The rename.
    ProgressWatch watch;
    watch.stopAtCall = plan.stopAtCall;
    // The call count restarts, so failCall counts from the rename's first file-system call; the
    // plan's failCall is 1-based with 0 meaning none, while the file system is given a 0-based
    // index.
    archive.fs().resetCalls();
    if (plan.failCall != 0)
        archive.fs().failCall(plan.failCall - 1u);
    std::int32_t result = 0;
    if (plan.sixOperationRename) {
        sixOperationWatch = &watch;
        result = host.d().rename(path.c_str(), requestCount, requests.data(), plan.reorder ? 1 : 0,
                                 plan.backupMode, sixOperationProgress);
        sixOperationWatch = nullptr;
    } else {
        const std::uint32_t flags =
            (plan.noSync ? QUILLON_RENAME_NO_SYNC : 0u) | (plan.unknownFlag ? 0x80u : 0u);
        result = host.x().rename(path.c_str(), requestCount, requests.data(), plan.reorder ? 1 : 0,
                                 plan.backupMode, flags, watchProgress, &watch);
    }
    // Faults are cleared first, so that the checks below read and list the files without injected
    // failures.
    archive.fs().clearFaults();
    const std::size_t calls = archive.fs().callCount();
    where += "rename returned " + std::to_string(result) + " (" + utf8(host.failureReason()) + "): ";
    if (heldOpen)
        host.d().close(&record);

    // CANCELLED is documented only for the extension's rename, which alone takes a progress
    // callback that can ask to stop.
    if (result != QUILLON_OK && result != QUILLON_CANNOT_OPEN && result != QUILLON_NO_ENTRY &&
        (plan.sixOperationRename || result != QUILLON_CANCELLED))
        return where + "not a documented result";
    if (std::string problem = host.failureAfter(result); !problem.empty())
        return where + problem;
    if (archive.fs().openFileCount() != 0)
        return where + "a file was left open";
    if (result == QUILLON_CANCELLED && !watch.asked)
        return where + "cancelled without being asked";
    // The injected fault only counts as having hit when the rename made at least failCall
    // file-system calls.
    const bool faulted = plan.failCall != 0 && plan.failCall <= calls;
    // Once asked to stop, the job must end CANCELLED, unless an injected fault made it fail with
    // CANNOT_OPEN.
    if (watch.asked && result != QUILLON_CANCELLED && !(faulted && result == QUILLON_CANNOT_OPEN))
        return where + "the progress callback asked to stop and the job went on";
    for (std::size_t k = 0; k < watch.positions.size(); ++k) {
        // Positions must stay between 0 and the entry count and never go back; in the extension's
        // calls, bytes done must also stay within the total and never go back.
        if (watch.positions[k] < 0 || static_cast<std::size_t>(watch.positions[k]) > count ||
            (k > 0 && watch.positions[k] < watch.positions[k - 1]))
            return where + "progress call " + std::to_string(k) + " gave position " +
                   std::to_string(watch.positions[k]);
        if (!plan.sixOperationRename &&
            (watch.done[k] > watch.total[k] || (k > 0 && watch.done[k] < watch.done[k - 1])))
            return where + "progress call " + std::to_string(k) + " gave " + std::to_string(watch.done[k]) +
                   " of " + std::to_string(watch.total[k]) + " bytes";
    }
    if (!plan.sixOperationRename && plan.unknownFlag && result != QUILLON_NO_ENTRY)
        return where + "an unknown rename flag was not refused";
    if (heldOpen && result == QUILLON_OK)
        return where + "renamed while the host's listing held the archive open";
    if (result == QUILLON_OK && (unlisted || !before.whole()))
        return where + "renamed with a request for no listed entry or an archive not listed whole";
    // What the plan foretold, where nothing else happened between.
    const bool undisturbed = !faulted && !watch.asked && !heldOpen && !plan.rewritten &&
                             (plan.sixOperationRename || !plan.unknownFlag);
    // The rename checks the new archive by listing it; where the bytes it keeps as they were hold
    // look-alikes of records that the rename moves (ZIP: more than one end record; LHA: leading bytes
    // that read as a header with the first member's new header), that listing may find another
    // archive, which the plan cannot foresee: the rename then fails (2), leaving the archive as it was.
    const auto lookAlikesMoved = [&] {
        const std::u16string reason = host.failureReason();
        if (format == ArchiveFormat::lha)
            return reason.find(u"the new archive's first entry is found at offset") != std::u16string::npos;
        static constexpr std::array<std::byte, 4> kEnd{std::byte{'P'}, std::byte{'K'}, std::byte{5},
                                                       std::byte{6}};
        const auto &bytes = archive.original();
        // Finds the first marker and then looks for another one after it.
        const auto first = std::search(bytes.begin(), bytes.end(), kEnd.begin(), kEnd.end());
        return reason.find(u"the new archive") != std::u16string::npos && first != bytes.end() &&
               std::search(first + 1, bytes.end(), kEnd.begin(), kEnd.end()) != bytes.end();
    };
    // An undisturbed rename must give the result the plan gave, except for a look-alike record
    // that the plan could not foresee.
    if (plan.planFirst && undisturbed && planned != result &&
        !(planned == QUILLON_OK && result == QUILLON_CANNOT_OPEN && lookAlikesMoved()))
        return where + "the plan returned " + std::to_string(planned);

    const platform::MemoryFileSystem::Snapshot files = archive.fs().snapshot();
    const std::string archiveKey = key(archive.path());
    if (result != QUILLON_OK) {
        // With a fault injected, the incomplete cause reports that the swap was cut short after
        // the new archive was kept, so no file state is checked.
        if (faulted && host.failureCause() == QUILLON_CAUSE_INCOMPLETE)
            return {}; // the swap was cut short and says so: the new archive was kept
        // A new archive the job could not remove stays where the reason says (plugin-boundary.md).
        const std::u16string reason = host.failureReason();
        // Counts the files other than the archive that the reason names as a new archive that
        // could not be removed; only those may remain beside it.
        std::size_t named = 0;
        for (const auto &file : files)
            if (file.first != archiveKey &&
                reason.find(u"the new archive " + platform::utf8ToUtf16(file.first) +
                            u" could not be removed") != std::u16string::npos)
                ++named;
        if (files.size() != 1 + named || files.count(archiveKey) == 0) {
            std::string left;
            for (const auto &file : files)
                left += " " + file.first;
            return where + "files were left beside the archive or it lost its name:" + left;
        }
        // Any failure other than an incomplete swap must leave the archive's bytes as they were.
        if (files.at(archiveKey) != archive.original())
            return where + "the failed rename changed the archive";
        return {};
    }

    // Without a stop request, the extension's progress must report the entry count at least twice.
    if (!plan.sixOperationRename && watch.stopAtCall == 0 &&
        std::count(watch.positions.begin(), watch.positions.end(), static_cast<std::int32_t>(count)) < 2)
        return where + "the progress callback was not called twice with the entry count";
    if (plan.sixOperationRename &&
        (watch.positions.empty() || watch.positions.back() != static_cast<std::int32_t>(count)))
        return where + "the six operations' progress did not end with the entry count";
    const std::string backupKey = key(platform::Path(archive.path()) += ".bak");
    // Every backup mode other than REMOVE keeps a backup, which must hold the old archive's bytes.
    const bool backup = plan.backupMode != QUILLON_BACKUP_REMOVE;
    if (files.size() != (backup ? 2u : 1u) || files.count(archiveKey) == 0)
        return where + "the folder holds " + std::to_string(files.size()) + " files";
    if (backup && (files.count(backupKey) == 0 || files.at(backupKey) != archive.original()))
        return where + "the backup is not the old archive";

    SeenListing after;
    if (std::string problem = host.list(path, after, record, false); !problem.empty())
        return where + "listing the result: " + problem;
    if (!after.whole() || after.entries.size() != count)
        return where + "the result lists " + std::to_string(after.entries.size()) + " entries (open " +
               std::to_string(after.openResult) + ", last " + std::to_string(after.lastResult) +
               ") instead of " + std::to_string(count);
    const ArchiveContents newContents = readArchiveContents(format, archive.path());
    // The boundary's listing and our own must both be complete and agree on the entry count,
    // before and after.
    if (!oldContents.complete() || !newContents.complete() || oldContents.members.size() != count ||
        newContents.members.size() != count)
        return where + "our own listing and the boundary's disagree on the entries";
    const std::vector<std::byte> &oldBytes = archive.original();
    const std::vector<std::byte> &newBytes = files.at(archiveKey);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t e = order[k];
        const SeenEntry &old = before.entries[e];
        const SeenEntry &now = after.entries[k];
        const std::string entry = "entry " + std::to_string(k) + " (old " + std::to_string(e) + ", \"" +
                                  utf8(old.name) + "\" now \"" + utf8(now.name) + "\"): ";
        // A rename keeps every listed fact other than the name: size, date and time, attribute
        // text, kind, sizes, attributes and method.
        if (now.entrySize != old.entrySize || now.dateTime != old.dateTime ||
            now.attributes != old.attributes || now.facts.kind != old.facts.kind ||
            now.facts.size != old.facts.size || now.facts.compressedSize != old.facts.compressedSize ||
            now.facts.attributes != old.facts.attributes ||
            std::u16string_view(now.facts.method) != std::u16string_view(old.facts.method))
            return where + entry + "another size, time, attribute, kind or method";
        if (!newContents.members[k].sameData(oldContents.members[e]))
            return where + entry + "other data";
        // A planned name must be the name the new archive lists, except on lines that
        // renamedNamesOnly leaves empty.
        if (plan.planFirst && planned == QUILLON_OK && !(plan.renamedNamesOnly && !renamed(e)) &&
            lines[k].name != now.name)
            return where + entry + "the plan said \"" + utf8(lines[k].name) + "\"";
        if (!renamed(e)) {
            // An entry that keeps its name must also keep its stored bytes, their encoding and any
            // link target.
            if (now.name != old.name || now.storedName != old.storedName ||
                now.facts.nameEncoding != old.facts.nameEncoding || now.linkTarget != old.linkTarget)
                return where + entry + "not renamed, yet its name changed";
            // An entry asked for its own name may have its header written anew, so its bytes are
            // not compared.
            if (latest[e] >= 0)
                continue; // asked for its own name: the header may be written anew
            const std::uint64_t oldStart = old.facts.headerOffset;
            const std::uint64_t oldEnd =
                oldContents.members[e].dataOffset + oldContents.members[e].dataLength;
            const std::uint64_t newStart = now.facts.headerOffset;
            const std::uint64_t newEnd =
                newContents.members[k].dataOffset + newContents.members[k].dataLength;
            // An entry no request named must keep every byte from its header to the end of its
            // data; for example, a header at 100 with data ending at 250 must reappear as the same
            // 150 bytes from its new header offset.
            if (oldEnd < oldStart || newEnd - newStart != oldEnd - oldStart || oldEnd > oldBytes.size() ||
                newEnd > newBytes.size() ||
                !std::equal(oldBytes.begin() + static_cast<std::ptrdiff_t>(oldStart),
                            oldBytes.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                            newBytes.begin() + static_cast<std::ptrdiff_t>(newStart)))
                return where + entry + "not renamed, yet its header or data bytes changed";
            continue;
        }
        if (expected[e] && now.name != *expected[e])
            return where + entry + "asked for \"" + utf8(intended[e]) + "\"";
        // A link keeps its target unless the name it asked for carries its own "|".
        if (old.facts.kind == QUILLON_KIND_LINK && old.linkTarget != now.linkTarget &&
            intended[e].find(u'|') == std::u16string::npos)
            return where + entry + "the link target changed";
    }
    // After the plug-in's exit no listing and no file may remain open.
    host.d().exit();
    if (frame::openListingCount() != 0 || archive.fs().openFileCount() != 0)
        return where + "a listing was left open";
    return {};
}

} // namespace quillon::test
