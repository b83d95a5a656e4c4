// quillon rename: request sources and their order, reordering, dry runs, refusals, backup modes,
// the JSON summary, --no-sync and Japanese names, driven through the real executable one verb per
// call.
#include "frame/job_names.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "support/command_runner.h"
#include "support/lha_builder.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using quillon::test::readFile;
using quillon::test::writeFile;

namespace fs = std::filesystem;
using quillon::testing::CommandResult;
using quillon::testing::runCommand;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using quillon::testing::splitLines;
using Names = std::vector<std::string>;

const quillon::testing::EnvironmentChanges kPinnedRegion = {
    {"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}};

std::set<std::string> filesIn(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// An archive whose entries are plain files with the given names, built byte by byte.
std::string archiveBytes(const std::string &extension, const Names &names) {
    if (extension == ".lzh") {
        quillon::test::LhaArchive archive;
        for (const std::string &name : names) {
            quillon::test::LhaMember member;
            member.ext = {{0x01, name}};
            member.data = "data of " + name;
            archive.members.push_back(member);
        }
        return quillon::test::buildLhaArchive(archive);
    }
    quillon::test::ZipBuilder zip;
    for (const std::string &name : names) {
        zip.entries.push_back({.name = name, .data = "data of " + name});
    }
    const auto built = zip.build();
    return std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
}

Names listedNames(const fs::path &archive, const quillon::testing::EnvironmentChanges &environment = {}) {
    const CommandResult result =
        runQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "list", "--json", archive.string()}, environment);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    Names names;
    for (const auto &entry : nlohmann::json::parse(result.standardOutput, nullptr, false)) {
        names.push_back(entry["name"].get<std::string>());
    }
    return names;
}

CommandResult rename(const fs::path &archive, std::vector<std::string> options,
                     const quillon::testing::EnvironmentChanges &environment = {},
                     const std::string &standardInput = {}) {
    std::vector<std::string> arguments = {"--plugin-dir", QUILLON_PLUGIN_DIR, "rename"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(archive.string());
    return runQuillon(arguments, environment, standardInput);
}

const Names kAbcd = {"A", "B", "C", "D"};

TEST(HostRename, RequestSourcesAndReorderingGiveTheNamesInTheirOrder) {
    struct Case {
        const char *what;
        std::vector<std::string> options; // "MAP" stands for the path of the map file
        std::string map;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"set", {"--set", "1=b2"}, "", {"A", "b2", "C", "D"}},
        {"set keeps further '='", {"--set", "1=b=2"}, "", {"A", "b=2", "C", "D"}},
        {"map", {"--map", "MAP"}, "2\tc2\n0\ta2\n", {"a2", "B", "c2", "D"}},
        {"map, names in UTF-8 beside a plain one",
         {"--map", "MAP"},
         "1\tcaf\xC3\xA9\n2\tplain\n3\t\xE6\x97\xA5\xF0\x9F\x98\x80\n",
         {"A", "caf\xC3\xA9", "plain", "\xE6\x97\xA5\xF0\x9F\x98\x80"}},
        {"map with BOM, CRLF, blank line, spaces kept",
         {"--map", "MAP"},
         "\xEF\xBB\xBF"
         "2\t c 2 \r\n\r\n0\ta2",
         {"a2", "B", " c 2 ", "D"}},
        {"sed, first match", {"--sed", "s/[AB]/x&/"}, "", {"xA", "xB", "C", "D"}},
        {"sed groups and g", {"--sed", R"(s/^\(.\)$/\1-\1/g)"}, "", {"A-A", "B-B", "C-C", "D-D"}},
        {"sed i", {"--sed", "s/c/lower/i"}, "", {"A", "B", "lower", "D"}},
        {"sed other delimiter, escaped", {"--sed", "s#D#\\#$#"}, "", {"A", "B", "C", "#$"}},
        {"sed expressions one after the other",
         {"--sed", "s/A/Q/", "--sed", "s/Q/R/"},
         "",
         {"R", "B", "C", "D"}},
        {"listing order kept without --reorder",
         {"--set", "2=c2", "--set", "0=a2"},
         "",
         {"a2", "B", "c2", "D"}},
        {"--reorder: requested first, by request",
         {"--reorder", "--set", "2=c2", "--set", "0=a2"},
         "",
         {"c2", "a2", "B", "D"}},
        {"--reorder: the latest request decides",
         {"--reorder", "--set", "1=x", "--set", "3=y", "--set", "1=z"},
         "",
         {"y", "z", "A", "C"}},
        {"--reorder: map, then set, then sed",
         {"--reorder", "--sed", "s/^[CD]$/s&/", "--set", "1=s1", "--map", "MAP"},
         "3\tm3\n",
         {"m3", "s1", "sC", "A"}},
        {"map and set before sed; sed leaves them alone",
         {"--set", "0=a", "--sed", "s/.*/q&/"},
         "",
         {"a", "qB", "qC", "qD"}},
        {"case-only rename", {"--set", "0=a"}, "", {"a", "B", "C", "D"}},
        {"swapped names", {"--set", "0=B", "--set", "1=A"}, "", {"B", "A", "C", "D"}},
        {"--allow-duplicates", {"--allow-duplicates", "--set", "0=B"}, "", {"B", "B", "C", "D"}},
    };
    for (const std::string extension : {".lzh", ".zip"}) {
        ScratchDirectory scratch("quillon-rename");
        for (const Case &c : cases) {
            SCOPED_TRACE(extension + " " + c.what);
            const fs::path archive = scratch / ("abcd" + extension);
            const fs::path map = scratch / "names.tsv";
            writeFile(archive, archiveBytes(extension, kAbcd));
            writeFile(map, c.map);
            std::vector<std::string> options = {"--no-sync", "--backup", "remove"};
            for (const std::string &option : c.options) {
                options.push_back(option == "MAP" ? map.string() : option);
            }
            const CommandResult result = rename(archive, options);
            EXPECT_EQ(result.exitStatus, 0) << result.description << "\n" << result.standardError;
            EXPECT_EQ(listedNames(archive), c.expected);
            EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"abcd" + extension, "names.tsv"}));
        }
    }
}

TEST(HostRename, DryRunShowsTheChangesAndTouchesNothing) {
    ScratchDirectory scratch("quillon-rename");
    const fs::path archive = scratch / "abcd.lzh";
    const std::string bytes = archiveBytes(".lzh", kAbcd);
    writeFile(archive, bytes);

    const CommandResult text = rename(archive, {"--dry-run", "--reorder", "--set", "2=c2", "--set", "0=a2"});
    EXPECT_EQ(text.exitStatus, 0) << text.standardError;
    EXPECT_EQ(text.outputLines(), (Names{"0\tA -> a2", "2\tC -> c2", "order: 2 0 1 3",
                                         "backup: " + archive.string() + ".bak (would be kept)",
                                         "dry run: the archive is unchanged"}));
    EXPECT_EQ(text.standardError, "");

    const CommandResult json =
        rename(archive, {"--dry-run", "--json", "--backup", "remove", "--set", "1=b2"});
    EXPECT_EQ(json.exitStatus, 0) << json.standardError;
    const auto summary = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(summary["dryRun"], true);
    EXPECT_EQ(summary["renamed"], nlohmann::json::parse(R"([{"index":1,"old":"B","new":"b2"}])"));
    EXPECT_TRUE(summary["backup"].is_null());
    EXPECT_TRUE(summary["result"].is_null());

    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"abcd.lzh"});
}

// An archive whose name begins with - and has no -- before it is taken for options; the usage error
// names it.
TEST(HostRename, AnArchiveTakenForOptionsIsNamed) {
    ScratchDirectory scratch("quillon-rename");
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(scratch / "-q.zip", bytes);
    // Run in the archive's folder, where "-q.zip" is the archive's own name.
    const auto renameThere = [&](const std::string &arguments) {
        const fs::path quillon = quillon::testing::quillonExecutable();
        return runCommand("/bin/sh", {"-c", "cd '" + scratch.path().string() + "' && '" + quillon.string() +
                                                "' --plugin-dir '" + quillon.parent_path().string() +
                                                "' rename --set 0=y " + arguments});
    };
    const CommandResult result = renameThere("-q.zip");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("-q.zip was read as options: put -- before an archive whose name "
                                        "begins with -"),
              std::string::npos)
        << result.standardError;
    const CommandResult withDashes = renameThere("-- -q.zip");
    EXPECT_EQ(withDashes.exitStatus, 0) << withDashes.standardError;
    EXPECT_NE(readFile(scratch / "-q.zip"), bytes);
}

TEST(HostRename, RefusalsLeaveTheArchiveUntouchedWithOneLine) {
    ScratchDirectory scratch("quillon-rename");
    const fs::path archive = scratch / "abcd.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(archive, bytes);
    const fs::path map = scratch / "names.tsv";
    struct Case {
        std::vector<std::string> options;
        std::string map;
        int exitStatus;
        std::string message; // part of the one line on standard error
    };
    const std::vector<Case> cases = {
        {{"--set", "1=D"}, "", 3, "entries 1 and 3 would both be named 'D'; --allow-duplicates permits this"},
        {{"--set", "0=B", "--set", "1=C"}, "", 3, "entries 1 and 2 would both be named 'C'"},
        {{"--set", "1="}, "", 3, "--set 1=: the new name of entry 1 is empty"},
        {{"--set", "4=E"}, "", 3, "--set 4=E: entry 4 is not listed (the archive has 4 entries)"},
        {{"--set", "99999999999999999999=E"},
         "",
         3,
         "--set 99999999999999999999=E: the entry index is too large and is not listed"},
        // The longest names a listing could take for cut ones.
        {{"--set", "0=" + std::string(32766, 'x')}, "", 3, "the new name of entry 0 is 32766 units long"},
        {{"--map", "MAP"}, "0\tok\n7\tfar\n", 3, "names.tsv line 2: entry 7 is not listed"},
        {{"--sed", "s/.*//"}, "", 3, "--sed: the new name of entry 0 is empty"},
        {{"--sed", "s/.*/same/"}, "", 3, "entries 0 and 1 would both be named 'same'"},
        {{"--set", "x=y"}, "", 1, "--set x=y: INDEX must be a decimal number from 0"},
        {{"--set", "1"}, "", 1, "--set 1: expected INDEX=NAME"},
        {{"--map", "MAP"}, "0\tok\n1 no tab\n", 1, "names.tsv line 2: expected INDEX<TAB>NEWNAME"},
        {{"--map", "MAP"}, "0\t\xFF\xFE\n", 1, "names.tsv line 1: the name is not UTF-8"},
        {{"--map", "MAP"},
         std::string("0\tok\n1\ta\0b\n", 11),
         1,
         "names.tsv line 2: the name holds a zero byte"},
        {{"--map", "MAP"}, "-1\tx\n", 1, "line 1: INDEX must be a decimal number from 0"},
        // Saved as "Unicode" text by a Windows editor or PowerShell, with and without the mark.
        {{"--map", "MAP"},
         std::string("\xFF\xFE"
                     "0\0\t\0x\0\n\0",
                     10),
         1,
         "names.tsv: the text is UTF-16 (or UTF-32); save it as UTF-8"},
        {{"--map", "MAP"}, std::string("0\0\t\0x\0", 6), 1, "names.tsv: the text is UTF-16"},
        {{"--map", "MAP"},
         std::string("\xEF\xBB\xBF\xFF\xFE"
                     "0\0\t\0x\0",
                     11),
         1,
         "names.tsv: the text is UTF-16"},
        {{"--map", "MAP"},
         std::string("\0\0\0"
                     "0\0\0\0\t\0\0\0x",
                     12),
         1,
         "names.tsv: the text is UTF-16"},
        {{"--map", "missing.tsv"},
         "",
         2,
         "--map missing.tsv: cannot read the file: No such file or directory"},
        {{"--map", "/"}, "", 2, "--map /: is a folder, not a file"},
        {{"--sed", R"(s/\(/x/)"}, "", 1, R"(--sed s/\(/x/: unmatched \()"},
        {{"--sed", "s、a、X、"}, "", 1, "the delimiter after 's' must be a single-byte character"},
        {{"--sed", "s/a/b/q"}, "", 1, "the flag 'q' is not supported"},
        {{"--sed", "s/a/b"}, "", 1, "a delimiter is missing"},
        {{"--sed", "s//b/"}, "", 1, "the regular expression is empty"},
        {{"--reorder"}, "", 1, "nothing to do; give --set, --map, --sed or --normalize"},
        {{"--backup", "never", "--set", "0=a"}, "", 1, "--backup"},
    };
    for (const Case &c : cases) {
        writeFile(map, c.map);
        std::vector<std::string> options = {"--json"};
        for (const std::string &option : c.options) {
            options.push_back(option == "MAP" ? map.string() : option);
        }
        const CommandResult result = rename(archive, options);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
        if (c.exitStatus != 1 || c.message.rfind("--", 0) != 0 || c.message == "--backup") {
            continue; // CLI11 explains its own usage errors at length
        }
        EXPECT_EQ(result.errorLines().size(), 1u) << result.standardError;
    }
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"abcd.zip", "names.tsv"}));
}

// A rename whose output's reader went away (`| head -1`) still says what became of the archive:
// status 0 and a warning, not death by SIGPIPE after the rename. `--map -` from a closed standard
// input is an error, not an empty map.
TEST(HostRename, AClosedPipeOrStandardInputSaysWhatBecameOfTheArchive) {
    ScratchDirectory scratch("quillon-pipes");
    const fs::path archive = scratch / "abcd.zip";
    writeFile(archive, archiveBytes(".zip", {"a", "b"}));
    const std::string before = readFile(archive);
    const auto shell = [&](const std::string &script, const std::vector<std::string> &options) {
        std::vector<std::string> arguments = {"-c", script, quillon::testing::quillonExecutable().string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive.string());
        return runCommand("/bin/sh", arguments);
    };
    const CommandResult closedInput =
        shell("exec \"$0\" \"$@\" <&-", {"rename", "--map", "-", "--set", "1=B"});
    EXPECT_EQ(closedInput.exitStatus, 2);
    EXPECT_NE(closedInput.standardError.find("--map -: cannot read standard input"), std::string::npos)
        << closedInput.standardError;
    EXPECT_EQ(readFile(archive), before);

    const CommandResult piped = shell("{ \"$0\" \"$@\"; echo \"status $?\" >&2; } | true",
                                      {"rename", "--backup", "remove", "--sed", "s/^/renamed-/"});
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_NE(piped.standardError.find("status 0"), std::string::npos) << piped.standardError;
    EXPECT_EQ(listedNames(archive), (Names{"renamed-a", "renamed-b"}));
}

// The maps are read while the archive is listed; a fault of the requests is still the one thing
// said, as if the archive had not been looked at, and a map's fault comes before one of --set.
TEST(HostRename, AFaultOfTheRequestsIsTheOnlyThingSaidWhateverTheArchive) {
    ScratchDirectory scratch("quillon-rename-sources");
    const fs::path good = scratch / "good.zip";
    const fs::path damaged = scratch / "damaged.zip";
    const fs::path missing = scratch / "missing.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(good, bytes);
    writeFile(damaged, bytes.substr(0, bytes.size() / 2));
    const fs::path badMap = scratch / "bad.tsv";
    const fs::path goodMap = scratch / "good.tsv";
    writeFile(badMap, "0\tok\n1 no tab\n");
    writeFile(goodMap, "0\tA2\n");
    struct Case {
        const fs::path &archive;
        std::vector<std::string> options;
        int exitStatus;
        std::string line; // the one line on standard error
    };
    const std::string badMapLine = "quillon: " + badMap.string() + " line 2: expected INDEX<TAB>NEWNAME";
    const std::vector<Case> cases = {
        {missing, {"--map", badMap.string()}, 1, badMapLine},
        {damaged, {"--map", badMap.string()}, 1, badMapLine},
        {good, {"--map", badMap.string()}, 1, badMapLine},
        {good, {"--map", badMap.string(), "--set", "x"}, 1, badMapLine},
        {damaged,
         {"--map", (scratch / "none.tsv").string()},
         2,
         "quillon: --map " + (scratch / "none.tsv").string() +
             ": cannot read the file: No such file or directory"},
        {missing, {"--map", goodMap.string(), "--set", "x"}, 1, "quillon: --set x: expected INDEX=NAME"},
        {missing, {"--map", goodMap.string()}, 2, "quillon: " + missing.string() + ": no such file"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options = {"--verbose", "--dry-run"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CommandResult result = rename(c.archive, options);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.standardOutput, "");
        const std::vector<std::string> lines = result.errorLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        // Only the notes of loading the plug-ins may come first, and only where the archive was
        // not opened because of the requests.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("quillon: note: ", 0), 0u) << lines[i];
        EXPECT_EQ(result.standardError.find("renaming with"), std::string::npos) << result.standardError;
    }
    // With good requests the listing's note is shown, once, before the plan.
    const CommandResult planned = rename(good, {"--verbose", "--dry-run", "--map", goodMap.string()});
    EXPECT_EQ(planned.exitStatus, 0) << planned.standardError;
    const std::vector<std::string> plannedLines = planned.errorLines();
    EXPECT_EQ(std::count_if(
                  plannedLines.begin(), plannedLines.end(),
                  [](const std::string &line) { return line.find("renaming with") != std::string::npos; }),
              1);
    EXPECT_EQ(readFile(good), bytes);
}

// Damage that only the rename finds (the listing takes each entry's records as they stand) is the
// archive's, whichever request reached the entry: the line names no request.
TEST(HostRename, DamageFoundByTheRenameIsTheArchivesNotARequests) {
    ScratchDirectory scratch("quillon-rename-damage");
    const fs::path archive = scratch / "overlap.zip";
    std::string bytes = archiveBytes(".zip", kAbcd);
    // The last entry's data, by its local header, runs 10 bytes into the central directory.
    const std::size_t last = bytes.rfind("PK\x03\x04");
    ASSERT_NE(last, std::string::npos);
    bytes[last + 18] = static_cast<char>(bytes[last + 18] + 10);
    writeFile(archive, bytes);
    const fs::path map = scratch / "names.tsv";
    writeFile(map, "3\tD2\n");
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--set", "3=D2"},
                                                    {"--map", map.string()},
                                                    {"--sed", "s/D/D2/"},
                                                    {"--dry-run", "--set", "0=A2"}}) {
        const CommandResult result = rename(archive, options);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 3);
        const std::vector<std::string> lines = result.errorLines();
        ASSERT_EQ(lines.size(), 1u) << result.standardError;
        EXPECT_EQ(lines[0], "quillon: " + archive.string() +
                                ": entries overlap each other or the central directory at offset 160; the "
                                "archive is unchanged");
    }
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"overlap.zip", "names.tsv"}));
}

// "--" ends the options, as with every POSIX tool, so that an archive whose name starts with "-"
// can be named, after a repeatable option as after any other.
TEST(HostRename, ADoubleDashEndsTheOptionsOfEveryCommand) {
    ScratchDirectory scratch("quillon-rename-dashes");
    const fs::path archive = scratch / "-old.zip";
    writeFile(scratch / "names.tsv", "1\tb2\n");
    struct Case {
        std::vector<std::string> options; // before "--"
        Names expected;                   // the names after the command
    };
    const std::vector<Case> cases = {
        {{"list"}, kAbcd},
        {{"rename", "--set", "0=a2"}, {"a2", "B", "C", "D"}},
        {{"rename", "--map", "names.tsv"}, {"A", "b2", "C", "D"}},
        {{"rename", "--sed", "s/C/c2/"}, {"A", "B", "c2", "D"}},
        {{"rename", "--set", "0=a2", "--sed", "s/D/d2/", "--normalize", "nfc"}, {"a2", "B", "C", "d2"}},
        {{"fix-names", "--from", "cp932"}, kAbcd},
        {{"edit", "--backup", "remove"}, kAbcd},
    };
    for (const Case &c : cases) {
        writeFile(archive, archiveBytes(".zip", kAbcd));
        // Run in the archive's folder, so that its name is the argument as the user types it.
        std::vector<std::string> arguments = {"-c",
                                              R"(cd "$0" && exec "$@")",
                                              scratch.path().string(),
                                              quillon::testing::quillonExecutable().string(),
                                              "--plugin-dir",
                                              QUILLON_PLUGIN_DIR};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"--", "-old.zip"});
        const CommandResult result =
            runCommand("/bin/sh", arguments, {{"EDITOR", "true"}, {"VISUAL", std::nullopt}});
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(listedNames(archive), c.expected);
    }
}

TEST(HostRename, BackupModesLeaveTheFilesTheyPromise) {
    struct Case {
        std::vector<std::string> options;
        bool bakExists;
        std::set<std::string> remaining;
        std::string keptBackup; // "" when none is reported
    };
    const std::vector<Case> cases = {
        {{"--backup", "remove"}, false, {"x.lzh"}, ""},
        {{"--backup", "remove"}, true, {"x.lzh", "x.lzh.bak"}, ""},
        {{"--backup", "keep"}, false, {"x.lzh", "x.lzh.bak"}, "x.lzh.bak"},
        {{"--backup", "keep"}, true, {"x.lzh", "x.lzh.bak", "x.lzh.bk1"}, "x.lzh.bk1"},
        {{"--backup", "first"}, false, {"x.lzh", "x.lzh.bak"}, "x.lzh.bak"},
        {{"--backup", "first"}, true, {"x.lzh", "x.lzh.bak"}, ""},
        {{}, false, {"x.lzh", "x.lzh.bak"}, "x.lzh.bak"},
        {{}, true, {"x.lzh", "x.lzh.bak"}, ""},
    };
    const std::string bytes = archiveBytes(".lzh", kAbcd);
    for (const Case &c : cases) {
        ScratchDirectory scratch("quillon-rename-backup");
        const fs::path archive = scratch / "x.lzh";
        writeFile(archive, bytes);
        if (c.bakExists) {
            writeFile(scratch / "x.lzh.bak", "an older backup");
        }
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--no-sync", "--set", "0=a"});
        const CommandResult result = rename(archive, options);
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(filesIn(scratch.path()), c.remaining);
        if (c.bakExists) {
            EXPECT_EQ(readFile(scratch / "x.lzh.bak"), "an older backup");
        }
        const Names lines = result.outputLines();
        ASSERT_FALSE(lines.empty());
        if (c.keptBackup.empty()) {
            EXPECT_EQ(lines.back(), "0\tA -> a");
        } else {
            EXPECT_EQ(lines.back(), "backup: " + (scratch / c.keptBackup).string());
            EXPECT_EQ(readFile(scratch / c.keptBackup), bytes);
        }
    }
}

// Where quillon cannot look at the backup after the rename (an I/O error), it says that it could not
// check it, rather than report no backup and say nothing.
TEST(HostRename, ABackupThatCannotBeLookedAtIsSaid) {
    if (runCommand("/bin/sh", {"-c", "test -x /usr/bin/strace"}).exitStatus != 0)
        GTEST_SKIP() << "strace is not installed (to make the look fail)";
    ScratchDirectory scratch("quillon-rename-backup-look");
    const fs::path archive = scratch / "x.lzh";
    const fs::path log = scratch.path().parent_path() / (scratch.path().filename().string() + ".trace");
    const std::string bytes = archiveBytes(".lzh", kAbcd);
    const auto traced = [&](const std::string &injected) {
        std::vector<std::string> arguments = {
            "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log.string(), "-e", "trace=newfstatat"};
        if (!injected.empty())
            arguments.insert(arguments.end(), {"-e", injected});
        arguments.insert(arguments.end(),
                         {quillon::testing::quillonExecutable().string(), "--plugin-dir", QUILLON_PLUGIN_DIR,
                          "rename", "--no-sync", "--backup", "keep", "--set", "0=a", archive.string()});
        return runCommand("/usr/bin/strace", arguments);
    };
    writeFile(archive, bytes);
    ASSERT_EQ(traced("").exitStatus, 0);
    int looks = 0, lastLookAtBackup = 0;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("newfstatat("))
            continue;
        ++looks;
        if (line.find("x.lzh.bak\"") != std::string::npos)
            lastLookAtBackup = looks;
    }
    fs::remove(log);
    ASSERT_GT(lastLookAtBackup, 0);
    fs::remove(scratch / "x.lzh.bak");
    writeFile(archive, bytes);
    const CommandResult result =
        traced("inject=newfstatat:error=EIO:when=" + std::to_string(lastLookAtBackup));
    fs::remove(log);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardError.find("warning: whether the old archive is kept as " +
                                        (scratch / "x.lzh.bak").string() + " could not be checked"),
              std::string::npos)
        << result.standardError;
    EXPECT_EQ(readFile(scratch / "x.lzh.bak"), bytes);
}

// The first bytes of name, at most room of them, ending at a character boundary.
std::string cutUtf8(const std::string &name, std::size_t room) {
    std::size_t end = std::min(room, name.size());
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

// An archive whose name is within a few bytes of the folder's name limit: the pending name, and a
// backup name that would not fit, are cut short at a character boundary and tagged with the whole
// name's digest, so that archives whose names differ only in what is cut get backups of their own
// (with --backup first, the second archive's original was not kept: its backup name was taken by
// the first's); a file left under the shortened pending name is still noticed and left alone.
TEST(HostRename, AnArchiveNameNearTheLimitGetsShortenedNamesBesideIt) {
    ScratchDirectory scratch("quillon-rename-long");
    const long limit = ::pathconf(scratch.path().c_str(), _PC_NAME_MAX);
    if (limit < 64 || limit > 1024) {
        GTEST_SKIP() << "the temporary folder's name limit is " << limit;
    }
    const auto ul = static_cast<std::size_t>(limit);
    for (const std::string extension : {".lzh", ".zip"}) {
        // 11 bytes short of the limit (80 characters of 3 bytes and ".zip" where the limit is 255):
        // ".quillon-new" does not fit; 3 short: ".bak" does not fit either, and the pending name is
        // cut within a character.
        for (const std::size_t spare : {std::size_t{11}, std::size_t{3}}) {
            const std::size_t stem = ul - spare - extension.size();
            std::string name(stem % 3, 'x');
            for (std::size_t i = 0; i < stem / 3; ++i) {
                name += "\u5199"; // 写
            }
            // A twin whose name differs in its last letter only (".lzH"), which the shortened names cut.
            name += extension;
            std::string twin = name;
            twin.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(twin.back())));
            ASSERT_EQ(name.size(), ul - spare);
            SCOPED_TRACE(name.size());
            ScratchDirectory dir("quillon-rename-long");
            const fs::path archive = dir / name;
            const std::string bytes = archiveBytes(extension, kAbcd);
            const std::string twinBytes = archiveBytes(extension, {"T"});
            writeFile(archive, bytes);
            writeFile(dir / twin, twinBytes);
            const auto folder = quillon::platform::folderByPath(quillon::platform::fileSystem(), archive);
            const std::string leftover = quillon::frame::pendingName(*folder, name, 0).string();
            ASSERT_LE(leftover.size(), ul);
            ASSERT_TRUE(leftover.starts_with(cutUtf8(name, ul - 21)) && leftover.ends_with(".quillon-new"))
                << leftover;
            writeFile(dir / leftover, "left by an interrupted rename");

            const CommandResult result = rename(archive, {"--no-sync", "--set", "0=a"});
            ASSERT_EQ(result.exitStatus, 0) << result.description << "\n" << result.standardError;
            EXPECT_NE(result.standardError.find(leftover), std::string::npos) << result.standardError;
            EXPECT_EQ(listedNames(archive), (Names{"a", "B", "C", "D"}));
            const CommandResult second = rename(dir / twin, {"--no-sync", "--set", "0=t"});
            ASSERT_EQ(second.exitStatus, 0) << second.description << "\n" << second.standardError;
            EXPECT_EQ(listedNames(dir / twin), (Names{"t"}));
            // Each archive's first backup holds that archive as it was.
            const std::string kept = result.outputLines().back();
            const std::string twinKept = second.outputLines().back();
            ASSERT_TRUE(kept.starts_with("backup: ") && twinKept.starts_with("backup: ")) << kept << twinKept;
            const fs::path backup = kept.substr(8);
            const fs::path twinBackup = twinKept.substr(8);
            EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{name, twin, leftover, backup.filename(),
                                                                  twinBackup.filename()}));
            EXPECT_EQ(readFile(backup), bytes);
            EXPECT_EQ(readFile(twinBackup), twinBytes);
            for (const fs::path &b : {backup, twinBackup}) {
                EXPECT_LE(b.filename().string().size(), ul);
                EXPECT_TRUE(b.filename().string().ends_with(".bak")) << b;
            }
            if (spare >= 4) {
                EXPECT_EQ(backup.filename(), name + ".bak");
            }
            // The first backup stays the archive as it was: a second rename keeps none.
            const CommandResult again = rename(archive, {"--no-sync", "--set", "0=b"});
            ASSERT_EQ(again.exitStatus, 0) << again.standardError;
            EXPECT_EQ(filesIn(dir.path()).size(), 5u);
            EXPECT_EQ(readFile(backup), bytes);
        }
    }
}

TEST(HostRename, JsonSummaryNamesEveryChange) {
    ScratchDirectory scratch("quillon-rename");
    const fs::path archive = scratch / "abcd.zip";
    writeFile(archive, archiveBytes(".zip", kAbcd));

    // Without --no-sync: the new archive reaches the disk before it takes the archive's name.
    const CommandResult reordered =
        rename(archive, {"--json", "--reorder", "--backup", "keep", "--set", "3=d2", "--set", "1=B"});
    ASSERT_EQ(reordered.exitStatus, 0) << reordered.standardError;
    const auto summary = nlohmann::ordered_json::parse(reordered.standardOutput);
    const auto expected = nlohmann::ordered_json{
        {"archive", archive.string()},
        {"dryRun", false},
        {"renamed", nlohmann::ordered_json::parse(R"([{"index":3,"old":"D","new":"d2"}])")},
        {"order", {3, 1, 0, 2}},
        {"backup", archive.string() + ".bak"},
        {"result", 0}};
    EXPECT_EQ(summary, expected);
    // Written in pieces, laid out as one dump of the whole would be.
    EXPECT_EQ(reordered.standardOutput, summary.dump(2) + "\n");
    EXPECT_EQ(listedNames(archive), (Names{"d2", "B", "A", "C"}));

    const CommandResult plain =
        rename(archive, {"--json", "--no-sync", "--backup", "remove", "--set", "0=e"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
    const auto second = nlohmann::json::parse(plain.standardOutput);
    EXPECT_FALSE(second.contains("order"));
    EXPECT_TRUE(second["backup"].is_null());
    EXPECT_EQ(second["result"], 0);

    const CommandResult nothing = rename(archive, {"--json", "--dry-run", "--reorder", "--set", "0=e"});
    ASSERT_EQ(nothing.exitStatus, 0) << nothing.standardError;
    const auto unchanged = nlohmann::ordered_json::parse(nothing.standardOutput);
    EXPECT_TRUE(unchanged["renamed"].empty());
    EXPECT_EQ(nothing.standardOutput, unchanged.dump(2) + "\n");
}

// What --dry-run shows is what a listing shows after the rename: the names come from the plug-in's
// plan, never from a rule of quillon's. Tricky names: directories with and without their "/", "\"
// in a name, an old LHA member stored with -lh0- whose attribute says directory, and a ZIP file
// whose attribute byte has every bit set (as real tools write it). Where the plan refuses, the
// rename refuses the same way and writes nothing.
TEST(HostRename, DryRunShowsTheNamesAsTheyWillBeStored) {
    quillon::test::LhaArchive lha;
    lha.members = {
        {.method = "-lhd-", .ext = {{0x01, ""}, {0x02, "docs\xFF"}}},
        {.ext = {{0x01, "readme.txt"}, {0x02, "docs\xFF"}}, .data = "text"},
        {.ext = {{0x01, "a.txt"}}, .data = "a"},
        {.level = 0, .method = "-lh0-", .name = "flagged", .data = "file data", .attribute = 0x10},
        {.level = 0, .method = "-lhd-", .name = "old", .attribute = 0x10},
    };
    const std::string lhaBytes = quillon::test::buildLhaArchive(lha);
    quillon::test::ZipBuilder zip;
    zip.entries = {{.name = "docs/", .externalAttributes = 0x10},
                   {.name = "docs/readme.txt", .data = "text"},
                   {.name = "a.txt", .data = "a"},
                   {.name = "all-bits.txt", .data = "every attribute bit", .externalAttributes = 0xFF}};
    const auto zipBuilt = zip.build();
    const std::string zipBytes(reinterpret_cast<const char *>(zipBuilt.bytes.data()), zipBuilt.bytes.size());

    struct Case {
        std::string extension;
        std::vector<std::string> options;
        bool mustSucceed = false; // what the user reported as refused or stored otherwise than shown
    };
    const std::vector<Case> cases = {
        {".lzh", {"--set", "3=newdir"}, true},
        {".lzh", {"--set", "0=d2"}},
        {".lzh", {"--set", "0=d3/", "--set", "4=new"}},
        {".lzh", {"--set", "2=sub\\b.txt"}},
        {".lzh", {"--set", "2=sub/"}},
        {".lzh", {"--set", "1=docs\\readme.txt", "--set", "2=b.txt"}},
        {".zip", {"--set", "3=renamed.txt"}, true},
        {".zip", {"--set", "0=d2"}},
        {".zip", {"--set", "0=d3/"}},
        {".zip", {"--set", "2=sub\\b.txt"}},
        {".zip", {"--set", "2=sub/"}},
    };
    for (const Case &c : cases) {
        ScratchDirectory scratch("quillon-rename-stored");
        const fs::path archive = scratch / ("x" + c.extension);
        const std::string &bytes = c.extension == ".lzh" ? lhaBytes : zipBytes;
        writeFile(archive, bytes);
        const Names before = listedNames(archive);
        std::vector<std::string> options = {"--json", "--no-sync", "--backup", "remove"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        std::vector<std::string> dryOptions = options;
        dryOptions.push_back("--dry-run");

        const CommandResult dry = rename(archive, dryOptions);
        const CommandResult real = rename(archive, options);
        SCOPED_TRACE(real.description + "\n" + dry.standardOutput + dry.standardError);
        EXPECT_EQ(real.exitStatus, dry.exitStatus) << real.standardError;
        if (c.mustSucceed) {
            EXPECT_EQ(real.exitStatus, 0) << real.standardError;
        }
        if (dry.exitStatus != 0) {
            EXPECT_EQ(dry.exitStatus, 3);
            EXPECT_EQ(real.standardError, dry.standardError);
            EXPECT_EQ(readFile(archive), bytes);
            continue;
        }
        Names expected = before;
        const auto shown = nlohmann::json::parse(dry.standardOutput);
        for (const auto &renamed : shown["renamed"]) {
            expected.at(renamed["index"].get<std::size_t>()) = renamed["new"].get<std::string>();
        }
        EXPECT_EQ(listedNames(archive), expected);
        EXPECT_EQ(nlohmann::json::parse(real.standardOutput)["renamed"], shown["renamed"]);
    }
}

// Every refusal is listed at once, one line each, and the last line says nothing was written.
TEST(HostRename, EveryRefusalIsListedAtOnce) {
    ScratchDirectory scratch("quillon-rename");
    const fs::path archive = scratch / "abcd.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(archive, bytes);
    const CommandResult result = rename(archive, {"--set", "9=x", "--set", "1=", "--set", "2=D"});
    EXPECT_EQ(result.exitStatus, 3);
    const std::string prefix = "quillon: " + archive.string() + ": ";
    EXPECT_EQ(result.errorLines(),
              (Names{prefix + "--set 9=x: entry 9 is not listed (the archive has 4 entries)",
                     prefix + "--set 1=: the new name of entry 1 is empty",
                     prefix + "entries 2 and 3 would both be named 'D'; --allow-duplicates permits this",
                     prefix + "3 refusals; the archive is unchanged"}));
    EXPECT_EQ(readFile(archive), bytes);
}

// quillon keeps the listed names packed, one byte per unit where it can: names long and short,
// narrow and wide, and one too long for the boundary's buffer come back whole in the summary, the
// cut one is still known as cut, and the duplicate check sees the wide name as it was listed.
TEST(HostRename, ListedNamesOfEveryShapeReachTheSummaryAndTheChecksWhole) {
    std::string japanese;
    for (int i = 0; i < 25; ++i) {
        japanese += "\u65E5\u672C\u8A9E\u306E\u306A\u307E\u3048"; // 175 units in all
    }
    std::string wideAndCut;
    for (int i = 0; i < 32767; ++i) {
        wideAndCut += "\u0100"; // more units than the name buffer holds, two bytes each when packed
    }
    const Names names = {
        "long-" + std::string(300, 'a') + ".txt", japanese, "caf\u00E9.txt", wideAndCut, "short.txt",
        "middle-" + std::string(40, 'm') + ".txt"};
    ScratchDirectory scratch("quillon-rename-shapes");
    const fs::path archive = scratch / "shapes.zip";
    quillon::test::ZipBuilder zip;
    for (const std::string &name : names) {
        zip.entries.push_back({.name = name, .data = "data", .flags = 0x0800}); // UTF-8 names
    }
    const auto built = zip.build();
    const std::string bytes(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
    writeFile(archive, bytes);

    const CommandResult dry =
        rename(archive, {"--json", "--dry-run", "--set", "0=a.txt", "--set", "1=b.txt", "--set", "2=c.txt"});
    ASSERT_EQ(dry.exitStatus, 0) << dry.standardError;
    const auto summary = nlohmann::json::parse(dry.standardOutput);
    ASSERT_EQ(summary["renamed"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(summary["renamed"][i]["old"].get<std::string>(), names[i]) << "entry " << i;
    }
    const CommandResult text = rename(archive, {"--dry-run", "--set", "0=a.txt", "--set", "1=b.txt", "--set",
                                                "2=c.txt", "--set", "4=e\x01.txt", "--set", "5=f.txt"});
    ASSERT_EQ(text.exitStatus, 0) << text.standardError;
    const Names lines = text.outputLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(
        Names(lines.begin(), lines.begin() + 5),
        (Names{"0\t" + names[0] + " -> a.txt", "1\t" + japanese + " -> b.txt", "2\tcaf\u00E9.txt -> c.txt",
               "4\tshort.txt -> e\\x01.txt", "5\t" + names[5] + " -> f.txt"}));

    const std::string prefix = "quillon: " + archive.string() + ": ";
    const CommandResult cut = rename(archive, Names{"--set", "3=x.txt"});
    EXPECT_EQ(cut.exitStatus, 3);
    EXPECT_EQ(cut.errorLines(),
              (Names{prefix + "--set 3=x.txt: the name of entry 3 fills the name buffer and "
                              "may be cut; it cannot be renamed; the archive is unchanged"}));
    const CommandResult twice = rename(archive, Names{"--set", "4=" + japanese});
    EXPECT_EQ(twice.exitStatus, 3);
    ASSERT_EQ(twice.errorLines().size(), 1u) << twice.standardError;
    EXPECT_NE(twice.errorLines()[0].find("entries 1 and 4 would both be named"), std::string::npos)
        << twice.standardError;
    EXPECT_EQ(readFile(archive), bytes);
}

// Every entry of a few thousand renamed through a map, with names of each kind (plain ASCII, Latin-1,
// Japanese) that together fill several of quillon's name blocks: each entry comes out with exactly
// the name asked for, in the summary and in the archive. A name too long to store refuses the whole
// map and leaves the archive as it was.
TEST(HostRename, EveryEntryOfAMapComesOutWithTheNameAsked) {
    ScratchDirectory scratch("quillon-rename-map");
    const fs::path archive = scratch / "many.zip";
    constexpr int kEntries = 3000;
    quillon::test::ZipBuilder zip;
    for (int i = 0; i < kEntries; ++i) {
        zip.entries.push_back({.name = "e" + std::to_string(i) + ".txt", .data = std::to_string(i)});
    }
    const auto built = zip.build();
    const std::string bytes(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
    writeFile(archive, bytes);

    Names expected;
    std::string map;
    for (int i = 0; i < kEntries; ++i) {
        const std::string number = std::to_string(i);
        switch (i % 3) {
        case 0:
            expected.push_back("ascii/" + std::string(40, static_cast<char>('a' + i % 26)) + number + ".txt");
            break;
        case 1:
            expected.push_back("\u65E5\u672C\u8A9E/" + number + "\u306E\u540D\u524D.txt");
            break;
        default:
            expected.push_back("caf\u00E9/" + number + ".txt");
            break;
        }
        map += number + "\t" + expected.back() + "\n";
    }
    writeFile(scratch / "names.tsv", map + "0\t" + std::string(70000, 'x') + "\n");
    const CommandResult tooLong = rename(archive, {"--map", (scratch / "names.tsv").string()});
    EXPECT_EQ(tooLong.exitStatus, 3) << tooLong.standardError;
    EXPECT_EQ(readFile(archive), bytes);

    writeFile(scratch / "names.tsv", map);
    const CommandResult renamed = rename(archive, {"--json", "--map", (scratch / "names.tsv").string()});
    ASSERT_EQ(renamed.exitStatus, 0) << renamed.standardError;
    const auto summary = nlohmann::json::parse(renamed.standardOutput);
    ASSERT_EQ(summary["renamed"].size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        EXPECT_EQ(summary["renamed"][i]["old"].get<std::string>(), "e" + std::to_string(i) + ".txt");
        EXPECT_EQ(summary["renamed"][i]["new"].get<std::string>(), expected[i]);
    }
    EXPECT_EQ(listedNames(archive), expected);
}

// A failure of the file system is told with its cause, and the archive stays as it was; a dry run
// fails as the rename would. The folder cannot be written: read-only for its owner, or (as root,
// whom permissions do not stop) root's own folder while quillon runs as nobody.
TEST(HostRename, AFolderThatCannotBeWrittenIsNamedAsTheCause) {
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "root writes into a read-only folder, and setpriv (util-linux) is not installed";
    }
    ScratchDirectory scratch("quillon-rename-readonly");
    const fs::path folder = scratch / "locked";
    fs::create_directory(folder);
    const fs::path archive = folder / "abcd.lzh";
    const std::string bytes = archiveBytes(".lzh", kAbcd);
    writeFile(archive, bytes);
    const auto readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(scratch.path(), readable | fs::perms::owner_write);
    fs::permissions(folder, root ? readable | fs::perms::owner_write : readable);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "rename");
        Names arguments{"--force", "--set", "0=a"};
        if (dryRun) {
            arguments.push_back("--dry-run");
        }
        Names command{quillon::testing::quillonExecutable().string(), "--plugin-dir", QUILLON_PLUGIN_DIR,
                      "rename"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(archive.string());
        command.insert(command.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        const CommandResult result =
            root ? runCommand("/usr/bin/setpriv", command) : rename(archive, arguments);
        EXPECT_EQ(result.exitStatus, 2);
        // As nobody, quillon notes first that root's archive would become nobody's.
        ASSERT_EQ(result.errorLines().size(), root ? 2u : 1u) << result.standardError;
        EXPECT_NE(result.standardError.find(std::strerror(EACCES)), std::string::npos)
            << result.standardError;
        EXPECT_TRUE(result.standardError.ends_with("; the archive is unchanged\n")) << result.standardError;
        EXPECT_EQ(readFile(archive), bytes);
        EXPECT_EQ(filesIn(folder), std::set<std::string>{"abcd.lzh"});
    }
    fs::permissions(folder, fs::perms::owner_all);
}

// A dry run judges the folder the rename writes in, as the rename then fares: the folder a symbolic
// link leads to, not the link's own; and a sticky folder (as /tmp) where the archive belongs to
// another user, whose swap would fail after the whole new archive was written and leave a backup
// link behind. As root, quillon runs as nobody.
TEST(HostRename, ADryRunJudgesTheFolderTheRenameWritesIn) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv (util-linux) to run quillon as another user";
    }
    ScratchDirectory scratch("quillon-dry-run-folders");
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(scratch.path(), readable);
    const fs::path open = scratch / "open";     // nobody's
    const fs::path locked = scratch / "locked"; // root's, closed to others
    const fs::path sticky = scratch / "sticky"; // root's, open to all, sticky
    const std::string bytes = archiveBytes(".lzh", kAbcd);
    for (const fs::path &folder : {open, locked, sticky}) {
        fs::create_directory(folder);
    }
    writeFile(open / "a.lzh", bytes);
    writeFile(locked / "b.lzh", bytes);
    writeFile(sticky / "c.lzh", bytes);
    ASSERT_EQ(::chown(open.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((open / "a.lzh").c_str(), 65534, 65534), 0);
    fs::permissions(locked, readable);
    fs::permissions(locked / "b.lzh", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                         fs::perms::others_exec));
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(sticky / "c.lzh", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read |
                                          fs::perms::others_write);
    fs::create_symlink(open / "a.lzh", locked / "to-open.lzh");
    fs::create_symlink(locked / "b.lzh", open / "to-locked.lzh");
    struct Case {
        fs::path archive;
        int exitStatus;
        std::string cause;
    };
    for (const Case &c :
         {Case{locked / "to-open.lzh", 0, ""}, Case{open / "to-locked.lzh", 2, std::strerror(EACCES)},
          Case{sticky / "c.lzh", 2, "is sticky (chmod +t) and the file belongs to another user"}}) {
        const fs::path real = fs::canonical(c.archive);
        const std::set<std::string> besideBefore = filesIn(real.parent_path());
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(c.archive.string() + (dryRun ? ", dry run" : ", rename"));
            Names command{"--reuid=65534",
                          "--regid=65534",
                          "--clear-groups",
                          quillon::testing::quillonExecutable().string(),
                          "--plugin-dir",
                          QUILLON_PLUGIN_DIR,
                          "rename",
                          "--backup",
                          "keep",
                          "--set",
                          "0=a"};
            if (dryRun) {
                command.push_back("--dry-run");
            }
            command.push_back(c.archive.string());
            const CommandResult result = runCommand("/usr/bin/setpriv", command);
            EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
            EXPECT_NE(result.standardError.find(c.cause), std::string::npos) << result.standardError;
            if (c.exitStatus != 0 || dryRun) {
                EXPECT_EQ(readFile(real), bytes);
                EXPECT_EQ(filesIn(real.parent_path()), besideBefore);
            }
        }
    }
}

// A user who may write someone else's archive cannot give the renamed one back to its owner, nor
// to a group they are not in: quillon says so beforehand, and the group's permissions go rather
// than pass to the user's own group. As root, quillon runs as nobody on root's archive.
TEST(HostRename, AnArchiveThatChangesOwnerSaysSo) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv (util-linux) to run quillon as another user";
    }
    ScratchDirectory scratch("quillon-rename-owner");
    const fs::path folder = scratch / "shared";
    fs::create_directory(folder);
    fs::permissions(scratch.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    const fs::path archive = folder / "abcd.zip";
    writeFile(archive, archiveBytes(".zip", kAbcd));
    ASSERT_EQ(::chown(archive.c_str(), 0, 0), 0);
    const auto readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    fs::permissions(archive, readWrite);
    const auto name = [](bool user, unsigned id) {
        if (user) {
            const passwd *entry = ::getpwuid(id);
            return entry != nullptr ? std::string(entry->pw_name) : std::to_string(id);
        }
        const group *entry = ::getgrgid(id);
        return entry != nullptr ? std::string(entry->gr_name) : std::to_string(id);
    };
    const std::string before = name(true, 0) + ":" + name(false, 0);
    const std::string after = name(true, 65534) + ":" + name(false, 65534);
    const auto asNobody = [&](const Names &options) {
        std::vector<std::string> arguments = {
            "--reuid=65534",  "--regid=65534",
            "--clear-groups", quillon::testing::quillonExecutable().string(),
            "--plugin-dir",   QUILLON_PLUGIN_DIR,
            "rename"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive.string());
        return runCommand("/usr/bin/setpriv", arguments);
    };
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "--dry-run" : "rename");
        const CommandResult result =
            asNobody(dryRun ? Names{"--dry-run", "--set", "0=a"} : Names{"--no-sync", "--set", "0=a"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardError,
                  "quillon: " + archive.string() + ": note: the archive belongs to " + before +
                      "; the renamed archive " + (dryRun ? "would" : "will") + " belong to " + after +
                      ", since only the superuser can give a file to another user or to a group one is not "
                      "in, and without the group's permissions\n");
    }
    struct stat status {};
    ASSERT_EQ(::stat(archive.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0606u) << "the group's bits went, the others' stayed";
    EXPECT_EQ(listedNames(archive).front(), "a");
}

// Root keeps every archive's owner and group; where the change is refused (an NFS export that
// squashes root, here root without CAP_CHOWN), the rename fails rather than give the owner's
// archive to root, and the archive stays as it was with nothing beside it.
TEST(HostRename, RootThatCannotGiveTheArchiveBackToItsOwnerChangesNothing) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv (util-linux) to take CAP_CHOWN away";
    }
    ScratchDirectory scratch("quillon-rename-chown");
    const fs::path archive = scratch / "abcd.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(archive, bytes);
    ASSERT_EQ(::chown(archive.c_str(), 65534, 65534), 0);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const CommandResult result =
        runCommand("/usr/bin/setpriv", {"--inh-caps=-chown", "--bounding-set=-chown",
                                        quillon::testing::quillonExecutable().string(), "--plugin-dir",
                                        QUILLON_PLUGIN_DIR, "rename", "--set", "0=a", archive.string()});
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(result.standardError.find("cannot give the archive's owner and group (65534:65534)"),
              std::string::npos)
        << result.standardError;
    EXPECT_TRUE(result.standardError.ends_with("; the archive is unchanged\n")) << result.standardError;
    struct stat status {};
    ASSERT_EQ(::stat(archive.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"abcd.zip"});
}

// A full disk is named as the cause: a file system of 64 KiB (tmpfs, which only root may mount)
// holds the archive, and the new one does not fit beside it.
// A file system that takes a change of mode without making it (chmod ignored on some FUSE mounts):
// the new archive would have other permissions than the archive, so nothing is renamed.
TEST(HostRename, PermissionsTheFileSystemWillNotGiveChangeNothing) {
    ScratchDirectory scratch("quillon-rename-mode");
    const fs::path archive = scratch / "abcd.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(archive, bytes);
    ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
    const CommandResult result = runQuillon(
        {"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--no-sync", "--set", "0=a", archive.string()},
        quillon::testing::preloading(QUILLON_IGNORED_FCHMOD));
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(result.standardError.find("abcd.zip.quillon-new\" the permissions 0644"), std::string::npos)
        << result.standardError;
    EXPECT_NE(result.standardError.find("the file system keeps 0600 instead"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"abcd.zip"}));
}

// A file system that makes every new file the user's who mounted it (bindfs --create-as-mounter):
// a user's rename would give their archive to that third user, out of their reach; nothing changes.
TEST(HostRename, ANewArchiveTheFileSystemMakesAThirdUsersChangesNothing) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv (util-linux) to run quillon as another user";
    }
    ScratchDirectory scratch("quillon-rename-third-user");
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path archive = scratch / "abcd.zip";
    const std::string bytes = archiveBytes(".zip", kAbcd);
    writeFile(archive, bytes);
    ASSERT_EQ(::chown(archive.c_str(), 65534, 65534), 0);
    quillon::testing::EnvironmentChanges foreign = quillon::testing::preloading(QUILLON_FOREIGN_NEW_FILES);
    foreign.emplace_back("QUILLON_TEST_FOREIGN_UID", "0");
    const CommandResult result = runCommand(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", quillon::testing::quillonExecutable().string(),
         "--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--no-sync", "--set", "0=a", archive.string()},
        foreign);
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(
        result.standardError.find("the file system makes it 0's, neither the archive's owner's nor yours"),
        std::string::npos)
        << result.standardError;
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(scratch.path()), (std::set<std::string>{"abcd.zip"}));
}

// Another program renames a file of its own over one of the two names the swap has just exchanged:
// over the name the new archive had (where the old archive now stands), or over the archive's name
// (where the new one now stands, as a program that saves its version would). That file keeps the
// name it was given, and neither the old archive nor the new one is lost: each stays under a name
// the message gives (the old archive and the new one were both removed, and another program's save
// was moved off the archive's name).
TEST(HostRename, AFileAnotherProgramPutsInPlaceAtTheSwapLosesNothing) {
    struct Case {
        const char *intruder;
        const char *backup;
        std::set<std::string> files;
        const char *newArchiveAt; // nullptr: the new archive is gone (the other program's file replaced it)
        const char *oldArchiveAt; // nullptr: the old archive is gone (likewise)
        const char *said;
        bool noExchange = false; // the file system cannot exchange names: a plain rename follows
    };
    const std::vector<Case> cases = {
        {"pending",
         "keep",
         {"abcd.zip", "abcd.zip.bak", "abcd.zip.quillon-new"},
         "abcd.zip.quillon-new",
         "abcd.zip.bak",
         "the new archive is kept as"},
        {"pending",
         "remove",
         {"abcd.zip", "abcd.zip.quillon-new"},
         "abcd.zip.quillon-new",
         nullptr,
         "the new archive is kept as"},
        {"archive",
         "keep",
         {"abcd.zip", "abcd.zip.bak"},
         nullptr,
         "abcd.zip.bak",
         "is now that program's file"},
        {"archive",
         "remove",
         {"abcd.zip", "abcd.zip.quillon-new"},
         nullptr,
         "abcd.zip.quillon-new",
         "is now that program's file"},
        // Where the exchange is refused, the names are looked at again before the plain rename.
        {"archive", "remove", {"abcd.zip"}, nullptr, nullptr, "the archive changed during the rename", true},
    };
    const std::string bytes = archiveBytes(".zip", kAbcd);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.intruder) + ", --backup " + c.backup);
        ScratchDirectory scratch("quillon-rename-intruder");
        const fs::path archive = scratch / "abcd.zip";
        writeFile(archive, bytes);
        writeFile(scratch / "other", "another program's file");
        quillon::testing::EnvironmentChanges intruding =
            quillon::testing::preloading(QUILLON_EXCHANGE_INTRUDER);
        intruding.emplace_back("QUILLON_TEST_INTRUDER", c.intruder);
        intruding.emplace_back("QUILLON_TEST_INTRUDER_FILE", (scratch / "other").string());
        if (c.noExchange)
            intruding.emplace_back("QUILLON_TEST_NO_EXCHANGE", "1");
        const CommandResult result =
            rename(archive, {"--no-sync", "--backup", c.backup, "--set", "0=a"}, intruding);
        EXPECT_EQ(result.exitStatus, 2) << result.standardError;
        EXPECT_NE(result.standardError.find(c.said), std::string::npos) << result.standardError;
        if (!c.noExchange) {
            EXPECT_EQ(result.standardError.find("unchanged"), std::string::npos) << result.standardError;
        }
        EXPECT_EQ(readFile(archive), "another program's file");
        EXPECT_EQ(filesIn(scratch.path()), c.files);
        if (c.oldArchiveAt != nullptr) {
            EXPECT_EQ(readFile(scratch / c.oldArchiveAt), bytes);
        }
        if (c.newArchiveAt != nullptr) {
            fs::copy_file(scratch / c.newArchiveAt, scratch / "new.zip");
            EXPECT_EQ(listedNames(scratch / "new.zip"), (Names{"a", "B", "C", "D"}));
        }
    }
}

// The user asked for the old archive to be kept: a backup that another program removes during the
// rename is said, though the rename is done.
TEST(HostRename, ABackupAnotherProgramRemovesDuringTheRenameIsSaid) {
    ScratchDirectory scratch("quillon-rename-backup-removed");
    const fs::path archive = scratch / "abcd.zip";
    writeFile(archive, archiveBytes(".zip", kAbcd));
    quillon::testing::EnvironmentChanges intruding = quillon::testing::preloading(QUILLON_EXCHANGE_INTRUDER);
    intruding.emplace_back("QUILLON_TEST_INTRUDER", "backup");
    intruding.emplace_back("QUILLON_TEST_INTRUDER_FILE", "-");
    const CommandResult result =
        rename(archive, {"--no-sync", "--backup", "keep", "--set", "0=a"}, intruding);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardError.find("warning: the old archive was to be kept as " + archive.string() +
                                        ".bak, which does not hold it now"),
              std::string::npos)
        << result.standardError;
    EXPECT_EQ(result.standardOutput.find("backup:"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(listedNames(archive), (Names{"a", "B", "C", "D"}));
    EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"abcd.zip"});
}

TEST(HostRename, AFullDiskIsNamedAsTheCause) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/mount")) {
        GTEST_SKIP() << "only root can mount the small file system";
    }
    ScratchDirectory scratch("quillon-rename-full");
    const fs::path disk = scratch / "disk";
    fs::create_directory(disk);
    if (runCommand("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", disk.string()}).exitStatus !=
        0) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    struct Unmount {
        fs::path disk;
        ~Unmount() { runCommand("/usr/bin/umount", {disk.string()}); }
    } unmount{disk};
    std::string noise(40000, '\0');
    for (std::size_t k = 0; k < noise.size(); ++k) {
        noise[k] = static_cast<char>(k * 7919 % 251); // enough that the two copies do not fit
    }
    quillon::test::ZipBuilder zip;
    zip.entries = {{.name = "noise.bin", .data = noise}};
    const auto built = zip.build();
    const std::string bytes(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size());
    const fs::path archive = disk / "full.zip";
    writeFile(archive, bytes);

    const CommandResult result = rename(archive, Names{"--set", "0=renamed.bin"});
    EXPECT_EQ(result.exitStatus, 2);
    ASSERT_EQ(result.errorLines().size(), 1u) << result.standardError;
    EXPECT_NE(result.standardError.find(std::strerror(ENOSPC)), std::string::npos) << result.standardError;
    EXPECT_TRUE(result.standardError.ends_with("; the archive is unchanged\n")) << result.standardError;
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(filesIn(disk), std::set<std::string>{"full.zip"});
}

// A plug-in served without the extension (as by a host that does not know it) still renames, with
// the names taken as requested.
TEST(HostRename, PluginsServedWithoutTheExtensionStillRename) {
    const quillon::testing::EnvironmentChanges legacy = {{"QUILLON_LEGACY_BOUNDARY", "1"}};
    for (const std::string extension : {".lzh", ".zip"}) {
        ScratchDirectory scratch("quillon-rename-legacy");
        const fs::path archive = scratch / ("abcd" + extension);
        writeFile(archive, archiveBytes(extension, kAbcd));
        const CommandResult result = rename(
            archive, {"--no-sync", "--backup", "remove", "--reorder", "--set", "2=c2", "--set", "0=a2"},
            legacy);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.outputLines(), (Names{"0\tA -> a2", "2\tC -> c2", "order: 2 0 1 3"}));
        EXPECT_EQ(listedNames(archive, legacy), (Names{"c2", "a2", "B", "D"}));
        EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"abcd" + extension});
    }
}

// A ZIP with a large stored member ("big.bin", its data a hole where the file system allows) and a
// small one after it ("a.txt"), written without holding the data in memory.
void writeZipWithLargeMember(const fs::path &path, std::uint32_t size) {
    std::string local, central;
    auto put16 = [](std::string &out, std::uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8 & 0xFF);
    };
    auto put32 = [&](std::string &out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    std::ofstream out(path, std::ios::binary);
    std::uint32_t offset = 0;
    for (const auto &[name, length] :
         {std::pair<std::string, std::uint32_t>{"big.bin", size}, {"a.txt", 1}}) {
        std::string header;
        put32(header, 0x04034B50);
        for (const std::uint32_t field : {20u, 0u, 0u, 0x1883u, 0x5822u}) {
            put16(header, field);
        }
        put32(header, 0); // the CRC is copied, never checked
        put32(header, length);
        put32(header, length);
        put16(header, static_cast<std::uint32_t>(name.size()));
        put16(header, 0);
        header += name;
        out << header;
        out.seekp(length, std::ios::cur);
        put32(central, 0x02014B50);
        for (const std::uint32_t field : {20u, 20u, 0u, 0u, 0x1883u, 0x5822u}) {
            put16(central, field);
        }
        put32(central, 0);
        put32(central, length);
        put32(central, length);
        for (const std::uint32_t field : {static_cast<std::uint32_t>(name.size()), 0u, 0u, 0u, 0u}) {
            put16(central, field);
        }
        put32(central, 0x20);
        put32(central, offset);
        central += name;
        offset += static_cast<std::uint32_t>(header.size()) + length;
    }
    std::string end;
    put32(end, 0x06054B50);
    for (const std::uint32_t field : {0u, 0u, 2u, 2u}) {
        put16(end, field);
    }
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, offset);
    put16(end, 0);
    out << central << end;
}

// A digest of a file read whole, for "byte for byte as before" without a copy of a large file.
std::uint64_t fileDigest(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t digest = 0xCBF29CE484222325ull;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        for (std::streamsize k = 0; k < in.gcount(); ++k) {
            digest =
                (digest ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(k)])) * 0x100000001B3ull;
        }
    }
    return digest;
}

// Starts quillon with these arguments and goes on without waiting: its standard output is the
// descriptor given, its standard error the file. The child's process id, or -1.
pid_t startQuillon(std::vector<std::string> arguments, int output, const fs::path &errors) {
    arguments.insert(arguments.begin(), quillon::testing::quillonExecutable().string());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// Ctrl-C while the plug-in writes: quillon asks the job to stop through the progress callback, the
// job removes what it wrote, the archive stays byte for byte as it was with nothing beside it, and
// quillon ends by SIGINT, which a shell shows as 130. So for the other signals that end a program:
// Ctrl-\ (SIGQUIT), and those that timers, CPU time limits or other programs send, the real-time
// ones too.
TEST(HostRename, CtrlCOrAnotherSignalDuringTheRenameLeavesTheArchiveAsItWas) {
    ScratchDirectory scratch("quillon-rename-interrupt");
    ScratchDirectory logs("quillon-rename-interrupt-log");
    const fs::path archive = scratch / "big.zip";
    writeZipWithLargeMember(archive, 768u << 20);
    const std::uint64_t digest = fileDigest(archive);
    const fs::path errors = logs / "stderr.txt";
    // SIGQUIT's default action writes a core file as well: none here.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);

    for (const int signal : {SIGINT, SIGQUIT, SIGUSR1, SIGRTMIN + 3}) {
        SCOPED_TRACE(strsignal(signal));
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(nowhere, 0);
        const pid_t child = startQuillon({"--plugin-dir", QUILLON_PLUGIN_DIR, "rename", "--backup", "remove",
                                          "--set", "1=b.txt", archive.string()},
                                         nowhere, errors);
        ::close(nowhere);
        ASSERT_GT(child, 0);

        // Once a second file stands beside the archive, the job is writing.
        bool started = false;
        int status = 0;
        bool ended = false;
        for (int attempt = 0; attempt < 60000 && !started && !ended; ++attempt) {
            started = filesIn(scratch.path()).size() > 1;
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!started && !ended) {
                ::usleep(1000);
            }
        }
        ASSERT_FALSE(ended) << "quillon ended before its job began writing:\n" << readFile(errors);
        ASSERT_TRUE(started);
        ASSERT_EQ(::kill(child, signal), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n"
                                                                       << readFile(errors);
        EXPECT_EQ(readFile(errors),
                  "quillon: " + archive.string() + ": cancelled; the archive is unchanged\n");
        EXPECT_EQ(filesIn(scratch.path()), std::set<std::string>{"big.zip"});
        EXPECT_EQ(fileDigest(archive), digest);
    }
}

// A name whose stored bytes the plug-in could not read lists with U+FFFD in their place: a name made
// from it would put that character where they were, so --sed and --normalize leave it alone, while
// the other entries are renamed.
TEST(HostRename, NamesWithUnreadBytesAreNeverTheBaseOfANewName) {
    ScratchDirectory scratch("quillon-rename-unread");
    const fs::path archive = scratch / "unread.zip";
    quillon::test::ZipBuilder zip;
    zip.entries = {{.name = "foo\xFF.txt", .data = "x", .flags = 0x0800},
                   {.name = "b\xC3\xA9.txt", .data = "y", .flags = 0x0800}};
    const auto built = zip.build();
    writeFile(archive, std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{"--sed", R"(s/\.txt$/.dat/)"}, {"--normalize", "nfd"}}) {
        const CommandResult result =
            rename(archive, {"--no-sync", "--backup", "remove", options[0], options[1]});
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput.find("0\t"), std::string::npos) << "entry 0 is left alone";
    }
    // Both headers of each entry: foo\xFF.txt kept byte for byte (Python's zipfile refuses to read
    // such a name), b\xC3\xA9.txt became b\xC3\xA9.dat, then its NFD form.
    const std::string after = readFile(archive);
    const auto count = [&](const std::string &bytes) {
        std::size_t found = 0;
        for (std::size_t at = after.find(bytes); at != std::string::npos; at = after.find(bytes, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("foo\xFF.txt"), 2u);
    EXPECT_EQ(count("be\xCC\x81.dat"), 2u);
    EXPECT_EQ(count("\xEF\xBF\xBD"), 0u) << "no U+FFFD stored";

    // A lone surrogate in an LHA member's UTF-16 name lists as U+FFFD too: --sed matches it as such
    // and leaves that member alone, rather than refusing the whole rename.
    quillon::test::LhaMember lone;
    lone.data = "data";
    lone.ext = {{0x01, "a_.txt"},
                {0x44, quillon::test::utf16le(std::u16string(u"a") + char16_t{0xD800} + u".txt")}};
    quillon::test::LhaMember plain;
    plain.data = "more";
    plain.ext = {{0x01, "b.txt"}};
    quillon::test::LhaArchive lha;
    lha.members = {lone, plain};
    const fs::path lzh = scratch / "lone.lzh";
    writeFile(lzh, quillon::test::buildLhaArchive(lha));
    const CommandResult sed = rename(lzh, {"--no-sync", "--backup", "remove", "--sed", R"(s/\.txt$/.md/)"});
    EXPECT_EQ(sed.exitStatus, 0) << sed.standardError;
    EXPECT_EQ(sed.standardOutput, "1\tb.txt -> b.md\n");
    EXPECT_NE(sed.standardError.find("--sed leaves it alone"), std::string::npos) << sed.standardError;
    // Where the expression replaces what could not be read, the name is whole again.
    const CommandResult whole =
        rename(lzh, {"--no-sync", "--backup", "remove", "--sed", "s/a\xEF\xBF\xBD/c/"});
    EXPECT_EQ(whole.exitStatus, 0) << whole.standardError;
    EXPECT_EQ(listedNames(lzh), (Names{"c.txt", "b.md"}));
}

TEST(HostRename, JapaneseNamesFromStandardInputReachBothFormats) {
    ScratchDirectory scratch("quillon-rename-ja");
    const CommandResult made = runCommand(
        "/usr/bin/env", {"python3", std::string(QUILLON_SOURCE_DIR) + "/scripts/make_sample_archives.py",
                         scratch.path().string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    const fs::path lzh = scratch / "sample.lzh";
    const fs::path zip = scratch / "sample.zip";
    ASSERT_EQ(listedNames(lzh, kPinnedRegion),
              (Names{"docs/", "docs/readme.txt", "docs/日本語.txt", "hello.txt"}));

    for (const fs::path &archive : {lzh, zip}) {
        SCOPED_TRACE(archive.string());
        const CommandResult result =
            rename(archive, {"--no-sync", "--backup", "remove", "--map", "-", "--sed", "s/日./新/"},
                   kPinnedRegion, "3\tこんにちは.txt\n1\tdocs/説明書き.txt\n");
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        // "." is one character, so "日本" becomes "新" and no byte of a character is left over.
        EXPECT_EQ(listedNames(archive, kPinnedRegion),
                  (Names{"docs/", "docs/説明書き.txt", "docs/新語.txt", "こんにちは.txt"}));
    }

    // Other readers see the same names. Under code page 932 both plug-ins store these names in
    // Shift_JIS. lhasa shows each byte outside ASCII as "?" (新 is 0x90 0x56); Python's zipfile
    // decodes them when told the code page; 7-Zip reads both archives whole.
    if (fs::exists("/usr/bin/lhasa")) {
        const CommandResult lhasa =
            runCommand("/usr/bin/lhasa", {"l", lzh.string()}, {{"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(lhasa.exitStatus, 0);
        for (const char *name : {"docs/????????.txt", "docs/?V??.txt", " ??????????.txt", "4 files"}) {
            EXPECT_NE(lhasa.standardOutput.find(name), std::string::npos) << lhasa.standardOutput;
        }
    }
    const CommandResult python =
        runCommand("/usr/bin/env",
                   {"python3", "-c",
                    "import sys, zipfile\n"
                    "print('\\n'.join(zipfile.ZipFile(sys.argv[1], metadata_encoding='cp932').namelist()))",
                    zip.string()},
                   {{"PYTHONIOENCODING", "utf-8"}});
    EXPECT_EQ(python.exitStatus, 0) << python.standardError;
    EXPECT_EQ(python.outputLines(), (Names{"docs/", "docs/説明書き.txt", "docs/新語.txt", "こんにちは.txt"}));
    if (fs::exists("/usr/bin/7zz")) {
        for (const fs::path &archive : {lzh, zip}) {
            const CommandResult sevenZip = runCommand("/usr/bin/7zz", {"t", archive.string()});
            EXPECT_EQ(sevenZip.exitStatus, 0) << archive << "\n" << sevenZip.standardOutput;
        }
    }
}

// The scripted plug-in shows what quillon hands over, and what it does with each result.
class ScriptedRename : public ::testing::Test {
  protected:
    CommandResult rename(const std::string &script, const std::vector<std::string> &options) {
        fs::remove(archive_.string() + ".bak"); // the last rename's backup: a second name of the script
        writeFile(archive_, script);
        fs::remove(log_);
        std::vector<std::string> arguments = {"--plugin-dir", QUILLON_SCRIPTED_PLUGIN_DIR, "rename"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive_.string());
        return runQuillon(arguments,
                          {{"QUILLON_SCRIPTED_LOG", log_.string()}, {"QUILLON_NO_SYNC", std::nullopt}});
    }
    Names renameCalls() const {
        Names calls;
        for (const std::string &line : splitLines(readFile(log_))) {
            if (line.rfind("rename", 0) == 0 || line.rfind("request", 0) == 0) {
                calls.push_back(line);
            }
        }
        return calls;
    }
    std::string prefix() const { return "quillon: " + archive_.string() + ": "; }

    ScratchDirectory scratch_{"quillon-scripted-rename"};
    fs::path archive_ = scratch_ / "archive.scripted";
    fs::path log_ = scratch_ / "calls.log";
};

TEST_F(ScriptedRename, RequestsReachThePluginInSourceOrderWithTheFlags) {
    const fs::path map = scratch_ / "names.tsv";
    writeFile(map, "3\tm3\n");
    const std::string script = "entry 1 A\nentry 1 B\nentry 1 C\nentry 1 D\n";
    const CommandResult result = rename(script, {"--no-sync", "--reorder", "--backup", "keep", "--sed",
                                                 "s/C/e/", "--set", "1=s1", "--map", map.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(renameCalls(),
              (Names{"rename 3 reorder 1 backup 1 nosync 1", "request 3 m3", "request 1 s1", "request 2 e"}));

    const CommandResult synced = rename(script, {"--set", "0=a"});
    EXPECT_EQ(synced.exitStatus, 0) << synced.standardError;
    EXPECT_EQ(renameCalls(), (Names{"rename 1 reorder 0 backup 2 nosync unset", "request 0 a"}));
}

TEST_F(ScriptedRename, PluginResultsBecomeExitStatuses) {
    struct Case {
        const char *renameLine;
        int exitStatus;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"rename 2\n", 2, "a file operation failed (rename returned 2); the archive is unchanged"},
        {"rename 3\n", 3, "the plug-in refused the rename (rename returned 3); the archive is unchanged"},
        {"rename 7\n", 3, "the plug-in refused the rename (rename returned 7); the archive is unchanged"},
        // A signal that comes too late to stop the rename: the status says what the archive holds.
        {"terminate\n", 0, "interrupted after the rename was complete: the archive holds the new names"},
        {"terminate\nrename 2\n", -1,
         "a file operation failed (rename returned 2); the archive is unchanged"},
        // A swap cut short may leave the new archive in place: no status that promises the old.
        {"terminate\nrename 2\nold left\n", 2,
         "a file operation failed (rename returned 2) while the new archive was being put in place; it is "
         "kept as " +
             archive_.string() +
             ".quillon-new, and the old one stands under the archive's name or its backup name"},
    };
    for (const Case &c : cases) {
        const CommandResult result = rename(std::string("entry 1 A\n") + c.renameLine, {"--set", "0=a"});
        SCOPED_TRACE(result.description);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.standardError, c.message.empty() ? "" : prefix() + c.message + "\n");
        // Standard output shows renames only where they took place.
        EXPECT_EQ(result.standardOutput,
                  c.exitStatus == 0 ? "0\tA -> a\nbackup: " + archive_.string() + ".bak\n" : "");
    }
}

// The backup: line names the backup the plug-in made, and never a file someone else put under the
// backup's name meanwhile.
TEST_F(ScriptedRename, TheBackupLineNamesOnlyTheBackupThePluginMade) {
    // A backup the user asked for that is not there is said: another program removed or replaced it,
    // or the plug-in kept none.
    for (const auto &[line, shown] :
         {std::pair{"", true}, std::pair{"backup planted\n", false}, std::pair{"no backup\n", false}}) {
        SCOPED_TRACE(line);
        const CommandResult result = rename(std::string("entry 1 A\n") + line, {"--set", "0=a"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput,
                  "0\tA -> a\n" + (shown ? "backup: " + archive_.string() + ".bak\n" : std::string()));
        EXPECT_EQ(result.standardError,
                  shown
                      ? std::string()
                      : prefix() + "warning: the old archive was to be kept as " + archive_.string() +
                            ".bak, which does not hold it now (another program removed or replaced it during "
                            "the rename, or the plug-in kept none)\n");
    }
}

// A rename that put the new archive in place but could not remove the old one (a file system's
// failure, or another program's folder in its place) succeeds, and says where the old one stays.
TEST_F(ScriptedRename, AnOldArchiveLeftBesideTheRenamedOneIsNamed) {
    const CommandResult result = rename("entry 1 A\nold left\n", {"--set", "0=a"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, prefix() +
                                        "note: the old archive could not be removed after the rename and "
                                        "stays beside it as " +
                                        archive_.string() + ".quillon-new\n");
}

// A signal that comes once the rename is done, while quillon waits to write its summary to a pipe
// nobody reads yet (`| less`), ends nothing: the status says what the archive holds.
TEST_F(ScriptedRename, ASignalWhileTheSummaryWaitsForItsReaderEndsNothing) {
    std::string script;
    for (int i = 0; i < 5000; ++i)
        script += "entry 1 name-" + std::to_string(i) + "\n";
    writeFile(archive_, script);
    const fs::path errors = scratch_ / "stderr.txt";
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t child = startQuillon(
        {"--plugin-dir", QUILLON_SCRIPTED_PLUGIN_DIR, "rename", "--sed", "s/^/x/", archive_.string()},
        output[1], errors);
    ::close(output[1]);
    ASSERT_GT(child, 0);

    // Once the pipe is full, quillon waits for its reader: the rename is done by then.
    const int capacity = ::fcntl(output[0], F_GETPIPE_SZ);
    int queued = 0;
    for (int attempt = 0; attempt < 20000 && queued < capacity; ++attempt) {
        ASSERT_EQ(::ioctl(output[0], FIONREAD, &queued), 0);
        if (queued < capacity)
            ::usleep(1000);
    }
    ASSERT_EQ(queued, capacity) << readFile(errors);
    // Two signals: the second is answered with a note that fits a rename already done.
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    ASSERT_EQ(::kill(child, SIGHUP), 0);
    std::string summary;
    char buffer[65536];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        summary.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(readFile(errors),
              "quillon: the rename is complete; quillon ends once it has said so\n" + prefix() +
                  "interrupted after the rename was complete: the archive holds the new names\n");
    EXPECT_EQ(splitLines(summary).size(), 5001u); // a line per entry, and the backup's
}

TEST_F(ScriptedRename, CutNamesAreNeverTheBaseOfANewName) {
    const std::string script = "entry 1 ax\nlong 40000\nentry 1 bx\n";
    const CommandResult refused = rename(script, {"--set", "1=y"});
    EXPECT_EQ(refused.exitStatus, 3);
    EXPECT_EQ(refused.standardError,
              prefix() + "--set 1=y: the name of entry 1 fills the name buffer and may be cut; it "
                         "cannot be renamed; the archive is unchanged\n");
    EXPECT_EQ(renameCalls(), Names{});

    const CommandResult sed = rename(script, {"--sed", "s/x/y/"});
    EXPECT_EQ(sed.exitStatus, 0) << sed.standardError;
    EXPECT_EQ(
        sed.standardError,
        prefix() +
            "warning: the name of entry 1 fills the name buffer and may be cut; --sed leaves it alone\n");
    EXPECT_EQ(renameCalls(),
              (Names{"rename 2 reorder 0 backup 2 nosync unset", "request 0 ay", "request 2 by"}));
}

TEST_F(ScriptedRename, CaseOnlyCollisionsWarnAndNothingToDoCallsNothing) {
    const CommandResult warned = rename("entry 1 Read.me\nentry 1 other\n", {"--set", "1=READ.ME"});
    EXPECT_EQ(warned.exitStatus, 0);
    EXPECT_EQ(warned.standardError, prefix() +
                                        "warning: entries 0 and 1 would differ only in case ('Read.me' and "
                                        "'READ.ME'); where case is ignored one hides the other\n");

    // Names fold as case-blind file systems take them: letters with two small forms (final sigma)
    // and the Kelvin sign meet their kin; dotless and dotted i do not meet i and I.
    const struct {
        const char *listed, *asked;
        bool warned;
    } folds[] = {
        {"ÄÖ", "äö", true},
        {"Σ.txt", "ς.txt", true},
        {"σ.txt", "ς.txt", true},
        {"\u212A.txt", "k.txt", true},
        {"kirmizi", "kırmızı", false},
        {"I.txt", "ı.txt", false},
        {"i.txt", "İ.txt", false},
    };
    for (const auto &fold : folds) {
        const CommandResult nonAscii = rename(std::string("entry 1 ") + fold.listed + "\nentry 1 other\n",
                                              {"--set", std::string("1=") + fold.asked});
        EXPECT_EQ(nonAscii.standardError.find("differ only in case") != std::string::npos, fold.warned)
            << fold.listed << " " << fold.asked << ": " << nonAscii.standardError;
    }

    // Among names that fold alike, the same name is still found: refused, with the earliest entry.
    const CommandResult same =
        rename("entry 1 Read.me\nentry 1 READ.ME\nentry 1 read.ME\nentry 1 other\n", {"--set", "3=READ.ME"});
    EXPECT_EQ(same.exitStatus, 3);
    EXPECT_NE(same.standardError.find("entries 1 and 3 would both be named 'READ.ME'"), std::string::npos)
        << same.standardError;

    // The first entry of a group renamed into it meets every other: one line for the group.
    const CommandResult group =
        rename("entry 1 first\nentry 1 Read.me\nentry 1 READ.me\nentry 1 read.ME\n", {"--set", "0=READ.ME"});
    EXPECT_EQ(group.exitStatus, 0);
    EXPECT_EQ(group.standardError,
              prefix() + "warning: entries 0 and 1 would differ only in case ('READ.ME' and "
                         "'Read.me') (and 2 more); where case is ignored one hides the other\n");
    const CommandResult groupSame =
        rename("entry 1 first\nentry 1 same\nentry 1 same\nentry 1 same\n", {"--set", "0=same"});
    EXPECT_EQ(groupSame.exitStatus, 3);
    EXPECT_NE(groupSame.standardError.find("entries 0 and 1 would both be named 'same' (and 2 more); "
                                           "--allow-duplicates permits this"),
              std::string::npos)
        << groupSame.standardError;
    EXPECT_EQ(groupSame.errorLines().size(), 1u) << groupSame.standardError;

    const CommandResult unchanged = rename("entry 1 A\nentry 1 B\n", {"--set", "1=B", "--sed", "s/A/&/"});
    EXPECT_EQ(unchanged.exitStatus, 0);
    EXPECT_EQ(unchanged.standardError, prefix() + "no name or position changes; the archive is unchanged\n");
    EXPECT_EQ(renameCalls(), Names{});
}

TEST_F(ScriptedRename, ProgressBarOnlyOnATerminal) {
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "script (util-linux) is not installed; it gives quillon a terminal";
    }
    // script(1) gives quillon a terminal and writes what it showed there to its standard output.
    const auto onATerminal = [](const char *pluginDirectory, const std::string &options,
                                const fs::path &archive) {
        return runCommand("/usr/bin/script", {"-qec",
                                              quillon::testing::quillonExecutable().string() +
                                                  " --plugin-dir " + pluginDirectory + " rename " + options +
                                                  " " + archive.string() + " >/dev/null",
                                              "/dev/null"});
    };
    writeFile(archive_, "entry 1 A\n");
    const CommandResult terminal = onATerminal(QUILLON_SCRIPTED_PLUGIN_DIR, "--set 0=a", archive_);
    EXPECT_EQ(terminal.exitStatus, 0) << terminal.standardOutput;
    EXPECT_NE(terminal.standardOutput.find("archive.scripted [------------------------------] 0/1"),
              std::string::npos)
        << terminal.standardOutput;
    EXPECT_NE(terminal.standardOutput.find("\r\x1b[K"), std::string::npos) << "the bar is cleared at the end";

    // A plug-in with the extension reports bytes: the bar counts them.
    const fs::path zip = scratch_ / "abcd.zip";
    writeFile(zip, archiveBytes(".zip", kAbcd));
    const CommandResult bytes = onATerminal(QUILLON_PLUGIN_DIR, "--no-sync --set 0=a", zip);
    EXPECT_EQ(bytes.exitStatus, 0) << bytes.standardOutput;
    EXPECT_NE(bytes.standardOutput.find("abcd.zip [------------------------------] 0 B of "),
              std::string::npos)
        << bytes.standardOutput;
}

} // namespace
