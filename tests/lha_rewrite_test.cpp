// Rewriting LHA archives with new names: header layout, conversions, tails, and checks by
// independent readers where they are installed.
#include "frame/rename_job.h"
#include "lha/crc16.h"
#include "lha/lha_listing.h"
#include "lha/lha_rewrite.h"
#include "platform/code_page.h"
#include "platform/local_time.h"
#include "platform/message_pump.h"
#include "support/lha_builder.h"
#include "support/lha_facts.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillon;
using quillon::test::LhaArchive;
using quillon::test::LhaExt;
using quillon::test::LhaMember;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

std::uint16_t crcOf(const std::string &data) {
    return lha::crc16(reinterpret_cast<const std::byte *>(data.data()),
                      static_cast<std::uint32_t>(data.size()));
}

LhaMember stored(int level, std::string name, std::string data) {
    LhaMember m;
    m.level = level;
    m.data = std::move(data);
    m.dataCrc = crcOf(m.data);
    m.timeStamp = level >= 2 ? 946684800u : 0x28210000u; // 2000-01-01 00:00:00
    if (level <= 1) {
        m.name = std::move(name);
    } else {
        m.ext.push_back({0x01, std::move(name)});
    }
    return m;
}

// A level-2 directory member "sub/" and a symbolic link "l" to "t".
LhaMember linkMember() {
    LhaMember link = stored(2, "l|t", "");
    link.method = "-lhd-";
    return link;
}
LhaMember directoryMember() {
    LhaMember directory = stored(2, "", "");
    directory.method = "-lhd-";
    directory.ext.push_back({0x02, "sub\xFF"});
    return directory;
}

std::uint16_t u16at(const std::string &s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1])
                                                                             << 8);
}

// A level-2 header taken apart without our own decoder: its size, its extended headers in order.
struct RawLevel2 {
    std::size_t size = 0;
    std::vector<std::pair<std::uint8_t, std::string>> ext;
    std::string bytes;
};

RawLevel2 takeApart(const std::string &archive, std::size_t at) {
    RawLevel2 raw;
    raw.size = u16at(archive, at);
    raw.bytes = archive.substr(at, raw.size);
    std::size_t o = at + 26;
    std::size_t next = u16at(archive, at + 24);
    while (next != 0 && o + next <= at + raw.size) {
        raw.ext.push_back({static_cast<std::uint8_t>(archive[o]), archive.substr(o + 1, next - 3)});
        o += next;
        next = u16at(archive, o - 2);
    }
    return raw;
}

class LhaRewrite : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("quillon-lha-") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = dir_ / "a.lzh";
        const char *tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        platform::reloadTimeZone();
        platform::overrideActiveAnsiCodePage(1252);
    }
    void TearDown() override {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        platform::reloadTimeZone();
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    frame::RenameJobOutcome rename(std::vector<frame::RenameRequestText> requests, bool reorder = false) {
        auto binding = lha::makeLhaBinding();
        frame::RenameJobSettings settings;
        settings.reorder = reorder;
        settings.durable = false;
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    std::vector<std::u16string> listNames() {
        std::vector<std::u16string> names;
        auto listing = lha::makeLhaListing();
        frame::ListedEntry entry;
        if (listing->open(archive_, entry) != frame::OpenOutcome::entry)
            return names;
        do
            names.push_back(entry.name);
        while (listing->next(entry) == frame::NextOutcome::entry);
        listing->close();
        return names;
    }

    fs::path dir_;
    fs::path archive_;
    std::optional<std::string> savedTz_;
};

TEST_F(LhaRewrite, UnchangedLevel2MembersAreCopiedVerbatimWithoutLettingMessagesRun) {
    LhaArchive a;
    a.leading = "MZ stub without a header";
    a.members = {stored(2, "one.txt", "first"), stored(2, "two.txt", "second")};
    const std::string original = test::buildLhaArchive(a);
    writeFile(archive_, original);
    const auto pumps = platform::pumpCount();
    auto outcome = rename({{0, u"one.txt"}});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(readFile(archive_), original);
    EXPECT_EQ(platform::pumpCount(), pumps);
}

// Whether a member is rebuilt depends on its final name against its listed one, not on the last
// request alone: a repeated request keeps the new name, a request back to the old name keeps the
// member's bytes.
TEST_F(LhaRewrite, RepeatedRequestsForOneMemberEndWithTheLatestName) {
    LhaArchive a;
    a.members = {stored(2, "one.txt", "first"), stored(2, "two.txt", "second")};
    const std::string original = test::buildLhaArchive(a);
    writeFile(archive_, original);
    ASSERT_EQ(rename({{0, u"B"}, {0, u"B"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"B", u"two.txt"}));
    writeFile(archive_, original);
    ASSERT_EQ(rename({{1, u"C"}, {1, u"two.txt"}}).result, 0);
    EXPECT_EQ(readFile(archive_), original);
}

// A renamed member keeps every fact but its name, as a reader of the format sees it and as lhasa and
// 7-Zip list it in two time zones, and bsdtar still reads every member; its unrenamed neighbours of
// levels 0 and 1 and the bytes after the end byte stay byte for byte.
TEST_F(LhaRewrite, RenamedMembersKeepEveryFactButTheirName) {
    // 2010-01-01 00:00:00 as an MS-DOS stamp and as Unix seconds.
    const std::uint32_t dos2010 = 0x3C210000u;
    const std::string unix2010 = test::le32(1262304000u);
    const std::string unixArea =
        "U" + std::string(1, '\0') + unix2010 + test::le16(0100644) + test::le16(1000) + test::le16(100);
    const std::string windowsTimes(24, '\x07');

    LhaMember unix0 = stored(0, "unix.txt", "level 0, Unix area");
    unix0.timeStamp = dos2010;
    unix0.extra = unixArea;
    LhaMember attribute0 = stored(0, "dir\\zero.txt", "attribute 0");
    attribute0.attribute = 0x00;
    LhaMember comment0 = stored(0, std::string("amiga.txt\0a comment", 19), "level 0, comment");
    LhaMember comment1 = stored(1, std::string("amiga1.txt\0a comment", 20), "level 1, comment");
    comment1.osId = 'A';
    LhaMember unix1 = stored(1, "one.txt", "level 1, Unix headers");
    unix1.osId = 'U';
    unix1.timeStamp = dos2010;
    unix1.ext = {{0x54, test::le32(1262304000u + 3600)},
                 {0x50, test::le16(0100600)},
                 {0x51, test::le16(100) + test::le16(1000)},
                 {0x52, "user"},
                 {0x53, "group"},
                 {0x3F, "a comment"},
                 {0x7F, "unknown"}};
    LhaMember windows2 = stored(2, "two.txt", "level 2, Windows headers");
    windows2.ext.push_back({0x40, std::string(2, '\0')});
    windows2.ext.push_back({0x41, windowsTimes});
    windows2.ext.push_back({0x7E, "kept"});
    LhaMember unix3 = stored(3, "three.txt", "level 3");
    unix3.osId = 'U';
    unix3.ext.push_back({0x50, test::le16(0100755)});
    // Symbolic links as Unix tools store them: "name|target" with the directory method.
    LhaMember link2 = stored(2, "target", "");
    link2.method = "-lhd-";
    link2.osId = 'U';
    link2.ext.push_back({0x02, "link|path\xFFto\xFF"});
    link2.ext.push_back({0x50, test::le16(0120777)});
    LhaMember link1 = stored(1, "l1|t1", "");
    link1.method = "-lhd-";

    struct Case {
        const char *label;
        LhaMember member;
        std::u16string newName;
        std::u16string listed; // after the rename
        int level;             // after the rename
        // bsdtar stops at a name stored only as code-page bytes that are not ASCII: it takes them for
        // another code page.
        bool bsdtarReadsIt = true;
    };
    const std::vector<Case> cases = {
        {"level-0 Unix area", unix0, u"renamed.txt", u"renamed.txt", 0},
        {"level-0 attribute 0", attribute0, u"sub/new.txt", u"sub/new.txt", 0},
        {"level-0 comment", comment0, u"new.txt", u"new.txt", 0},
        // Names level 0 cannot hold: level 1, with the Unix area and the comment in extended headers.
        {"level-0 Unix area, UTF-16 name", unix0, u"\u03A9.txt", u"\u03A9.txt", 1},
        {"level-0 comment, long name", comment0, std::u16string(240, u'c'), std::u16string(240, u'c'), 1},
        {"level-0 attribute 0, UTF-16 name", attribute0, u"d/\u03A9.txt", u"d/\u03A9.txt", 1},
        {"level-1 Unix headers", unix1, u"d/\u00E9.txt", u"d/\u00E9.txt", 1, false},
        {"level-1 comment", comment1, u"d/new.txt", u"d/new.txt", 1},
        {"level-2 attribute 0, Windows times, unknown", windows2, u"w/two.bin", u"w/two.bin", 2},
        {"level-3", unix3, u"3.txt", u"3.txt", 3},
        {"link renamed alone", link2, u"newlink", u"newlink|path/to/target", 2},
        {"link and target", link2, u"newlink|elsewhere", u"newlink|elsewhere", 2},
        {"level-1 link", link1, u"dir/l2", u"dir/l2|t1", 1},
    };
    LhaMember neighbour0 = unix0;
    neighbour0.name = "n0.txt";
    neighbour0.attribute = 0x00;
    LhaMember neighbour1 = unix1;
    neighbour1.name = "n1.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LhaArchive a;
        a.members = {neighbour0, c.member, neighbour1};
        a.trailing = "after the end";
        writeFile(archive_, test::buildLhaArchive(a));
        const auto before = test::readLhaFacts(archive_);
        ASSERT_TRUE(before.ok) << before.why;
        std::vector<std::vector<std::string>> beforeRows;
        for (const char *zone : {"UTC", "Asia/Tokyo"}) {
            beforeRows.push_back(test::lhasaRowsWithoutNames(archive_, zone));
            beforeRows.push_back(test::sevenZipRowsWithoutNames(archive_, zone));
        }
        const auto bsdtarBefore = test::bsdtarMemberCount(archive_);
        const auto outcome = rename({{1, c.newName}});
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        const std::vector<std::u16string> names = listNames();
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[1], c.listed);
        if (bsdtarBefore && c.bsdtarReadsIt) {
            EXPECT_EQ(test::bsdtarMemberCount(archive_), bsdtarBefore) << "bsdtar -tf reads every member";
        }

        const auto after = test::readLhaFacts(archive_);
        ASSERT_TRUE(after.ok) << after.why;
        ASSERT_EQ(after.members.size(), 3u);
        EXPECT_EQ(after.tail, before.tail);
        EXPECT_EQ(after.members[0].headerBytes, before.members[0].headerBytes);
        EXPECT_EQ(after.members[2].headerBytes, before.members[2].headerBytes);
        EXPECT_EQ(after.members[1].level, c.level);
        EXPECT_EQ(test::lhaFactDifferences(before.members[1], after.members[1]), std::vector<std::string>{});
        if (c.level != before.members[1].level)
            continue; // lhasa shows the level, 7-Zip the Unix time and system; the facts above stay
        // Where a tool sees every member of the original (lhasa stops at a level-1 link without
        // extended headers, which a renamed one has).
        std::size_t row = 0;
        for (const char *zone : {"UTC", "Asia/Tokyo"}) {
            for (const bool lhasa : {true, false}) {
                const auto &was = beforeRows[row++];
                if (was.size() != 3)
                    continue;
                EXPECT_EQ(lhasa ? test::lhasaRowsWithoutNames(archive_, zone)
                                : test::sevenZipRowsWithoutNames(archive_, zone),
                          was)
                    << (lhasa ? "lhasa vv in " : "7zz l -slt in ") << zone;
            }
        }
        if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
            const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
}

// A renamed level-0 member stays level 0 only where every reader reads its name alike: a double-byte
// character ending in 0x5C would be a "\\" outside its code page, so such a name takes level 1, as
// does one longer than 221 bytes, whose level-0 header bsdtar refuses.
TEST_F(LhaRewrite, Level0MembersStayLevel0WhereTheNameReadsTheSameEverywhere) {
    platform::overrideActiveAnsiCodePage(932);
    struct Case {
        std::u16string name;
        int level;
    };
    for (const Case &c :
         {Case{u"\u65E5\u672C.txt", 0}, Case{u"d/\u8868.txt", 1}, Case{std::u16string(250, u'x'), 1},
          Case{std::u16string(221, u'x'), 0}, Case{std::u16string(222, u'x'), 1}}) {
        LhaArchive a;
        a.members = {stored(0, "old.txt", "data")};
        writeFile(archive_, test::buildLhaArchive(a));
        ASSERT_EQ(rename({{0, c.name}}).result, 0);
        EXPECT_EQ(listNames(), std::vector<std::u16string>{c.name});
        const auto facts = test::readLhaFacts(archive_);
        ASSERT_EQ(facts.members.size(), 1u);
        EXPECT_EQ(facts.members[0].level, c.level);
    }
}

// A request for the name a member already bears once stored ("\\" for "/", a directory's name
// without its closing "/", a link's without its target) renames nothing: every header stays byte for
// byte, a level-0 one too, which a new name would build anew at level 1.
TEST_F(LhaRewrite, ANameTheMemberAlreadyBearsOnceStoredLeavesItsHeader) {
    platform::overrideActiveAnsiCodePage(932);
    LhaArchive a;
    // \x83\x5C is one Shift_JIS character; the other backslash is a separator.
    a.members = {stored(0, "\x83\x5C\\file.txt", "data"), linkMember(), directoryMember()};
    const std::string original = test::buildLhaArchive(a);
    writeFile(archive_, original);
    ASSERT_EQ(listNames(), (std::vector<std::u16string>{u"\u30BD/file.txt", u"l|t", u"sub/"}));
    const auto outcome = rename({{0, u"\u30BD\\file.txt"}, {1, u"l"}, {2, u"sub"}});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(readFile(archive_), original);
}

// A file or a link never takes a name that makes it a directory, nor an empty name (readers take
// its header for the end of the archive, and lose the members after it); the archive is left
// untouched. A directory keeps its closing separator whatever name it gets. Nor does a link take
// a name whose code page form holds the byte of "|" ("ポ" in 932): readers split its name there.
TEST_F(LhaRewrite, RefusesAFileOrLinkRenamedToADirectoryNameAndEmptyNames) {
    platform::overrideActiveAnsiCodePage(932);
    LhaArchive a;
    a.members = {stored(1, "file.txt", "data"), linkMember(), directoryMember()};
    const std::string original = test::buildLhaArchive(a);
    const struct {
        std::int32_t index;
        std::u16string name;
        const char *why;
    } refused[] = {{0, u"dir/", "ending in a separator"},
                   {0, u"dir\\", "ending in a separator"},
                   {1, u"dir/", "ending in a separator"},
                   {1, u"dir/|t", "ending in a separator"},
                   {0, u"", "empty name"},
                   {1, u"|t", "empty name"},
                   {1, u"\u30EC\u30DD\u30FC\u30C8|t", "take what follows for its target"},
                   {1, u"\u30DD", "take what follows for its target"},
                   {2, u"x|y.txt", "take the directory for a symbolic link"},
                   {2, u"a|b/c", "take the directory for a symbolic link"},
                   {2, u"\u30DD/", "take the directory for a symbolic link"}};
    for (const auto &[index, name, why] : refused) {
        writeFile(archive_, original);
        const auto outcome = rename({{index, name}});
        EXPECT_EQ(outcome.result, 3) << std::string(name.begin(), name.end());
        EXPECT_NE(outcome.status.message().find(why), std::string::npos) << outcome.status.message();
        EXPECT_EQ(readFile(archive_), original);
    }
    writeFile(archive_, original);
    ASSERT_EQ(rename({{2, u"renamed"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"file.txt", u"l|t", u"renamed/"}));
}

// Memory follows the entries, not what a header claims: a member whose chained name headers make a
// name longer than a host can take, or more extended headers than any writer makes, is damaged.
TEST_F(LhaRewrite, MembersOfOverlongChainsAreDamaged) {
    LhaMember chained = stored(1, "", "data");
    for (int i = 0; i < 100; ++i)
        chained.ext.push_back({0x01, std::string(3000, 'n')}); // 300,300 bytes of extended headers
    LhaMember longName = stored(2, "", "data");
    longName.ext.push_back({0x01, std::string(40000, 'n')}); // a name of 40,000 units
    for (const LhaMember &bad : {chained, longName}) {
        LhaArchive a;
        a.members = {stored(2, "first.txt", "first"), bad};
        const std::string original = test::buildLhaArchive(a);
        writeFile(archive_, original);
        const std::string offset = std::to_string(test::buildLhaMember(a.members[0]).size());
        auto listing = lha::makeLhaListing();
        frame::ListedEntry entry;
        ASSERT_EQ(listing->open(archive_, entry), frame::OpenOutcome::entry);
        EXPECT_EQ(listing->next(entry), frame::NextOutcome::damaged);
        EXPECT_NE(listing->lastError().message().find("offset " + offset), std::string::npos)
            << listing->lastError().message();
        listing->close();
        const auto outcome = rename({{0, u"renamed.txt"}});
        EXPECT_EQ(outcome.result, 3);
        EXPECT_EQ(readFile(archive_), original);
    }
}

// A "\" inside a level-1 member's directory or file name is part of a component: the member lists
// with it and, not renamed, keeps its header; renamed, its new name keeps such "\" as they stand,
// so that changing part of the name changes no other byte of it (they became directories). Other
// members' requested names separate their components with "\" as well as "/".
TEST_F(LhaRewrite, BackslashesInsideOldComponentsSurviveTheRebuild) {
    LhaMember level1 = stored(1, "c\\d.txt", "one");
    level1.ext = {{0x02, "sub\xFFsu\\b\xFF"}};
    LhaArchive a;
    a.members = {stored(2, "first", "zero"), level1};
    writeFile(archive_, test::buildLhaArchive(a));
    const std::vector<std::u16string> before = listNames();
    ASSERT_EQ(before, (std::vector<std::u16string>{u"first", u"sub/su\\b/c\\d.txt"}));
    ASSERT_EQ(rename({{0, u"new\\first"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"new/first", u"sub/su\\b/c\\d.txt"}));
    EXPECT_TRUE(readFile(archive_).ends_with(test::buildLhaMember(level1) + std::string(1, '\0')));

    ASSERT_EQ(rename({{1, u"sub/su\\b/c\\d.doc"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"new/first", u"sub/su\\b/c\\d.doc"}));
    const std::string renamed = readFile(archive_);
    EXPECT_NE(renamed.find("c\\d.doc"), std::string::npos);
    EXPECT_NE(renamed.find("sub\xFFsu\\b\xFF"), std::string::npos);
}

// A member that had a UTF-16 name header keeps one for every part of its new name that is not ASCII:
// readers outside the code page (bsdtar) read such a member's name exactly, and still do.
TEST_F(LhaRewrite, NamesAreStoredInTheCodePageAndInUtf16WhereItLosesSomething) {
    struct Case {
        std::uint32_t codePage;
        std::u16string name;
        std::string ansiFile, ansiDirectory; // "" where the header must be absent
        bool utf16File, utf16Directory;
        bool hadUtf16 = false; // the old header carried a UTF-16 file name
    };
    const std::vector<Case> cases = {
        {1252, u"dir/sub/file.txt", "file.txt", "dir\xFFsub\xFF", false, false},
        {1252, u"dir\\file", "file", "dir\xFF", false, false},
        {1252, u"what?.txt", "what_.txt", "", true, false},
        {1252, u"caf\u00E9.txt", "caf\xE9.txt", "", false, false},
        {1252, u"\u65E5\u672C.txt", "__.txt", "", true, false},
        // A letter whose byte is 0xFF would read back as a separator: "_" in the code page's header.
        {1252, u"\u00FF/x", "x", "_\xFF", false, true},
        {1251, u"\u041C\u043E\u044F/\u0444.txt", "\xF4.txt", "\xCC\xEE_\xFF", false, true},
        {932, u"\u8868/\u80FD.txt", "\x94\x5C.txt", "\x95\x5C\xFF", false, false},
        {932, u"\U0001F600.txt", "__.txt", "", true, false},
        {65001, u"\U0001F600.txt", "__.txt", "", true, false},
        {1252, u"\u00FCx16.txt", "\xFCx16.txt", "", true, false, true},
        {1252, u"d\u00E9/x.txt", "x.txt", "d\xE9\xFF", false, true, true},
        {1252, u"plain/x.txt", "x.txt", "plain\xFF", false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage));
        platform::overrideActiveAnsiCodePage(c.codePage);
        LhaArchive a;
        a.members = {stored(2, "old", "data")};
        if (c.hadUtf16)
            a.members[0].ext.push_back({0x44, test::utf16le(u"\u00FC16.txt")});
        writeFile(archive_, test::buildLhaArchive(a));
        auto outcome = rename({{0, c.name}});
        ASSERT_EQ(outcome.result, 0) << outcome.status.message();
        std::u16string expected = c.name;
        for (auto &unit : expected)
            if (unit == u'\\')
                unit = u'/';
        EXPECT_EQ(listNames(), std::vector<std::u16string>{expected});
        std::map<std::uint8_t, std::string> byType;
        for (auto &[type, body] : takeApart(readFile(archive_), 0).ext)
            byType[type] = body;
        EXPECT_EQ(byType[0x01], c.ansiFile);
        EXPECT_EQ(byType.count(0x02) ? byType[0x02] : "", c.ansiDirectory);
        EXPECT_EQ(byType.count(0x44) == 1, c.utf16File);
        EXPECT_EQ(byType.count(0x45) == 1, c.utf16Directory);
        if (c.hadUtf16 && std::system("command -v bsdtar >/dev/null 2>&1") == 0) {
            EXPECT_EQ(test::bsdtarMemberCount(archive_), 1u) << "bsdtar reads the renamed member";
        }
    }
}

// A header whose size would end in the byte 0x00 gets one padding byte, which the header CRC covers;
// one byte shorter gets none.
TEST_F(LhaRewrite, HeaderOf256BytesGetsAPaddingByteAndRenamedPaddedHeadersKeepTheirData) {
    struct Case {
        std::size_t nameLength; // 26 + (n + 3) + 5 bytes before any padding
        std::size_t headerSize;
        bool padded;
    };
    for (const Case &c : {Case{222, 257, true}, Case{221, 255, false}}) {
        SCOPED_TRACE(c.nameLength);
        LhaArchive a;
        a.members = {stored(2, "short", "payload")};
        writeFile(archive_, test::buildLhaArchive(a));
        ASSERT_EQ(rename({{0, std::u16string(c.nameLength, u'n')}}).result, 0);
        std::string out = readFile(archive_);
        ASSERT_EQ(u16at(out, 0), c.headerSize);
        EXPECT_EQ(out.substr(c.headerSize, 7), "payload");
        // The common header ends the extended headers, before the padding byte.
        const std::size_t crcAt = c.headerSize - (c.padded ? 1 : 0) - 4;
        ASSERT_EQ(out[crcAt - 1], '\0');
        std::string zeroed = out.substr(0, c.headerSize);
        zeroed[crcAt] = zeroed[crcAt + 1] = '\0';
        EXPECT_EQ(u16at(out, crcAt), crcOf(zeroed));
        if (c.padded) {
            EXPECT_EQ(out[c.headerSize - 1], '\0');
            EXPECT_NE(u16at(out, crcAt), crcOf(zeroed.substr(0, c.headerSize - 1)));
        }
        if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
            const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        // Renaming the member again keeps its data whole.
        ASSERT_EQ(rename({{0, u"back"}}).result, 0);
        out = readFile(archive_);
        EXPECT_EQ(out.substr(u16at(out, 0), 7), "payload");
        EXPECT_EQ(listNames(), std::vector<std::u16string>{u"back"});
    }
}

// Readers check a header's CRC with every common header's field zeroed, and a header may hold more
// than one: a renamed member's fields all hold the new CRC.
TEST_F(LhaRewrite, EveryCommonHeaderOfARenamedMemberHoldsItsNewCrc) {
    const auto crcFields = [](const std::string &archive) {
        std::vector<std::size_t> fields;
        std::size_t o = 26;
        for (std::size_t next = u16at(archive, 24); next != 0 && o + next <= u16at(archive, 0);
             o += next, next = u16at(archive, o - 2)) {
            if (archive[o] == '\0')
                fields.push_back(o + 1);
        }
        return fields;
    };
    LhaMember twice = stored(2, "a.txt", "payload");
    twice.ext.push_back({0x00, std::string(2, '\0')});
    LhaArchive a;
    a.members = {twice, stored(2, "b.txt", "other")};
    std::string bytes = test::buildLhaArchive(a);
    auto fields = crcFields(bytes);
    ASSERT_EQ(fields.size(), 2u);
    bytes.replace(fields[1], 2, bytes.substr(fields[0], 2)); // as sealed by the builder: both zeroed
    writeFile(archive_, bytes);

    ASSERT_EQ(rename({{0, u"renamed.txt"}}).result, 0);
    const std::string out = readFile(archive_);
    fields = crcFields(out);
    ASSERT_EQ(fields.size(), 2u);
    std::string zeroed = out.substr(0, u16at(out, 0));
    for (const std::size_t field : fields)
        zeroed.replace(field, 2, 2, '\0');
    for (const std::size_t field : fields)
        EXPECT_EQ(u16at(out, field), crcOf(zeroed));
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"renamed.txt", u"b.txt"}));
    if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
        const std::string command =
            "cd '" + dir_.string() + "' && lhasa t a.lzh 2>&1 | grep -c Tested | grep -qx 2";
        EXPECT_EQ(std::system(command.c_str()), 0) << "lhasa t tests both members";
    }
}

TEST_F(LhaRewrite, WhatFollowsTheLastMemberIsKeptWhateverTheOrder) {
    struct Case {
        std::string name;
        bool endByte;
        std::string trailing;
        std::string expectedTail; // after the last member
    };
    const std::string zero(1, '\0');
    const std::vector<Case> cases = {
        {"end byte alone", true, "", zero},
        {"no end byte", false, "", zero},
        {"bytes after the end byte", true, "tail", zero + "tail"},
        {"a second zero byte", true, zero, zero + zero},
        // Padding to a whole block of 128 by a transfer: no end byte follows the members.
        {"no end byte, 0x1A padding", false, std::string(92, '\x1A'), std::string(92, '\x1A')},
    };
    for (bool reorder : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (reorder ? " reordered" : ""));
            LhaArchive a;
            a.members = {stored(2, "a", "AA"), stored(2, "b", "BB")};
            a.endByte = c.endByte;
            a.trailing = c.trailing;
            writeFile(archive_, test::buildLhaArchive(a));
            // Twice: what follows is kept once, not once more per rename.
            for (const char16_t *name : {u"b2", u"b3"}) {
                // Reordered, the member renamed first comes first.
                auto outcome = rename({{reorder && name[1] == u'3' ? 0 : 1, name}}, reorder);
                ASSERT_EQ(outcome.result, 0) << outcome.status.message();
            }
            EXPECT_EQ(test::readLhaFacts(archive_).tail, c.expectedTail);
            EXPECT_EQ(listNames(), reorder ? (std::vector<std::u16string>{u"b3", u"a"})
                                           : (std::vector<std::u16string>{u"a", u"b3"}));
        }
    }
}

// A member of 4 GiB or more has its sizes in a 0x42 header (64-bit compressed and original sizes),
// its 32-bit fields only their low halves. It is listed and moved by those sizes, as bsdtar reads
// them: renamed and put first, its data and the members around it stay whole. (Small data here,
// with 32-bit fields that only a reader of the 0x42 header looks past.)
TEST_F(LhaRewrite, AMembersLargeSizesHeaderGivesItsSizes) {
    const std::string big(5000, 'b');
    LhaMember large = stored(2, "large.bin", big);
    std::string sizes;
    for (int k = 0; k < 2; ++k)
        sizes += test::le32(5000) + test::le32(0);
    large.ext.push_back({0x42, sizes});
    large.packedSize = 5000 - 4096; // what the low half of 4 GiB + 904 bytes would hold
    large.originalSize = 5000 - 4096;
    LhaArchive a;
    a.members = {stored(2, "a.txt", "first"), large, stored(2, "c.txt", "last")};
    writeFile(archive_, test::buildLhaArchive(a));
    const bool haveBsdtar = std::system("command -v bsdtar >/dev/null 2>&1") == 0;
    if (haveBsdtar) {
        ASSERT_EQ(test::bsdtarMemberCount(archive_), 3u) << "bsdtar reads the 0x42 header";
    }
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"a.txt", u"large.bin", u"c.txt"}));

    auto outcome = rename({{1, u"large2.bin"}}, true);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"large2.bin", u"a.txt", u"c.txt"}));
    if (!haveBsdtar)
        GTEST_SKIP() << "bsdtar is missing: the data were not checked by an independent reader";
    EXPECT_EQ(test::bsdtarMemberCount(archive_), 3u);
    writeFile(dir_ / "big", big);
    for (const auto &[member, expected] : {std::pair{"large2.bin", "big"}, std::pair{"c.txt", "last"}}) {
        const std::string command =
            "bsdtar -xOf '" + archive_.string() + "' " + member + " | " +
            (std::string(expected) == "big" ? "cmp -s - '" + (dir_ / "big").string() + "'"
                                            : std::string("grep -qx last"));
        EXPECT_EQ(std::system(command.c_str()), 0) << member;
    }
}

// Refused before anything is written: names no header can hold, and names longer than a listing can
// hand to a host (32,767 units), which the header would hold but no host could list whole.
TEST_F(LhaRewrite, RefusesNamesThatCannotBeStored) {
    LhaArchive a;
    a.members = {stored(2, "a", "AA")};
    const std::string original = test::buildLhaArchive(a);
    for (const std::u16string &name :
         {std::u16string(70000, u'x'), std::u16string(u"a\0b", 3), std::u16string(u"a\uFFFFb"),
          std::u16string(lha::kMaxListedNameUnits + 1, u'x'), std::u16string(u"a") + char16_t{0xD800} + u"b",
          std::u16string(u"a") + char16_t{0xDC00}}) {
        SCOPED_TRACE(name.size());
        writeFile(archive_, original);
        auto outcome = rename({{0, name}});
        EXPECT_EQ(outcome.result, 3) << outcome.status.message();
        EXPECT_EQ(readFile(archive_), original);
    }
    writeFile(archive_, original);
    const auto outcome = rename({{0, std::u16string(lha::kMaxListedNameUnits + 1, u'x')}});
    EXPECT_NE(outcome.status.message().find("a name of 32768 units exceeds the 32767"), std::string::npos)
        << outcome.status.message();
    const std::u16string longest(lha::kMaxListedNameUnits, u'x');
    ASSERT_EQ(rename({{0, longest}}).result, 0);
    EXPECT_EQ(listNames(), std::vector<std::u16string>{longest});
}

// A rebuilt directory member always gets a directory-name header: a reader that finds a directory
// member without one may stop reading the archive there.
TEST_F(LhaRewrite, DirectoryMembersAreStoredAsDirectoriesWhateverTheirNewName) {
    LhaMember directory = stored(2, "", "");
    directory.method = "-lhd-";
    directory.ext.push_back({0x02, "sub\xFF"});
    LhaArchive a;
    a.members = {directory, stored(1, "after.txt", "data after the directory")};
    writeFile(archive_, test::buildLhaArchive(a));
    ASSERT_EQ(rename({{0, u"renamed"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"renamed/", u"after.txt"}));
    const RawLevel2 raw = takeApart(readFile(archive_), 0);
    EXPECT_EQ(raw.ext.at(0), (std::pair<std::uint8_t, std::string>{0x01, ""}));
    EXPECT_EQ(raw.ext.at(1), (std::pair<std::uint8_t, std::string>{0x02, "renamed\xFF"}));
    if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
        const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh 2>&1 | grep -q after.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << "lhasa reads past the directory member";
    }
}

// An unrenamed member keeps its old header byte for byte, whatever a new header could make of its
// name: a directory member without its closing separator (a symbolic link "a|b", a nameless
// directory), a name with bytes its code page does not define, a name with U+FFFF (from a UTF-16
// file-name header), a name too long for a level-2 header. Only a renamed member can make the job
// refuse.
TEST_F(LhaRewrite, UnrenamedMembersANewHeaderCouldNotNameKeepTheirOldHeader) {
    LhaMember link = stored(1, "foo.txt|bar.txt", "");
    link.method = "-lhd-";
    LhaMember bare = stored(0, "", "");
    bare.method = "-lhd-";
    LhaMember undefined = stored(0, "bad\x81\x20.txt", "bytes CP932 does not define");
    LhaMember nonCharacter = stored(1, "x", "named x U+FFFF y");
    nonCharacter.ext = {{0x44, test::utf16le(u"x\uFFFFy")}};
    // Too long for a level-2 header once in UTF-16 (2 x 32000 + 3 bytes for 0x44 alone).
    LhaMember huge = stored(1, "", "a long name");
    huge.ext = {{0x01, std::string(31990, 'h') + "\x82\xA0"}};
    LhaArchive a;
    a.members = {link, bare, undefined, nonCharacter, huge, stored(1, "plain.txt", "converted")};
    platform::overrideActiveAnsiCodePage(932);
    writeFile(archive_, test::buildLhaArchive(a));
    const std::vector<std::u16string> before = listNames();
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(before[3], u"x\uFFFFy");
    ASSERT_EQ(before[4], std::u16string(31990, u'h') + u"\u3042");
    ASSERT_EQ(rename({{5, u"renamed.txt"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{before[0], before[1], before[2], before[3], before[4],
                                                        u"renamed.txt"}));
    const auto memberBytes = [](const LhaMember &m) {
        LhaArchive one;
        one.members = {m};
        const std::string bytes = test::buildLhaArchive(one);
        return bytes.substr(0, bytes.size() - 1); // without the end-of-archive byte
    };
    const std::string kept = memberBytes(link) + memberBytes(bare) + memberBytes(undefined) +
                             memberBytes(nonCharacter) + memberBytes(huge);
    EXPECT_EQ(readFile(archive_).substr(0, kept.size()), kept);
}

// A renamed OS-9/68k member keeps its system id and the size form its header had: OS-9's own, two
// bytes short of the header (readers that know the system add them), or the right size. lhasa, 7-Zip
// and bsdtar read it as they read the original. Where OS-9's form would make the size field end in
// 0x00, which some readers take for the end of the archive, the header takes the right size and
// names MS-DOS.
TEST_F(LhaRewrite, RenamedOs9MembersKeepTheirSystemAndSizeForm) {
    // As OS-9/68k writes them: no CRC header, a mode header of that system.
    LhaMember os9 = stored(2, "gpl-2.gz", "compressed elsewhere");
    os9.osId = 'K';
    os9.noCommonHeader = true;
    os9.ext.push_back({0x50, test::le16(0x0027)});
    LhaMember shortBy2 = os9;
    shortBy2.headerSize =
        static_cast<std::uint32_t>(test::buildLhaMember(os9).size() - os9.data.size() - lha::kOs9ShortBy);
    LhaMember unix = stored(2, "unix.txt", "a Unix member");
    unix.osId = 'U';
    struct Case {
        const char *label;
        LhaMember member;
        std::u16string newName;
        char osId;                // after the rename
        std::uint16_t sizeField;  // after the rename
        std::size_t headerLength; // after the rename
    };
    const std::vector<Case> cases = {
        {"OS-9 form", shortBy2, u"renamed.gz", 'K', 26 + 13 + 5 - 2, 26 + 13 + 5},
        {"OS-9 form, size field 256", shortBy2, std::u16string(224, u'n'), 'M', 258, 258},
        {"right size", os9, u"renamed.gz", 'K', 26 + 13 + 5, 26 + 13 + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LhaArchive a;
        a.members = {c.member, unix};
        writeFile(archive_, test::buildLhaArchive(a));
        const auto before = test::readLhaFacts(archive_);
        ASSERT_TRUE(before.ok) << before.why;
        const auto lhasaBefore = test::lhasaRowsWithoutNames(archive_, "UTC");
        const auto sevenZipBefore = test::sevenZipRowsWithoutNames(archive_, "UTC");
        const auto bsdtarBefore = test::bsdtarMemberCount(archive_);
        ASSERT_EQ(rename({{0, c.newName}, {1, u"unix-renamed.txt"}}).result, 0);
        EXPECT_EQ(listNames(), (std::vector<std::u16string>{c.newName, u"unix-renamed.txt"}));
        const std::string out = readFile(archive_);
        EXPECT_EQ(out[23], c.osId);
        EXPECT_EQ(u16at(out, 0), c.sizeField);
        EXPECT_EQ(out.substr(c.headerLength, c.member.data.size()), c.member.data);
        EXPECT_EQ(out[c.headerLength + c.member.data.size() + 23], 'U');
        const auto after = test::readLhaFacts(archive_);
        ASSERT_TRUE(after.ok) << after.why;
        ASSERT_EQ(after.members.size(), 2u);
        auto differences = test::lhaFactDifferences(before.members[0], after.members[0]);
        if (c.osId == 'M')
            std::erase(differences, "system id changed");
        EXPECT_EQ(differences, std::vector<std::string>{});
        if (c.osId != 'K')
            continue; // lhasa reads an MS-DOS member's mode header as Unix permissions, 7-Zip its system
        EXPECT_EQ(test::lhasaRowsWithoutNames(archive_, "UTC"), lhasaBefore) << "lhasa vv";
        EXPECT_EQ(test::sevenZipRowsWithoutNames(archive_, "UTC"), sevenZipBefore) << "7zz l -slt";
        EXPECT_EQ(test::bsdtarMemberCount(archive_), bsdtarBefore) << "bsdtar -tf";
    }
}

// Independent readers accept what we write, with intact data CRCs.
TEST_F(LhaRewrite, IndependentReadersAcceptTheResult) {
    if (std::system("command -v lhasa >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lhasa is not installed";
    LhaMember m0 = stored(0, "dir\\zero.txt", std::string(300, 'z'));
    LhaMember m1 = stored(1, "one.txt", "one one one");
    LhaMember m2 = stored(2, "two.txt", "two");
    LhaMember m3 = stored(2, "three.txt", "three");
    m3.ext.push_back({0x40, "\x01"});                  // one attribute byte
    m3.ext.push_back({0x41, std::string(10, '\x07')}); // Windows times of an odd size
    LhaArchive a;
    a.members = {m0, m1, m2, m3};
    writeFile(archive_, test::buildLhaArchive(a));
    ASSERT_EQ(rename({{2, u"x/\u00E9t\u00E9.txt"}, {0, u"first.txt"}, {3, u"3.txt"}}, true).result, 0);
    const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (std::system("command -v 7zz >/dev/null 2>&1") == 0) {
        const std::string sevenZip = "cd '" + dir_.string() + "' && 7zz t a.lzh >/dev/null 2>&1";
        EXPECT_EQ(std::system(sevenZip.c_str()), 0);
    }
    EXPECT_EQ(listNames(),
              (std::vector<std::u16string>{u"x/\u00E9t\u00E9.txt", u"first.txt", u"3.txt", u"one.txt"}));
}

} // namespace
