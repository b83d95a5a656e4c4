// The boundary operations driven in-process over a scripted listing, so that every result code,
// the handle checks and the record's writing rules can be provoked.
#include "frame/plugin_operations.h"
#include "frame/rename_job.h"
#include "platform/memory/memory_file_system.h"
#include "platform/message_pump.h"
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quillon::frame::ArchiveListing;
using quillon::frame::FormatTraits;
using quillon::frame::ListedEntry;
using quillon::frame::NextOutcome;
using quillon::frame::OpenOutcome;

// What the next listing made by makeScriptedListing does.
struct Script {
    // When set, makeScriptedListing returns nullptr instead of a listing, so the open has nothing
    // to work with.
    bool makeNothing = false;
    bool throwOnOpen = false;
    bool throwOnNext = false;
    // Any value other than entry is handed straight back by open, with the entry left unfilled and
    // no position set.
    OpenOutcome openOutcome = OpenOutcome::entry;
    // The first entry is delivered by open and the rest by next, in order; open reads it with
    // at(0), which throws std::out_of_range when the vector is empty.
    std::vector<ListedEntry> entries; // the first one is delivered by open
    // What next returns every time once the entries are used up, so a repeated call keeps getting
    // the same outcome.
    NextOutcome afterEntries = NextOutcome::end;
    // Filled by open before anything can throw, so a test can check the converted path even on a
    // failing open.
    quillon::platform::Path openedPath;
    // The counters are bumped by ScriptedListing::close, its destructor and countInit, and are
    // read back by the tests after the boundary call.
    int closes = 0;
    int destroyed = 0;
    int initSteps = 0;
};
// One shared script for every listing made, including the one inside KeepingBinding; SetUp and
// each case loop reset it with Script{}.
Script script;

// Reads everything it does from the global script; position_ indexes the next entry of
// script.entries to deliver.
class ScriptedListing : public ArchiveListing {
  public:
    ~ScriptedListing() override { ++script.destroyed; }
    OpenOutcome open(const quillon::platform::Path &archive, ListedEntry &entry) override {
        script.openedPath = archive;
        if (script.throwOnOpen) {
            throw std::runtime_error("open failed");
        }
        if (script.openOutcome != OpenOutcome::entry) {
            return script.openOutcome;
        }
        // Only the entry path sets position_ to 1, so next begins with the second entry.
        entry = script.entries.at(0);
        position_ = 1;
        return OpenOutcome::entry;
    }
    // Always refuses: these tests open only through a path, never through an already opened file.
    OpenOutcome openFile(std::unique_ptr<quillon::platform::File>, ListedEntry &) override {
        return OpenOutcome::cannotOpen;
    }
    NextOutcome next(ListedEntry &entry) override {
        // bad_alloc stands for memory running out partway through a listing.
        if (script.throwOnNext) {
            throw std::bad_alloc();
        }
        if (position_ < script.entries.size()) {
            entry = script.entries[position_++];
            return NextOutcome::entry;
        }
        // Reached on every call after the last entry; with the default end, two calls in a row
        // both report the end.
        return script.afterEntries;
    }
    void close() override { ++script.closes; }
    // status_ is never assigned, so lastError always reports a default Status.
    const quillon::Status &lastError() const override { return status_; }

  private:
    std::size_t position_ = 0;
    quillon::Status status_;
};

// The makeListing factory of every traits object here, so the script decides whether any listing
// exists at all.
std::unique_ptr<ArchiveListing> makeScriptedListing() {
    if (script.makeNothing) {
        return nullptr;
    }
    return std::make_unique<ScriptedListing>();
}

// The onInit hook of kLhaLike only; zipLike leaves onInit null, which is why Zip::init leaves
// initSteps alone.
void countInit() {
    ++script.initSteps;
}

// Serves as kZipLike's makeBinding, so Zip::rename fails while building its binding, and the test
// expects QUILLON_CANNOT_OPEN.
std::unique_ptr<quillon::frame::FormatBinding> throwingBinding() {
    throw std::runtime_error("rename failed");
}

// No binding factory, so Lha::rename has nothing to rename with. damagedResult QUILLON_BAD_HEADER
// is the code that Lha::next returns for a damaged listing, a throwing listing and a handle it
// does not own. With emptyAttributesShowArchive, entries whose attributes show no flag, such as
// 0x00 and 0x08 in the listing test, read "---A-".
constexpr FormatTraits kLhaLike{
    .extension = u".lzh",
    .description = u"LHA",
    .emptyAttributesShowArchive = true,
    .damagedResult = QUILLON_BAD_HEADER,
    .makeListing = makeScriptedListing,
    .makeBinding = nullptr,
    .onInit = countInit,
};
// Differs only in the binding factory, so kZipLike and kKeepingZipLike instantiate separate
// PluginOperations types with separate handle spaces.
constexpr FormatTraits zipLike(std::unique_ptr<quillon::frame::FormatBinding> (*makeBinding)()) {
    return {
        .extension = u".zip",
        .description = u"ZIP",
        .emptyAttributesShowArchive = false,
        .damagedResult = QUILLON_NO_ENTRY,
        .makeListing = makeScriptedListing,
        .makeBinding = makeBinding,
        .onInit = nullptr,
    };
}
constexpr FormatTraits kZipLike = zipLike(throwingBinding);
using Lha = quillon::frame::PluginOperations<kLhaLike>;
using Zip = quillon::frame::PluginOperations<kZipLike>;

// A binding whose scripted listing a listing of the six operations walks, capturing each entry for
// the job that follows; its capture can be made to fail as when memory runs out.
struct Keeping {
    // Compared with captures before the increment: a value of 1 lets entry 0 through and throws on
    // entry 1, which still counts, so captures ends at 2.
    int failCaptureAt = -1; // the capture of this entry (from 0) throws
    int captures = 0;
    // dropped counts dropCaptured calls and setAside counts setAside calls; after close a test
    // reads them to learn whether the capture was kept.
    int dropped = 0;
    int setAside = 0;
};
// Reset with Keeping{} at the start of each case of the capture test.
Keeping keeping;

class KeepingBinding : public quillon::frame::FormatBinding {
  public:
    // value() needs the installed file system to hold /box/a.zip, so the capture test installs a
    // MemoryFileSystem before the first open.
    KeepingBinding() : file_(quillon::platform::fileSystem().openRead("/box/a.zip").value()) {}
    ArchiveListing &listing() override { return listing_; }
    quillon::frame::RenameItem &capture(const ListedEntry &) override {
        // The counter is raised even on the throwing call, so captures counts attempts, not kept
        // items.
        if (keeping.captures++ == keeping.failCaptureAt)
            throw std::bad_alloc();
        // A deque keeps earlier items at the same address as more are added, so the references
        // already handed back stay valid.
        return items_.emplace_back();
    }
    quillon::platform::File &source() override { return *file_; }
    // The writing side is stubbed with empty results; the capture test only lists and closes, so
    // none of it is reached there.
    std::uint64_t prefixLength() override { return 0; }
    quillon::Status prepare(std::span<quillon::frame::RenameItem *const>) override { return {}; }
    quillon::Result<bool> writeEntry(quillon::frame::RenameItem &, quillon::ArchiveWriter &) override {
        return false;
    }
    quillon::Status writeFirstHalf(std::span<quillon::frame::RenameItem *const>,
                                   quillon::ArchiveWriter &) override {
        return {};
    }
    quillon::Status writeSecondHalf(std::span<quillon::frame::RenameItem *const>,
                                    quillon::ArchiveWriter &) override {
        return {};
    }
    std::u16string_view expectedListedName(const quillon::frame::RenameItem &item,
                                           std::u16string &) override {
        return item.name();
    }
    std::unique_ptr<ArchiveListing> makeCheckListing() override { return nullptr; }
    // Counts the call and reports success; in the fully captured case setAside is 1 and the
    // listing's close is never counted.
    bool setAside() override {
        ++keeping.setAside;
        return true;
    }
    bool canSetAside() const override { return true; }
    // noexcept: it counts the call and then clears every captured item.
    void dropCaptured() noexcept override {
        ++keeping.dropped;
        items_.clear();
    }

  private:
    std::unique_ptr<quillon::platform::File> file_;
    // A ScriptedListing as well, so its open, next and close follow the global script and bump
    // script.closes.
    ScriptedListing listing_;
    std::deque<quillon::frame::RenameItem> items_;
};

std::unique_ptr<quillon::frame::FormatBinding> makeKeepingBinding() {
    return std::make_unique<KeepingBinding>();
}

constexpr FormatTraits kKeepingZipLike = zipLike(makeKeepingBinding);
using KeepingZip = quillon::frame::PluginOperations<kKeepingZipLike>;

// Every entry shares one stamp, so each date text reads 2021/03/04 08:05:42 unless a test resets
// the stamp.
ListedEntry entry(std::u16string name, std::uint64_t size, std::uint8_t attributes = 0) {
    return ListedEntry{.name = std::move(name),
                       .size = size,
                       .stamp = quillon::platform::CivilTime{2021, 3, 4, 8, 5, 42},
                       .attributes = attributes};
}

// A record filled with a marker byte, its name buffer too, with one unit beyond the capacity.
struct MarkedRecord {
    // Every byte of the record starts as this value, so any byte the operations write shows up as
    // a difference from original.
    static constexpr unsigned char kMarker = 0xA5;
    // One unit more than the capacity, all '#', so a write at index QUILLON_NAME_CAPACITY would be
    // seen.
    MarkedRecord() : name(QUILLON_NAME_CAPACITY + 1, u'#') {
        // The memset also covers nameBuffer, so the pointer is set afterwards, and the snapshot
        // taken next includes that pointer.
        std::memset(static_cast<void *>(&record), kMarker, sizeof record);
        record.nameBuffer = name.data();
        std::memcpy(&original, &record, sizeof record);
    }
    // True when no byte but those of fileHandle changed.
    bool untouchedButHandle() const {
        const auto *now = reinterpret_cast<const unsigned char *>(&record);
        const auto *before = reinterpret_cast<const unsigned char *>(&original);
        // Skips only the first sizeof fileHandle bytes, which covers fileHandle only while it is
        // the record's first member; the check of name[0] also proves nothing was written into the
        // name.
        const std::size_t from = sizeof record.fileHandle;
        return std::memcmp(now + from, before + from, sizeof record - from) == 0 && name[0] == u'#';
    }
    std::u16string text(const char16_t *units, std::size_t count) const {
        // Takes exactly count units, so an embedded terminator and any units after it are compared
        // too.
        return std::u16string(units, count);
    }

    EntryRecord record;
    EntryRecord original;
    std::vector<char16_t> name;
};

class BoundaryOperations : public ::testing::Test {
  protected:
    // Separators fixed to '/' for dates and ':' for times, so the date texts expected below do not
    // depend on the machine's region.
    void SetUp() override {
        script = Script{};
        quillon::platform::overrideRegionalSeparators({u'/', u':'});
        // The count of open listings before the test; TearDown requires the same count afterwards,
        // so any test that leaks a listing fails there.
        listingsBefore_ = quillon::frame::openListingCount();
    }
    void TearDown() override {
        quillon::platform::resetRegionalSeparators();
        EXPECT_EQ(quillon::frame::openListingCount(), listingsBefore_) << "a listing was left open";
    }

  private:
    std::size_t listingsBefore_ = 0;
};

TEST_F(BoundaryOperations, DescribeFillsTheSlotsAndTheHostsBuffers) {
    PluginDescriptor descriptor;
    // Every byte starts as 0x5A, so each slot checked below must actually have been written by
    // describe.
    std::memset(static_cast<void *>(&descriptor), 0x5A, sizeof descriptor);
    char16_t extension[64], description[64], version[64];
    descriptor.extensionBuffer = extension;
    descriptor.descriptionBuffer = description;
    descriptor.versionBuffer = version;
    EXPECT_EQ(Lha::describe(&descriptor), QUILLON_ARC_PLUGIN_VERSION);
    // The reserved slot is cleared, not left holding the 0x5A filler.
    EXPECT_EQ(descriptor.reserved, nullptr);
    EXPECT_EQ(descriptor.open, &Lha::open);
    EXPECT_EQ(descriptor.rename, &Lha::rename);
    EXPECT_EQ(std::u16string(extension), u".lzh");
    EXPECT_EQ(std::u16string(description), u"LHA");
    EXPECT_EQ(std::u16string(version), u"5.0.0.2");

    // Buffers the host did not give are skipped; no descriptor at all still answers.
    PluginDescriptor bare{};
    EXPECT_EQ(Zip::describe(&bare), QUILLON_ARC_PLUGIN_VERSION);
    EXPECT_EQ(bare.next, &Zip::next);
    EXPECT_EQ(Zip::describe(nullptr), QUILLON_ARC_PLUGIN_VERSION);
}

TEST_F(BoundaryOperations, ListsEveryEntryAndClampsSizesOfFourGibibytesAndMore) {
    // Sizes chosen around the 32-bit limit: 0xFFFFFFFF is kept, while 0x100000000, 5 GiB and ~0
    // all become 0xFFFFFFFF. The attributes map to the letters S H R A D as 0x04, 0x02, 0x01, 0x20
    // and 0x10, so 0x21 reads "--RA-" and 0x37 reads "SHRAD".
    script.entries = {entry(u"first.txt", 0, 0x00), entry(u"dir/\u540d.bin", 0xFFFFFFFFu, 0x21),
                      entry(u"big", 0x100000000u, 0x10), entry(u"bigger", 5ull << 30, 0x37),
                      entry(u"", ~0ull, 0x08)};
    // An entry with no stamp is shown as 1899/12/30 00:00:00.
    script.entries[1].stamp.reset();
    MarkedRecord marked;
    EntryRecord &record = marked.record;
    ASSERT_EQ(Lha::open(u"/archives/\u6587\u66f8.lzh", &record), QUILLON_OK);
    EXPECT_EQ(script.openedPath, quillon::platform::Path(u"/archives/\u6587\u66f8.lzh"));
    EXPECT_NE(record.fileHandle, quillon::frame::kNoListingHandle);

    struct Expected {
        std::u16string name;
        std::uint32_t size;
        std::u16string dateTime;
        std::u16string attributes;
    };
    const std::vector<Expected> expected = {
        {u"first.txt", 0, u"2021/03/04 08:05:42", u"---A-"},
        {u"dir/\u540d.bin", 0xFFFFFFFFu, u"1899/12/30 00:00:00", u"--RA-"},
        {u"big", 0xFFFFFFFFu, u"2021/03/04 08:05:42", u"----D"},
        {u"bigger", 0xFFFFFFFFu, u"2021/03/04 08:05:42", u"SHRAD"},
        {u"", 0xFFFFFFFFu, u"2021/03/04 08:05:42", u"---A-"},
    };
    // Kept from open; next must never change the handle while the listing goes on.
    const std::intptr_t handle = record.fileHandle;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) {
            ASSERT_EQ(Lha::next(&record), QUILLON_OK) << i;
        }
        EXPECT_EQ(record.fileHandle, handle);
        EXPECT_EQ(std::u16string(record.nameBuffer), expected[i].name) << i;
        EXPECT_EQ(record.entrySize, expected[i].size) << i;
        // The date text is compared over all QUILLON_DATETIME_UNITS units, terminator included.
        EXPECT_EQ(marked.text(record.dateTimeText, QUILLON_DATETIME_UNITS), expected[i].dateTime + u'\0')
            << i;
        // The attribute text is five units with no terminator, and the whole field is compared.
        EXPECT_EQ(marked.text(record.attributeText, QUILLON_ATTRIBUTE_UNITS), expected[i].attributes) << i;
    }
    // Whatever lies behind the attribute text (padding on 64-bit targets) stays the host's.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    // The 10 bytes skipped are those five UTF-16 units; every byte after them must still hold the
    // marker.
    for (std::size_t at = offsetof(EntryRecord, attributeText) + 10; at < sizeof record; ++at) {
        EXPECT_EQ(bytes[at], MarkedRecord::kMarker) << "byte " << at;
    }
    // The second call proves that the end keeps being reported rather than turning into an error.
    EXPECT_EQ(Lha::next(&record), QUILLON_END);
    EXPECT_EQ(Lha::next(&record), QUILLON_END);
    Lha::close(&record);
    EXPECT_EQ(script.closes, 1);
    // One close and one destruction: close both ends the listing and frees it.
    EXPECT_EQ(script.destroyed, 1);
}

TEST_F(BoundaryOperations, AFailedOpenWritesOnlyTheHandleAndLeavesNothingOpen) {
    struct Case {
        const char *what;
        void (*arrange)();
        const char16_t *path;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"file cannot be opened", [] { script.openOutcome = OpenOutcome::cannotOpen; }, u"a.lzh",
         QUILLON_CANNOT_OPEN},
        {"no entry", [] { script.openOutcome = OpenOutcome::noEntry; }, u"a.lzh", QUILLON_NO_ENTRY},
        {"listing throws", [] { script.throwOnOpen = true; }, u"a.lzh", QUILLON_CANNOT_OPEN},
        {"no listing made", [] { script.makeNothing = true; }, u"a.lzh", QUILLON_CANNOT_OPEN},
        {"no path", [] {}, nullptr, QUILLON_CANNOT_OPEN},
        {"path with a lone surrogate", [] {}, u"bad\xDC00.lzh", QUILLON_CANNOT_OPEN},
    };
    for (const Case &c : cases) {
        script = Script{};
        // A real entry is scripted, so none of these opens fails just because the entries are
        // empty.
        script.entries = {entry(u"never shown", 1)};
        c.arrange();
        MarkedRecord marked;
        EXPECT_EQ(Lha::open(c.path, &marked.record), c.expected) << c.what;
        // Even on failure the handle is set to kNoListingHandle, so a host calling next with it is
        // refused.
        EXPECT_EQ(marked.record.fileHandle, quillon::frame::kNoListingHandle) << c.what;
        EXPECT_TRUE(marked.untouchedButHandle()) << c.what;
        // The refused next returns the format's damagedResult, which for Lha is
        // QUILLON_BAD_HEADER.
        EXPECT_EQ(Lha::next(&marked.record), QUILLON_BAD_HEADER) << c.what << ": next after a failed open";
    }
    // A null record is refused with QUILLON_CANNOT_OPEN rather than dereferenced.
    EXPECT_EQ(Lha::open(u"a.lzh", nullptr), QUILLON_CANNOT_OPEN);
}

TEST_F(BoundaryOperations, AFailedNextLeavesTheRecordAndTheListingOpen) {
    struct Case {
        const char *what;
        bool zip;
        bool throwOnNext;
        NextOutcome afterEntries;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"damaged LHA header", false, false, NextOutcome::damaged, QUILLON_BAD_HEADER},
        {"damaged ZIP record", true, false, NextOutcome::damaged, QUILLON_NO_ENTRY},
        {"LHA listing throws", false, true, NextOutcome::end, QUILLON_BAD_HEADER},
        {"ZIP listing throws", true, true, NextOutcome::end, QUILLON_NO_ENTRY},
    };
    for (const Case &c : cases) {
        script = Script{};
        script.entries = {entry(u"only", 1)};
        script.afterEntries = c.afterEntries;
        MarkedRecord marked;
        ASSERT_EQ((c.zip ? Zip::open : Lha::open)(u"a", &marked.record), QUILLON_OK) << c.what;
        // The snapshot is retaken after open, because open wrote the handle and the entry; the
        // comparison then shows what next alone changed.
        std::memcpy(&marked.original, &marked.record, sizeof marked.record);
        // Open wrote "only" into the name, so the first unit is reset to '#' for
        // untouchedButHandle.
        marked.name[0] = u'#';
        // Set only after open, so that next is the call that throws.
        script.throwOnNext = c.throwOnNext;
        // Damaged and throwing listings both give the format's damagedResult: QUILLON_BAD_HEADER
        // for Lha and QUILLON_NO_ENTRY for Zip.
        EXPECT_EQ((c.zip ? Zip::next : Lha::next)(&marked.record), c.expected) << c.what;
        EXPECT_TRUE(marked.untouchedButHandle()) << c.what;
        EXPECT_EQ(marked.record.fileHandle, marked.original.fileHandle) << c.what;
        EXPECT_EQ(script.closes, 0) << c.what << ": next never closes";
        (c.zip ? Zip::close : Lha::close)(&marked.record);
        EXPECT_EQ(script.closes, 1) << c.what;
    }
}

// A listing kept for the job that follows captures every entry; one whose capture fails lists on
// to the end all the same, lets what it captured go and keeps nothing, as does one closed early.
TEST_F(BoundaryOperations, AListingKeptForAJobListsTheSameAndKeepsOnlyAWholeCapture) {
    // KeepingBinding opens /box/a.zip when it is built, so the file must exist in the installed
    // file system.
    quillon::platform::MemoryFileSystem memory;
    memory.addDirectory("/box");
    memory.addFile("/box/a.zip", std::string_view("scripted"));
    quillon::platform::installFileSystem(&memory);
    const struct {
        const char *what;
        int failCaptureAt;
        bool toTheEnd;
        int captures, dropped, setAside;
    } cases[] = {
        {"every entry captured", -1, true, 3, 0, 1},
        {"the second capture fails", 1, true, 2, 1, 0},
        {"closed before the end", -1, false, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script = Script{};
        script.entries = {entry(u"a", 1), entry(u"b", 2), entry(u"c", 3)};
        keeping = Keeping{};
        keeping.failCaptureAt = c.failCaptureAt;
        MarkedRecord marked;
        ASSERT_EQ(KeepingZip::open(u"/box/a.zip", &marked.record), QUILLON_OK);
        // Starts with the entry that open delivered, read through the name buffer.
        std::vector<std::u16string> names{marked.name.data()};
        if (c.toTheEnd) {
            while (KeepingZip::next(&marked.record) == QUILLON_OK)
                names.emplace_back(marked.name.data());
            EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"c"}));
        } else {
            ASSERT_EQ(KeepingZip::next(&marked.record), QUILLON_OK);
        }
        KeepingZip::close(&marked.record);
        EXPECT_EQ(keeping.captures, c.captures);
        EXPECT_EQ(keeping.dropped, c.dropped);
        EXPECT_EQ(keeping.setAside, c.setAside);
        // A listing set aside is handed over, not closed; any other listing is closed exactly
        // once.
        EXPECT_EQ(script.closes, 1 - c.setAside) << "a listing not kept is closed";
        KeepingZip::exit();
    }
    // Uninstalled here, so no installed file system outlives the local memory object.
    quillon::platform::installFileSystem(nullptr);
}

TEST_F(BoundaryOperations, HandlesThatOpenDidNotGiveAreRefused) {
    script.entries = {entry(u"a", 1), entry(u"b", 2)};
    MarkedRecord marked;
    ASSERT_EQ(Lha::open(u"a.lzh", &marked.record), QUILLON_OK);
    const std::intptr_t handle = marked.record.fileHandle;

    EntryRecord other = marked.record;
    // Zero, -1, a neighbour and a scrambled value of the real handle; none of them was given out
    // by open.
    for (const std::intptr_t bogus : {std::intptr_t{0}, std::intptr_t{-1}, handle + 1, handle ^ 0x5A5A}) {
        other.fileHandle = bogus;
        EXPECT_EQ(Lha::next(&other), QUILLON_BAD_HEADER) << bogus;
        // Closing with a refused handle must not reach the listing; script.closes is still 0 until
        // the real close below.
        Lha::close(&other); // harmless
    }
    other.fileHandle = handle;
    // A valid Lha handle means nothing to Zip, which refuses it with its own damagedResult,
    // QUILLON_NO_ENTRY.
    EXPECT_EQ(Zip::next(&other), QUILLON_NO_ENTRY) << "a listing of the other format";
    EXPECT_EQ(Lha::next(nullptr), QUILLON_BAD_HEADER);
    Lha::close(nullptr);

    // The refused calls did not move the position, so the second entry still arrives.
    EXPECT_EQ(Lha::next(&marked.record), QUILLON_OK) << "the real listing went on undisturbed";
    Lha::close(&marked.record);
    EXPECT_EQ(script.closes, 1);
    other.fileHandle = handle;
    EXPECT_EQ(Lha::next(&other), QUILLON_BAD_HEADER) << "next after close";
    Lha::close(&other);
    EXPECT_EQ(script.closes, 1) << "a second close reaches nothing";

    ASSERT_EQ(Lha::open(u"a.lzh", &marked.record), QUILLON_OK);
    // Reopening right after the close hands out a different handle, so a stale copy cannot reach
    // the new listing.
    EXPECT_NE(marked.record.fileHandle, handle) << "a closed handle is not given out again at once";
    Lha::close(&marked.record);
}

TEST_F(BoundaryOperations, ALongNameIsCutToTheNameCapacity) {
    // Capacity-2 units of 'n', then a surrogate pair needing two units, plus the terminator, would
    // take capacity+1 units. The pair is dropped whole rather than split, and the terminator lands
    // at index capacity-2.
    script.entries = {entry(std::u16string(QUILLON_NAME_CAPACITY - 2, u'n') + u"\U0001F600" + u"rest", 1)};
    MarkedRecord marked;
    ASSERT_EQ(Lha::open(u"a.lzh", &marked.record), QUILLON_OK);
    EXPECT_EQ(std::u16string(marked.name.data()), std::u16string(QUILLON_NAME_CAPACITY - 2, u'n'));
    // The unit right after that terminator keeps its '#', so nothing is written past the cut.
    EXPECT_EQ(marked.name[QUILLON_NAME_CAPACITY - 1], u'#') << "the unit after the terminator";
    EXPECT_EQ(marked.name[QUILLON_NAME_CAPACITY], u'#') << "past the capacity";
    Lha::close(&marked.record);
}

TEST_F(BoundaryOperations, InitRenameAndExitNeverFailAcrossTheBoundary) {
    int window = 0;
    // The first field is the host window, which init records and hostWindow() hands back.
    HostRecord host{&window, nullptr, nullptr};
    Lha::init(&host);
    EXPECT_EQ(quillon::platform::hostWindow(), &window);
    // A null host record clears the window, and onInit still runs, making two steps.
    Lha::init(nullptr);
    EXPECT_EQ(quillon::platform::hostWindow(), nullptr);
    EXPECT_EQ(script.initSteps, 2);
    Zip::init(&host);
    EXPECT_EQ(script.initSteps, 2) << "a format without an init step";
    Lha::exit();

    const RenameRequest request{0, u"new"};
    // Lha has no binding factory, and Zip's factory throws; both failures come back as
    // QUILLON_CANNOT_OPEN instead of escaping.
    EXPECT_EQ(Lha::rename(u"a.lzh", 1, &request, 0, QUILLON_BACKUP_REMOVE, nullptr), QUILLON_CANNOT_OPEN)
        << "a format without rename";
    EXPECT_EQ(Zip::rename(u"a.zip", 1, &request, 0, QUILLON_BACKUP_REMOVE, nullptr), QUILLON_CANNOT_OPEN)
        << "rename that throws";
}

} // namespace
