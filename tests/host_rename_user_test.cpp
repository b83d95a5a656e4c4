// quillon rename as users of archive tools and of sed expect it, driven through the real executable:
// sed's own expression syntax (basic and extended), an expression that matches nothing, a name of
// 28,000 characters, read-only archives (--force), hard-linked archives, warnings for names unsafe
// to extract (--allow-unsafe-names), and the code page named by number or name (--code-page,
// QUILLON_ACP).
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/lha_builder.h"
#include "support/lha_facts.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quillon::test::readFile;
using quillon::test::writeFile;
using quillon::testing::CommandResult;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using Names = std::vector<std::string>;

// Every run gets the same time zone, locale and default code page, so listed names and messages do
// not depend on the machine; callers that need another code page pass their own environment
// instead.
const quillon::testing::EnvironmentChanges kPinned = {
    {"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}};

// Builds a ZIP in memory holding one entry per name, in the given order, each with small distinct
// data, and returns its bytes as a string ready for writeFile.
std::string zipWith(const Names &names) {
    quillon::test::ZipBuilder zip;
    for (const std::string &name : names) {
        zip.entries.push_back({.name = name, .data = "data of " + name, .flags = 0x0800}); // UTF-8 names
    }
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

// Puts --plugin-dir first, ahead of the subcommand, so any options or subcommand the caller passes
// come after it.
CommandResult runQuillonWith(std::vector<std::string> arguments,
                             const quillon::testing::EnvironmentChanges &environment = kPinned) {
    arguments.insert(arguments.begin(), {"--plugin-dir", QUILLON_PLUGIN_DIR});
    return runQuillon(arguments, environment);
}

// The archive path always goes last, after every option, so "rename --sed X" becomes "--plugin-dir
// DIR rename --sed X archive".
CommandResult renameIn(const fs::path &archive, std::vector<std::string> options) {
    options.insert(options.begin(), "rename");
    options.push_back(archive.string());
    return runQuillonWith(options);
}

// Lists the archive as JSON and returns each entry's "name" in listed order; a failed list is
// reported with EXPECT, so the test goes on and then compares whatever names came back.
Names listedNames(const fs::path &archive,
                  const quillon::testing::EnvironmentChanges &environment = kPinned) {
    const CommandResult result = runQuillonWith({"list", "--json", archive.string()}, environment);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    Names names;
    for (const auto &entry : nlohmann::json::parse(result.standardOutput, nullptr, false)) {
        names.push_back(entry["name"].get<std::string>());
    }
    return names;
}

// Covers a folder separator, sed metacharacters (+ ( ) |), a space, upper-case letters and
// multi-byte UTF-8 characters, so one list exercises every case below.
const Names kNames = {"docs/readme.txt", "a+b.txt", "Photo 1.JPG", "日本語.txt", "x(y)|z.txt"};

TEST(HostRenameSed, SedSyntaxGivesTheNamesSedWould) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        Names expected;
        Names names = kNames;
    };
    // Each case is traced on kNames unless it sets its own names; e.g. "s/t/T/2" changes only the
    // second t, turning "docs/readme.txt" into "docs/readme.txT", and "s/o/0/2g" then changes the
    // second and later o's, so "Photo" becomes "Phot0" while "docs" keeps its single o.
    const std::vector<Case> cases = {
        {"BRE group and back-reference",
         {"--sed", R"(s/\([^/]*\)\.txt$/\1.text/)"},
         {"docs/readme.text", "a+b.text", "Photo 1.JPG", "日本語.text", "x(y)|z.text"}},
        {"BRE: + ? | ( ) are literal",
         {"--sed", "s/a+b/AB/", "--sed", "s/(y)|/Y/"},
         {kNames[0], "AB.txt", kNames[2], kNames[3], "xYz.txt"}},
        {"BRE: \\+ \\? \\| are operators",
         {"--sed", R"(s/e\+a\?d/E/)", "--sed", R"(s/^a\|^P/_/)"},
         {"docs/rEme.txt", "_+b.txt", "_hoto 1.JPG", kNames[3], kNames[4]}},
        {"BRE interval",
         {"--sed", R"(s/[a-z]\{4,\}/W/)"},
         {"W/readme.txt", kNames[1], "PW 1.JPG", kNames[3], kNames[4]}},
        {"ERE groups, alternation, +",
         {"-E", "--sed", R"(s/^(a|x)(.)/\2\1/)"},
         {kNames[0], "+ab.txt", kNames[2], kNames[3], "(xy)|z.txt"}},
        {"ERE: \\( \\| are literal",
         {"--regexp-extended", "--sed", R"(s/\(y\)\|/Y/)"},
         {kNames[0], kNames[1], kNames[2], kNames[3], "xYz.txt"}},
        {"& and \\&",
         {"--sed", R"(s/[0-9]/<&\&>/)"},
         {kNames[0], kNames[1], "Photo <1&>.JPG", kNames[3], kNames[4]}},
        {"g, a number, and both",
         {"--sed", "s/t/T/2", "--sed", "s/o/0/2g"},
         {"docs/readme.txT", "a+b.txT", "Phot0 1.JPG", "日本語.txT", "x(y)|z.txT"}},
        {"i and I ignore case",
         {"--sed", "s/photo/P/i", "--sed", "s/JPG$/jpeg/I"},
         {kNames[0], kNames[1], "P 1.jpeg", kNames[3], kNames[4]}},
        {"other delimiters, escaped inside",
         {"--sed", R"(s|docs/|d\|/|)", "--sed", R"(s,\.,\,,)"},
         {"d|/readme,txt", "a+b,txt", "Photo 1,JPG", "日本語,txt", "x(y)|z,txt"}},
        {"the delimiter after a backslash means what it means in the expression; none needed in brackets",
         {"--sed", R"(s.o\.o.0.)", "--sed", "s/[/]/:/"},
         {"docs:readme.txt", kNames[1], "Ph0 1.JPG", kNames[3], kNames[4]}},
        {"a character is a code point",
         {"--sed", R"(s/^.\{3\}\./三./)"},
         {kNames[0], "三.txt", kNames[2], "三.txt", kNames[4]}},
        {"POSIX classes and a literal ] in brackets",
         {"--sed", "s/[[:upper:][:space:]]/_/g", "--sed", R"(s/[]|]/!/)"},
         {kNames[0], kNames[1], "_hoto_1.___", kNames[3], "x(y)!z.txt"}},
        {"I: [[:upper:]] and [[:lower:]] are any letter, as in GNU sed",
         {"--sed", R"(s/[[:upper:]]\+/U/I)", "--sed", R"(s/[[:lower:]]\+$/L/I)"},
         {"U/readme.L", "U+b.L", "U 1.L", "U.L", "U(y)|z.L"}},
        {"\\t in brackets is a tab alone, \\\\ a backslash",
         {"--sed", R"(s/[\t.]/_/g)", "--sed", R"(s/[\\/]/-/)"},
         {"docs-readme_txt", "a+b_txt", "Photo 1_JPG", "日本語_txt", "x(y)|z_txt"}},
        {"\\t and \\n in brackets match a tab and a line feed",
         {"--sed", R"(s/[\t\n]/_/g)", "--allow-unsafe-names"},
         {"a_b", "c_d", "note.txt", "back\\slash"},
         {"a\tb", "c\nd", "note.txt", "back\\slash"}},
        {"GNU: empty matches as sed makes them",
         {"--sed", "s/x*/-/g"},
         {"-d-o-c-s-/-r-e-a-d-m-e-.-t-t-", "-a-+-b-.-t-t-", "-P-h-o-t-o- -1-.-J-P-G-", "-日-本-語-.-t-t-",
          "-(-y-)-|-z-.-t-t-"}},
    };
    // One archive file is rewritten from scratch for every case, so no case sees the names left by
    // the one before.
    ScratchDirectory scratch("quillon-sed");
    const fs::path archive = scratch / "names.zip";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Uses the case's own names, so the tab, line-feed and backslash case can start from names
        // that kNames does not hold.
        writeFile(archive, zipWith(c.names));
        // The code-point case renames both "a+b.txt" and "日本語.txt" to "三.txt", so
        // --allow-duplicates is needed for that result to be written.
        const CommandResult result = renameIn(archive, [&] {
            auto options = c.options;
            options.insert(options.end(), {"--backup", "remove", "--allow-duplicates"});
            return options;
        }());
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        // The empty-match case shows the GNU rule: in ".txt" the x is replaced by one "-", and no
        // empty match is taken right after it, giving "-.-t-t-" rather than an extra dash.
        EXPECT_EQ(listedNames(archive), c.expected);
    }
}

TEST(HostRenameSed, UnsupportedOrMalformedExpressionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> options;
        const char *message;
    };
    // Each malformed or unsupported expression must be refused before any entry is renamed, with
    // exit status 1 and a message naming the problem.
    const std::vector<Case> cases = {
        {{"--sed", R"(s/\(a/x/)"}, "unmatched \\("},
        {{"--sed", R"(s/a/\1/)"}, "invalid reference \\1"},
        {{"--sed", "s/a/b/p"}, "the flag 'p' is not supported"},
        {{"--sed", "s/a/b/gIg"}, "the flag 'g' is given twice"},
        {{"--sed", "s/a/b/2g3"}, "more than one number flag"},
        {{"--sed", R"(s/[\x41]/b/)"}, "the escape \\x in a bracket expression is not supported"},
        {{"--sed", "s/a**/x/"}, "two repetition operators"},
        {{"--sed", "s/[[=a=]]/x/"}, "[=a=] in a bracket expression is not supported"},
        {{"--sed", R"(s/\d/x/)"}, "the escape \\d is not supported"},
        {{"--sed", R"(s/a/\U&/)"}, "the escape \\U in the replacement is not supported"},
        {{"-E", "--sed", "s/+a/x/"}, "nothing before it to repeat"},
        {{"-E", "--sed", "s/a|*b/x/"}, "nothing before it to repeat"},
        {{"-E", "--sed", "s/(*b)/x/"}, "nothing before it to repeat"},
        {{"--sed", R"(s/a\{3,1\}/x/)"}, "malformed interval"},
        {{"--sed", "s/a/b"}, "a delimiter is missing"},
        {{"--sed", "s//b/"}, "the regular expression is empty"},
    };
    ScratchDirectory scratch("quillon-sed");
    const fs::path archive = scratch / "names.zip";
    // Built once and never rewritten, so each case also proves the refusal left every byte of the
    // archive as it was.
    writeFile(archive, zipWith(kNames));
    const std::string before = readFile(archive);
    for (const Case &c : cases) {
        // The expression is always the last option here, so it labels the failing case.
        SCOPED_TRACE(c.options.back());
        const CommandResult result = renameIn(archive, c.options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
        // Comparing the whole file shows that a refused expression leaves the archive unwritten.
        EXPECT_EQ(readFile(archive), before);
    }
}

// An expression that matches no name is a warning, not an error: exit status 0, the message
// quoting the expression as given, and the archive bytes unchanged.
TEST(HostRenameSed, AnExpressionThatMatchesNothingSaysSo) {
    ScratchDirectory scratch("quillon-sed");
    const fs::path archive = scratch / "names.zip";
    writeFile(archive, zipWith(kNames));
    const std::string before = readFile(archive);
    const CommandResult result = renameIn(archive, {"--sed", R"(s/\(zzz\)/\1/)"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardError.find(R"(--sed s/\(zzz\)/\1/ matches no entry name)"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(readFile(archive), before);

    // One expression that matches and one that does not: the rename happens, the warning is there.
    const CommandResult mixed = renameIn(archive, {"--sed", "s/^a/A/", "--sed", "s/qqq//"});
    EXPECT_EQ(mixed.exitStatus, 0) << mixed.standardError;
    EXPECT_NE(mixed.standardError.find("--sed s/qqq// matches no entry name"), std::string::npos);
    // Only the expression that matched nothing is warned about; finding no warning text for
    // s/^a/A/ shows the warning is given per expression.
    EXPECT_EQ(mixed.standardError.find("s/^a/A/ matches"), std::string::npos);
    // Entry 1 is "a+b.txt", the only name starting with a.
    EXPECT_EQ(listedNames(archive)[1], "A+b.txt");
}

// Names long enough to exhaust a recursive matcher still rename, and a match that would backtrack
// without end is stopped per entry instead of hanging.
TEST(HostRenameSed, LongNamesMatchWithoutExhaustingTheStack) {
    ScratchDirectory scratch("quillon-sed");
    const fs::path archive = scratch / "long.zip";
    std::string longName;
    // Appends "dir/" until the name reaches 28,000 characters, which takes 7,000 pieces, and then
    // adds "file.txt".
    while (longName.size() < 28'000) {
        longName += "dir/";
    }
    longName += "file.txt";
    // Forty a's followed by a b is the input that makes (a|aa)+$ below fail only after trying
    // every split of the a's.
    writeFile(archive, zipWith({longName, std::string(40, 'a') + "b"}));

    // A group repeated 7,000 times over: deeper than a matcher compiled to machine code keeps on its
    // own stack.
    const CommandResult repeated = renameIn(archive, {"-E", "--sed", R"(s/^(dir\/)+file/long/)"});
    ASSERT_EQ(repeated.exitStatus, 0) << repeated.standardError;
    EXPECT_EQ(listedNames(archive), (Names{"long.txt", std::string(40, 'a') + "b"}));
    // The first rename changed the long name, so the archive is rebuilt before the second
    // expression runs on it.
    writeFile(archive, zipWith({longName, std::string(40, 'a') + "b"}));

    // Greedy .* followed by \/ backtracks to the last slash of the 28,008-character name, leaving
    // "file.txt".
    const CommandResult result = renameIn(archive, {"--sed", R"(s/.*\///)"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(listedNames(archive), (Names{"file.txt", std::string(40, 'a') + "b"}));

    // An expression whose backtracking would take for ever stops at the matcher's limit: an error
    // for that entry, the archive untouched.
    const std::string before = readFile(archive);
    // The trailing b means ^(a|aa)+$ cannot match, and every way of splitting the forty a's into
    // ones and twos is a separate path to try.
    const CommandResult runaway = renameIn(archive, {"-E", "--sed", "s/^(a|aa)+$/x/"});
    // Exit status 3 marks an entry that could not be renamed; the message names entry 1, the a's
    // name, and the whole archive is left as it was.
    EXPECT_EQ(runaway.exitStatus, 3);
    EXPECT_NE(runaway.standardError.find("entry 1: --sed s/^(a|aa)+$/x/: the matcher gave up"),
              std::string::npos)
        << runaway.standardError;
    EXPECT_EQ(readFile(archive), before);
}

// An LHA link lists as "name|target", its facts give the target: --sed and --normalize change the
// link's own name and leave where it points. A ZIP link keeps its target in its data and its whole
// name is its own.
TEST(HostRenameSed, LinksKeepTheirTargets) {
    // Each link member uses the "-lhd-" method and the same extra header; only the header id and
    // the bytes of its "name|target" value differ.
    const auto link = [](std::uint8_t nameHeader, const std::string &name) {
        return quillon::test::LhaMember{.method = "-lhd-",
                                        .ext = {{nameHeader, name}, {0x50, quillon::test::le16(0120777)}},
                                        .osId = 'U'};
    };
    quillon::test::LhaArchive lha;
    // The first target holds a "\\", which the format reads as a folder separator in a name.
    lha.members = {link(0x01, "notes.txt|notes\\2024.txt"),
                   {.ext = {{0x01, "notes-2024.txt"}}, .data = "text"},
                   link(0x44, quillon::test::utf16le(u"cafe\u0301.txt|cafe\u0301-menu.txt"))};
    struct Case {
        std::vector<std::string> options;
        Names expected; // as the headers hold them
    };
    // In every case the text after "|" stays as built: "s/notes/memo/g" changes "notes" in the
    // link's own name but not in "notes\\2024.txt", and nfc composes the e and U+0301 into U+00E9
    // only before the "|".
    const std::vector<Case> cases = {
        {{"--sed", R"(s/\.txt$/.md/)"},
         {"notes.md|notes\\2024.txt", "notes-2024.md", "cafe\u0301.md|cafe\u0301-menu.txt"}},
        {{"--sed", "s/notes/memo/g", "--normalize", "nfc"},
         {"memo.txt|notes\\2024.txt", "memo-2024.txt", "caf\u00e9.txt|cafe\u0301-menu.txt"}},
        {{"--set", "0=memo.txt", "--normalize", "nfc"},
         {"memo.txt|notes\\2024.txt", "notes-2024.txt", "caf\u00e9.txt|cafe\u0301-menu.txt"}},
    };
    ScratchDirectory scratch("quillon-sed-links");
    const fs::path archive = scratch / "links.lzh";
    writeFile(archive, quillon::test::buildLhaArchive(lha));
    const auto before = quillon::test::readLhaFacts(archive);
    ASSERT_TRUE(before.ok) << before.why;
    // The built bytes are kept so each case, and the refusal below, starts from the same archive.
    const std::string bytes = readFile(archive);
    for (const Case &c : cases) {
        // The second option is the expression or the --set value, which names the case.
        SCOPED_TRACE(c.options[1]);
        writeFile(archive, bytes);
        auto options = c.options;
        options.insert(options.end(), {"--backup", "remove"});
        const CommandResult result = renameIn(archive, options);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const auto after = quillon::test::readLhaFacts(archive);
        ASSERT_TRUE(after.ok) << after.why;
        ASSERT_EQ(after.members.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(after.members[i].name, c.expected[i]) << "member " << i;
            // No fact differences between the member before and after is what shows the rename
            // touched nothing else, the target included.
            EXPECT_EQ(quillon::test::lhaFactDifferences(before.members[i], after.members[i]), Names{})
                << "member " << i;
        }
    }

    // A link's own name holding the "|" that comes before its target would give it another target.
    writeFile(archive, bytes);
    // "s/^notes/a|b/" would make entry 0's own name "a|b.txt", and the listed form
    // "a|b.txt|notes\\2024.txt" would then read as a different name and target, so the rename must
    // be refused with exit status 3.
    const CommandResult refused = renameIn(archive, {"--sed", "s/^notes/a|b/"});
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_NE(refused.standardError.find("entry 0 is a link listed as 'notes.txt|notes\\2024.txt': --sed "
                                         "would give it the name 'a|b.txt', which holds '|'"),
              std::string::npos)
        << refused.standardError;
    EXPECT_EQ(readFile(archive), bytes);

    quillon::test::ZipBuilder zip;
    // The target "target.txt" is stored as the entry's data, so the "g" flag below reaches every t
    // in the name and none in the target.
    zip.entries = {{.name = "link.txt", .data = "target.txt", .externalAttributes = 0120777u << 16}};
    const auto built = zip.build();
    const fs::path zipArchive = scratch / "link.zip";
    writeFile(zipArchive,
              std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
    const CommandResult zipResult = renameIn(zipArchive, {"--backup", "remove", "--sed", "s/t/T/g"});
    ASSERT_EQ(zipResult.exitStatus, 0) << zipResult.standardError;
    const CommandResult listed = runQuillonWith({"list", "--json", zipArchive.string()});
    const auto entries = nlohmann::json::parse(listed.standardOutput, nullptr, false);
    ASSERT_EQ(entries.size(), 1u) << listed.standardOutput;
    EXPECT_EQ(entries[0]["name"], "link.TxT");
    EXPECT_EQ(entries[0]["kind"], "link");
    // The raw archive bytes still holding "target.txt" shows the data, and with it the link's
    // target, came through the rename unchanged.
    EXPECT_NE(readFile(zipArchive).find("target.txt"), std::string::npos) << "the target is the data";
}

// A read-only archive is refused with exit status 2, for a dry run too, and --force renames it and
// leaves its permission bits as they were.
TEST(HostRenameArchiveFile, AReadOnlyArchiveIsRefusedUnlessForced) {
    ScratchDirectory scratch("quillon-read-only");
    const fs::path archive = scratch / "kept.zip";
    writeFile(archive, zipWith({"a.txt", "b.txt"}));
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readFile(archive);

    // The first value only labels the plain run; "--dry-run" is the one appended to the options.
    for (const char *dryRun : {"--set", "--dry-run"}) {
        std::vector<std::string> options = {"--set", "0=c.txt"};
        if (std::string(dryRun) == "--dry-run") {
            options.push_back(dryRun);
        }
        const CommandResult refused = renameIn(archive, options);
        EXPECT_EQ(refused.exitStatus, 2) << refused.standardError;
        EXPECT_NE(refused.standardError.find("kept.zip: the archive is read-only"), std::string::npos)
            << refused.standardError;
        EXPECT_NE(refused.standardError.find("--force"), std::string::npos);
        EXPECT_EQ(readFile(archive), before);
    }

    const CommandResult forced = renameIn(archive, {"--force", "--backup", "remove", "--set", "0=c.txt"});
    ASSERT_EQ(forced.exitStatus, 0) << forced.standardError;
    EXPECT_EQ(listedNames(archive), (Names{"c.txt", "b.txt"}));
    // The mask keeps only permission bits, so the check is that the rewritten archive is read-only
    // for all three classes, as before.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A renamed archive is written as a new file, so other hard links to the old file keep the old
// bytes; with no other links there is no note, with two the note counts them.
TEST(HostRenameArchiveFile, OtherHardLinksKeepTheOldContentAndTheUserIsTold) {
    ScratchDirectory scratch("quillon-links");
    const fs::path archive = scratch / "one.zip";
    writeFile(archive, zipWith({"a.txt", "b.txt"}));
    const std::string before = readFile(archive);

    const CommandResult alone = renameIn(archive, {"--backup", "remove", "--set", "0=c.txt"});
    ASSERT_EQ(alone.exitStatus, 0) << alone.standardError;
    EXPECT_EQ(alone.standardError.find("hard link"), std::string::npos) << alone.standardError;

    writeFile(archive, before);
    fs::create_hard_link(archive, scratch / "two.zip");
    fs::create_hard_link(archive, scratch / "three.zip");
    // A dry run already reports the hard links, before anything is written.
    const CommandResult dry = renameIn(archive, {"--dry-run", "--set", "0=c.txt"});
    EXPECT_EQ(dry.exitStatus, 0);
    EXPECT_NE(
        dry.standardError.find("2 other names (hard links); they keep the old content, since the renamed "
                               "archive would be a new file"),
        std::string::npos)
        << dry.standardError;

    const CommandResult linked = renameIn(archive, {"--backup", "remove", "--set", "0=c.txt"});
    ASSERT_EQ(linked.exitStatus, 0) << linked.standardError;
    EXPECT_NE(
        linked.standardError.find("one.zip: note: the archive has 2 other names (hard links); they keep "
                                  "the old content"),
        std::string::npos)
        << linked.standardError;
    EXPECT_EQ(listedNames(archive), (Names{"c.txt", "b.txt"}));
    // Both other names still hold the bytes from before the rename, while one.zip lists the new
    // name.
    EXPECT_EQ(readFile(scratch / "two.zip"), before);
    EXPECT_EQ(readFile(scratch / "three.zip"), before);
}

TEST(HostRenameNames, NamesUnsafeToExtractAreWarnedAboutAndStillRenamed) {
    // Each pair is a new name and the reason the warning must give for it; the test gives entry i
    // the i-th name with --set.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../evil.txt", "has a '..' component"},
        {"docs\\..\\..\\evil.txt", "has a '..' component"},
        {"/etc/passwd", "is an absolute path"},
        {"C:evil.txt", "starts with a drive letter"},
        {"\\\\server\\share\\x.txt", "is a network (UNC) path"},
        {"bell\x07.txt", "holds the control character U+0007"},
        {"del\x7F.txt", "holds the control character U+007F"},
        {"c1\xC2\x85.txt", "holds the control character U+0085"},
        {"photo\xE2\x80\xAEgpj.exe", "holds the bidirectional control U+202E"},
        {"abc\xE2\x81\xA6"
         "d",
         "holds the bidirectional control U+2066"},
        // Names are looked at four units at a time: the last unit of a word, the units after the
        // last whole word, and two dots either side of a word's end.
        {"abcdefg\x1F", "holds the control character U+001F"},
        {"abcdefgh\x01", "holds the control character U+0001"},
        {"abcdef\xC2\x9Fgh", "holds the control character U+009F"},
        {"abcdef/../x", "has a '..' component"},
    };
    Names original;
    std::vector<std::string> options = {"--backup", "remove"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        original.push_back("name" + std::to_string(i));
        options.insert(options.end(), {"--set", std::to_string(i) + "=" + cases[i].first});
    }
    // The extra entry gets "fine..name/..x", where ".." is only part of a component, so it must
    // raise no warning: the line count below equals the number of cases, not one more.
    original.push_back("safe..name/x..y");
    options.insert(options.end(), {"--set", std::to_string(cases.size()) + "=fine..name/..x"});

    ScratchDirectory scratch("quillon-unsafe");
    const fs::path archive = scratch / "names.zip";
    // All four mixes are run: warnings appear whether or not the run is a dry run,
    // --allow-unsafe-names silences them, and only the run without --dry-run renames.
    for (const bool allowed : {false, true}) {
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(allowed ? "allowed" : "warned") + (dryRun ? ", dry run" : ""));
            writeFile(archive, zipWith(original));
            std::vector<std::string> these = options;
            if (allowed) {
                these.push_back("--allow-unsafe-names");
            }
            if (dryRun) {
                these.push_back("--dry-run");
            }
            const CommandResult result = renameIn(archive, these);
            ASSERT_EQ(result.exitStatus, 0) << result.standardError;
            const auto lines = result.errorLines();
            if (allowed) {
                EXPECT_TRUE(lines.empty()) << result.standardError;
            } else {
                // Warnings come one per line in entry order, so line i must name entry i and the
                // reason for that entry's name.
                ASSERT_EQ(lines.size(), cases.size()) << result.standardError;
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    EXPECT_NE(lines[i].find("entry " + std::to_string(i) + ","), std::string::npos)
                        << lines[i];
                    EXPECT_NE(lines[i].find(cases[i].second), std::string::npos) << lines[i];
                }
            }
            // The names are renamed even when warned about; a dry run leaves the original "nameN"
            // names in place.
            Names expected = original;
            if (!dryRun) {
                for (std::size_t i = 0; i < cases.size(); ++i) {
                    expected[i] = cases[i].first;
                }
                expected.back() = "fine..name/..x";
            }
            EXPECT_EQ(listedNames(archive), expected);
        }
    }
}

TEST(HostCodePage, EverySpellingOfACodePageListsAsItsNumber) {
    // Bytes that every code page below reads differently; the LHA name carries no encoding.
    quillon::test::LhaArchive lha;
    quillon::test::LhaMember member;
    member.ext = {{0x01, "\x93\xFA\x96\x7B\xC0\xC1\xB1\xBE.txt"}};
    member.data = "data";
    lha.members.push_back(member);
    ScratchDirectory scratch("quillon-code-page");
    const fs::path archive = scratch / "old.lzh";
    writeFile(archive, quillon::test::buildLhaArchive(lha));
    // Lists the one member with the given global options before "list" and QUILLON_ACP set to the
    // given value, and returns the decoded name.
    auto listed = [&](const std::vector<std::string> &global, const std::string &variable) {
        std::vector<std::string> arguments = global;
        arguments.insert(arguments.end(), {"list", "--json", archive.string()});
        const CommandResult result =
            runQuillonWith(arguments, {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", variable}});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return nlohmann::json::parse(result.standardOutput, nullptr, false)[0]["name"].get<std::string>();
    };
    // Each spelling is paired with the number it must mean; the name as decoded with that number
    // is the expected result.
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"932", "932"},         {"cp932", "932"},         {"Shift_JIS", "932"}, {"sjis", "932"},
        {"windows-31j", "932"}, {"65001", "65001"},       {"utf-8", "65001"},   {"UTF8", "65001"},
        {"1252", "1252"},       {"windows-1252", "1252"}, {"cp1251", "1251"},   {"gbk", "936"},
        {"936", "936"},         {"big5", "950"},          {"950", "950"},       {"euc-kr", "949"},
        {"949", "949"},         {"tis-620", "874"},
    };
    // The default 932 is shown to decode the name to text starting with "日本".
    EXPECT_EQ(listed({}, "932").substr(0, 6), "日本");
    for (const auto &[spelling, number] : spellings) {
        SCOPED_TRACE(spelling);
        const std::string expected = listed({}, number);
        // QUILLON_ACP is 1252 here, so a match with the expected name also shows --code-page
        // overrides the variable.
        EXPECT_EQ(listed({"--code-page", spelling}, "1252"), expected);
        EXPECT_EQ(listed({}, spelling), expected); // QUILLON_ACP takes the same forms
        // Differing from the 1252 reading proves the decoding changed, so the checks above could
        // not pass merely by falling back to 1252.
        if (number != "1252") {
            EXPECT_NE(expected, listed({}, "1252"));
        }
    }
}

TEST(HostCodePage, AnUnknownCodePageIsAUsageErrorNamingTheAcceptedForms) {
    ScratchDirectory scratch("quillon-code-page");
    const fs::path archive = scratch / "a.zip";
    writeFile(archive, zipWith({"a.txt"}));
    // "437" is a number yet not accepted, and "cp" is a prefix with no number, so both must be
    // refused like an unknown name.
    for (const std::string value : {"abc", "437", "99999999", "cp"}) {
        SCOPED_TRACE(value);
        // --code-page comes before "list" here; exit status 1 and a message naming the accepted
        // numbers and names are required.
        const CommandResult option = runQuillonWith({"--code-page", value, "list", archive.string()});
        EXPECT_EQ(option.exitStatus, 1);
        EXPECT_NE(option.standardError.find("--code-page " + value +
                                            ": unknown code page; give a number (874, 932"),
                  std::string::npos)
            << option.standardError;
        EXPECT_NE(option.standardError.find("shift_jis"), std::string::npos);
        // The same values given only through QUILLON_ACP must also fail, naming the variable, and
        // list nothing on standard output.
        const CommandResult variable =
            runQuillonWith({"list", archive.string()}, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", value}});
        EXPECT_EQ(variable.exitStatus, 1);
        EXPECT_NE(variable.standardError.find("QUILLON_ACP=" + value + ": unknown code page"),
                  std::string::npos)
            << variable.standardError;
        EXPECT_TRUE(variable.standardOutput.empty());
    }
    // After the subcommand too, like the other global options.
    EXPECT_EQ(runQuillonWith({"list", "--code-page", "sjis", archive.string()}).exitStatus, 0);
}

} // namespace
