// How quillon drives a plug-in's listing (calling order, result codes, cut names), shown with a
// plug-in that plays scripted listings.
#include "support/command_runner.h"
#include "support/scratch_directory.h"

#include "quillon/arc_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using quillon::testing::CommandResult;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using quillon::testing::splitLines;

// Fixture that feeds a script to the scripted plug-in as if it were an archive and reads back,
// from a log file, the calls quillon made to the plug-in in their order.
class ScriptedListing : public ::testing::Test {
  protected:
    // Lists a script through the scripted plug-in; the plug-in's calls go to the log.
    CommandResult list(const std::string &script, const std::vector<std::string> &options = {}) {
        // Truncating matters because every case rewrites the same file: a shorter script must not
        // keep the tail of the previous one.
        std::ofstream(archive_, std::ios::binary | std::ios::trunc) << script;
        // Removing the log first means that calls() sees only this run's calls, never a stale log
        // from an earlier case.
        fs::remove(log_);
        // The scripted plug-in's folder is searched first, so it is the plug-in that serves the
        // archive.
        std::vector<std::string> arguments = {"--plugin-dir", QUILLON_SCRIPTED_PLUGIN_DIR, "list"};
        // Extra options such as --json go after the subcommand and before the archive path, which
        // is always the last argument.
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive_.string());
        // The log path reaches the plug-in through the environment of the quillon run, not through
        // an argument.
        return runQuillon(arguments, {{"QUILLON_SCRIPTED_LOG", log_.string()}});
    }
    // One string per line of the log, each line one call the plug-in recorded.
    std::vector<std::string> calls() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return splitLines(text.str());
    }
    // Every message about the archive starts with this prefix, so the cases compare only what
    // follows it.
    std::string prefix() const { return "quillon: " + archive_.string() + ": "; }

    ScratchDirectory scratch_{"quillon-scripted"};
    fs::path archive_ = scratch_ / "listing.scripted";
    fs::path log_ = scratch_ / "calls.log";
};

// Each case checks four things at once: exit status, number of listed lines, the whole of standard
// error and the calls made. close and exit follow a failing next, while a failing open skips
// close. An empty script acts as open returning 3.
TEST_F(ScriptedListing, ResultCodesLeadToExitStatusMessageAndCallingOrder) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char *script;
        int exitStatus;
        // Lines on standard output: entries listed before any failure.
        std::size_t linesListed;
        std::string message; // after "quillon: <archive>: ", empty for none
        // The exact sequence logged; a missing or extra next shows up here.
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"entry 3 a.txt\nentry 5 dir/b.txt\n", 0, 2, "",
         Calls{"init", "open", "next", "next", "close", "exit"}},
        {"entry 1 a\nentry 1 b\nentry 1 c\nentry 1 d\nfail 5\nentry 2 e\n", 3, 4,
         "entry 4 is damaged (next returned 5); 4 entries listed before it",
         Calls{"init", "open", "next", "next", "next", "next", "close", "exit"}},
        {"entry 1 a\nfail 3\n", 3, 1, "entry 1 is damaged (next returned 3); 1 entry listed before it",
         Calls{"init", "open", "next", "close", "exit"}},
        {"entry 1 a\nfail 7\n", 3, 1,
         "listing stopped at entry 1 (next returned 7); 1 entry listed before it",
         Calls{"init", "open", "next", "close", "exit"}},
        {"open 2\n", 2, 0, "cannot open the archive (open returned 2)", Calls{"init", "open", "exit"}},
        {"open 3\n", 3, 0,
         "no entry found: the archive is empty, damaged or not in this plug-in's format (open returned 3)",
         Calls{"init", "open", "exit"}},
        {"", 3, 0,
         "no entry found: the archive is empty, damaged or not in this plug-in's format (open returned 3)",
         Calls{"init", "open", "exit"}},
    };
    for (const Case &c : cases) {
        // The script names the failing case in the test's output.
        SCOPED_TRACE(c.script);
        const CommandResult result = list(c.script);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.outputLines().size(), c.linesListed) << result.standardOutput;
        // An empty message means standard error must be empty, not just free of that text.
        EXPECT_EQ(result.standardError, c.message.empty() ? "" : prefix() + c.message + "\n");
        EXPECT_EQ(calls(), c.calls);
    }
}

// A listing cut short by damage still prints valid JSON holding the entries listed before it, and
// still exits 3.
TEST_F(ScriptedListing, JsonAfterDamageIsStillAnArrayOfTheEntriesBefore) {
    const CommandResult result = list("entry 1 a\nentry 2 b\nfail 5\n", {"--json"});
    EXPECT_EQ(result.exitStatus, 3);
    const auto entries = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].at("name"), "b");
    // The size is the number after "entry" in the script; the datetime and attributes are the
    // fixed values the scripted plug-in reports for every entry.
    EXPECT_EQ(entries[1].at("size"), 2);
    EXPECT_EQ(entries[1].at("datetime"), "2000/01/02 03:04:05");
    EXPECT_EQ(entries[1].at("attributes"), "---A-");
}

TEST_F(ScriptedListing, NamesThatFillTheBufferAreMarkedAsCut) {
    // A name is cut to capacity - 1 units, or to capacity - 2 when a surrogate pair stands at the
    // cut; both lengths may be cut names.
    const std::size_t full = QUILLON_NAME_CAPACITY - 1;
    struct Case {
        std::string line;
        // UTF-8 length differs from units for the emoji case: it is 2 units but 4 bytes, so full -
        // 3 units of text plus the pair make full - 1 units and full + 1 bytes.
        std::size_t length; // in UTF-8 bytes, as --json gives the name
        bool cut;
    };
    // Only full - 2 and shorter (in units) count as whole. full - 4 plus the pair gives full - 2
    // units and is not cut, while full - 3 plus the pair reaches full - 1 and is flagged.
    const std::vector<Case> cases = {
        {"long 40000", full, true},
        {"long " + std::to_string(full - 2), full - 2, false},
        {"long " + std::to_string(full - 1), full - 1, true},
        {"long " + std::to_string(full), full, true},
        {"long " + std::to_string(full - 1) + " \U0001F600", full - 1, true}, // the pair is left out
        {"long " + std::to_string(full - 3) + " \U0001F600", full - 3 + 4,
         true}, // fits, but as long as a cut name
        {"long " + std::to_string(full - 4) + " \U0001F600", full - 4 + 4, false},
        {"entry 0 short", 5, false},
    };
    // All cases go in one script and one listing, so entry i of the output is case i.
    std::string script;
    for (const Case &c : cases) {
        script += c.line + "\n";
    }
    const CommandResult result = list(script, {"--json"});
    // Cut names only warn: the listing still exits 0.
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto entries = nlohmann::json::parse(result.standardOutput);
    ASSERT_EQ(entries.size(), cases.size());
    std::vector<std::string> expectedWarnings;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(entries[i].at("name").get<std::string>().size(), cases[i].length);
        // A name that is not cut carries no "truncated" key, hence the default of false.
        EXPECT_EQ(entries[i].value("truncated", false), cases[i].cut);
        if (cases[i].cut) {
            expectedWarnings.push_back("name of entry " + std::to_string(i) + " fills");
        }
    }
    // Each cut name is also reported, without failing the listing.
    const auto warnings = result.errorLines();
    // Warnings appear in entry order, one per cut name, so the i-th warning matches the i-th cut
    // case.
    ASSERT_EQ(warnings.size(), expectedWarnings.size()) << result.standardError;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_NE(warnings[i].find(expectedWarnings[i]), std::string::npos) << warnings[i];
    }
}

// Each text line holds index, size, datetime, attributes and name, separated by tabs. A tab, a
// control byte or DEL in a name is written as \xHH, so no name can add a field or a line. The
// literal is split after \x01 so that the hex escape does not swallow the following "c".
TEST_F(ScriptedListing, TextLinesKeepControlCharactersOutOfTheFormat) {
    // C1 controls (NEL) and the line separator end a line for some readers too.
    const CommandResult result = list("entry 7 a\tb\x01"
                                      "c\x7f\nentry 8 日本語/ä.txt\nentry 9 n\u0085l\u2028s\u0080\n");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // Printable non-ASCII text stays as it is. U+0085, U+2028 and U+0080 are escaped byte by byte
    // in uppercase hex, as readers may take the first two as line ends.
    const std::vector<std::string> expected = {
        "0\t7\t2000/01/02 03:04:05\t---A-\ta\\x09b\\x01c\\x7F",
        "1\t8\t2000/01/02 03:04:05\t---A-\t日本語/ä.txt",
        "2\t9\t2000/01/02 03:04:05\t---A-\tn\\xC2\\x85l\\xE2\\x80\\xA8s\\xC2\\x80",
    };
    EXPECT_EQ(result.outputLines(), expected);
}

} // namespace
