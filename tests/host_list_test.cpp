// quillon list: choice of plug-in, failures and the listing's line and JSON format, driven through
// the real executable.
#include "support/command_runner.h"
#include "support/scratch_directory.h"

#include "quillon/arc_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using quillon::testing::CommandResult;
using quillon::testing::quillonExecutable;
using quillon::testing::runCommand;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using quillon::testing::splitFields;

// The plug-in paths come from the build, and the selection test matches them verbatim against the
// host's `--verbose` trace, so they must be spelled exactly as the host prints them.
const fs::path kTovrin = QUILLON_TOVRIN_PATH;
const fs::path kMarrisk = QUILLON_MARRISK_PATH;

// The listing texts depend on the time zone, the regional separators and the ANSI code page.
const quillon::testing::EnvironmentChanges kPinnedRegion = {
    {"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}};

// Writes the bytes unchanged, with no newline translation, and replaces any earlier content; a
// file that cannot be opened is silently left unwritten.
void writeFile(const fs::path &path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each case writes a file that is not an archive, since only the `--verbose` line naming the
// chosen plug-in is checked and not whether the listing succeeds.
TEST(HostList, ChoosesThePluginByExtensionOrFormat) {
    ScratchDirectory scratch("quillon-select");
    struct Case {
        const char *file;
        std::vector<std::string> options;
        fs::path plugin;
    };
    // Extensions match regardless of case, e.g. "a.LhA" still goes to Tovrin, and `--format` wins
    // over the extension in either case: "a.zip" with `--format lzh` goes to Tovrin, and "a.rar"
    // with `--format ZIP` goes to Marrisk.
    const std::vector<Case> cases = {
        {"a.lzh", {}, kTovrin},
        {"a.LZH", {}, kTovrin},
        {"a.lha", {}, kTovrin},
        {"a.LhA", {}, kTovrin},
        {"a.zip", {}, kMarrisk},
        {"a.Zip", {}, kMarrisk},
        {"a.zip", {"--format", "lzh"}, kTovrin},
        {"a.rar", {"--format", "ZIP"}, kMarrisk},
        {"no-extension", {"--format", "lzh"}, kTovrin},
    };
    for (const Case &c : cases) {
        const fs::path archive = scratch / c.file;
        writeFile(archive, "not an archive");
        // `--verbose` goes before the subcommand, and any `--format` options are inserted between
        // `list` and the archive path.
        std::vector<std::string> arguments = {"--verbose", "list"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(archive.string());
        const CommandResult result = runQuillon(arguments);
        SCOPED_TRACE(result.description);
        // The trace line is "<archive>: listing with <plug-in path>", found anywhere in standard
        // error.
        EXPECT_NE(result.standardError.find(archive.string() + ": listing with " + c.plugin.string()),
                  std::string::npos)
            << result.standardError;
    }
}

// Only the last extension counts ("a.lzh.txt" is refused), and ".zip", a name with nothing before
// the dot, is refused too; the leading "PK" bytes do not make the host pick a plug-in by content.
TEST(HostList, RefusesArchivesNoPluginServesWithStatus4) {
    ScratchDirectory scratch("quillon-select");
    for (const char *name : {"a.rar", "a.zipx", "a.lzh.txt", "no-extension", ".zip"}) {
        const fs::path archive = scratch / name;
        writeFile(archive, "PK");
        const CommandResult result = runQuillon({"list", archive.string()});
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 4);
        EXPECT_EQ(result.standardOutput, "");
        // Exactly one error line, and the `rfind(..., 0) == 0` check below is a starts-with test
        // on that line.
        ASSERT_EQ(result.errorLines().size(), 1u) << result.standardError;
        EXPECT_EQ(result.standardError.rfind("quillon: " + archive.string() + ": no plug-in for ", 0), 0u)
            << result.standardError;
    }
}

// Each failure to open must give status 2, nothing on standard output, and exactly the one line
// "quillon: <path>: <reason>".
TEST(HostList, UnopenableArchiveExits2WithOneLine) {
    ScratchDirectory scratch("quillon-missing");
    struct Case {
        fs::path archive;
        const char *message;
    };
    const std::vector<Case> cases = {
        {scratch / "missing.zip", "no such file"},
        {scratch / "missing.lzh", "no such file"},
        {scratch.path(), "is a directory, not an archive"},
        {scratch / "pipe.lzh", "is not a regular file, not an archive"},
        {scratch / "loop.zip", "Too many levels of symbolic links"},
    };
    // A named pipe has no writer here, so a host that opened it for reading would block; the
    // `timeout` below turns that into a failure.
    ASSERT_EQ(mkfifo((scratch / "pipe.lzh").c_str(), 0600), 0);
    // The link points at its own name, so resolving it loops and the system reports too many
    // levels of symbolic links.
    fs::create_symlink("loop.zip", scratch / "loop.zip");
    for (const Case &c : cases) {
        // Under timeout(1): a listing that waits for the pipe's writer fails instead of hanging.
        const CommandResult result =
            runCommand("/usr/bin/timeout", {"60", quillonExecutable().string(), "list", c.archive.string()},
                       {{"QUILLON_PLUGIN_PATH", std::nullopt}});
        // `timeout` passes the program's own status through and exits 124 only if the time runs
        // out, so a hang shows up as a status mismatch rather than a stuck test.
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "quillon: " + c.archive.string() + ": " + c.message + "\n");
    }
}

// The sample archives: four entries, the same names in both formats.
class SampleArchives : public ::testing::Test {
  protected:
    // Generates sample.lzh and sample.zip into the fixture's scratch directory; the ASSERT ends
    // the test before any listing if the script fails.
    void SetUp() override {
        const CommandResult made = runCommand(
            "/usr/bin/python3",
            {fs::path(QUILLON_SOURCE_DIR) / "scripts" / "make_sample_archives.py", scratch_.path().string()});
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    }

    // Lists the archive with time zone, separators and code page pinned.
    CommandResult list(const std::vector<std::string> &options, const fs::path &archive) {
        // Options go between `list` and the archive, e.g. `{"--json"}` gives `list --json
        // <archive>`.
        std::vector<std::string> arguments = {"list"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive.string());
        return runQuillon(arguments, kPinnedRegion);
    }

    // Initialised before SetUp runs, so the script's target directory already exists when SetUp
    // calls it.
    ScratchDirectory scratch_{"quillon-samples"};
};

// Fields are kept as text because the text test compares them with split fields; the JSON test
// converts the size with `stoul`.
struct ExpectedEntry {
    const char *size;
    const char *attributesLzh;
    const char *attributesZip;
    const char *name;
};
// The order is the listing's order: position i must match the entry with index i, and entry 0 is
// the one directory.
const ExpectedEntry kSampleEntries[] = {
    {"0", "----D", "----D", "docs/"},
    {"21", "---A-", "---A-", "docs/readme.txt"},
    {"17", "---A-", "---A-", "docs/日本語.txt"},
    {"6", "--RA-", "--RA-", "hello.txt"},
};

// Each line splits into five fields (index, size, timestamp, attributes, name); with TZ pinned to
// UTC both formats show the same timestamp.
TEST_F(SampleArchives, TextLinesFollowTheListingFormat) {
    for (const char *file : {"sample.lzh", "sample.zip"}) {
        const bool isLzh = std::string_view(file) == "sample.lzh";
        const CommandResult result = list({}, scratch_ / file);
        SCOPED_TRACE(result.description);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        const auto lines = result.outputLines();
        // Asserted rather than expected, so the loop below never reads past `kSampleEntries`.
        ASSERT_EQ(lines.size(), std::size(kSampleEntries)) << result.standardOutput;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ExpectedEntry &expected = kSampleEntries[i];
            const std::vector<std::string> fields = {std::to_string(i), expected.size, "2021/03/04 08:05:42",
                                                     isLzh ? expected.attributesLzh : expected.attributesZip,
                                                     expected.name};
            EXPECT_EQ(splitFields(lines[i]), fields) << lines[i];
        }
    }
}

// Output that never reached its file is a failure, not a listing: `list` says so and exits 2. A
// rename that was done keeps its status, which tells what became of the archive, and warns.
TEST_F(SampleArchives, OutputThatCannotBeWrittenIsAFailure) {
    const fs::path archive = scratch_ / "sample.zip";
    // Single quotes keep the scratch path one word for the shell that performs the redirection.
    const std::string pastSizeLimit = "> '" + (scratch_ / "listing.txt").string() + "'";
    const struct {
        const char *what;
        std::vector<std::string> arguments;
        std::string redirection;
        int exitStatus;
        const char *message;
        // Defaults to empty, so only the size-limit case sets it.
        const char *limit = ""; // shell commands before quillon starts
    } cases[] = {
        {"a listing to a full device",
         {"list"},
         "> /dev/full",
         2,
         "quillon: cannot write to standard output: No space left on device"},
        {"a listing in JSON without standard output",
         {"list", "--json"},
         ">&-",
         2,
         "quillon: cannot write to standard output: Bad file descriptor"},
        {"a dry run to a full device",
         {"rename", "--dry-run", "--set", "0=x/"},
         "> /dev/full",
         2,
         "quillon: cannot write to standard output: No space left on device"},
        {"a rename to a full device",
         {"rename", "--backup", "remove", "--set", "3=renamed.txt"},
         "> /dev/full",
         0,
         "quillon: warning: standard output could not be written (No space left on device)"},
        {"a listing to a file past the file size limit",
         {"list"},
         pastSizeLimit,
         2,
         "quillon: cannot write to standard output: File too large",
         "ulimit -f 0; "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The shell runs "<limit>exec "$0" "$@" <redirection>" with the quillon path as $0; `exec`
        // makes quillon replace the shell, so the redirection and `ulimit -f 0` apply to it and
        // its exit status is the one seen. `>&-` closes standard output, which gives "Bad file
        // descriptor".
        std::vector<std::string> arguments = {
            "-c", c.limit + std::string("exec \"$0\" \"$@\" ") + c.redirection, quillonExecutable().string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(archive.string());
        const CommandResult result = runCommand("/bin/sh", arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    }
    // The rename case must really have renamed entry 3 even though its output was lost, which is
    // why that case expects status 0 and only a warning.
    const CommandResult after = list({}, archive);
    ASSERT_EQ(after.outputLines().size(), 4u);
    EXPECT_EQ(splitFields(after.outputLines()[3]).back(), "renamed.txt");
}

// With the extension each entry carries `kind`, `compressedSize`, `method` and `nameEncoding`
// besides the five contract keys; `QUILLON_LEGACY_BOUNDARY=1` makes the host behave as one that
// does not know the extension.
TEST_F(SampleArchives, JsonHasTheContractKeysAndThePluginsFacts) {
    const quillon::testing::EnvironmentChanges legacy = {{"QUILLON_LEGACY_BOUNDARY", "1"}};
    for (const char *file : {"sample.lzh", "sample.zip"}) {
        const CommandResult result = list({"--json"}, scratch_ / file);
        SCOPED_TRACE(result.description);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const auto entries = nlohmann::json::parse(result.standardOutput);
        ASSERT_TRUE(entries.is_array());
        ASSERT_EQ(entries.size(), std::size(kSampleEntries));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto &entry = entries[i];
            EXPECT_EQ(entry.at("index"), i);
            EXPECT_EQ(entry.at("name"), kSampleEntries[i].name);
            EXPECT_EQ(entry.at("size"), std::stoul(kSampleEntries[i].size));
            EXPECT_EQ(entry.at("datetime"), "2021/03/04 08:05:42");
            EXPECT_TRUE(entry.at("attributes").is_string());
            // What only the boundary extension tells.
            EXPECT_EQ(entry.at("kind"), i == 0 ? "directory" : "file") << entry.dump();
            EXPECT_TRUE(entry.at("compressedSize").is_number_unsigned()) << entry.dump();
            EXPECT_FALSE(entry.at("method").get<std::string>().empty()) << entry.dump();
            EXPECT_TRUE(entry.at("nameEncoding").is_string()) << entry.dump();
            EXPECT_FALSE(entry.contains("truncated")) << entry.dump();
        }

        // A host that does not know the extension gets the five keys, and the same text lines.
        const CommandResult old = runQuillon({"list", "--json", (scratch_ / file).string()}, [&] {
            auto environment = kPinnedRegion;
            environment.insert(environment.end(), legacy.begin(), legacy.end());
            return environment;
        }());
        ASSERT_EQ(old.exitStatus, 0) << old.standardError;
        for (const auto &entry : nlohmann::json::parse(old.standardOutput)) {
            // Exactly five keys means that none of the extension's keys leak into the legacy
            // output.
            EXPECT_EQ(entry.size(), 5u) << entry.dump();
        }
    }
}

// The third occurrence of a marker gets one byte overwritten with 0x7F; the listing must stop
// there with status 3, keep the lines before it and name the damaged entry's index.
TEST_F(SampleArchives, DamagedEntryKeepsTheEntriesBeforeItAndNamesItsIndex) {
    struct Case {
        const char *file;
        std::string marker; // found three times: the damage goes into the third
        std::size_t offset; // from the marker
        int nextResult;
    };
    const std::vector<Case> cases = {
        // The third central directory header loses its signature.
        {"sample.zip", std::string("PK\x01\x02", 4), 2, QUILLON_NO_ENTRY},
        // The fourth member's method (the directory has -lhd-) is no method any more.
        {"sample.lzh", "-lh0-", 1, QUILLON_BAD_HEADER},
    };
    for (const Case &c : cases) {
        std::ifstream in(scratch_ / c.file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t position = std::string::npos;
        // The first search starts at 0 and each later one just past the previous hit, so
        // overlapping matches are still counted; each of the three searches must succeed.
        for (int i = 0; i < 3; ++i) {
            position = bytes.find(c.marker, position == std::string::npos ? 0 : position + 1);
            ASSERT_NE(position, std::string::npos) << c.file;
        }
        bytes[position + c.offset] = '\x7F';
        const fs::path damaged = scratch_ / (std::string("damaged-") + c.file);
        writeFile(damaged, bytes);

        // In the ZIP the third central directory header belongs to entry 2, so 2 lines come before
        // it; in the LHA the directory uses -lhd-, so the third -lh0- is entry 3, with 3 lines
        // before it.
        const std::size_t before = c.nextResult == QUILLON_NO_ENTRY ? 2 : 3;
        const std::string prefix = "quillon: " + damaged.string() + ": ";
        const std::string suffix = "; " + std::to_string(before) + " entries listed before it\n";

        // The plug-in's reason: what is wrong and where.
        const CommandResult result = list({}, damaged);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.outputLines().size(), before) << result.standardOutput;
        ASSERT_EQ(result.errorLines().size(), 1u) << result.standardError;
        EXPECT_EQ(result.standardError.rfind(prefix, 0), 0u) << result.standardError;
        EXPECT_TRUE(result.standardError.ends_with(suffix)) << result.standardError;
        // With the extension the plug-in's own reason replaces the "returned" result code, and
        // that reason names an offset.
        EXPECT_EQ(result.standardError.find("returned"), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find("offset"), std::string::npos) << result.standardError;

        // Without the extension only the result code is there to tell.
        auto environment = kPinnedRegion;
        environment.push_back({"QUILLON_LEGACY_BOUNDARY", "1"});
        // The legacy message is "entry <before> is damaged (next returned <code>)" followed by the
        // same suffix, e.g. "entry 2 is damaged (next returned QUILLON_NO_ENTRY's value)" for the
        // ZIP.
        const CommandResult old = runQuillon({"list", damaged.string()}, environment);
        EXPECT_EQ(old.exitStatus, 3);
        EXPECT_EQ(old.standardError, prefix + "entry " + std::to_string(before) +
                                         " is damaged (next returned " + std::to_string(c.nextResult) + ")" +
                                         suffix);
    }
}

// What the user reported: an empty archive exited 3, and an empty file, a text file and a cut
// archive all got the same message. A valid archive without entries lists nothing (quillon takes an
// open that finds no entry and records no failure for one); every other file is refused with a
// message of its own.
struct FileCase {
    const char *file;
    std::string bytes;
};

// Reads the whole file as raw bytes; the tests use it to prove that a refused rename left the
// archive untouched.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An end of central directory record counting nothing, optionally behind Zip64 records, as Python's
// zipfile writes for an archive without entries.
std::string emptyZip(bool zip64) {
    // 22 bytes: the end-of-central-directory signature followed by zeros, so the counts, sizes and
    // comment length are all zero.
    const std::string plain = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    if (!zip64) {
        return plain;
    }
    // 56 bytes in all: a 4-byte signature, 12 given bytes and 40 zero bytes; the locator that
    // follows is 20 bytes.
    std::string record = std::string("PK\x06\x06", 4) + std::string("\x2c\0\0\0\0\0\0\0\x2d\0\x2d\0", 12) +
                         std::string(40, '\0');
    std::string locator = std::string("PK\x06\x07", 4) + std::string(12, '\0') + std::string("\x01\0\0\0", 4);
    std::string end = plain;
    // Overwrites the twelve bytes from offset 8 with 0xff, so the plain record's counts and sizes
    // no longer hold values of their own.
    end.replace(8, 12, std::string(4, '\xff') + std::string(8, '\xff'));
    return record + locator + end;
}

// Besides the plain and Zip64 forms, a ZIP behind a shell-script stub and an LHA made of a single
// zero byte both count as valid empty archives.
TEST_F(SampleArchives, ArchivesWithoutEntriesListNothing) {
    const std::vector<FileCase> cases = {
        {"empty.zip", emptyZip(false)},
        {"empty-zip64.zip", emptyZip(true)},
        {"stub-then-empty.zip", "#!/bin/sh\nexit 0\n" + emptyZip(false)},
        {"empty.lzh", std::string(1, '\0')},
    };
    for (const FileCase &c : cases) {
        writeFile(scratch_ / c.file, c.bytes);
        // Text output must be empty and JSON output must be exactly "[]\n", both with status 0 and
        // nothing on standard error.
        for (const bool json : {false, true}) {
            const CommandResult result = list(
                json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}, scratch_ / c.file);
            SCOPED_TRACE(result.description);
            EXPECT_EQ(result.exitStatus, 0) << result.standardError;
            EXPECT_EQ(result.standardError, "");
            EXPECT_EQ(result.standardOutput, json ? "[]\n" : "");
        }
    }
}

// The empty archive Python's zipfile writes: the independent readers take it for a valid archive,
// and so does quillon.
TEST_F(SampleArchives, EmptyArchiveOfPythonsZipfileListsNothing) {
    const fs::path archive = scratch_ / "python-empty.zip";
    const CommandResult made = runCommand(
        "/usr/bin/python3",
        {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()", archive.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    // 7-Zip serves as an independent reader: it must accept the file before quillon's result means
    // anything.
    const CommandResult sevenZip = runCommand("/usr/bin/7zz", {"l", archive.string()});
    EXPECT_EQ(sevenZip.exitStatus, 0) << sevenZip.standardOutput << sevenZip.standardError;
    const CommandResult result = list({}, archive);
    SCOPED_TRACE(result.description);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
}

// Renaming in an archive without entries is refused: there is nothing to rename.
TEST_F(SampleArchives, RenameInAnArchiveWithoutEntriesIsRefused) {
    // The refusal must leave the bytes as written and create no ".bak" backup.
    for (const FileCase &c :
         {FileCase{"empty.zip", emptyZip(false)}, FileCase{"empty.lzh", std::string(1, '\0')}}) {
        const fs::path archive = scratch_ / c.file;
        writeFile(archive, c.bytes);
        const CommandResult result =
            runQuillon({"rename", "--set", "0=new", archive.string()}, kPinnedRegion);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.standardError,
                  "quillon: " + archive.string() + ": the archive holds no entries; nothing to rename\n");
        EXPECT_EQ(readFile(archive), c.bytes);
        EXPECT_FALSE(fs::exists(archive.string() + ".bak"));
    }
}

// Each broken file must give status 3 with a message of its own; only the cut LHA, whose first
// three members are intact, lists entries before failing.
TEST_F(SampleArchives, EachRefusalSaysWhatIsWrong) {
    const std::string zip = readFile(scratch_ / "sample.zip");
    const std::string lzh = readFile(scratch_ / "sample.lzh");
    const std::string text = "This is a plain text file, no archive at all.\n";
    struct Case {
        const char *file;
        std::string bytes;
        std::string message; // after "quillon: ARCHIVE: "
        std::size_t listed;  // entries listed before the failure
    };
    // The cut ZIP's offset is its new length, e.g. a 500-byte sample cut to 470 reports offset
    // 470.
    const std::vector<Case> refused = {
        {"nothing.zip", "", "no entry found: the file is empty", 0},
        {"text.zip", text, "no entry found: not a ZIP archive: no end of central directory record", 0},
        {"cut.zip", zip.substr(0, zip.size() - 30),
         "no entry found: the archive is cut short at offset " + std::to_string(zip.size() - 30) +
             ": it has local file headers (the first at offset 0) but no end of central directory record",
         0},
        {"nothing.lzh", "", "no entry found: the file is empty", 0},
        {"text.lzh", text, "no entry found: not an LHA archive: no member header found", 0},
        {"cut-header.lzh", lzh.substr(0, 10),
         "no entry found: the LHA member at offset 0 is cut short: the file ends at offset 10 inside its "
         "header",
         0},
        {"cut.lzh", lzh.substr(0, lzh.size() - 30),
         "entry 3 is damaged: header cut short by the end of the file at offset 229; 3 entries listed before "
         "it",
         3},
    };
    for (const Case &c : refused) {
        writeFile(scratch_ / c.file, c.bytes);
        const CommandResult result = list({}, scratch_ / c.file);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 3);
        EXPECT_EQ(result.outputLines().size(), c.listed) << result.standardOutput;
        // The full standard error is compared, so the whole message must be exactly one line.
        EXPECT_EQ(result.standardError, "quillon: " + (scratch_ / c.file).string() + ": " + c.message + "\n");
    }
}

} // namespace
