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

TEST_F(LhaRewrite, Level0And1MembersBecomeLevel2WithTheirNameTimeAndAttributes) {
    LhaMember level0 = stored(0, "dir\\a.txt", "zero");
    level0.attribute = 0x21;
    LhaMember level1 = stored(1, "b.txt", "one");
    level1.ext = {{0x02, test::lhaDirectory({"sub"})}, {0x41, std::string(24, '\x07')}, {0x50, "\xA4\x81"}};
    LhaMember plain0 = stored(0, "c.txt", "plain");
    LhaMember short1 = stored(1, "d.txt", "short");
    short1.ext = {{0x40, "\x03"}, {0x41, std::string(10, '\x07')}}; // one attribute byte, odd times
    // MS-DOS stamps that name no moment get the fixed stamp 1980-01-01 00:00:00 UTC.
    LhaMember noDate = stored(0, "e.txt", "no date");
    noDate.timeStamp = 0;
    LhaMember sixtySeconds = stored(1, "f.txt", "sixty seconds");
    sixtySeconds.timeStamp = 0x2821001Eu; // 2000-01-01, seconds field 30: 00:00:60
    LhaArchive a;
    a.members = {level0, level1, plain0, short1, noDate, sixtySeconds};
    writeFile(archive_, test::buildLhaArchive(a));
    auto outcome = rename({});
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"dir/a.txt", u"sub/b.txt", u"c.txt", u"d.txt",
                                                        u"e.txt", u"f.txt"}));

    const std::string out = readFile(archive_);
    std::size_t at = 0;
    std::vector<std::map<std::uint8_t, std::string>> headers;
    const std::vector<std::pair<std::string, std::uint32_t>> members = {
        {"zero", 946684800u},
        {"one", 946684800u},
        {"plain", 946684800u},
        {"short", 946684800u},
        {"no date", lha::kInvalidDosStampReplacement},
        {"sixty seconds", lha::kInvalidDosStampReplacement}};
    EXPECT_EQ(lha::kInvalidDosStampReplacement, 315532800u);
    for (const auto &[data, stamp] : members) {
        SCOPED_TRACE(data);
        RawLevel2 raw = takeApart(out, at);
        EXPECT_EQ(out[at + 20], 2);
        EXPECT_EQ(static_cast<std::uint32_t>(u16at(out, at + 15) | u16at(out, at + 17) << 16), stamp);
        EXPECT_EQ(out.substr(at + raw.size, std::string(data).size()), data); // data right behind
        EXPECT_EQ(u16at(out, at + 7), std::string(data).size());              // packed size: data only
        std::string zeroed = raw.bytes;
        std::map<std::uint8_t, std::string> byType;
        for (auto &[type, body] : raw.ext)
            byType[type] = body;
        const std::size_t crcAt =
            raw.bytes.find(std::string("\x00", 1) + byType[0x00] + std::string("\x00\x00", 2), raw.size - 6);
        ASSERT_NE(crcAt, std::string::npos);
        zeroed[crcAt + 1] = zeroed[crcAt + 2] = '\0';
        EXPECT_EQ(u16at(raw.bytes, crcAt + 1), crcOf(zeroed));
        headers.push_back(byType);
        at += raw.size + std::string(data).size();
    }
    EXPECT_EQ(headers[0][0x01], "a.txt");
    EXPECT_EQ(headers[0][0x02], "dir\xFF");
    EXPECT_EQ(headers[0][0x40], std::string("\x21\x00", 2));
    EXPECT_EQ(headers[1][0x41], std::string(24, '\x07'));    // Windows time kept
    EXPECT_EQ(headers[1].count(0x50), 0u);                   // other extended headers dropped
    EXPECT_EQ(headers[2].count(0x40), 0u);                   // attribute 0x20: no attribute header
    EXPECT_EQ(headers[3][0x40], std::string("\x03\x00", 2)); // the one byte, in a full header
    EXPECT_EQ(headers[3].count(0x41), 0u);                   // dropped as of an unknown type
    EXPECT_EQ(out.substr(at), std::string(1, '\0'));
    if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
        const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// A "\" inside a level-1 member's directory or file name is part of a component: the member lists
// with it, and rebuilding the header (as every level-1 header is) keeps that name. A requested name
// separates its components with "\" as well as "/".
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
    std::map<std::uint8_t, std::string> byType;
    const std::string out = readFile(archive_);
    for (auto &[type, body] : takeApart(out, takeApart(out, 0).size + 4).ext)
        byType[type] = body;
    EXPECT_EQ(byType[0x01], "c\\d.txt");
    EXPECT_EQ(byType[0x02], "sub\xFFsu\\b\xFF");
}

TEST_F(LhaRewrite, NamesAreStoredInTheCodePageAndInUtf16WhereItLosesSomething) {
    struct Case {
        std::uint32_t codePage;
        std::u16string name;
        std::string ansiFile, ansiDirectory; // "" where the header must be absent
        bool utf16File, utf16Directory;
    };
    const std::vector<Case> cases = {
        {1252, u"dir/sub/file.txt", "file.txt", "dir\xFFsub\xFF", false, false},
        {1252, u"dir\\", "", "dir\xFF", false, false},
        {1252, u"what?.txt", "what_.txt", "", true, false},
        {1252, u"caf\u00E9.txt", "caf\xE9.txt", "", false, false},
        {1252, u"\u65E5\u672C.txt", "__.txt", "", true, false},
        {1252, u"\u00FF/x", "x", "\xFF\xFF", false, true}, // a real 0xFF must not read back as a separator
        {932, u"\u8868/\u80FD.txt", "\x94\x5C.txt", "\x95\x5C\xFF", false, false},
        {932, u"\U0001F600.txt", "__.txt", "", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage));
        platform::overrideActiveAnsiCodePage(c.codePage);
        LhaArchive a;
        a.members = {stored(2, "old", "data")};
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

TEST_F(LhaRewrite, WhatFollowsTheLastMemberIsKeptWhateverTheOrder) {
    struct Case {
        std::string name;
        bool endByte;
        std::string trailing;
        std::string expectedTail; // after the new end-of-archive byte
    };
    const std::vector<Case> cases = {
        {"end byte alone", true, "", ""},
        {"no end byte", false, "", ""},
        {"bytes after the end byte", true, "tail", std::string("\0tail", 5)},
        {"a second zero byte", true, std::string(1, '\0'), std::string(2, '\0')},
    };
    for (bool reorder : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (reorder ? " reordered" : ""));
            LhaArchive a;
            a.members = {stored(2, "a", "AA"), stored(2, "b", "BB")};
            a.endByte = c.endByte;
            a.trailing = c.trailing;
            writeFile(archive_, test::buildLhaArchive(a));
            auto outcome = rename({{1, u"b2"}}, reorder);
            ASSERT_EQ(outcome.result, 0) << outcome.status.message();
            const std::string out = readFile(archive_);
            const std::string expectedEnd = std::string(1, '\0') + c.expectedTail;
            EXPECT_EQ(out.substr(out.size() - expectedEnd.size()), expectedEnd);
            EXPECT_EQ(listNames(), reorder ? (std::vector<std::u16string>{u"b2", u"a"})
                                           : (std::vector<std::u16string>{u"a", u"b2"}));
        }
    }
}

TEST_F(LhaRewrite, RefusesNamesThatCannotBeStored) {
    LhaArchive a;
    a.members = {stored(2, "a", "AA")};
    const std::string original = test::buildLhaArchive(a);
    for (const std::u16string &name :
         {std::u16string(70000, u'x'), std::u16string(u"a\0b", 3), std::u16string(u"a\uFFFFb")}) {
        writeFile(archive_, original);
        auto outcome = rename({{0, name}});
        EXPECT_EQ(outcome.result, 3);
        EXPECT_EQ(readFile(archive_), original);
    }
}

// A rebuilt directory member always gets a directory-name header: a reader that finds a directory
// member without one may stop reading the archive there.
TEST_F(LhaRewrite, DirectoryMembersAreStoredAsDirectoriesWhateverTheirNewName) {
    LhaMember link = stored(1, "foo.txt|bar.txt", ""); // a symbolic link as Unix tools store it
    link.method = "-lhd-";
    LhaMember directory = stored(2, "", "");
    directory.method = "-lhd-";
    directory.ext.push_back({0x02, "sub\xFF"});
    LhaArchive a;
    a.members = {link, directory, stored(1, "after.txt", "data after the directories")};
    writeFile(archive_, test::buildLhaArchive(a));
    ASSERT_EQ(rename({{0, u"new.txt|bar.txt"}, {1, u"renamed"}}).result, 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"new.txt|bar.txt/", u"renamed/", u"after.txt"}));
    const std::string written = readFile(archive_);
    std::size_t at = 0;
    for (const std::string directoryName : {"new.txt|bar.txt\xFF", "renamed\xFF"}) {
        const RawLevel2 raw = takeApart(written, at);
        EXPECT_EQ(raw.ext.at(0), (std::pair<std::uint8_t, std::string>{0x01, ""}));
        EXPECT_EQ(raw.ext.at(1), (std::pair<std::uint8_t, std::string>{0x02, directoryName}));
        at += raw.size;
    }
    if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
        const std::string command = "cd '" + dir_.string() + "' && lhasa t a.lzh 2>&1 | grep -q after.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << "lhasa reads past the directory members";
    }
}

// An unrenamed level-0/1 member whose name a new level-2 header could not give back, or could not
// hold, keeps its old header byte for byte: a directory member without its closing separator (a
// symbolic link "a|b", a nameless directory), a name with bytes its code page does not define, a
// name with U+FFFF (from a UTF-16 file-name header), a name too long for a level-2 header. Only a
// renamed member can make the job refuse.
TEST_F(LhaRewrite, UnrenamedMembersANewHeaderCouldNotNameKeepTheirOldHeader) {
    LhaMember link = stored(1, "foo.txt|bar.txt", "");
    link.method = "-lhd-";
    LhaMember bare = stored(0, "", "");
    bare.method = "-lhd-";
    LhaMember undefined = stored(0, "bad\x81\x20.txt", "bytes CP932 does not define");
    LhaMember nonCharacter = stored(1, "x", "named x U+FFFF y");
    nonCharacter.ext = {{0x44, test::utf16le(u"x\uFFFFy")}};
    // 26 + 65523 + 5 bytes as a level-2 header; a level-1 header holds it in one extended header.
    LhaMember huge = stored(1, "", "a long name");
    huge.ext = {{0x01, std::string(65520, 'h')}};
    LhaArchive a;
    a.members = {link, bare, undefined, nonCharacter, huge, stored(1, "plain.txt", "converted")};
    platform::overrideActiveAnsiCodePage(932);
    writeFile(archive_, test::buildLhaArchive(a));
    const std::vector<std::u16string> before = listNames();
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(before[3], u"x\uFFFFy");
    ASSERT_EQ(before[4], std::u16string(65520, u'h'));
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

// A renamed OS-9/68k member names MS-DOS instead: readers take every OS-9 header to be two bytes
// longer than its size field says (as that system wrote them) and misread a correct one.
TEST_F(LhaRewrite, RenamedOs9MembersNameMsDos) {
    LhaMember os9 = stored(2, "gpl-2.gz", "compressed elsewhere");
    os9.osId = 'K';
    LhaMember unix = stored(2, "unix.txt", "a Unix member");
    unix.osId = 'U';
    LhaArchive a;
    a.members = {os9, unix};
    writeFile(archive_, test::buildLhaArchive(a));
    ASSERT_EQ(rename({{0, u"renamed.gz"}, {1, u"unix-renamed.txt"}}).result, 0);
    const std::string out = readFile(archive_);
    EXPECT_EQ(out[23], 'M');
    const std::size_t second = takeApart(out, 0).size + std::string("compressed elsewhere").size();
    EXPECT_EQ(out[second + 23], 'U');
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"renamed.gz", u"unix-renamed.txt"}));
    if (std::system("command -v lhasa >/dev/null 2>&1") == 0) {
        const std::string command =
            "cd '" + dir_.string() + "' && lhasa t a.lzh 2>&1 | grep -c Tested | grep -qx 2";
        EXPECT_EQ(std::system(command.c_str()), 0) << "lhasa tests both members";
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
