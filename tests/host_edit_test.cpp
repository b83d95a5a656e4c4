// quillon edit driven by a scripted editor (swaps, cycles, reordering, every kind of bad edit at
// once), and the warnings for containers whose readers a rename or reorder breaks.
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/lha_builder.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using quillon::test::readFile;
using quillon::test::writeFile;
using quillon::testing::CommandResult;
using quillon::testing::EnvironmentChanges;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using Names = std::vector<std::string>;

std::string zipBytes(const Names &names) {
    quillon::test::ZipBuilder zip;
    for (const std::string &name : names) {
        zip.entries.push_back({.name = name, .data = "data of " + name, .flags = 0x0800}); // UTF-8 names
        if (name.ends_with('\\')) { // a folder as tools on MS-DOS store it
            zip.entries.back().data.clear();
            zip.entries.back().externalAttributes = 0x10;
            zip.entries.back().versionMadeBy = 0x0014;
        }
    }
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

Names listed(const fs::path &archive) {
    const CommandResult result =
        runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "list", "--json", archive.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    Names names;
    for (const auto &entry : nlohmann::json::parse(result.standardOutput, nullptr, false)) {
        names.push_back(entry["name"].get<std::string>());
    }
    return names;
}

class HostEdit : public ::testing::Test {
  protected:
    // The editor copies the text it was given to seen.txt and puts edited.txt in its place; the
    // temporary directory is the scratch directory, so that kept texts can be found.
    CommandResult edit(const std::string &editedText, std::vector<std::string> options = {},
                       const char *editorVariable = "EDITOR") {
        writeFile(scratch / "edited.txt", editedText);
        writeFile(scratch / "editor.sh", "#!/bin/sh\n" + editorAlsoRuns + "cp \"$1\" '" +
                                             (scratch / "seen.txt").string() + "'\ncp '" +
                                             (scratch / "edited.txt").string() + "' \"$1\"\n");
        fs::permissions(scratch / "editor.sh", fs::perms::owner_all);
        std::vector<std::string> arguments = {"--plugin-dir", QUILLON_PLUGIN_DIR, "edit", "--backup",
                                              "remove"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive.string());
        const EnvironmentChanges environment = {{"TMPDIR", (temporary).string()},
                                                {"VISUAL", std::nullopt},
                                                {"EDITOR", std::nullopt},
                                                {editorVariable, (scratch / "editor.sh").string()}};
        fs::create_directories(temporary);
        if (!shellFirst.empty()) {
            std::vector<std::string> wrapped = {"-c", shellFirst + " && exec \"$0\" \"$@\"",
                                                quillon::testing::quillonExecutable().string()};
            wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
            return quillon::testing::runCommand("/bin/sh", wrapped, environment);
        }
        if (!tracedWith.empty()) {
            std::vector<std::string> traced = tracedWith;
            traced.push_back(quillon::testing::quillonExecutable().string());
            traced.insert(traced.end(), arguments.begin(), arguments.end());
            return quillon::testing::runCommand("/usr/bin/strace", traced, environment);
        }
        return runQuillon(arguments, environment);
    }

    std::size_t keptTexts() {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary), {}));
    }

    ScratchDirectory scratch{"quillon-edit"};
    // The editor's command line is read by the shell: the temporary folder's path holds what the
    // shell would read ($, a backslash, quotes).
    fs::path temporary = scratch / "tmp $HOME \\n \"'";
    fs::path archive = scratch / "names.zip";
    std::string editorAlsoRuns;          // shell commands the editor runs first, as another program would
    std::vector<std::string> tracedWith; // strace's options, to run quillon under it
    std::string shellFirst;              // a shell command to run quillon after (ulimit, say)
};

TEST_F(HostEdit, ChangedLinesBecomeOneRename) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> options;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"swap", "0\tB\n1\tA\n2\tC\n3\tD\n", {}, {"B", "A", "C", "D"}},
        {"cycle", "0\tB\n1\tC\n2\tA\n3\tD\n", {}, {"B", "C", "A", "D"}},
        {"comments, CRLF and escapes",
         "# mine\r\n0\ta\\tb\\\\c\r\n\r\n1\tB\n2\tC\n3\tD",
         {},
         {"a\tb\\c", "B", "C", "D"}},
        {"lines in another order keep the order", "3\tD\n2\tC\n1\tB\n0\tA0\n", {}, {"A0", "B", "C", "D"}},
        {"--reorder: the lines give the order",
         "3\tD\n2\tC2\n0\tA\n1\tB\n",
         {"--reorder"},
         {"D", "C2", "A", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(archive, zipBytes({"A", "B", "C", "D"}));
        const CommandResult result = edit(c.text, c.options);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(listed(archive), c.expected);
        EXPECT_EQ(keptTexts(), 0u);
    }
    // What the editor was given: a comment, then INDEX<TAB>NAME per entry, names escaped.
    writeFile(archive, zipBytes({"x\ty", "back\\slash"}));
    ASSERT_EQ(edit("0\tx\\ty\n1\tback\\\\slash\n").exitStatus, 0);
    const std::string seen = readFile(scratch / "seen.txt");
    EXPECT_TRUE(seen.starts_with("# quillon edit:")) << seen;
    EXPECT_NE(seen.find("\n0\tx\\ty\n1\tback\\\\slash\n"), std::string::npos) << seen;
    EXPECT_EQ(listed(archive), (Names{"x\ty", "back\\slash"}));
}

TEST_F(HostEdit, EveryProblemIsListedAndTheEditedTextKept) {
    writeFile(archive, zipBytes({"A", "B", "C", "D"}));
    const std::string before = readFile(archive);
    const std::string text = "0\tC\n0\tQ\n9\tZ\nno tab here\nx\tY\n1\t\n2\tbad\\q\n3\tnul\\x00\n";
    const CommandResult result = edit(text);
    EXPECT_EQ(result.exitStatus, 3);
    for (const char *problem :
         {"line 2: entry 0 already has line 1", "line 3: entry 9 is not listed",
          "line 4: expected INDEX<TAB>NAME", "line 5: INDEX must be a decimal number",
          "line 6: the new name of entry 1 is empty", "line 7: a \\ that is not",
          "line 8: a name cannot hold the character 0", "entries 0 and 2 would both be named C",
          "8 problems in the edited names; the archive is unchanged"}) {
        EXPECT_NE(result.standardError.find(problem), std::string::npos) << problem << "\n"
                                                                         << result.standardError;
    }
    EXPECT_EQ(readFile(archive), before);
    EXPECT_FALSE(fs::exists(archive.string() + ".bak"));
    // The edited text is kept where the message says.
    const std::string marker = "kept in ";
    const std::size_t at = result.standardError.find(marker);
    ASSERT_NE(at, std::string::npos) << result.standardError;
    const std::string kept = result.standardError.substr(
        at + marker.size(), result.standardError.find('\n', at) - at - marker.size());
    EXPECT_EQ(readFile(kept), text);
    EXPECT_EQ(fs::status(fs::path(kept).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The first entry of a group of one name renamed into it meets every other: one line for them.
    writeFile(archive, zipBytes({"first", "same", "same", "same"}));
    const CommandResult group = edit("0\tsame\n1\tsame\n2\tsame\n3\tsame\n");
    EXPECT_EQ(group.exitStatus, 3);
    EXPECT_NE(group.standardError.find("entries 0 and 1 would both be named same (and 2 more)\n"),
              std::string::npos)
        << group.standardError;
    EXPECT_NE(group.standardError.find("1 problem in the edited names"), std::string::npos)
        << group.standardError;
}

TEST_F(HostEdit, DryRunRefusalsOfThePlanAndAFailingEditor) {
    writeFile(archive, zipBytes({"A", "dir/", "C"}));
    const std::string before = readFile(archive);

    const CommandResult dry = edit("0\tA2\n1\tdir/\n2\tC\n", {"--dry-run"}, "VISUAL");
    EXPECT_EQ(dry.exitStatus, 0) << dry.standardError;
    EXPECT_NE(dry.standardOutput.find("0\tA -> A2"), std::string::npos) << dry.standardOutput;
    EXPECT_EQ(readFile(archive), before);

    // The plan's own refusals (a directory must keep its "/") keep the text as well.
    const CommandResult refused = edit("0\tA\n1\tdir\n2\tC\n");
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_NE(refused.standardError.find("must end in '/'"), std::string::npos) << refused.standardError;
    EXPECT_NE(refused.standardError.find("kept in"), std::string::npos) << refused.standardError;
    EXPECT_EQ(readFile(archive), before);

    const CommandResult noChange = edit("0\tA\n1\tdir/\n2\tC\n");
    EXPECT_EQ(noChange.exitStatus, 0);
    EXPECT_EQ(readFile(archive), before);

    writeFile(scratch / "failing.sh", "#!/bin/sh\nexit 4\n");
    fs::permissions(scratch / "failing.sh", fs::perms::owner_all);
    const CommandResult failed =
        runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "edit", archive.string()},
                   {{"VISUAL", (scratch / "failing.sh").string()}, {"TMPDIR", (temporary).string()}});
    EXPECT_EQ(failed.exitStatus, 2);
    EXPECT_NE(failed.standardError.find("the editor (" + (scratch / "failing.sh").string() +
                                        ") failed (exit status 4)"),
              std::string::npos)
        << failed.standardError;
    EXPECT_EQ(readFile(archive), before);
    // An editor setting is a shell command: a variable set in front of the editor still works.
    const std::string withVariable = "QUILLON_EDITOR_TEST=1 " + (scratch / "failing.sh").string();
    const CommandResult failedToo = runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "edit", archive.string()},
                                               {{"VISUAL", withVariable}, {"TMPDIR", (temporary).string()}});
    EXPECT_NE(failedToo.standardError.find("failed (exit status 4)"), std::string::npos)
        << failedToo.standardError;
    // An empty TMPDIR counts as unset, as in most tools (it failed the edit): the next variable serves.
    const CommandResult emptyTmpdir = runQuillon(
        {"--plugin-dir", QUILLON_PLUGIN_DIR, "edit", archive.string()},
        {{"VISUAL", (scratch / "failing.sh").string()}, {"TMPDIR", ""}, {"TMP", (temporary).string()}});
    EXPECT_NE(emptyTmpdir.standardError.find("failed (exit status 4)"), std::string::npos)
        << emptyTmpdir.standardError;
    EXPECT_EQ(readFile(archive), before);
}

// The editor opens the file of names by its path: a temporary folder in which another user could
// put a folder or file of theirs under that path is refused before anything is written there.
TEST_F(HostEdit, ATemporaryFolderOthersCouldReplaceThingsInIsRefused) {
    writeFile(archive, zipBytes({"A", "B"}));
    const std::string before = readFile(archive);
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"owned by another user", [&] { ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0); }},
        {"writable by others, not sticky",
         [&] { fs::permissions(temporary, fs::perms::all, fs::perm_options::replace); }},
        {"inside a folder writable by others",
         [&] { fs::permissions(scratch.path(), fs::perms::all, fs::perm_options::replace); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) == "owned by another user" && ::geteuid() != 0) {
            continue; // only the superuser can give a folder away
        }
        fs::create_directories(temporary);
        c.make();
        const CommandResult refused = edit("0\tmine\n1\tB\n");
        EXPECT_EQ(refused.exitStatus, 2);
        EXPECT_NE(refused.standardError.find("is unsafe for the file of names"), std::string::npos)
            << refused.standardError;
        EXPECT_EQ(readFile(archive), before);
        EXPECT_EQ(keptTexts(), 0u);
        fs::permissions(scratch.path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::remove_all(temporary);
    }
    // Sticky and the user's own, as /tmp is: the edit goes ahead.
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    // Named through a link in a folder everyone may write: the link is followed once, and the file
    // of names lies under the path it led to, which no one can lead elsewhere while the editor runs.
    const fs::path open = scratch / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all, fs::perm_options::replace);
    fs::create_directory_symlink(temporary, open / "link");
    const fs::path real = fs::canonical(temporary);
    temporary = open / "link";
    editorAlsoRuns = "printf %s \"$1\" > '" + (scratch / "path.txt").string() + "'\n";
    const CommandResult edited = edit("0\tmine\n1\tB\n");
    EXPECT_EQ(edited.exitStatus, 0) << edited.standardError;
    EXPECT_NE(readFile(archive), before);
    EXPECT_EQ(readFile(scratch / "path.txt").rfind(real.string() + "/", 0), 0u)
        << readFile(scratch / "path.txt");
}

// Another program changes the archive while the editor is open: the edited lines name entries by
// their places in the old listing, which now hold other entries, so the edit is refused and kept.
TEST_F(HostEdit, AnArchiveChangedWhileTheEditorIsOpenIsLeftAsTheOtherProgramMadeIt) {
    writeFile(archive, zipBytes({"first.txt", "second.txt", "photo.jpg"}));
    const std::string changed = zipBytes({"second.txt", "photo.jpg", "new.txt"});
    writeFile(scratch / "changed.zip", changed);
    editorAlsoRuns = "cp '" + (scratch / "changed.zip").string() + "' '" + archive.string() + "'\n";
    const CommandResult result = edit("0\tfirst.txt\n1\tsecond.txt\n2\tholiday.jpg\n");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_NE(
        result.standardError.find("the archive changed while the editor was open (entry 0 was first.txt, now "
                                  "second.txt); the archive is unchanged"),
        std::string::npos)
        << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFile(archive), changed);
    EXPECT_EQ(keptTexts(), 1u);
}

// A signal to quillon while the editor is open (here SIGTERM, sent by the editor itself) is passed
// on to the editor, which lingers (and is ended by it before it leaves a mark) or ends at once;
// quillon then removes the file of names and ends by that signal, the archive untouched.
TEST_F(HostEdit, ASignalWhileEditingEndsTheEditAndLeavesNothing) {
    writeFile(archive, zipBytes({"first.txt", "second.txt"}));
    const std::string before = readFile(archive);
    const fs::path mark = scratch / "editor-ran-on";
    const std::string lingers = "sleep 20\ntouch '" + mark.string() + "'\n";
    for (const std::string &then : {lingers, std::string("exit 0\n")}) {
        SCOPED_TRACE(then);
        editorAlsoRuns = std::string("exec >/dev/null 2>&1 </dev/null\n"
                                     "q=$PPID\n"
                                     "while [ \"$q\" -gt 1 ] && [ \"$(cat /proc/$q/comm)\" != quillon ]; do\n"
                                     "  q=$(awk '{print $4}' /proc/$q/stat)\n"
                                     "done\n"
                                     "[ \"$q\" -gt 1 ] && kill -TERM \"$q\"\n") +
                         then;
        const CommandResult result = edit("0\tfirst.txt\n1\tthird.txt\n");
        EXPECT_EQ(result.exitStatus, -1) << "not ended by the signal: " << result.standardError;
        EXPECT_NE(result.standardError.find("interrupted while editing the names; the archive is unchanged"),
                  std::string::npos)
            << result.standardError;
        EXPECT_EQ(readFile(archive), before);
        EXPECT_EQ(keptTexts(), 0u);
        EXPECT_FALSE(fs::exists(mark)) << "the editor was not given the signal";
    }
}

// A temporary folder that cannot be removed after a rename through edit (it holds every name of the
// archive) is said, with its path.
TEST_F(HostEdit, ATemporaryFolderThatCannotBeRemovedIsSaid) {
    if (quillon::testing::runCommand("/bin/sh", {"-c", "test -x /usr/bin/strace"}).exitStatus != 0)
        GTEST_SKIP() << "strace is not installed (to make the removal fail)";
    for (const char *failing : {"unlinkat", "rmdir"}) {
        SCOPED_TRACE(failing);
        writeFile(archive, zipBytes({"first.txt", "second.txt"}));
        tracedWith = {"-qq",
                      "-E",
                      "ASAN_OPTIONS=detect_leaks=0",
                      "-o",
                      "/dev/null",
                      "-e",
                      std::string("trace=") + failing,
                      "-e",
                      std::string("inject=") + failing + ":error=EIO:when=1"};
        const CommandResult result = edit("0\tfirst.txt\n1\tthird.txt\n");
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(listed(archive), (Names{"first.txt", "third.txt"}));
        ASSERT_EQ(keptTexts(), 1u);
        const fs::path left = fs::directory_iterator(temporary)->path();
        EXPECT_NE(result.standardError.find("warning: the temporary folder " + left.string() +
                                            " could not be removed"),
                  std::string::npos)
            << result.standardError;
        fs::remove_all(left);
    }
}

TEST_F(HostEdit, ANamesFileThatCannotBeWrittenSaysWhy) {
    Names names;
    for (int k = 0; k < 100; ++k)
        names.push_back("a/longer/folder/name_" + std::to_string(k) + ".txt");
    writeFile(archive, zipBytes(names));
    const std::string before = readFile(archive);
    // A file size limit of one block: the names (some 3 KiB) cannot be written.
    shellFirst = "ulimit -f 1";
    const CommandResult result = edit("");
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(result.standardError.find(".names: File too large; the archive is unchanged"),
              std::string::npos)
        << result.standardError;
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(keptTexts(), 0u);
}

// The editor's command line holds nothing of the archive's name that its shell would read ($, `,
// ", a backslash before a line end), and a byte order mark the editor adds is no part of a line.
TEST_F(HostEdit, AnArchiveNameTheShellWouldReadAndByteOrderMarks) {
    archive = scratch / "price $5 `x` \"q\" \\\n.zip";
    writeFile(archive, zipBytes({"A", "B"}));
    // A text saved as UTF-16 (Windows editors' "Unicode") is refused as such, not line by line.
    const std::string before = readFile(archive);
    const CommandResult utf16 = edit(std::string("\xFF\xFE"
                                                 "0\0\t\0A\0"
                                                 "2\0\n\0",
                                                 12));
    EXPECT_EQ(utf16.exitStatus, 3);
    EXPECT_NE(utf16.standardError.find("the edited text was saved as UTF-16 (or UTF-32); save it as UTF-8"),
              std::string::npos)
        << utf16.standardError;
    EXPECT_EQ(utf16.standardError.find("line 1"), std::string::npos) << utf16.standardError;
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(keptTexts(), 1u);
    fs::remove_all(temporary);

    const CommandResult result = edit("\xEF\xBB\xBF"
                                      "0\tA2\n1\tB\n");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(listed(archive), (Names{"A2", "B"}));
    EXPECT_EQ(keptTexts(), 0u);
}

// A name that UTF-8 text cannot carry (an LHA member's UTF-16 name header holding a lone surrogate)
// shows as U+FFFD: an editor that leaves its line as it was, and a normalisation, change nothing.
TEST_F(HostEdit, ANameWithALoneSurrogateStaysAsItIsWhereItsLineDoes) {
    quillon::test::LhaMember member;
    member.data = "data";
    member.timeStamp = 946684800u;
    member.ext = {{0x01, "a_.txt"},
                  {0x44, quillon::test::utf16le(std::u16string(u"a") + char16_t{0xD800} + u".txt")}};
    quillon::test::LhaArchive lha;
    lha.members = {member};
    const fs::path lzh = scratch / "lone.lzh";
    const std::string bytes = quillon::test::buildLhaArchive(lha);
    writeFile(lzh, bytes);
    writeFile(scratch / "unchanged.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(scratch / "unchanged.sh", fs::perms::owner_all);
    fs::create_directories(temporary);
    const CommandResult edited =
        runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "edit", "--backup", "remove", lzh.string()},
                   {{"VISUAL", (scratch / "unchanged.sh").string()}, {"TMPDIR", (temporary).string()}});
    EXPECT_EQ(edited.exitStatus, 0) << edited.standardError;
    EXPECT_EQ(edited.standardOutput, "");
    const CommandResult normalized = runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--backup",
                                                 "remove", "--normalize", "nfc", lzh.string()});
    EXPECT_EQ(normalized.exitStatus, 0) << normalized.standardError;
    EXPECT_EQ(normalized.standardOutput, "");
    EXPECT_EQ(readFile(lzh), bytes);
}

// Containers whose readers expect names or an order, and folders whose entries a rename leaves
// under the old folder name: warned of, from the names alone.
TEST(HostNameWarnings, RenamesThatBreakAContainerOrLeaveAFolderBehindWarn) {
    struct Case {
        const char *what;
        Names names;
        std::vector<std::string> options;
        const char *warning; // nullptr: no warning
    };
    const Names jar = {"META-INF/MANIFEST.MF", "META-INF/SIGNER.SF", "META-INF/SIGNER.RSA", "a/B.class"};
    const Names epub = {"mimetype", "META-INF/container.xml", "OEBPS/content.opf"};
    const Names apk = {"AndroidManifest.xml", "classes.dex", "res/x.png"};
    const std::vector<Case> cases = {
        {"signed JAR, renamed", jar, {"--set", "3=a/C.class"}, "META-INF/SIGNER.SF signs this JAR"},
        {"signed JAR, only reordered", jar, {"--reorder", "--set", "3=a/B.class"}, nullptr},
        {"signed JAR, lower case, a wide name",
         {"meta-inf/manifest.mf", "\u540D.class", "meta-inf/\u540D\u524D.sf", "meta-inf/\u540D.rsa"},
         {"--set", "1=a/C.class"},
         "meta-inf/\u540D\u524D.sf signs this JAR"},
        {"unsigned JAR", {"META-INF/MANIFEST.MF", "a/B.class"}, {"--set", "1=a/C.class"}, nullptr},
        {"EPUB, mimetype renamed", epub, {"--set", "0=type"}, "mimetype of an EPUB or OpenDocument"},
        {"EPUB, mimetype no longer first",
         epub,
         {"--reorder", "--set", "2=OEBPS/book.opf"},
         "must stay first"},
        {"EPUB, other entry renamed", epub, {"--set", "2=OEBPS/book.opf"}, nullptr},
        {"mimetype not first to begin with", {"a", "mimetype"}, {"--set", "1=m"}, nullptr},
        {"Android package", apk, {"--set", "2=res/y.png"}, "Android package"},
        {"Android package, reordered", apk, {"--reorder", "--set", "1=classes.dex"}, "Android package"},
        {"folder renamed alone",
         {"docs/", "docs/a.txt", "docs/sub/b.txt", "docs.txt"},
         {"--set", "0=folder/"},
         "entry 0 is the folder docs/ and becomes folder/, but 2 entries inside it are still under docs/"},
        {"folder inside a folder renamed, one entry left",
         {"a/", "a/docs/", "a/docs/x.txt", "a/y.txt"},
         {"--set", "1=a/notes/"},
         "entry 1 is the folder a/docs/ and becomes a/notes/, but 1 entry inside it is still under a/docs/"},
        {"folder renamed with what it holds",
         {"docs/", "docs/a.txt"},
         {"--sed", "s|^docs/|folder/|"},
         nullptr},
        {"folder made on MS-DOS",
         {"docs\\", "docs\\a.txt", "docs\\sub\\", "docs\\sub\\b.txt"},
         {"--set", "0=papers/"},
         "entry 0 is the folder docs\\ and becomes papers/, but 3 entries inside it are still under docs\\"},
        {"empty folder moved into itself", {"docs/", "x.txt"}, {"--set", "0=docs/sub/"}, nullptr},
        {"folder moved into itself",
         {"docs/", "docs/a.txt"},
         {"--set", "0=docs/sub/"},
         "but 1 entry inside it"},
        {"folder moved up into its parent's name",
         {"p/p/", "p/p/main.c"},
         {"--set", "0=p/"},
         "entry 0 is the folder p/p/ and becomes p/, but 1 entry inside it is still under p/p/"},
        {"folder moved into itself with what it holds",
         {"docs/", "docs/a.txt", "docs/b/", "docs/b/c.txt"},
         {"-E", "--sed", "s|^docs/|docs/sub/|"},
         nullptr},
        {"folder names swapped", {"a/", "a/x", "b/"}, {"--set", "0=b/", "--set", "2=a/"}, nullptr},
        {"empty folder renamed", {"docs/", "docs.txt"}, {"--set", "0=folder/"}, nullptr},
    };
    ScratchDirectory scratch("quillon-containers");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = scratch / "container.zip";
        writeFile(archive, zipBytes(c.names));
        std::vector<std::string> arguments = {"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--dry-run"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(archive.string());
        const CommandResult result = runQuillon(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        if (c.warning == nullptr) {
            EXPECT_EQ(result.standardError.find("warning"), std::string::npos) << result.standardError;
        } else {
            EXPECT_NE(result.standardError.find(std::string("warning: ")), std::string::npos);
            EXPECT_NE(result.standardError.find(c.warning), std::string::npos) << result.standardError;
        }
    }
}

} // namespace
