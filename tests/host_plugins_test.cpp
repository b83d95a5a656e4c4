// quillon plugins, --version and the plug-in search path, driven through the real executable.
#include "support/command_runner.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quillon::testing::CommandResult;
using quillon::testing::runCommand;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using quillon::testing::splitFields;

// Paths fixed when the tests are built: the folder holding both plug-ins and each plug-in's file.
// Listed files are compared against them.
const fs::path kPluginDirectory = QUILLON_PLUGIN_DIR;
const fs::path kTovrin = QUILLON_TOVRIN_PATH;
const fs::path kMarrisk = QUILLON_MARRISK_PATH;

// A copy of quillon in a directory of its own, so that no plug-in lies beside it.
class LonelyQuillon : public ::testing::Test {
  protected:
    // The bin folder holds only the copied executable, so searching the executable's own folder
    // finds no plug-in.
    void SetUp() override {
        fs::create_directories(scratch_ / "bin");
        fs::copy_file(quillon::testing::quillonExecutable(), executable_);
    }
    CommandResult run(const std::vector<std::string> &arguments,
                      const quillon::testing::EnvironmentChanges &environment = {}) const {
        // Unless a case sets QUILLON_PLUGIN_PATH itself, it is cleared, so the test runner's
        // environment cannot add plug-ins to the search.
        quillon::testing::EnvironmentChanges changes = environment;
        bool setsPath = false;
        for (const auto &change : changes) {
            setsPath = setsPath || change.first == "QUILLON_PLUGIN_PATH";
        }
        if (!setsPath) {
            changes.emplace_back("QUILLON_PLUGIN_PATH", std::nullopt);
        }
        return runCommand(executable_, arguments, changes);
    }
    // The plug-in files `plugins` reported, in its order.
    static std::vector<fs::path> listedFiles(const CommandResult &result) {
        // Only lines with four tab-separated fields are plug-in lines: extension, description,
        // version and file, the file being the last.
        std::vector<fs::path> files;
        for (const auto &line : result.outputLines()) {
            const auto fields = splitFields(line);
            if (fields.size() == 4) {
                files.emplace_back(fields[3]);
            }
        }
        return files;
    }
    // Both real plug-ins go into one folder, which is created if missing.
    void copyPlugins(const fs::path &directory) const {
        fs::create_directories(directory);
        fs::copy_file(kTovrin, directory / kTovrin.filename());
        fs::copy_file(kMarrisk, directory / kMarrisk.filename());
    }

    ScratchDirectory scratch_{"quillon-host"};
    fs::path executable_ = scratch_ / "bin" / "quillon";
};

// Marrisk.so (.zip) comes before Tovrin.so (.lzh), the order of their file names, and the
// descriptions are printed exactly as the plug-ins give them.
TEST(HostPlugins, ListsBothPluginsWithTheirTexts) {
    const CommandResult result = runQuillon({"plugins"});
    // The command's description is printed with standard error, so a failed start can be told from
    // a wrong status.
    ASSERT_EQ(result.exitStatus, 0) << result.description << "\n" << result.standardError;
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> expected = {
        ".zip\tZIPアーカイブ内ファイルリネーム\t5.0.0.2\t" + kMarrisk.string(),
        ".lzh\tLHAアーカイブ内ファイルリネーム\t5.0.0.2\t" + kTovrin.string(),
    };
    EXPECT_EQ(result.outputLines(), expected);
}

TEST(HostPlugins, JsonCarriesTheSameTexts) {
    const CommandResult result = runQuillon({"plugins", "--json"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto plugins = nlohmann::json::parse(result.standardOutput);
    ASSERT_TRUE(plugins.is_array());
    ASSERT_EQ(plugins.size(), 2u);
    for (const auto &plugin : plugins) {
        // Five keys per plug-in: extension, description, version, file and boundaryExtension.
        EXPECT_EQ(plugin.size(), 5u) << plugin.dump();
        EXPECT_EQ(plugin.at("version"), "5.0.0.2");
    }
    EXPECT_EQ(plugins[1].at("extension"), ".lzh");
    EXPECT_EQ(plugins[1].at("description"), "LHAアーカイブ内ファイルリネーム");
    EXPECT_EQ(plugins[1].at("file"), kTovrin.string());
    EXPECT_EQ(plugins[0].at("extension"), ".zip");
}

// quillon asks every plug-in for the boundary extension; both answer. Told to serve them as a host
// that does not know it, quillon does not ask, and they leave slot 2 empty.
TEST(HostPlugins, BothPluginsAnswerTheExtensionWhenAsked) {
    // The same listing runs twice, the second time with QUILLON_LEGACY_BOUNDARY set, which makes
    // the field null for every plug-in.
    for (const bool legacy : {false, true}) {
        quillon::testing::EnvironmentChanges environment;
        if (legacy) {
            environment.push_back({"QUILLON_LEGACY_BOUNDARY", "1"});
        }
        const CommandResult result = runQuillon({"plugins", "--json"}, environment);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        for (const auto &plugin : nlohmann::json::parse(result.standardOutput)) {
            SCOPED_TRACE(plugin.dump());
            if (legacy) {
                EXPECT_TRUE(plugin.at("boundaryExtension").is_null());
            } else {
                // rfind at position 0 is a starts-with test: the answered extension version begins
                // with "1.".
                EXPECT_EQ(plugin.at("boundaryExtension").get<std::string>().rfind("1.", 0), 0u);
            }
        }
    }
}

TEST(HostPlugins, VersionNamesHostAndPlugins) {
    const CommandResult result = runQuillon({"--version"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The host's own line comes first, then one line per plug-in as file, extension and version,
    // in the same order as plugins lists them.
    const std::vector<std::string> expected = {"quillon 5.0.0.2", "Marrisk.so (.zip) 5.0.0.2",
                                               "Tovrin.so (.lzh) 5.0.0.2"};
    EXPECT_EQ(result.outputLines(), expected);
}

// Exit status 4 means no plug-in. The one error line names the folder searched, which is the
// copy's bin folder here.
TEST_F(LonelyQuillon, WithoutPluginsSaysWhereItLookedAndExits4) {
    const CommandResult result = run({"plugins"});
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.standardOutput, "");
    ASSERT_EQ(result.errorLines().size(), 1u) << result.standardError;
    EXPECT_NE(result.standardError.find("no plug-in found in " + (scratch_ / "bin").string()),
              std::string::npos)
        << result.standardError;
    // An archive command says which plug-in it lacks.
    const fs::path archive = scratch_ / "a.zip";
    std::ofstream(archive) << "PK";
    // --format lzh asks for a plug-in by format, and the error names the missing format and why it
    // is missing.
    const CommandResult formatted = run({"list", "--format", "lzh", archive.string()});
    EXPECT_EQ(formatted.exitStatus, 4);
    ASSERT_EQ(formatted.errorLines().size(), 1u) << formatted.standardError;
    EXPECT_NE(formatted.standardError.find("no plug-in for --format lzh (no plug-in was found)"),
              std::string::npos)
        << formatted.standardError;
}

// A library that could not be loaded may be the plug-in the archive wants: the refusal says why it
// was not loaded (a broken file here; a system without the memory to map it, elsewhere).
TEST_F(LonelyQuillon, APluginThatCouldNotBeLoadedIsNamedWithItsCause) {
    // A file named like a plug-in that cannot be loaded as a library: the error names its path
    // and, after ": ", the loader's cause.
    std::ofstream(scratch_ / "bin" / "Tovrin.so") << "not a library";
    const fs::path archive = scratch_ / "a.lzh";
    std::ofstream(archive) << "-lh0-";
    const CommandResult result = run({"list", archive.string()});
    EXPECT_EQ(result.exitStatus, 4);
    ASSERT_EQ(result.errorLines().size(), 1u) << result.standardError;
    EXPECT_NE(result.standardError.find(
                  "(no plug-in was found; not loaded: " + (scratch_ / "bin" / "Tovrin.so").string() + ": "),
              std::string::npos)
        << result.standardError;
}

// Plug-ins are looked for in several places, earlier ones first: --plugin-dir, then
// QUILLON_PLUGIN_PATH, then ../lib/quillon beside the executable. A plug-in file found earlier
// hides one of the same name later, so first's Tovrin.so replaces the installed one and is listed
// before Marrisk.so.
TEST_F(LonelyQuillon, FindsPluginsAlongItsSearchPath) {
    const fs::path installed = scratch_ / "lib" / "quillon";
    copyPlugins(installed);
    const fs::path first = scratch_ / "first";
    fs::create_directories(first);
    fs::copy_file(kTovrin, first / kTovrin.filename());

    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        quillon::testing::EnvironmentChanges environment;
        std::vector<fs::path> expectedFiles;
        // Compared with the whole of standard error, so an empty string demands no output there at
        // all.
        std::string warning = ""; // on standard error; none when empty
    };
    const std::vector<Case> cases = {
        {"installed layout: ../lib/quillon",
         {"plugins"},
         {},
         {installed / "Marrisk.so", installed / "Tovrin.so"}},
        {"--plugin-dir comes first",
         {"--plugin-dir", first.string(), "plugins"},
         {},
         {first / "Tovrin.so", installed / "Marrisk.so"}},
        {"--plugin-dir after the subcommand",
         {"plugins", "--plugin-dir", first.string()},
         {},
         {first / "Tovrin.so", installed / "Marrisk.so"}},
        {"QUILLON_PLUGIN_PATH, missing and empty parts skipped",
         {"plugins"},
         {{"QUILLON_PLUGIN_PATH", (scratch_ / "missing").string() + "::" + first.string()}},
         {first / "Tovrin.so", installed / "Marrisk.so"}},
        {"--plugin-dir before QUILLON_PLUGIN_PATH",
         {"--plugin-dir", kPluginDirectory.string(), "plugins"},
         {{"QUILLON_PLUGIN_PATH", first.string()}},
         {kMarrisk, kTovrin}},
        // The user meant the plug-ins of that folder: those found elsewhere are used with a word.
        {"--plugin-dir that does not exist",
         {"--plugin-dir", (scratch_ / "absent").string(), "plugins"},
         {},
         {installed / "Marrisk.so", installed / "Tovrin.so"},
         "quillon: warning: --plugin-dir " + (scratch_ / "absent").string() +
             ": No such file or directory; the plug-ins come from the other places searched\n"},
        {"--plugin-dir that is a file",
         {"--plugin-dir", kTovrin.string(), "plugins"},
         {},
         {installed / "Marrisk.so", installed / "Tovrin.so"},
         "quillon: warning: --plugin-dir " + kTovrin.string() +
             ": Not a directory; the plug-ins come from the other places searched\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult result = run(c.arguments, c.environment);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        // Exact comparison: a warning that is not expected, or one with different wording, fails
        // the case.
        EXPECT_EQ(result.standardError, c.warning);
        std::vector<fs::path> expected;
        // Expected paths are normalized because the listing must give them in normal form, for
        // example without a "bin/.." step.
        for (const auto &file : c.expectedFiles) {
            expected.push_back(file.lexically_normal());
        }
        EXPECT_EQ(listedFiles(result), expected) << result.standardOutput;
    }
}

TEST_F(LonelyQuillon, SkipsLibrariesThatAreNoPluginsAndTellsOnlyWhenVerbose) {
    const fs::path directory = scratch_ / "mixed";
    // broken.so has the library suffix but is not a library. notes.txt lacks the suffix, so even
    // --verbose reports only broken.so.
    copyPlugins(directory);
    std::ofstream(directory / "broken.so") << "not a library";
    std::ofstream(directory / "notes.txt") << "not a library either";

    const CommandResult quiet = run({"--plugin-dir", directory.string(), "plugins"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.standardError, "");
    EXPECT_EQ(listedFiles(quiet).size(), 2u);

    // --verbose changes only standard error: the two real plug-ins are still listed.
    const CommandResult verbose = run({"--verbose", "--plugin-dir", directory.string(), "plugins"});
    EXPECT_EQ(verbose.exitStatus, 0);
    EXPECT_EQ(listedFiles(verbose).size(), 2u);
    ASSERT_EQ(verbose.errorLines().size(), 1u) << verbose.standardError;
    EXPECT_NE(verbose.standardError.find("skipped " + (directory / "broken.so").string()), std::string::npos)
        << verbose.standardError;
}

// An archive's command loads the libraries in their order only up to the plug-in that serves it:
// the same plug-in as when every library is loaded, and none after it is touched.
TEST_F(LonelyQuillon, LoadsLibrariesOnlyUpToThePluginThatServesTheArchive) {
    // Libraries are tried in file-name order: Aearlier.so sorts before both plug-ins and Zlater.so
    // after them. Each is a broken file, so whether it was tried shows up as a "skipped" note.
    const fs::path directory = scratch_ / "ordered";
    copyPlugins(directory);
    std::ofstream(directory / "Aearlier.so") << "not a library";
    std::ofstream(directory / "Zlater.so") << "not a library";
    quillon::test::ZipBuilder zip;
    zip.entries.push_back({.name = "a.txt", .data = "a"});
    const auto built = zip.build();
    const fs::path archive = scratch_ / "a.zip";
    // The built ZIP bytes are written in binary mode, so nothing alters them.
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char *>(built.bytes.data()),
               static_cast<std::streamsize>(built.bytes.size()));
    // True when the verbose output says this library of the folder was skipped, that is, tried and
    // found not to be a plug-in.
    const auto skipped = [&](const CommandResult &result, const char *file) {
        return result.standardError.find("skipped " + (directory / file).string()) != std::string::npos;
    };

    const CommandResult listed =
        run({"--verbose", "--plugin-dir", directory.string(), "list", archive.string()});
    EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
    EXPECT_EQ(listed.outputLines().size(), 1u) << listed.standardOutput;
    // The ZIP is served by Marrisk.so, so Aearlier.so was tried before it and Zlater.so never was.
    EXPECT_TRUE(skipped(listed, "Aearlier.so")) << listed.standardError;
    EXPECT_FALSE(skipped(listed, "Zlater.so")) << listed.standardError;

    // A copy of Marrisk sorted first serves ZIP archives in its place.
    fs::copy_file(kMarrisk, directory / "Aaa-zip.so");
    // With the copy of Marrisk sorted first, it serves the archive before Aearlier.so is reached.
    // --dry-run leaves the archive as it is for the cases that follow.
    const CommandResult renamed = run({"--verbose", "--plugin-dir", directory.string(), "rename", "--dry-run",
                                       "--set", "0=b.txt", archive.string()});
    EXPECT_EQ(renamed.exitStatus, 0) << renamed.standardError;
    EXPECT_NE(renamed.standardError.find("renaming with " + (directory / "Aaa-zip.so").string()),
              std::string::npos)
        << renamed.standardError;
    EXPECT_FALSE(skipped(renamed, "Aearlier.so")) << renamed.standardError;
    EXPECT_FALSE(skipped(renamed, "Zlater.so")) << renamed.standardError;

    // No plug-in for the archive: every library was tried, as the error's list of extensions says.
    const fs::path other = scratch_ / "a.rar";
    fs::copy_file(archive, other);
    const CommandResult unserved =
        run({"--verbose", "--plugin-dir", directory.string(), "list", other.string()});
    EXPECT_EQ(unserved.exitStatus, 4) << unserved.standardError;
    EXPECT_TRUE(skipped(unserved, "Zlater.so")) << unserved.standardError;
    // With no plug-in for .rar, every library is tried, Zlater.so included, and the error lists
    // the extensions that were found.
    EXPECT_NE(unserved.standardError.find(".zip, .lzh"), std::string::npos) << unserved.standardError;

    // --format asks for its plug-in whatever the archive's name: loading stops there too.
    const CommandResult formatted =
        run({"--verbose", "--plugin-dir", directory.string(), "list", "--format", "zip", other.string()});
    // --format zip makes the ZIP plug-in serve a file named .rar, and the search stops there.
    EXPECT_EQ(formatted.exitStatus, 0) << formatted.standardError;
    EXPECT_FALSE(skipped(formatted, "Zlater.so")) << formatted.standardError;
}

// Every usage error exits 1 and prints nothing on standard output. The cases are: no arguments, an
// unknown subcommand, list without an archive, an unknown format, and an unknown option.
TEST(HostCommandLine, UsageErrorsExit1) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate"}, {"list"}, {"list", "--format", "rar", "a.zip"}, {"plugins", "--no-such-option"},
    };
    for (const auto &arguments : cases) {
        const CommandResult result = runQuillon(arguments);
        EXPECT_EQ(result.exitStatus, 1) << result.description << "\n" << result.standardError;
        EXPECT_EQ(result.standardOutput, "") << result.description;
        if (!arguments.empty()) { // without arguments quillon shows its help on standard error
            EXPECT_TRUE(result.standardError.starts_with("quillon: ")) << result.standardError;
            // Exactly one newline means the error is a single line.
            EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
                << result.standardError;
        }
    }
}

TEST(HostCommandLine, HelpDocumentsTheExitStatuses) {
    const CommandResult result = runQuillon({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    // The help must document each exit status the other tests expect: 0 through 4.
    for (const char *line : {"0  success", "1  usage error", "2  the archive cannot be opened",
                             "3  the archive is damaged or not in the plug-in's format", "4  no plug-in"}) {
        EXPECT_NE(result.standardOutput.find(line), std::string::npos) << line;
    }
}

} // namespace
