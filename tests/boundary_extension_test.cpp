// The boundary's extension through the built plug-in libraries, loaded as a host loads them: only
// the exact request gets the table, the facts of entries of both formats, the reasons of every
// kind of failure, the plan against what the rename then stores, and a rename stopped at every
// entry. File failures the disk does not give on demand (a full disk) are injected through the
// in-memory file system into the same operations built into this test.
#include "frame/plugin_operations.h"
#include "platform/code_page.h"
#include "platform/memory/memory_file_system.h"
#include "support/format_traits.h"
#include "support/lha_builder.h"
#include "support/loaded_plugin.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace quillon;
using test::LhaArchive;
using test::LhaExt;
using test::LhaMember;
using test::LoadedPlugin;
using test::ZipBuilder;
using test::ZipBuilderEntry;
namespace fs = std::filesystem;

// Reads the whole file as a string of raw bytes, embedded zeros included; the tests compare
// archives byte for byte with what they held before a job.
std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream truncates any file already there and is closed at the end of the statement,
// so the bytes are on disk before the next call opens the archive.
void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the length from the vector rather than stopping at a zero byte, so a built archive with
// zeros in its headers keeps every byte.
std::string asText(const std::vector<std::byte> &bytes) {
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// A set, so the order the directory is iterated in does not matter. Comparing it with the expected
// names shows any file a job left beside the archive.
std::set<std::string> namesIn(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &item : fs::directory_iterator(directory))
        names.insert(item.path().filename().string());
    return names;
}

// Reasons and names come back as UTF-16. They are turned into UTF-8 so they can be searched with
// find and printed in failure messages.
std::string utf8(const std::u16string &text) {
    return platform::utf16ToUtf8(text);
}

// What lastFailure answered.
struct Failure {
    // Stays -1 only if lastFailure was never called. The tests read QUILLON_OK here as "a failure
    // is recorded" and QUILLON_END as "none is recorded".
    std::int32_t result = -1;
    std::uint32_t cause = 0;
    // -1 and entryIndex -1 are what a failure carries when it points at no place in the file and
    // no entry, as for an unlisted request index.
    std::int64_t fileOffset = -1;
    std::int32_t entryIndex = -1;
    std::int32_t systemError = 0;
    std::string reason;
    std::string systemText;
};

// structSize is set to this build's size of the record so the plug-in knows how much of it it may
// fill. Both texts are turned into owned strings before any other call into the plug-in.
Failure lastFailure(const QuillonExtension &x) {
    QuillonFailure raw{};
    raw.structSize = sizeof raw;
    Failure out;
    out.result = x.lastFailure(&raw);
    out.cause = raw.cause;
    out.fileOffset = raw.fileOffset;
    out.entryIndex = raw.entryIndex;
    out.systemError = raw.systemError;
    out.reason = utf8(raw.reason);
    out.systemText = utf8(raw.systemText);
    return out;
}

// One entry as open/next listed it, with what entryFacts said about it.
struct FactsLine {
    // The name as open/next left it in the record's name buffer, copied before next overwrites
    // that buffer.
    std::u16string name;
    std::uint32_t entrySize = 0;
    QuillonEntryFacts facts{};
    // The stored bytes exactly as the facts gave them, with the length taken from
    // storedNameLength. For a name stored in a UTF-16 header this holds UTF-16LE bytes, zeros
    // included.
    std::string storedName;
    std::u16string linkTarget;
    // Keeps a null target apart from an empty one. A ZIP link reports null because its target is
    // its data, while an LHA link reports its target.
    bool hasLinkTarget = false;
};

struct FactsListing {
    // The result that ended the listing: QUILLON_END after the last entry, or the code of the
    // first failure.
    std::int32_t endResult = -1;
    std::vector<FactsLine> entries;
};

// Lists through the loaded library's open and next and asks entryFacts once for each entry
// delivered. Each fact that is a pointer into the plug-in is copied into the line before next is
// called.
FactsListing listWithFacts(LoadedPlugin &plugin, const QuillonExtension &x, const fs::path &archive) {
    FactsListing listing;
    EntryRecord record{};
    std::int32_t result = plugin.open(archive, record);
    while (result == QUILLON_OK) {
        FactsLine line;
        line.name = record.nameBuffer;
        line.entrySize = record.entrySize;
        // Each line starts with a fresh facts record, so structSize must be set for every entry
        // and not only once.
        line.facts.structSize = sizeof line.facts;
        EXPECT_EQ(x.entryFacts(&record, &line.facts), QUILLON_OK);
        line.storedName.assign(reinterpret_cast<const char *>(line.facts.storedName),
                               line.facts.storedNameLength);
        line.hasLinkTarget = line.facts.linkTarget != nullptr;
        if (line.hasLinkTarget)
            line.linkTarget = line.facts.linkTarget;
        listing.entries.push_back(line);
        result = plugin.next(record);
    }
    listing.endResult = result;
    // The record is closed only if at least one entry was delivered. When open itself did not
    // return QUILLON_OK, the loop never ran and entries stays empty.
    if (!listing.entries.empty())
        plugin.close(record);
    return listing;
}

// The returned requests point into the newName strings of the vector passed in. They are valid
// only while that vector lives and is not changed, which holds for each call below.
std::vector<RenameRequest> rawRequests(const std::vector<LoadedPlugin::Request> &requests) {
    std::vector<RenameRequest> raw;
    for (const auto &request : requests)
        raw.push_back({request.entryIndex, request.newName.c_str()});
    return raw;
}

// One line the plan's sink received.
struct PlanLine {
    // The place in the archive the plan gives the entry, or -1 for a refusal tied to no place,
    // such as a damaged archive or an unlisted request.
    std::int32_t position;
    std::int32_t entryIndex;
    std::u16string storedName;
    bool changed;
    // Absent for an accepted entry. When present it holds the reason, which the tests find equal
    // to the reason lastFailure gives for the same refusal.
    std::optional<std::string> refusal;
    // Defaulted equality compares every field, so whole plans can be compared line for line.
    bool operator==(const PlanLine &) const = default;
};

// The plan's sink. context is the vector<PlanLine> that plan and planWith pass in. A nonzero
// changed becomes true, and a refusal is converted only when the pointer is not null.
void QUILLON_CDECL collectPlanLine(void *context, std::int32_t position, std::int32_t entryIndex,
                                   const char16_t *storedName, std::int32_t changed,
                                   const char16_t *refusal) {
    auto &lines = *static_cast<std::vector<PlanLine> *>(context);
    lines.push_back({position, entryIndex, storedName, changed != 0,
                     refusal != nullptr ? std::optional<std::string>(utf8(refusal)) : std::nullopt});
}

struct PlanRun {
    std::int32_t result = -1;
    std::vector<PlanLine> lines;
};

// The temporary UTF-16 path lives until the end of the full expression, so its pointer stays valid
// for the whole plan call. reorder goes over the boundary as 1 or 0.
PlanRun plan(const QuillonExtension &x, const fs::path &archive,
             const std::vector<LoadedPlugin::Request> &requests, bool reorder) {
    const auto raw = rawRequests(requests);
    PlanRun run;
    run.result = x.plan(archive.u16string().c_str(), static_cast<std::int32_t>(raw.size()), raw.data(),
                        reorder ? 1 : 0, collectPlanLine, &run.lines);
    return run;
}

// The same as plan, with flags passed through unchanged so that tests can send zero,
// QUILLON_PLAN_RENAMED_NAMES_ONLY or a flag the plug-in does not know.
PlanRun planWith(const QuillonExtension &x, const fs::path &archive,
                 const std::vector<LoadedPlugin::Request> &requests, bool reorder, std::uint32_t flags) {
    const auto raw = rawRequests(requests);
    PlanRun run;
    run.result = x.planWith(archive.u16string().c_str(), static_cast<std::int32_t>(raw.size()), raw.data(),
                            reorder ? 1 : 0, flags, collectPlanLine, &run.lines);
    return run;
}

// Lists /box/a.zip through the ZIP plug-in's six operations to the end, as a host does before a
// plan or rename: a listing the job that follows may go on from.
void listZipSampleToItsEnd() {
    using Ops = frame::PluginOperations<test::kZipTraits>;
    // The record writes names into the caller's buffer. It must hold QUILLON_NAME_CAPACITY units.
    std::vector<char16_t> name(QUILLON_NAME_CAPACITY);
    EntryRecord record{};
    record.nameBuffer = name.data();
    // Calls the operations built into this program, not a loaded library, so the listing reads
    // through whatever file system the test installed, such as the in-memory one.
    ASSERT_EQ(Ops::open(u"/box/a.zip", &record), QUILLON_OK);
    // Runs to the end without looking at the entries. Only a listing that got to its end is one
    // that a later job may go on from.
    while (Ops::next(&record) == QUILLON_OK) {
    }
    Ops::close(&record);
}

// Progress of the extension's rename: every call, and the call at which to ask to stop.
struct Watch {
    // -1 matches no call number, so a Watch left at its default never asks to stop.
    std::int32_t stopAtCall = -1;
    // Called at each call, with its number, as another program acting meanwhile.
    std::function<void(std::size_t)> meanwhile;
    // One progress call: the position it reported and the bytes done out of the total at that
    // moment.
    struct Call {
        std::int32_t position;
        std::uint64_t done, total;
    };
    std::vector<Call> calls;
};

// Call numbers start at 0. With stopAtCall 2, the first two calls return 0 and the third returns
// 1, which asks the rename to stop; calls then holds 3 entries. meanwhile runs before the answer
// is given, so a change it makes happens while the rename waits for the host.
std::int32_t QUILLON_CDECL watchProgress(void *context, std::int32_t position, std::uint64_t done,
                                         std::uint64_t total) {
    auto &watch = *static_cast<Watch *>(context);
    watch.calls.push_back({position, done, total});
    if (watch.meanwhile)
        watch.meanwhile(watch.calls.size() - 1);
    return static_cast<std::int32_t>(watch.calls.size()) - 1 == watch.stopAtCall ? 1 : 0;
}

// With no watch, no callback goes over the boundary. flags defaults to QUILLON_RENAME_NO_SYNC, and
// the backup mode is always QUILLON_BACKUP_REMOVE.
std::int32_t renameWatched(const QuillonExtension &x, const fs::path &archive,
                           const std::vector<LoadedPlugin::Request> &requests, bool reorder,
                           Watch *watch = nullptr, std::uint32_t flags = QUILLON_RENAME_NO_SYNC) {
    const auto raw = rawRequests(requests);
    return x.rename(archive.u16string().c_str(), static_cast<std::int32_t>(raw.size()), raw.data(),
                    reorder ? 1 : 0, QUILLON_BACKUP_REMOVE, flags, watch != nullptr ? watchProgress : nullptr,
                    watch);
}

struct Format {
    const char *library;
    const char *extension;
};
// The library path and the four-character extension that the plug-in is expected to write when
// asked.
const Format kLha{QUILLON_TOVRIN_PATH, ".lzh"};
const Format kZip{QUILLON_MARRISK_PATH, ".zip"};

// A plug-in with its extension, and a scratch directory.
class BoundaryExtension : public ::testing::Test {
  protected:
    // Loads the library, calls its init and asks for the extension. x stays null if the plug-in
    // gives no table, and each test checks that before using it.
    struct Loaded {
        explicit Loaded(const Format &format) : plugin(format.library) {
            plugin.init();
            x = plugin.askExtension();
        }
        LoadedPlugin plugin;
        const QuillonExtension *x = nullptr;
    };

    // A fresh directory for each test. Several tests expect it to hold only the files they wrote.
    quillon::testing::ScratchDirectory scratch_{"quillon-extension"};
};

// A level-2 member whose name is carried in an extended field of type 0x01. Callers replace ext to
// give a member a name stored in another way.
LhaMember lhaMember(std::string name, std::string data = "data") {
    LhaMember m;
    m.level = 2;
    m.data = std::move(data);
    m.timeStamp = 946684800u;
    m.ext.push_back({0x01, std::move(name)});
    return m;
}

// A small LHA archive: a level-0 member, a plain one, one named in a UTF-16 header, a directory
// and a symbolic link.
LhaArchive lhaSample() {
    // Five members in this order, with these indices: 0 level-0 DOS.TXT, 1 plain.txt, 2 über.txt
    // in a UTF-16 field, 3 the directory dir, 4 the link. The index-based requests in the tests
    // rely on this order.
    LhaArchive archive;
    LhaMember zero;
    zero.level = 0;
    zero.method = "-lh5-";
    zero.name = "DOS.TXT";
    zero.data = "12345";
    // Five bytes of data that claim an original size of 5000. The facts must report 5000 as the
    // size and 5 as the compressed size, not the size of what was read.
    zero.originalSize = 5000;
    zero.timeStamp = 0x28210000u;
    archive.members.push_back(zero);
    archive.members.push_back(lhaMember("plain.txt"));
    // An empty name in the 0x01 field; the name comes only from the 0x44 field that replaces ext.
    // The listed name is then über.txt and the facts report the name as UTF-16.
    LhaMember wide = lhaMember("");
    wide.ext = {{0x44, test::utf16le(u"\u00FCber.txt")}};
    archive.members.push_back(wide);
    // Its name comes only from the directory field holding "dir". The stored name that the facts
    // report for it is "dir/".
    LhaMember directory = lhaMember("", "");
    directory.method = "-lhd-";
    directory.ext = {{0x02, test::lhaDirectory({"dir"})}};
    archive.members.push_back(directory);
    LhaMember link = lhaMember("link|target.txt", "");
    link.method = "-lhd-";
    archive.members.push_back(link);
    return archive;
}

ZipBuilder zipSample() {
    // Five entries in this order: 0 UTF-8 flagged, 1 a byte name with no flag, 2 deflated, 3
    // directory, 4 link. Most tests index requests against this order.
    ZipBuilder zip;
    ZipBuilderEntry utf8Name{.name = "utf8/\xC3\xBC.txt", .data = "abc"};
    // With this flag set, the facts report the name as UTF-8. Entry 1 has no flag and is reported
    // in a code page.
    utf8Name.flags = 0x0800;
    zip.entries.push_back(utf8Name);
    zip.entries.push_back({.name = "caf\xE9.txt", .data = "xyz"});
    // Two bytes of data that claim 5000 uncompressed bytes. The facts report 5000 as the size, 2
    // as the compressed size and "deflate" as the method.
    ZipBuilderEntry deflated{.name = "packed.bin", .data = "zz", .method = 8};
    deflated.uncompressedSize = 5000;
    zip.entries.push_back(deflated);
    ZipBuilderEntry directory{.name = "dir/", .data = ""};
    directory.externalAttributes = 0x10;
    zip.entries.push_back(directory);
    // The data is the link's target. With these attributes the facts report the kind as link, with
    // no target pointer.
    ZipBuilderEntry link{.name = "link", .data = "target.txt"};
    link.externalAttributes = (0120777u << 16) | 0x20;
    zip.entries.push_back(link);
    return zip;
}

TEST_F(BoundaryExtension, OnlyTheExactRequestGetsTheTableAndNothingElseChanges) {
    // The request is built from its unit count, not up to a zero, so a terminator inside that
    // count is part of the text and can be replaced.
    static constexpr char16_t kRequest[] = QUILLON_EXTENSION_REQUEST;
    const std::u16string request(kRequest, QUILLON_EXTENSION_REQUEST_UNITS);
    std::u16string otherMajor = request, lowerMajor = request, otherLetter = request, unterminated = request;
    // Each variant differs from the request in one unit: index 3 set to '2' or '0', index 1 set to
    // 'q', or index 4 set to '#' so the text runs on.
    otherMajor[3] = u'2';
    lowerMajor[3] = u'0';
    otherLetter[1] = u'q';
    unterminated[4] = u'#';
    const std::vector<std::pair<const char *, std::u16string>> notAsked = {
        {"as a legacy host leaves it", u""},
        {"the text of an earlier call", u".zip"},
        {"another plug-in's text", u".lzh"},
        {"garbage", u"\x7777\x7777\x7777\x7777\x7777"},
        {"the noncharacter alone", std::u16string(1, char16_t{0xFDD0})},
        {"the request cut short", request.substr(0, 3)},
        {"another major version", otherMajor},
        {"major version 0", lowerMajor},
        {"another letter", otherLetter},
        {"no terminator", unterminated},
    };
    for (const Format &format : {kLha, kZip}) {
        LoadedPlugin plugin(format.library);
        ASSERT_TRUE(plugin.ok()) << plugin.error();
        // A descriptor asked for in the plain way has a null reserved slot. A host that never asks
        // sees nothing new.
        EXPECT_EQ(plugin.descriptor().reserved, nullptr) << format.library;
        // Every text in the notAsked list that is not exactly the request gets a null table.
        for (const auto &[what, content] : notAsked)
            EXPECT_EQ(plugin.slotTwoAfter(content), nullptr) << format.library << ": " << what;

        const QuillonExtension *x = plugin.askExtension();
        ASSERT_NE(x, nullptr) << format.library;
        EXPECT_EQ(x->structSize, sizeof(QuillonExtension));
        EXPECT_EQ(x->majorVersion, 1u);
        EXPECT_EQ(x->minorVersion, 2u);
        EXPECT_NE(x->entryFacts, nullptr);
        EXPECT_NE(x->lastFailure, nullptr);
        EXPECT_NE(x->plan, nullptr);
        EXPECT_NE(x->rename, nullptr);
        EXPECT_NE(x->planWith, nullptr);
        // Asking again returns the same pointer. The table is one static object, not made per
        // call.
        EXPECT_EQ(plugin.askExtension(), x) << "one static table";

        // Asking changes nothing else: the same operations and texts, the request overwritten.
        std::vector<char16_t> extension(64, u'#'), description(64), version(64);
        // The rest of the buffer is '#'. The extension read back is cut at the first zero, so the
        // plug-in must have written its own terminator after the four units.
        std::copy(request.begin(), request.end(), extension.begin());
        PluginDescriptor asked{};
        asked.extensionBuffer = extension.data();
        asked.descriptionBuffer = description.data();
        asked.versionBuffer = version.data();
        EXPECT_EQ(plugin.entryPoint()(&asked), QUILLON_ARC_PLUGIN_VERSION);
        const PluginDescriptor &legacy = plugin.descriptor();
        // The table pointer is returned in reserved. Every other slot must equal what the plain
        // call gives, so a host that asks loses none of the six operations.
        EXPECT_EQ(asked.reserved, x);
        EXPECT_EQ(asked.init, legacy.init);
        EXPECT_EQ(asked.open, legacy.open);
        EXPECT_EQ(asked.next, legacy.next);
        EXPECT_EQ(asked.close, legacy.close);
        EXPECT_EQ(asked.rename, legacy.rename);
        EXPECT_EQ(asked.exit, legacy.exit);
        EXPECT_EQ(std::u16string(extension.data()), std::u16string(format.extension, format.extension + 4));
        EXPECT_EQ(std::u16string(description.data()), plugin.description());
        EXPECT_EQ(std::u16string(version.data()), plugin.version());
    }
}

TEST_F(BoundaryExtension, LhaEntryFactsTellSizesMethodKindAndTheStoredName) {
    const LhaArchive sample = lhaSample();
    const fs::path archive = scratch_ / "facts.lzh";
    writeBytes(archive, test::buildLhaArchive(sample));
    // Members are laid one after another. Each header offset is the sum of the built sizes of the
    // members before it: 0, then the size of member 0, then that plus the size of member 1, and so
    // on.
    std::vector<std::uint64_t> headerOffsets;
    std::uint64_t offset = 0;
    for (const LhaMember &member : sample.members) {
        headerOffsets.push_back(offset);
        offset += test::buildLhaMember(member).size();
    }

    Loaded lha(kLha);
    ASSERT_NE(lha.x, nullptr);
    const FactsListing listing = listWithFacts(lha.plugin, *lha.x, archive);
    EXPECT_EQ(listing.endResult, QUILLON_END);
    // One line for each of the five members, each at the offset computed above.
    ASSERT_EQ(listing.entries.size(), 5u);
    for (std::size_t i = 0; i < listing.entries.size(); ++i)
        EXPECT_EQ(listing.entries[i].facts.headerOffset, headerOffsets[i]) << i;

    const FactsLine &zero = listing.entries[0];
    EXPECT_EQ(zero.facts.size, 5000u);
    EXPECT_EQ(zero.facts.compressedSize, 5u);
    EXPECT_EQ(std::u16string(zero.facts.method), u"-lh5-");
    EXPECT_EQ(zero.facts.kind, QUILLON_KIND_FILE);
    EXPECT_EQ(zero.facts.nameEncoding, QUILLON_NAME_CODE_PAGE);
    // A name stored in a code page comes with the number of that page. Zero would leave a host
    // unable to decode the stored bytes.
    EXPECT_NE(zero.facts.codePage, 0u);
    EXPECT_EQ(zero.storedName, "DOS.TXT");
    EXPECT_FALSE(zero.hasLinkTarget);

    const FactsLine &wide = listing.entries[2];
    EXPECT_EQ(wide.name, u"\u00FCber.txt");
    EXPECT_EQ(wide.facts.nameEncoding, QUILLON_NAME_UTF16);
    // The stored name is the UTF-16LE bytes of the header, not the decoded name.
    EXPECT_EQ(wide.storedName, test::utf16le(u"\u00FCber.txt"));
    EXPECT_EQ(std::u16string(wide.facts.method), u"-lh0-");

    const FactsLine &directory = listing.entries[3];
    EXPECT_EQ(directory.facts.kind, QUILLON_KIND_DIRECTORY);
    // The stored name is "dir/" although the directory field held "dir", and the size is 0.
    EXPECT_EQ(directory.storedName, "dir/");
    EXPECT_EQ(directory.facts.size, 0u);

    const FactsLine &link = listing.entries[4];
    EXPECT_EQ(link.facts.kind, QUILLON_KIND_LINK);
    ASSERT_TRUE(link.hasLinkTarget);
    EXPECT_EQ(link.linkTarget, u"target.txt");
    EXPECT_EQ(link.storedName, "link|target.txt");

    // A host built with a shorter record gets only what fits, and a stale handle gets nothing.
    EntryRecord record{};
    ASSERT_EQ(lha.plugin.open(archive, record), QUILLON_OK);
    QuillonEntryFacts shortFacts{};
    // Fills the record with 0x5A so that any byte the plug-in writes shows up.
    std::memset(static_cast<void *>(&shortFacts), 0x5A, sizeof shortFacts);
    // structSize stops just before compressedSize. size lies within it and must be filled.
    // compressedSize lies beyond it and must keep the fill pattern.
    shortFacts.structSize = offsetof(QuillonEntryFacts, compressedSize);
    EXPECT_EQ(lha.x->entryFacts(&record, &shortFacts), QUILLON_OK);
    EXPECT_EQ(shortFacts.size, 5000u);
    EXPECT_EQ(shortFacts.compressedSize, 0x5A5A5A5A5A5A5A5Aull) << "written past the host's structSize";
    lha.plugin.close(record);
    QuillonEntryFacts facts{};
    facts.structSize = sizeof facts;
    // After close, the same record no longer names an entry, and entryFacts answers
    // QUILLON_NO_ENTRY instead of facts.
    EXPECT_EQ(lha.x->entryFacts(&record, &facts), QUILLON_NO_ENTRY);
}

TEST_F(BoundaryExtension, ZipEntryFactsTellSizesMethodKindAndTheStoredName) {
    ZipBuilder sample = zipSample();
    // Made on Unix, the mode's file type tells the kind as readers take it: a folder without its
    // closing '/', a file with a stray MS-DOS folder bit, a mode without a type; a closing '/' makes a
    // folder whatever the mode.
    ZipBuilderEntry folderWithoutSlash{.name = "folder", .data = ""};
    folderWithoutSlash.externalAttributes = 040755u << 16;
    // Entries 5 to 8 follow the five of the sample. Their kinds are checked at the end as
    // directory, file, file and directory.
    sample.entries.push_back(folderWithoutSlash);
    ZipBuilderEntry fileWithFolderBit{.name = "file", .data = "f"};
    fileWithFolderBit.externalAttributes = (0100644u << 16) | 0x10;
    sample.entries.push_back(fileWithFolderBit);
    ZipBuilderEntry typelessWithFolderBit{.name = "typeless", .data = "t"}; // a mode without a type
    typelessWithFolderBit.externalAttributes = (0644u << 16) | 0x10;
    sample.entries.push_back(typelessWithFolderBit);
    ZipBuilderEntry linkWithSlash{.name = "linked/", .data = "x"}; // the "/" makes a folder
    linkWithSlash.externalAttributes = 0120777u << 16;
    sample.entries.push_back(linkWithSlash);
    // build gives the bytes and, for each entry, the offset of its local header. The facts'
    // headerOffset must match those offsets one for one.
    const auto built = sample.build();
    const fs::path archive = scratch_ / "facts.zip";
    writeBytes(archive, asText(built.bytes));

    Loaded zip(kZip);
    ASSERT_NE(zip.x, nullptr);
    const FactsListing listing = listWithFacts(zip.plugin, *zip.x, archive);
    EXPECT_EQ(listing.endResult, QUILLON_END);
    ASSERT_EQ(listing.entries.size(), 9u);
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        EXPECT_EQ(listing.entries[i].facts.headerOffset, built.localOffsets[i]) << i;
        // The stored name is the builder's name byte for byte, whatever encoding the name is
        // reported in.
        EXPECT_EQ(listing.entries[i].storedName, sample.entries[i].name) << i;
    }

    const FactsLine &flagged = listing.entries[0];
    EXPECT_EQ(flagged.name, u"utf8/\u00FC.txt");
    EXPECT_EQ(flagged.facts.nameEncoding, QUILLON_NAME_UTF8);
    EXPECT_EQ(std::u16string(flagged.facts.method), u"stored");
    EXPECT_EQ(flagged.facts.kind, QUILLON_KIND_FILE);

    const FactsLine &codePage = listing.entries[1];
    EXPECT_EQ(codePage.facts.nameEncoding, QUILLON_NAME_CODE_PAGE);
    ASSERT_NE(codePage.facts.codePage, 0u);
    // The listed name must equal the stored bytes decoded in the code page the facts name, so a
    // host that decodes them itself gets the same text.
    EXPECT_EQ(codePage.name, platform::CodePage(codePage.facts.codePage).toUtf16(codePage.storedName))
        << "the listed name is the stored bytes read in the code page the facts name";

    const FactsLine &deflated = listing.entries[2];
    EXPECT_EQ(deflated.facts.size, 5000u);
    EXPECT_EQ(deflated.facts.compressedSize, 2u);
    EXPECT_EQ(std::u16string(deflated.facts.method), u"deflate");

    EXPECT_EQ(listing.entries[3].facts.kind, QUILLON_KIND_DIRECTORY);
    EXPECT_EQ(listing.entries[4].facts.kind, QUILLON_KIND_LINK);
    EXPECT_FALSE(listing.entries[4].hasLinkTarget) << "a ZIP link's target is its data";
    EXPECT_EQ(listing.entries[5].facts.kind, QUILLON_KIND_DIRECTORY);
    EXPECT_EQ(listing.entries[6].facts.kind, QUILLON_KIND_FILE);
    EXPECT_EQ(listing.entries[7].facts.kind, QUILLON_KIND_FILE);
    EXPECT_EQ(listing.entries[8].facts.kind, QUILLON_KIND_DIRECTORY);
}

TEST_F(BoundaryExtension, ADamagedRecordIsReportedWithItsEntryAndOffset) {
    // ZIP: the second entry's local header has lost its signature.
    ZipBuilder zip;
    zip.entries = {
        {.name = "a.txt", .data = "aaa"}, {.name = "b.txt", .data = "bbb"}, {.name = "c.txt", .data = "c"}};
    auto built = zip.build();
    // Overwrites the four bytes at the start of entry 1's local header, so entry 0 still reads and
    // entry 1 cannot.
    test::patchU32(built.bytes, built.localOffsets[1], 0x12345678);
    const fs::path zipPath = scratch_ / "damaged.zip";
    writeBytes(zipPath, asText(built.bytes));
    // LHA: the second member's header does not pass the method test.
    LhaArchive lhaArchive;
    lhaArchive.members = {lhaMember("a.txt"), lhaMember("b.txt"), lhaMember("c.txt")};
    std::string lhaBytes = test::buildLhaArchive(lhaArchive);
    // The second member starts right after the first, so its header offset is the built size of
    // the first member.
    const std::uint64_t secondHeader = test::buildLhaMember(lhaArchive.members[0]).size();
    lhaBytes[secondHeader + 3] = 'X';
    const fs::path lhaPath = scratch_ / "damaged.lzh";
    writeBytes(lhaPath, lhaBytes);

    const struct {
        Format format;
        fs::path archive;
        std::uint64_t offset;
        // The same damage gives different codes: the ZIP plug-in answers QUILLON_NO_ENTRY and the
        // LHA plug-in QUILLON_BAD_HEADER. The failure record is checked the same way for both.
        std::int32_t damagedResult;
    } cases[] = {{kZip, zipPath, built.localOffsets[1], QUILLON_NO_ENTRY},
                 {kLha, lhaPath, secondHeader, QUILLON_BAD_HEADER}};
    for (const auto &c : cases) {
        Loaded loaded(c.format);
        ASSERT_NE(loaded.x, nullptr);
        const std::string before = readBytes(c.archive);
        EntryRecord record{};
        ASSERT_EQ(loaded.plugin.open(c.archive, record), QUILLON_OK);
        // Right after a successful open, lastFailure answers QUILLON_END.
        EXPECT_EQ(lastFailure(*loaded.x).result, QUILLON_END) << "nothing failed yet";
        EXPECT_EQ(loaded.plugin.next(record), c.damagedResult) << c.archive;
        // Taken before entryFacts and close, so the failure examined is the one next recorded.
        Failure failure = lastFailure(*loaded.x);
        // The facts are still those of the entry delivered last.
        QuillonEntryFacts facts{};
        facts.structSize = sizeof facts;
        // A failed next leaves the record on entry 0. Its facts still answer, with header offset
        // 0.
        ASSERT_EQ(loaded.x->entryFacts(&record, &facts), QUILLON_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(facts.storedName), facts.storedNameLength),
                  "a.txt");
        EXPECT_EQ(facts.headerOffset, 0u);
        loaded.plugin.close(record);
        EXPECT_EQ(failure.result, QUILLON_OK);
        EXPECT_EQ(failure.cause, QUILLON_CAUSE_DAMAGED) << failure.reason;
        EXPECT_EQ(failure.entryIndex, 1) << failure.reason;
        EXPECT_EQ(failure.fileOffset, static_cast<std::int64_t>(c.offset)) << failure.reason;
        // The reason names the entry by its index and the archive by its file name, and no system
        // error is attached.
        EXPECT_NE(failure.reason.find("entry 1"), std::string::npos) << failure.reason;
        EXPECT_NE(failure.reason.find(c.archive.filename().string()), std::string::npos) << failure.reason;
        EXPECT_EQ(failure.systemError, 0);

        // The rename refuses for the same reason, and so does the plan.
        EXPECT_EQ(renameWatched(*loaded.x, c.archive, {{0, u"new.txt"}}, false), QUILLON_NO_ENTRY);
        const Failure refused = lastFailure(*loaded.x);
        EXPECT_EQ(refused.cause, QUILLON_CAUSE_DAMAGED);
        EXPECT_EQ(refused.entryIndex, 1);
        EXPECT_EQ(refused.fileOffset, static_cast<std::int64_t>(c.offset));
        // The plan refuses the same archive with a single line at position -1 for entry 1. Its
        // refusal text equals the reason the rename left.
        const PlanRun planned = plan(*loaded.x, c.archive, {{0, u"new.txt"}}, false);
        EXPECT_EQ(planned.result, QUILLON_NO_ENTRY);
        ASSERT_EQ(planned.lines.size(), 1u);
        EXPECT_EQ(planned.lines[0].position, -1);
        EXPECT_EQ(planned.lines[0].entryIndex, 1);
        EXPECT_EQ(planned.lines[0].refusal, refused.reason);
        EXPECT_EQ(readBytes(c.archive), before);
        // Neither the refused rename nor the plan left a file beside the two archives.
        EXPECT_EQ(namesIn(scratch_.path()), (std::set<std::string>{"damaged.lzh", "damaged.zip"}));
    }
}

// An archive without entries: open keeps its 3 (no entry found) but records no failure, so a host
// that asks can tell it from a file that is no archive; rename and plan refuse it, nothing to rename.
TEST_F(BoundaryExtension, AnArchiveWithoutEntriesIsNoFailure) {
    const struct {
        Format format;
        std::string empty;
    } cases[] = {{kZip, std::string("PK\x05\x06", 4) + std::string(18, '\0')}, {kLha, std::string(1, '\0')}};
    for (const auto &c : cases) {
        Loaded loaded(c.format);
        ASSERT_NE(loaded.x, nullptr);
        const fs::path empty = scratch_ / (std::string("empty") + c.format.extension);
        const fs::path text = scratch_ / (std::string("text") + c.format.extension);
        writeBytes(empty, c.empty);
        writeBytes(text, "plain text");

        EntryRecord record{};
        // A file that is no archive: QUILLON_NO_ENTRY, with a recorded failure whose cause is
        // damage and whose reason contains "not a".
        EXPECT_EQ(loaded.plugin.open(text, record), QUILLON_NO_ENTRY);
        const Failure notAnArchive = lastFailure(*loaded.x);
        EXPECT_EQ(notAnArchive.result, QUILLON_OK);
        EXPECT_EQ(notAnArchive.cause, QUILLON_CAUSE_DAMAGED) << notAnArchive.reason;
        EXPECT_NE(notAnArchive.reason.find("not a"), std::string::npos) << notAnArchive.reason;

        // The same result code, but lastFailure answers QUILLON_END with no cause and an empty
        // reason. This is how a host tells an empty archive from a file that is not one.
        EXPECT_EQ(loaded.plugin.open(empty, record), QUILLON_NO_ENTRY);
        const Failure none = lastFailure(*loaded.x);
        EXPECT_EQ(none.result, QUILLON_END);
        EXPECT_EQ(none.cause, QUILLON_CAUSE_NONE);
        EXPECT_EQ(none.reason, "");

        EXPECT_EQ(renameWatched(*loaded.x, empty, {{0, u"new.txt"}}, false), QUILLON_NO_ENTRY);
        const Failure refused = lastFailure(*loaded.x);
        EXPECT_EQ(refused.cause, QUILLON_CAUSE_INVALID_REQUEST) << refused.reason;
        EXPECT_NE(refused.reason.find("holds no entries: nothing to rename"), std::string::npos)
            << refused.reason;
        // The six-operation rename and a plan with no requests refuse the empty archive too, and
        // its bytes are left unchanged.
        EXPECT_EQ(loaded.plugin.rename(empty, {{0, u"x"}}, false, QUILLON_BACKUP_REMOVE), QUILLON_NO_ENTRY);
        EXPECT_EQ(plan(*loaded.x, empty, {}, false).result, QUILLON_NO_ENTRY);
        EXPECT_EQ(readBytes(empty), c.empty);
    }
    EXPECT_EQ(namesIn(scratch_.path()),
              (std::set<std::string>{"empty.lzh", "empty.zip", "text.lzh", "text.zip"}));
}

TEST_F(BoundaryExtension, RefusalsAndSystemFailuresSayTheirCause) {
    // The directory does not exist, so open fails with ENOENT whichever format is asked.
    const fs::path missing = scratch_ / "missing" / "none.zip";
    for (const Format &format : {kLha, kZip}) {
        Loaded loaded(format);
        ASSERT_NE(loaded.x, nullptr);
        const fs::path archive = scratch_ / (std::string("sample") + format.extension);
        if (format.library == kLha.library)
            writeBytes(archive, test::buildLhaArchive(lhaSample()));
        else
            writeBytes(archive, asText(zipSample().build().bytes));
        const std::string before = readBytes(archive);

        // The file is missing: the system's error and its text.
        EntryRecord record{};
        EXPECT_EQ(loaded.plugin.open(missing, record), QUILLON_CANNOT_OPEN);
        Failure failure = lastFailure(*loaded.x);
        EXPECT_EQ(failure.cause, QUILLON_CAUSE_NOT_FOUND) << failure.reason;
        EXPECT_EQ(failure.systemError, ENOENT);
        // systemText is the generic category's text for the error number, not wording of the
        // plug-in's own.
        EXPECT_EQ(failure.systemText, std::generic_category().message(ENOENT));
        EXPECT_NE(failure.reason.find("none.zip"), std::string::npos) << failure.reason;

        // A request for an entry that is not listed.
        EXPECT_EQ(renameWatched(*loaded.x, archive, {{0, u"a"}, {99, u"b"}}, false), QUILLON_NO_ENTRY);
        failure = lastFailure(*loaded.x);
        EXPECT_EQ(failure.cause, QUILLON_CAUSE_INVALID_REQUEST) << failure.reason;
        EXPECT_NE(failure.reason.find("entry 99"), std::string::npos) << failure.reason;
        EXPECT_EQ(failure.entryIndex, -1);

        // A name the format cannot store: ZIP refuses a lone surrogate, LHA the unit U+FFFF.
        const std::u16string unstorable = format.library == kLha.library ? u"a\uFFFFb"
                                                                         : u"a\xD800"
                                                                           u"b";
        EXPECT_EQ(renameWatched(*loaded.x, archive, {{1, unstorable}}, false), QUILLON_NO_ENTRY);
        failure = lastFailure(*loaded.x);
        EXPECT_EQ(failure.cause, QUILLON_CAUSE_INVALID_REQUEST) << failure.reason;
        EXPECT_EQ(failure.entryIndex, 1) << failure.reason;
        EXPECT_NE(failure.reason.find("entry 1"), std::string::npos) << failure.reason;

        // Flags the plug-in does not know are refused, not ignored.
        EXPECT_EQ(renameWatched(*loaded.x, archive, {}, false, nullptr, 0x80), QUILLON_NO_ENTRY);
        EXPECT_EQ(lastFailure(*loaded.x).cause, QUILLON_CAUSE_INVALID_REQUEST);

        // The six-operation rename keeps its result codes and leaves its reason too.
        EXPECT_EQ(loaded.plugin.rename(archive, {{42, u"x"}}, false, QUILLON_BACKUP_REMOVE),
                  QUILLON_NO_ENTRY);
        EXPECT_NE(lastFailure(*loaded.x).reason.find("entry 42"), std::string::npos);

        // A folder the job may not write to (root may write anywhere).
        if (::geteuid() != 0) {
            fs::permissions(scratch_.path(), fs::perms::owner_write, fs::perm_options::remove);
            EXPECT_EQ(renameWatched(*loaded.x, archive, {{0, u"renamed"}}, false), QUILLON_CANNOT_OPEN);
            failure = lastFailure(*loaded.x);
            // Write permission is given back right after the call, before any expectation, so the
            // rest of the loop and the removal of the scratch directory work.
            fs::permissions(scratch_.path(), fs::perms::owner_write, fs::perm_options::add);
            EXPECT_EQ(failure.cause, QUILLON_CAUSE_ACCESS_DENIED) << failure.reason;
            EXPECT_EQ(failure.systemError, EACCES);
            EXPECT_EQ(failure.systemText, std::generic_category().message(EACCES));
            EXPECT_NE(failure.reason.find(archive.filename().string()), std::string::npos) << failure.reason;
        }
        EXPECT_EQ(readBytes(archive), before);
        fs::remove(archive);
        // With the archive removed, the directory must be empty: no failure above left a file
        // behind.
        EXPECT_TRUE(fs::is_empty(scratch_.path())) << "something was left beside the archive";

        // A success clears the last failure.
        writeBytes(archive, before);
        EXPECT_EQ(renameWatched(*loaded.x, archive, {{0, u"renamed"}}, false), QUILLON_OK);
        // After a successful rename, lastFailure answers QUILLON_END again, so an old reason is
        // never taken for a new one.
        EXPECT_EQ(lastFailure(*loaded.x).result, QUILLON_END);
        fs::remove(archive);
    }
}

// The same operations built into this test, over the in-memory file system, so that the disk can
// fill up and a folder refuse to take a file on demand.
TEST(BoundaryExtensionInjected, AFullDiskAndADeniedCreateGiveTheSystemsErrors) {
    // These are the tables compiled into this program, not loaded ones, so they read and write
    // through the in-memory file system installed below.
    const struct {
        const QuillonExtension &x;
        std::string bytes;
        const char *path;
    } cases[] = {
        {frame::PluginOperations<test::kLhaTraits>::kExtension, test::buildLhaArchive(lhaSample()),
         "/box/a.lzh"},
        {frame::PluginOperations<test::kZipTraits>::kExtension, asText(zipSample().build().bytes),
         "/box/a.zip"},
    };
    for (const auto &c : cases) {
        for (const bool fullDisk : {true, false}) {
            platform::MemoryFileSystem memory;
            memory.addDirectory("/box");
            memory.addFile(c.path, c.bytes);
            // One run makes writes fail as a full disk once the limit is passed. The other makes
            // the first createNew call fail with access denied.
            if (fullDisk)
                memory.limitWrites(20);
            else
                memory.failNthCall(platform::FsCall::createNew, 0, Errc::accessDenied);
            platform::installFileSystem(&memory);
            const std::int32_t result = renameWatched(c.x, c.path, {{0, u"renamed"}}, false);
            // Uninstalled right after the call, before memory goes out of scope at the end of the
            // iteration.
            platform::installFileSystem(nullptr);
            EXPECT_EQ(result, QUILLON_CANNOT_OPEN) << c.path;
            const Failure failure = lastFailure(c.x);
            const int error = fullDisk ? ENOSPC : EACCES;
            EXPECT_EQ(failure.cause, fullDisk ? QUILLON_CAUSE_NO_SPACE : QUILLON_CAUSE_ACCESS_DENIED)
                << failure.reason;
            EXPECT_EQ(failure.systemError, error) << failure.reason;
            EXPECT_EQ(failure.systemText, std::generic_category().message(error));
            EXPECT_NE(failure.reason.find(std::generic_category().message(error)), std::string::npos)
                << failure.reason;
            // Only the archive remains, with its old bytes, and no file is left open.
            EXPECT_EQ(memory.snapshot().size(), 1u) << "only the archive remains";
            EXPECT_EQ(asText(*memory.contents(c.path)), c.bytes);
            EXPECT_EQ(memory.openFileCount(), 0u);
        }
    }
}

// Builds the format's sample anew each time. Callers write it fresh before every case.
std::string sampleOf(const Format &format) {
    return format.library == kLha.library ? test::buildLhaArchive(lhaSample())
                                          : asText(zipSample().build().bytes);
}

TEST_F(BoundaryExtension, ThePlanShowsTheNamesTheRenameThenStores) {
    using Requests = std::vector<LoadedPlugin::Request>;
    const std::u16string emoji = u"\U0001F600.txt"; // in no ANSI code page
    // Each case runs against a fresh copy of the sample in both formats.
    const struct {
        const char *what;
        Requests requests;
        bool reorder;
    } cases[] = {
        {"nothing asked", {}, false},
        {"a backslash", {{1, u"a\\b.txt"}}, false},
        {"a directory without its slash", {{3, u"newdir"}}, false},
        {"a directory with its slash", {{3, u"newdir/"}}, false},
        {"a link", {{4, u"ln|elsewhere"}}, false},
        {"a name outside the code page", {{0, emoji}}, false},
        {"a file under new directories", {{1, u"x/y/z.txt"}}, false},
        {"the same name again", {{2, u"\u00FCber.txt"}}, false},
        {"reordered, twice for one entry", {{2, u"first"}, {0, u"second"}, {2, u"third"}}, true},
    };
    for (const Format &format : {kLha, kZip}) {
        Loaded loaded(format);
        ASSERT_NE(loaded.x, nullptr);
        const fs::path archive = scratch_ / (std::string("plan") + format.extension);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(format.extension) + ": " + c.what);
            writeBytes(archive, sampleOf(format));
            const std::string before = readBytes(archive);
            // As a host does: the requests are made for the entries it listed.
            ASSERT_EQ(loaded.plugin.list(archive).endResult, QUILLON_END);
            const PlanRun planned = plan(*loaded.x, archive, c.requests, c.reorder);
            // Only the ZIP plug-in refuses a directory renamed without its slash. It refuses it in
            // the plan, before any write, as the rename would.
            if (format.extension == std::string(".zip") &&
                std::string(c.what) == "a directory without its slash") {
                // To ZIP readers a name without the closing slash is a file: the plan refuses it as
                // the rename would.
                EXPECT_EQ(planned.result, QUILLON_NO_ENTRY);
                EXPECT_EQ(readBytes(archive), before) << "the plan wrote";
                continue;
            }
            ASSERT_EQ(planned.result, QUILLON_OK) << lastFailure(*loaded.x).reason;
            EXPECT_EQ(readBytes(archive), before) << "the plan wrote";
            EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{archive.filename().string()});
            // Five lines, one for each entry, at positions 0 to 4, with no refusals. In the
            // reorder case entry 2 is asked twice and still appears once.
            ASSERT_EQ(planned.lines.size(), 5u);
            std::set<std::int32_t> seen;
            for (std::size_t i = 0; i < planned.lines.size(); ++i) {
                EXPECT_EQ(planned.lines[i].position, static_cast<std::int32_t>(i));
                EXPECT_FALSE(planned.lines[i].refusal) << *planned.lines[i].refusal;
                seen.insert(planned.lines[i].entryIndex);
            }
            EXPECT_EQ(seen.size(), 5u) << "every entry once";

            // The names listed after the rename, taken position by position, must equal the names
            // the plan said would be stored.
            ASSERT_EQ(renameWatched(*loaded.x, archive, c.requests, c.reorder), QUILLON_OK)
                << lastFailure(*loaded.x).reason;
            const test::ListingRun after = loaded.plugin.list(archive);
            ASSERT_EQ(after.endResult, QUILLON_END);
            ASSERT_EQ(after.entries.size(), planned.lines.size());
            for (std::size_t i = 0; i < planned.lines.size(); ++i)
                EXPECT_EQ(utf8(after.entries[i].name), utf8(planned.lines[i].storedName)) << "position " << i;
            fs::remove(archive);
        }
    }
}

// A plan, or a listing through open/next/close, keeps what it found for the job that follows it.
// Where the archive is the same file, unchanged, the job then plans and writes what it would
// alone, with its own requests and order. Where another program changed or replaced it in
// between, the job lists it again and goes on only if it finds the entries listed (after a listing
// that got to its end); else it refuses and leaves it as it is: the requests were made for the
// entries listed, which the file under the name no longer holds.
TEST_F(BoundaryExtension, AJobAfterAPlanOrAListingDoesWhatItWouldAlone) {
    using Requests = std::vector<LoadedPlugin::Request>;
    const std::string sample = asText(zipSample().build().bytes);
    // Entry 0 is stored. With 300 bytes of data instead of "abc", every later record moves 297
    // bytes further on, while the names stay the same.
    ZipBuilder moved = zipSample(); // every record after the first moves
    moved.entries[0].data = std::string(300, 'q');
    const std::string longer = asText(moved.build().bytes);
    std::string sameSize = sample; // one byte of the first entry's data changed
    sameSize[sameSize.find("abc")] = 'A';
    const fs::path archive = scratch_ / "after-plan.zip";
    const fs::path alone = scratch_ / "alone.zip";
    Loaded loaded(kZip);
    ASSERT_NE(loaded.x, nullptr);
    // What happens between the plan and the rename; each gives the archive's bytes then.
    const auto untouched = [&] { return sample; };
    const auto replacedBy = [&](const std::string &bytes) {
        return [&, bytes] {
            writeBytes(scratch_ / "other.zip", bytes);
            fs::rename(scratch_ / "other.zip", archive);
            return bytes;
        };
    };
    const auto rewrittenAs = [&](const std::string &bytes) {
        return [&, bytes] {
            writeBytes(archive, bytes);
            return bytes;
        };
    };
    const auto listed = [&] {
        EXPECT_EQ(loaded.plugin.list(archive).endResult, QUILLON_END);
        return sample;
    };
    // Cases that change the file ask for one rename of entry 1 in both the first step and the job.
    const Requests one{{1, u"b.txt"}};
    // planned is what the first step plans, and renamed is what the job then runs. planReorder is
    // set only where the plan's order flag differs from the job's.
    struct Case {
        const char *what;
        std::function<std::string()> between;
        Requests planned, renamed;
        bool reorder;
        std::optional<bool> planReorder{}; // the plan's order flag where it differs
        bool sameEntries = false;          // the file changes, its entries stay as listed
    };
    // What comes first, and whether the rename is planned again after what happens in between (the
    // plan's lines are then compared with those of a plan alone).
    const auto planned = [&](const Case &c) {
        // The plan's texts are its caller's, gone once it returns: a rename must use its own.
        Requests texts = c.planned;
        ASSERT_EQ(plan(*loaded.x, archive, texts, c.planReorder.value_or(c.reorder)).result, QUILLON_OK)
            << lastFailure(*loaded.x).reason;
        // The raw requests the plan saw pointed into these strings. Filling them with '#' after it
        // returns means a job that reused those pointers would store '#'s, and the comparison with
        // the same job alone would catch it.
        for (auto &request : texts)
            std::fill(request.newName.begin(), request.newName.end(), u'#');
    };
    const auto listedWhole = [&](const Case &) {
        ASSERT_EQ(loaded.plugin.list(archive).endResult, QUILLON_END);
    };
    // Delivers only the first entry and then closes. What such a listing found cannot stand for
    // the whole archive.
    const auto listedInPart = [&](const Case &) {
        EntryRecord record{};
        ASSERT_EQ(loaded.plugin.open(archive, record), QUILLON_OK);
        ASSERT_EQ(loaded.plugin.next(record), QUILLON_OK);
        loaded.plugin.close(record);
    };
    const struct {
        const char *what;
        std::function<void(const Case &)> first;
        bool planAgain;
        bool inPart = false; // what it found cannot stand for the archive's entries
    } firsts[] = {
        {"a plan", planned, false},
        {"a whole listing", listedWhole, false},
        {"a whole listing, then a plan after", listedWhole, true},
        {"a listing closed before its end", listedInPart, false, true},
    };
    // Sets the time back an hour and leaves the bytes as they are. The case marks the entries as
    // unchanged.
    const auto timeChanged = [&] {
        fs::last_write_time(archive, fs::last_write_time(archive) - std::chrono::hours(1));
        return sample;
    };
    const Case cases[] = {
        {"nothing", untouched, {{0, u"a.txt"}}, {{0, u"a.txt"}}, false},
        {"other requests and an order",
         untouched,
         {{2, u"a.bin"}},
         {{2, u"first"}, {0, u"second"}, {2, u"third"}},
         true},
        {"other requests without the plan's order",
         untouched,
         {{4, u"x"}, {1, u"y"}},
         {{1, u"caf\u00E9 2.txt"}},
         false},
        {"another archive renamed over it", replacedBy(longer), one, one, false},
        {"rewritten in place, longer", rewrittenAs(longer), one, one, false},
        // Damaged as it reads now: the change, not the damage, is the cause.
        {"rewritten in place, cut short", rewrittenAs(sample.substr(0, sample.size() / 2)), one, one, false},
        {"cut short to a few bytes", rewrittenAs(sample.substr(0, 10)), one, one, false},
        {"a damaged copy renamed over it", replacedBy(sample.substr(0, sample.size() / 2)), one, one, false},
        {"rewritten in place, same size", rewrittenAs(sameSize), one, one, false, std::nullopt, true},
        {"its modification time changed alone", timeChanged, one, one, false, std::nullopt, true},
        {"listed in between", listed, one, one, false},
        {"the same requests, new names in UTF-8 and an order",
         untouched,
         {{2, u"\u00FCber.bin"}, {0, u"first.txt"}, {1, u"caf\u00E9 3.txt"}},
         {{2, u"\u00FCber.bin"}, {0, u"first.txt"}, {1, u"caf\u00E9 3.txt"}},
         true},
        {"the same requests with an order the plan had not",
         untouched,
         {{2, u"a.bin"}, {1, u"b2.txt"}},
         {{2, u"a.bin"}, {1, u"b2.txt"}},
         true,
         false},
        {"the same entries, one name changed",
         untouched,
         {{0, u"a.txt"}, {1, u"b.txt"}},
         {{0, u"a.txt"}, {1, u"caf\u00E9 4.txt"}},
         false},
    };
    for (const auto &first : firsts)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(first.what) + "; " + c.what);
            writeBytes(archive, sample);
            first.first(c);
            const std::string then = c.between();
            // Example: for "rewritten in place, same size" after a whole listing, the file has
            // changed but its entries have not, so the job goes on. After a listing closed early,
            // the same case is refused.
            const bool changed = then != sample || c.sameEntries;
            if (changed && (!c.sameEntries || first.inPart)) {
                // When a plan follows the first step, the plan is what must refuse.
                const std::int32_t result = first.planAgain
                                                ? plan(*loaded.x, archive, c.renamed, c.reorder).result
                                                : renameWatched(*loaded.x, archive, c.renamed, c.reorder);
                EXPECT_EQ(result, QUILLON_CANNOT_OPEN);
                EXPECT_NE(lastFailure(*loaded.x).reason.find("the archive changed since it was listed"),
                          std::string::npos)
                    << lastFailure(*loaded.x).reason;
                // The refusal leaves the archive as the change left it, with no file beside it.
                EXPECT_EQ(readBytes(archive), then);
                EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1)
                    << "something was left beside the archive";
                fs::remove(archive);
                continue;
            }
            const auto planAgain = [&](const fs::path &which) {
                const PlanRun run = plan(*loaded.x, which, c.renamed, c.reorder);
                EXPECT_EQ(run.result, QUILLON_OK) << lastFailure(*loaded.x).reason;
                return run.lines;
            };
            // A plan run again must give the same lines on the archive as on a fresh copy of the
            // same bytes.
            const std::vector<PlanLine> lines =
                first.planAgain ? planAgain(archive) : std::vector<PlanLine>{};
            ASSERT_EQ(renameWatched(*loaded.x, archive, c.renamed, c.reorder), QUILLON_OK)
                << lastFailure(*loaded.x).reason;
            // The job alone gets the same bytes with nothing kept for it. Both archives must end
            // up identical, and different from what they were.
            writeBytes(alone, then);
            if (first.planAgain) {
                EXPECT_EQ(lines, planAgain(alone));
            }
            ASSERT_EQ(renameWatched(*loaded.x, alone, c.renamed, c.reorder), QUILLON_OK)
                << lastFailure(*loaded.x).reason;
            EXPECT_EQ(readBytes(archive), readBytes(alone));
            EXPECT_NE(readBytes(archive), then) << "nothing was renamed";
            fs::remove(archive);
            fs::remove(alone);
        }
}

// LHA keeps no listing for the job that follows, only what the archive was and what the listing
// found: the job lists it again and goes on only where it finds the file that was listed or
// planned, or a file with the same entries.
TEST_F(BoundaryExtension, AnLhaJobAfterAListingOrAPlanRenamesOnlyTheFileThatWasListed) {
    const fs::path archive = scratch_ / "kept.lzh";
    // Without member 0, index 1 now names what was entry 2, so the same request would rename a
    // different member.
    LhaArchive shifted = lhaSample(); // every entry moves up one place
    shifted.members.erase(shifted.members.begin());
    const std::string sample = test::buildLhaArchive(lhaSample());
    const std::string other = test::buildLhaArchive(shifted);
    Loaded loaded(kLha);
    ASSERT_NE(loaded.x, nullptr);
    const std::vector<LoadedPlugin::Request> requests{{1, u"renamed.txt"}};
    const auto listed = [&] { ASSERT_EQ(loaded.plugin.list(archive).endResult, QUILLON_END); };
    const std::function<void()> firsts[] = {
        listed,
        [&] {
            listed();
            ASSERT_EQ(plan(*loaded.x, archive, requests, false).result, QUILLON_OK)
                << lastFailure(*loaded.x).reason;
        },
    };
    const struct {
        const char *what;
        const std::string *by; // what replaced the archive in between
    } betweens[] = {
        {"unchanged", nullptr}, {"replaced by other entries", &other}, {"replaced by a copy", &sample}};
    for (const auto &first : firsts)
        for (const auto &between : betweens) {
            SCOPED_TRACE(between.what);
            writeBytes(archive, sample);
            first();
            if (between.by != nullptr) {
                writeBytes(scratch_ / "other.lzh", *between.by);
                fs::rename(scratch_ / "other.lzh", archive);
            }
            const std::int32_t result = renameWatched(*loaded.x, archive, requests, false);
            if (between.by == &other) {
                EXPECT_EQ(result, QUILLON_CANNOT_OPEN);
                EXPECT_NE(lastFailure(*loaded.x).reason.find("the archive changed since it was listed"),
                          std::string::npos)
                    << lastFailure(*loaded.x).reason;
                EXPECT_EQ(readBytes(archive), other);
            } else {
                ASSERT_EQ(result, QUILLON_OK) << lastFailure(*loaded.x).reason;
                const auto after = loaded.plugin.list(archive);
                ASSERT_EQ(after.entries.size(), 5u);
                EXPECT_EQ(utf8(after.entries[1].name), "renamed.txt");
                // Split after \xBC because a hex escape would take the 'b' that follows.
                EXPECT_EQ(utf8(after.entries[2].name), "\xC3\xBC"
                                                       "ber.txt");
            }
            // Whether the job goes on or is refused, only the archive remains in the directory.
            EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1);
            fs::remove(archive);
        }
}

// The six operations' rename lists the archive itself, whatever a listing before it found: a host
// of the six operations may list to check a rename, then put another archive under the same name
// and rename that.
TEST_F(BoundaryExtension, TheSixOperationRenameListsAChangedArchiveItself) {
    LhaArchive shifted = lhaSample();
    shifted.members.erase(shifted.members.begin());
    ZipBuilder longer = zipSample();
    longer.entries[0].data = std::string(300, 'q');
    const struct {
        const Format &format;
        std::string sample, other;
    } formats[] = {
        {kLha, test::buildLhaArchive(lhaSample()), test::buildLhaArchive(shifted)},
        {kZip, asText(zipSample().build().bytes), asText(longer.build().bytes)},
    };
    const std::vector<LoadedPlugin::Request> requests{{1, u"renamed.txt"}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.format.extension);
        const fs::path archive = scratch_ / ("kept" + std::string(f.format.extension));
        const fs::path alone = scratch_ / ("alone" + std::string(f.format.extension));
        Loaded loaded(f.format);
        for (const std::string *then : {&f.sample, &f.other}) {
            writeBytes(archive, f.sample);
            ASSERT_EQ(loaded.plugin.list(archive).endResult, QUILLON_END);
            writeBytes(archive, *then);
            // The time is set back an hour in both cases, so the file differs in time from the one
            // listed even when its bytes are the same. The six-operation rename lists it again and
            // matches the rename of a fresh copy.
            fs::last_write_time(archive, fs::last_write_time(archive) - std::chrono::hours(1));
            ASSERT_EQ(loaded.plugin.rename(archive, requests, false, QUILLON_BACKUP_REMOVE), QUILLON_OK);
            writeBytes(alone, *then);
            ASSERT_EQ(loaded.plugin.rename(alone, requests, false, QUILLON_BACKUP_REMOVE), QUILLON_OK);
            EXPECT_EQ(readBytes(archive), readBytes(alone));
            EXPECT_NE(readBytes(archive), *then) << "nothing was renamed";
        }
    }
}

// And it does go on from what was kept where the archive is unchanged: it reads less of the
// archive than the same job alone, and plans and writes the same.
TEST(BoundaryExtensionInjected, AJobAfterAPlanOrAListingDoesNotListTheArchiveAgain) {
    using Ops = frame::PluginOperations<test::kZipTraits>;
    const QuillonExtension &x = Ops::kExtension;
    const std::string bytes = asText(zipSample().build().bytes);
    // Entry 3 is the directory, so its new name keeps the closing slash.
    const std::vector<LoadedPlugin::Request> requests{{1, u"b.txt"}, {3, u"d/"}};
    const auto planned = [&] {
        EXPECT_EQ(plan(x, "/box/a.zip", requests, false).result, QUILLON_OK) << lastFailure(x).reason;
    };
    struct Job {
        std::uint64_t reads = 0;
        std::vector<PlanLine> lines;
        std::string result;
    };
    // Runs before, then the job (a rename or a plan) on an archive of its own: what the job read and
    // what came of it.
    const auto job = [&](const std::function<void()> &before, bool rename) {
        platform::MemoryFileSystem memory;
        memory.addDirectory("/box");
        memory.addFile("/box/a.zip", bytes);
        platform::installFileSystem(&memory);
        if (before)
            before();
        memory.resetCalls();
        Job done;
        if (rename) {
            EXPECT_EQ(renameWatched(x, "/box/a.zip", requests, false), QUILLON_OK) << lastFailure(x).reason;
        } else {
            PlanRun run = plan(x, "/box/a.zip", requests, false);
            EXPECT_EQ(run.result, QUILLON_OK) << lastFailure(x).reason;
            done.lines = std::move(run.lines);
        }
        done.reads = memory.callCount(platform::FsCall::read);
        done.result = asText(*memory.contents("/box/a.zip"));
        Ops::exit(); // lets anything kept go
        platform::installFileSystem(nullptr);
        return done;
    };
    // Baselines with nothing before them. Each job that follows a step must read less than its
    // baseline and give the same lines and bytes.
    const Job renameAlone = job(nullptr, true);
    const Job planAlone = job(nullptr, false);
    EXPECT_NE(renameAlone.result, bytes);
    const struct {
        const char *what;
        std::function<void()> before;
        bool rename;
        const Job &alone;
    } cases[] = {
        {"a rename after a plan", planned, true, renameAlone},
        {"a rename after a listing", listZipSampleToItsEnd, true, renameAlone},
        {"a plan after a listing", listZipSampleToItsEnd, false, planAlone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Job after = job(c.before, c.rename);
        EXPECT_LT(after.reads, c.alone.reads);
        EXPECT_EQ(after.lines, c.alone.lines);
        EXPECT_EQ(after.result, c.alone.result);
    }
}

// planWith with QUILLON_PLAN_RENAMED_NAMES_ONLY: the lines of a plan, but those of the entries
// that keep their names without the name, and without reading the archive again for them.
TEST(BoundaryExtensionInjected, APlanWithoutTheKeptNamesGivesTheSameLinesAndReadsNothingForThem) {
    using Ops = frame::PluginOperations<test::kZipTraits>;
    const QuillonExtension &x = Ops::kExtension;
    const std::string bytes = asText(zipSample().build().bytes);
    struct Planned {
        PlanRun run;
        std::uint64_t reads = 0;
    };
    // A plan after a listing (as quillon plans), on an archive of its own.
    const auto planned = [&](const std::vector<LoadedPlugin::Request> &requests, bool reorder,
                             std::optional<std::uint32_t> flags) {
        platform::MemoryFileSystem memory;
        memory.addDirectory("/box");
        memory.addFile("/box/a.zip", bytes);
        platform::installFileSystem(&memory);
        listZipSampleToItsEnd();
        memory.resetCalls();
        Planned done;
        done.run = flags ? planWith(x, "/box/a.zip", requests, reorder, *flags)
                         : plan(x, "/box/a.zip", requests, reorder);
        done.reads = memory.callCount(platform::FsCall::read);
        Ops::exit();
        platform::installFileSystem(nullptr);
        return done;
    };
    using Requests = std::vector<LoadedPlugin::Request>;
    const struct {
        const char *what;
        Requests requests;
        bool reorder;
    } cases[] = {
        {"two of five renamed", {{1, u"b.txt"}, {3, u"d/"}}, false},
        {"nothing asked", {}, false},
        {"reordered", {{4, u"first"}, {0, u"second"}}, true},
        {"a refused request beside a good one", {{1, u"b.txt"}, {9, u"none"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Planned whole = planned(c.requests, c.reorder, std::nullopt);
        // Flag 0 must give exactly what plan gives.
        const Planned withFlagZero = planned(c.requests, c.reorder, 0u);
        const Planned renamedOnly = planned(c.requests, c.reorder, QUILLON_PLAN_RENAMED_NAMES_ONLY);
        EXPECT_EQ(withFlagZero.run.result, whole.run.result);
        EXPECT_EQ(withFlagZero.run.lines, whole.run.lines);
        ASSERT_EQ(renamedOnly.run.result, whole.run.result);
        ASSERT_EQ(renamedOnly.run.lines.size(), whole.run.lines.size());
        for (std::size_t i = 0; i < whole.run.lines.size(); ++i) {
            // With the flag, a line for an entry that keeps its name carries an empty name. Every
            // other field, and every changed line, stays as plan gives it.
            PlanLine expected = whole.run.lines[i];
            if (!expected.changed)
                expected.storedName.clear();
            EXPECT_EQ(renamedOnly.run.lines[i], expected) << "line " << i;
        }
        // Reads are compared only for plans that succeed. The one with the unlisted request 9 is
        // refused.
        if (whole.run.result == QUILLON_OK) {
            EXPECT_GT(whole.reads, 0u) << "the kept names are read again";
            EXPECT_EQ(renamedOnly.reads, 0u);
        }
    }

    // A flag it does not know is refused, never ignored (the rename's flags likewise).
    const Planned unknown = planned({{1, u"b.txt"}}, false, 0x2u);
    EXPECT_EQ(unknown.run.result, QUILLON_NO_ENTRY);
    EXPECT_TRUE(unknown.run.lines.empty());
    EXPECT_EQ(lastFailure(x).cause, static_cast<std::uint32_t>(QUILLON_CAUSE_INVALID_REQUEST));
    // A fresh in-memory archive, because planned has already uninstalled its own. A rename flag it
    // does not know is refused and leaves the bytes as they were.
    platform::MemoryFileSystem memory;
    memory.addDirectory("/box");
    memory.addFile("/box/a.zip", bytes);
    platform::installFileSystem(&memory);
    EXPECT_EQ(renameWatched(x, "/box/a.zip", {{1, u"b.txt"}}, false, nullptr, 0x4u), QUILLON_NO_ENTRY);
    EXPECT_EQ(lastFailure(x).cause, static_cast<std::uint32_t>(QUILLON_CAUSE_INVALID_REQUEST));
    EXPECT_EQ(asText(*memory.contents("/box/a.zip")), bytes);
    Ops::exit();
    platform::installFileSystem(nullptr);
}

TEST_F(BoundaryExtension, ThePlanCollectsEveryRefusalAndTheRenameGivesTheFirst) {
    for (const Format &format : {kLha, kZip}) {
        SCOPED_TRACE(format.extension);
        Loaded loaded(format);
        ASSERT_NE(loaded.x, nullptr);
        const fs::path archive = scratch_ / (std::string("refused") + format.extension);
        writeBytes(archive, sampleOf(format));
        const std::string before = readBytes(archive);
        // A unit each format refuses to store. Entry 3 gets it followed by '/', so the directory
        // keeps its slash and only the bad unit is wrong.
        const std::u16string bad = format.library == kLha.library ? u"a\uFFFF" : u"a\xDC00";
        const std::vector<LoadedPlugin::Request> requests = {
            {1, bad}, {2, u"fine"}, {77, u"x"}, {3, bad + u"/"}};

        const PlanRun planned = plan(*loaded.x, archive, requests, false);
        EXPECT_EQ(planned.result, QUILLON_NO_ENTRY);
        const Failure first = lastFailure(*loaded.x);
        // Six lines: one for each of the five entries, and one after them for request 77, which
        // names no entry.
        ASSERT_EQ(planned.lines.size(), 6u);
        std::vector<std::int32_t> refusedEntries;
        for (std::size_t i = 0; i < 5; ++i)
            if (planned.lines[i].refusal) {
                refusedEntries.push_back(planned.lines[i].entryIndex);
                EXPECT_NE(
                    planned.lines[i].refusal->find("entry " + std::to_string(planned.lines[i].entryIndex)),
                    std::string::npos)
                    << *planned.lines[i].refusal;
            }
        EXPECT_EQ(refusedEntries, (std::vector<std::int32_t>{1, 3}));
        EXPECT_TRUE(planned.lines[2].changed);
        EXPECT_EQ(utf8(planned.lines[2].storedName), "fine");
        const PlanLine &unlisted = planned.lines[5];
        EXPECT_EQ(unlisted.position, -1);
        EXPECT_EQ(unlisted.entryIndex, -1);
        ASSERT_TRUE(unlisted.refusal);
        EXPECT_NE(unlisted.refusal->find("entry 77"), std::string::npos) << *unlisted.refusal;
        // The refusal lastFailure holds is the one for the unlisted request, although its line
        // comes last.
        EXPECT_EQ(first.reason, *unlisted.refusal) << "lastFailure holds the first refusal";

        EXPECT_EQ(renameWatched(*loaded.x, archive, requests, false), QUILLON_NO_ENTRY);
        EXPECT_EQ(lastFailure(*loaded.x).reason, first.reason);
        // Without the unlisted request the rename stops at the first name it cannot store.
        EXPECT_EQ(renameWatched(*loaded.x, archive, {requests[0], requests[1], requests[3]}, false),
                  QUILLON_NO_ENTRY);
        EXPECT_EQ(lastFailure(*loaded.x).reason, *planned.lines[1].refusal);
        EXPECT_EQ(lastFailure(*loaded.x).entryIndex, 1);
        EXPECT_EQ(readBytes(archive), before);
        fs::remove(archive);
    }
}

TEST_F(BoundaryExtension, StoppingAtAnyEntryLeavesTheArchiveAsItWas) {
    for (const Format &format : {kLha, kZip}) {
        SCOPED_TRACE(format.extension);
        Loaded loaded(format);
        ASSERT_NE(loaded.x, nullptr);
        const fs::path archive = scratch_ / (std::string("stop") + format.extension);
        writeBytes(archive, sampleOf(format));
        const std::string before = readBytes(archive);
        const std::vector<LoadedPlugin::Request> requests = {{0, u"zero"}, {2, u"two"}};

        // Entries 0 to 4, the count before the archive is finished, and the count again once it
        // is written and checked, just before it takes the archive's name.
        for (std::int32_t stopAt = 0; stopAt <= 6; ++stopAt) {
            Watch watch;
            watch.stopAtCall = stopAt;
            EXPECT_EQ(renameWatched(*loaded.x, archive, requests, false, &watch, 0), QUILLON_CANCELLED)
                << stopAt;
            EXPECT_EQ(watch.calls.size(), static_cast<std::size_t>(stopAt + 1)) << "no call after the stop";
            EXPECT_EQ(lastFailure(*loaded.x).cause, QUILLON_CAUSE_CANCELLED);
            EXPECT_EQ(readBytes(archive), before) << stopAt;
            EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{archive.filename().string()}) << stopAt;
        }

        Watch watch;
        ASSERT_EQ(renameWatched(*loaded.x, archive, requests, false, &watch), QUILLON_OK);
        ASSERT_EQ(watch.calls.size(), 7u);
        for (std::size_t i = 0; i < watch.calls.size(); ++i) {
            // Positions run 0 to 4 and then stay at 5 for the last two calls. done never goes down
            // and never passes total.
            EXPECT_EQ(watch.calls[i].position, static_cast<std::int32_t>(std::min<std::size_t>(i, 5)));
            EXPECT_LE(watch.calls[i].done, watch.calls[i].total);
            if (i > 0) {
                EXPECT_GE(watch.calls[i].done, watch.calls[i - 1].done);
            }
        }
        // The total is the old archive's size. The last done is the size of the archive as
        // written.
        EXPECT_EQ(watch.calls.front().total, before.size());
        EXPECT_EQ(watch.calls.back().done, fs::file_size(archive));
        fs::remove(archive);

        // Another program that appends to the archive while the host is asked, even at the last
        // call, just before the swap: the job says so and leaves the archive as that program left it.
        for (std::size_t changeAt : {std::size_t{0}, std::size_t{6}}) {
            writeBytes(archive, before);
            Watch changing;
            // Appends at the given call number. Call 6 is the last, just before the new archive
            // would take the old one's name.
            changing.meanwhile = [&](std::size_t call) {
                if (call == changeAt)
                    std::ofstream(archive, std::ios::binary | std::ios::app) << "appended";
            };
            EXPECT_EQ(renameWatched(*loaded.x, archive, requests, false, &changing), QUILLON_CANNOT_OPEN)
                << changeAt;
            EXPECT_NE(lastFailure(*loaded.x).reason.find("the archive changed during the rename"),
                      std::string::npos)
                << lastFailure(*loaded.x).reason;
            // The rename refuses and leaves the appended archive exactly as the other program left
            // it, with no file beside it.
            EXPECT_EQ(readBytes(archive), before + "appended") << changeAt;
            EXPECT_EQ(namesIn(scratch_.path()), std::set<std::string>{archive.filename().string()})
                << changeAt;
            fs::remove(archive);
        }
    }
}

} // namespace
