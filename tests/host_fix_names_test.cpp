// quillon fix-names and --normalize on archives from real writers: bsdtar storing names in a
// Windows or DOS code page without the UTF-8 flag, Python's zipfile storing decomposed (macOS) names,
// jlha's Shift_JIS LHA archives from the corpus. After the fix, unzip, 7-Zip, bsdtar and Python's
// zipfile show the real names and test the archive clean; the guesses that must not be made are
// refused with the archive untouched.
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/lha_builder.h"
#include "support/random_archive.h"
#include "support/scratch_directory.h"
#include "support/zip_builder.h"
#include "support/zip_tool_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;
using quillon::test::readFile;
using quillon::test::writeFile;
using quillon::testing::CommandResult;
using quillon::testing::EnvironmentChanges;
using quillon::testing::runCommand;
using quillon::testing::runQuillon;
using quillon::testing::ScratchDirectory;
using quillon::testing::splitLines;
using Names = std::vector<std::string>;

// The plug-ins store a name in the ANSI code page when it holds every character; 1252 holds none
// of the CJK and Cyrillic names below, so those come out as UTF-8 with the flag.
const EnvironmentChanges kPinned = {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "1252"}};

CommandResult quillon(std::vector<std::string> arguments, const EnvironmentChanges &environment = kPinned) {
    arguments.insert(arguments.begin(), {"--plugin-dir", QUILLON_PLUGIN_DIR});
    return runQuillon(arguments, environment);
}

bool have(const char *tool) {
    return runCommand("/bin/sh", {"-c", std::string("command -v ") + tool}).exitStatus == 0;
}

// bsdtar writes the files of a directory into a ZIP with names converted to the code page, the
// UTF-8 flag clear, as Windows' own zip writers do.
fs::path bsdtarZip(const ScratchDirectory &scratch, const std::string &codePage, const Names &names) {
    const fs::path source = scratch / "src";
    fs::remove_all(source);
    for (const std::string &name : names) {
        const fs::path file = source / fs::path(std::u8string(name.begin(), name.end()));
        fs::create_directories(file.parent_path());
        writeFile(file, "contents of " + name + "\n");
    }
    const fs::path archive = scratch / ("legacy-" + codePage + ".zip");
    fs::remove(archive);
    std::vector<std::string> arguments = {
        "--format",       "zip", "--options",    "zip:hdrcharset=" + codePage, "-cf",
        archive.string(), "-C",  source.string()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const CommandResult made = runCommand("/usr/bin/bsdtar", arguments, {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(made.exitStatus, 0) << made.standardError;
    return archive;
}

// The names each independent reader shows, and whether unzip and 7-Zip test the archive clean.
struct ReaderView {
    std::map<std::string, Names> names;
    bool testsClean = false;
};

ReaderView readers(const fs::path &archive) {
    ReaderView view;
    const EnvironmentChanges utf8 = {{"LC_ALL", "C.UTF-8"}};
    view.names["unzip"] =
        splitLines(runCommand("/usr/bin/unzip", {"-Z1", archive.string()}, utf8).standardOutput);
    view.names["bsdtar"] =
        splitLines(runCommand("/usr/bin/bsdtar", {"-tf", archive.string()}, utf8).standardOutput);
    Names sevenZip;
    for (const std::string &line : splitLines(
             runCommand("/usr/bin/7zz", {"l", "-slt", "-ba", archive.string()}, utf8).standardOutput)) {
        if (line.starts_with("Path = ")) {
            sevenZip.push_back(line.substr(7));
        }
    }
    view.names["7zz"] = sevenZip;
    const auto verdicts = quillon::test::checkWithZipTools({{archive}}, archive.parent_path());
    if (verdicts.size() == 1) {
        view.names["python"] = verdicts[0].names;
        view.testsClean =
            verdicts[0].unzip == "ok" && verdicts[0].sevenZip == "ok" && verdicts[0].python == "ok";
    }
    return view;
}

Names listed(const fs::path &archive, const EnvironmentChanges &environment = kPinned) {
    const CommandResult result = quillon({"list", "--json", archive.string()}, environment);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    Names names;
    for (const auto &entry : nlohmann::json::parse(result.standardOutput, nullptr, false)) {
        names.push_back(entry["name"].get<std::string>());
    }
    return names;
}

class FixNames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("bsdtar") || !have("unzip") || !have("7zz") || !quillon::test::haveZipTools()) {
            GTEST_SKIP() << "bsdtar, unzip, 7zz and python3 are needed";
        }
    }
    ScratchDirectory scratch{"quillon-fix-names"};
};

TEST_F(FixNames, CodePageNamesComeOutReadableInEveryReader) {
    struct Case {
        const char *codePage;
        Names names; // on disk and after the fix; the ASCII one is stored alike everywhere
        const char *encoding;
    };
    const std::vector<Case> cases = {
        {"CP932", {"readme.txt", "日本語のファイル.txt", "資料/報告書.doc", "テスト.txt"}, "CP932"},
        {"CP936", {"readme.txt", "中文文件名.txt", "简体中文测试文档.doc"}, "CP936"},
        {"CP949", {"readme.txt", "한국어파일.txt", "테스트문서입니다.hwp"}, "CP949"},
        {"CP1251", {"readme.txt", "Документ.txt", "Привет мир.doc", "Отчёт.xls"}, "CP1251"},
        // A character that CP936 lacks, in four bytes: the names are read as GB18030.
        {"GB18030", {"readme.txt", "表😀文件.txt", "中文名字文件.txt"}, "GB18030"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codePage);
        const fs::path archive = bsdtarZip(scratch, c.codePage, c.names);
        const std::string before = readFile(archive);
        ASSERT_NE(readers(archive).names["python"], c.names) << "the writer stored readable names";

        const CommandResult dry = quillon({"fix-names", "--dry-run", archive.string()});
        EXPECT_EQ(dry.exitStatus, 0) << dry.standardError;
        EXPECT_EQ(readFile(archive), before);
        const Names plan = dry.outputLines();
        ASSERT_FALSE(plan.empty());
        EXPECT_TRUE(plan[0].starts_with(std::string("encoding: ") + c.encoding)) << plan[0];

        const CommandResult fixed = quillon({"fix-names", "--backup", "remove", archive.string()});
        ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
        // One line per fixed entry: INDEX, the stored bytes escaped, the new name, the encoding.
        std::size_t planLines = 0;
        for (const std::string &line : fixed.outputLines()) {
            const auto fields = quillon::testing::splitFields(line);
            if (fields.size() == 4) {
                ++planLines;
                EXPECT_NE(fields[1].find("\\x"), std::string::npos) << line;
                EXPECT_EQ(fields[2], c.names[std::stoul(fields[0])]);
                EXPECT_EQ(fields[3], c.encoding);
            }
        }
        EXPECT_EQ(planLines, c.names.size() - 1) << fixed.standardOutput;

        const ReaderView view = readers(archive);
        EXPECT_TRUE(view.testsClean);
        for (const auto &[reader, names] : view.names) {
            EXPECT_EQ(names, c.names) << reader;
        }
        // Readable under any code page, and nothing left to fix.
        EXPECT_EQ(listed(archive, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}}), c.names);
        const std::string after = readFile(archive);
        const CommandResult again = quillon({"fix-names", archive.string()});
        EXPECT_EQ(again.exitStatus, 0) << again.standardError;
        EXPECT_EQ(readFile(archive), after);
    }
}

TEST_F(FixNames, FromNamesTheEncodingAndJsonShowsThePlan) {
    // DOS code page 850: 0x9A is Ü there and š in 1252, both letters; --from settles it.
    const Names names = {"Über.txt", "Größe.txt", "Ñandú.txt"};
    const fs::path archive = bsdtarZip(scratch, "CP850", names);
    const std::string before = readFile(archive);

    const CommandResult bad = quillon({"fix-names", "--from", "EBCDIC", archive.string()});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_NE(bad.standardError.find("not an encoding fix-names knows"), std::string::npos)
        << bad.standardError;

    const CommandResult dry =
        quillon({"fix-names", "--from", "850", "--dry-run", "--json", archive.string()});
    ASSERT_EQ(dry.exitStatus, 0) << dry.standardError;
    EXPECT_EQ(readFile(archive), before);
    const auto json = nlohmann::json::parse(dry.standardOutput);
    EXPECT_EQ(json["encoding"], "CP850");
    EXPECT_EQ(json["certainty"], "given with --from");
    EXPECT_EQ(json["dryRun"], true);
    ASSERT_EQ(json["fixes"].size(), 3u);
    EXPECT_EQ(json["fixes"][0]["stored"], "9A6265722E747874"); // Ü = 0x9A in 850
    EXPECT_EQ(json["fixes"][0]["new"], "Über.txt");
    EXPECT_EQ(json["fixes"][2]["new"], "Ñandú.txt");
    EXPECT_EQ(json["renamed"].size(), 3u);

    const CommandResult fixed =
        quillon({"fix-names", "--from", "cp850", "--backup", "remove", archive.string()});
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
    EXPECT_EQ(listed(archive), names);
    // Every reader sees these only where the plug-in stores a renamed name outside ASCII as
    // UTF-8 with the flag; a plug-in that stores it in the ANSI code page (1252 here holds Ü, ö,
    // ß, Ñ, ú) leaves it as legacy as before.
    const ReaderView view = readers(archive);
    EXPECT_TRUE(view.testsClean);
    EXPECT_EQ(view.names.at("python"), names) << "the ZIP plug-in stored the new names in the code page";
}

TEST_F(FixNames, GuessesThatMustNotBeMadeAreRefused) {
    struct Case {
        const char *what;
        quillon::test::ZipBuilder zip;
        const char *reason;
    };
    quillon::test::ZipBuilder oneLetter; // 0xE0: à in 1252, а in 1251, ΰ in 1253, ŕ in 1250
    oneLetter.entries.push_back({.name = "\xE0.txt", .data = "x"});
    oneLetter.entries.push_back({.name = "notes.txt", .data = "y"});
    quillon::test::ZipBuilder collision; // the second is café.txt as UTF-8 bytes without the flag
    collision.entries.push_back({.name = "caf\xC3\xA9.txt", .data = "x", .flags = 0x0800});
    collision.entries.push_back({.name = "caf\xC3\xA9.txt", .data = "y"});
    const std::vector<Case> cases = {
        {"equally plausible readings", oneLetter, "equally plausible"},
        {"two names become one", collision, "would both be named"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = scratch / "refused.zip";
        const auto built = c.zip.build();
        writeFile(archive,
                  std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
        const std::string before = readFile(archive);
        const CommandResult result = quillon({"fix-names", archive.string()});
        EXPECT_EQ(result.exitStatus, 3) << result.standardOutput;
        EXPECT_NE(result.standardError.find(c.reason), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find("the archive is unchanged"), std::string::npos)
            << result.standardError;
        EXPECT_EQ(readFile(archive), before);
        EXPECT_FALSE(fs::exists(archive.string() + ".bak"));
    }
    // The reading that was refused goes through once the user names the encoding, in any of the
    // spellings the manual gives (three-digit code pages as windows-NNN were refused).
    const fs::path archive = scratch / "refused.zip";
    const auto built = oneLetter.build();
    writeFile(archive, std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
    for (const auto &[from, fixed] : {std::pair{"windows-1251", "а.txt\tCP1251"},
                                      {"1251", "а.txt\tCP1251"},
                                      {"windows-866", "р.txt\tCP866"},
                                      {"Cp866", "р.txt\tCP866"}}) {
        SCOPED_TRACE(from);
        const CommandResult forced = quillon({"fix-names", "--from", from, "--dry-run", archive.string()});
        EXPECT_EQ(forced.exitStatus, 0) << forced.standardError;
        EXPECT_NE(forced.standardOutput.find(std::string("0\t\\xE0.txt\t") + fixed), std::string::npos)
            << forced.standardOutput;
    }
}

TEST_F(FixNames, FromReadsUtf8NamesAsUtf8OnlyWhereThatLooksMoreLikeAName) {
    // Linux's zip stores UTF-8 without the flag beside names a Windows tool stored in a code page:
    // --from names the code page of the second kind, and the first stays what it says (it was read
    // in 932 and written as mojibake, exit 0). Many short GBK names are well-formed UTF-8 too, which
    // reads as mojibake there: --from's reading stays (图片 was written as ͼƬ).
    struct Case {
        const char *what;
        const char *from;
        std::vector<std::pair<std::string, std::string>> entries; // stored name, data
        Names names;
        std::vector<std::string> lines; // fix lines that must be in the output
    };
    const std::vector<Case> cases = {
        {"CP932 and UTF-8 names",
         "cp932",
         {{"\x95\xF1\x8D\x90\x8F\x91.txt", "x"}, {"\xE3\x83\xA1\xE3\x83\xA2.txt", "y"}}, // 報告書, メモ
         {"報告書.txt", "メモ.txt"},
         {"0\t\\x95\\xF1\\x8D\\x90\\x8F\\x91.txt\t報告書.txt\tCP932", "\tメモ.txt\tUTF-8"}},
        {"GBK names that are well-formed UTF-8",
         "cp936",
         {{"\xCD\xBC\xC6\xAC.jpg", "x"}, {"\xCE\xC4\xB5\xB5.txt", "y"}}, // 图片, 文档
         {"图片.jpg", "文档.txt"},
         {"0\t\\xCD\\xBC\\xC6\\xAC.jpg\t图片.jpg\tCP936", "\t文档.txt\tCP936"}},
        // A code page reads UTF-8 as a letter and a symbol for each character, which may look as
        // much like a name (Ã¼ber), never more.
        {"UTF-8 names with --from CP1252",
         "cp1252",
         {{"\303\274ber.txt", "y"}, {"M\303\274ller.txt", "z"}}, // über, Müller
         {"über.txt", "Müller.txt"},
         {"\tüber.txt\tUTF-8", "\tMüller.txt\tUTF-8"}},
        // Short names whose letters all lie above 0x80 are often well-formed UTF-8 too, of one odd
        // character: --from's reading stays (รถ was written as ö, чек as 祪, ﾈｺ as Ⱥ).
        {"Thai", "cp874", {{"\303\266.jpg", "x"}}, {"รถ.jpg"}, {"\tรถ.jpg\tCP874"}},
        {"CP866 lower case", "cp866", {{"\347\245\252.pdf", "x"}}, {"чек.pdf"}, {"\tчек.pdf\tCP866"}},
        {"halfwidth katakana", "cp932", {{"\310\272.jpg", "x"}}, {"ﾈｺ.jpg"}, {"\tﾈｺ.jpg\tCP932"}},
        // ... but a single-byte code page that reads letters of UTF-8's own script reads UTF-8.
        {"Cyrillic UTF-8 with --from CP1251",
         "cp1251",
         {{"\321\217.txt", "x"}},
         {"я.txt"},
         {"\tя.txt\tUTF-8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        quillon::test::ZipBuilder zip;
        for (const auto &[name, data] : c.entries) {
            zip.entries.push_back({.name = name, .data = data, .crc32 = quillon::test::crc32Of(data)});
        }
        const fs::path archive = scratch / "mixed.zip";
        const auto built = zip.build();
        writeFile(archive,
                  std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));

        const CommandResult fixed =
            quillon({"fix-names", "--from", c.from, "--backup", "remove", archive.string()});
        ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
        for (const std::string &line : c.lines) {
            EXPECT_NE(fixed.standardOutput.find(line), std::string::npos) << line << "\n"
                                                                          << fixed.standardOutput;
        }
        EXPECT_EQ(listed(archive), c.names);
        const ReaderView view = readers(archive);
        EXPECT_TRUE(view.testsClean);
        for (const auto &[reader, shown] : view.names) {
            EXPECT_EQ(shown, c.names) << reader;
        }
    }
}

// Where the C library cannot load an encoding's table, no name reads in it: fix-names must say so,
// not take the names for another encoding (Shift_JIS names were written as Chinese, "sure").
TEST_F(FixNames, AnEncodingWhoseConversionCannotBeLoadedIsSaidAndNothingWritten) {
    quillon::test::ZipBuilder zip; // 日本語のファイル.txt and 写真.jpg in Shift_JIS, no UTF-8 flag
    zip.entries.push_back(
        {.name = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B.txt", .data = "x"});
    zip.entries.push_back({.name = "\x8E\xCA\x90\x5E.jpg", .data = "y"});
    const fs::path archive = scratch / "sjis.zip";
    const auto built = zip.build();
    writeFile(archive, std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()));
    const std::string before = readFile(archive);

    const CommandResult readable = quillon({"fix-names", "--dry-run", archive.string()});
    ASSERT_EQ(readable.exitStatus, 0) << readable.standardError;
    ASSERT_TRUE(readable.standardOutput.starts_with("encoding: CP932")) << readable.standardOutput;

    EnvironmentChanges withoutCp932 = kPinned;
    for (auto &change : quillon::testing::preloading(QUILLON_FAILING_ICONV))
        withoutCp932.push_back(std::move(change));
    withoutCp932.emplace_back("QUILLON_TEST_FAILING_ICONV", "CP932");
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--from", "932"}}) {
        SCOPED_TRACE(options.empty() ? "guessed" : "--from 932");
        std::vector<std::string> arguments = {"fix-names", "--backup", "remove"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(archive.string());
        const CommandResult result = quillon(arguments, withoutCp932);
        EXPECT_EQ(result.exitStatus, 3) << result.standardOutput;
        EXPECT_NE(result.standardError.find("the conversion for CP932 cannot be loaded on this system"),
                  std::string::npos)
            << result.standardError;
        EXPECT_NE(result.standardError.find("the archive is unchanged"), std::string::npos)
            << result.standardError;
        EXPECT_EQ(readFile(archive), before);
    }
}

TEST_F(FixNames, DecomposedNamesComeOutComposedWithNormalize) {
    // Python's zipfile stores names as given, UTF-8 with the flag: two decomposed as macOS writes
    // them, one composed.
    const fs::path archive = scratch / "mac.zip";
    const CommandResult made = runCommand(
        "/bin/sh",
        {"-c", "python3 -c \"import sys, zipfile, unicodedata\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    for n in ['Café.txt', 'Crème brûlée/', 'Crème brûlée/Ärger.txt']:\n"
               "        z.writestr(unicodedata.normalize('NFD', n), '' if n.endswith('/') else n)\n"
               "    z.writestr('Über.txt', 'x')\n\" " +
                   archive.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    const Names composed = {"Café.txt", "Crème brûlée/", "Crème brûlée/Ärger.txt", "Über.txt"};
    const CommandResult list = quillon({"list", archive.string()});
    EXPECT_NE(
        list.standardError.find("mix Unicode normal forms: 1 composed (NFC, first entry 3), 3 decomposed "
                                "(NFD, first entry 0)"),
        std::string::npos)
        << list.standardError;

    const CommandResult fixed =
        quillon({"fix-names", "--normalize", "nfc", "--backup", "remove", archive.string()});
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
    EXPECT_EQ(listed(archive), composed);
    const CommandResult quiet = quillon({"list", archive.string()});
    EXPECT_EQ(quiet.standardError, "");
    EXPECT_TRUE(readers(archive).testsClean);

    // rename --normalize alone takes every name to the form asked, and back.
    ASSERT_EQ(quillon({"rename", "--normalize", "nfd", "--backup", "remove", archive.string()}).exitStatus,
              0);
    const Names decomposed = listed(archive);
    EXPECT_NE(decomposed, composed);
    EXPECT_EQ(decomposed[0], "Cafe\xCC\x81.txt");
    ASSERT_EQ(quillon({"rename", "--normalize", "nfc", "--set",
                       "3=U\xCC\x88"
                       "ber2.txt",
                       "--backup", "remove", archive.string()})
                  .exitStatus,
              0);
    EXPECT_EQ(listed(archive), (Names{"Café.txt", "Crème brûlée/", "Crème brûlée/Ärger.txt", "Über2.txt"}));
}

TEST_F(FixNames, ShiftJisLhaNamesFromJlhaAreStoredReadable) {
    // Header levels 0 (directories with backslashes, 0x5C trail bytes), 1 and 2 (directory headers
    // with 0xFF separators).
    for (const char *file : {"gen__jlha_l0.lzh", "gen__jlha_l1.lzh", "gen__jlha_l2.lzh"}) {
        SCOPED_TRACE(file);
        const fs::path corpus = fs::path(QUILLON_CORPUS_DIR) / "lha" / file;
        if (!fs::exists(corpus)) {
            GTEST_SKIP() << "the corpus is absent (" << corpus << ")";
        }
        const fs::path archive = scratch / file;
        fs::copy_file(corpus, archive);
        // The corpus is read-only; the copy is the user's to change.
        fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
        const Names asJapanese = listed(archive, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}});
        ASSERT_NE(listed(archive), asJapanese); // mojibake under 1252

        const CommandResult fixed = quillon({"fix-names", "--backup", "remove", archive.string()});
        ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
        EXPECT_TRUE(fixed.standardOutput.starts_with("encoding: CP932")) << fixed.standardOutput;
        // The names now read the same whatever the code page, and lhasa still tests the data clean.
        EXPECT_EQ(listed(archive), asJapanese);
        EXPECT_EQ(listed(archive, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "1251"}}), asJapanese);
        if (have("lhasa")) {
            const CommandResult test = runCommand("/usr/bin/lhasa", {"t", archive.string()});
            EXPECT_EQ(test.exitStatus, 0) << test.standardOutput << test.standardError;
        }
    }
}

// Shift_JIS lead bytes that code page 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) list as
// C1 controls under it; in a name with a directory header they must still read as the Shift_JIS
// they are, not lead the guess to another code page.
TEST_F(FixNames, ShiftJisLhaNamesWithBytes1252LeavesUndefinedAreStoredReadable) {
    quillon::test::LhaMember photo;
    photo.data = "two";
    photo.timeStamp = 1600000000u;
    // 写真/旅行の思い出.jpg: 写真 is 8E CA 90 5E, 思 8E 76.
    photo.ext = {{0x01, "\x97\xB7\x8D\x73\x82\xCC\x8E\x76\x82\xA2\x8F\x6F.jpg"},
                 {0x02, "\x8E\xCA\x90\x5E\xFF"}};
    quillon::test::LhaMember report = photo;
    report.ext = {{0x01, "\x95\xF1\x8D\x90\x8F\x91\x82\xCC\x82\xDC\x82\xC6\x82\xDF.txt"}};
    quillon::test::LhaArchive lha;
    lha.members = {report, photo};
    const fs::path archive = scratch / "sjis.lzh";
    writeFile(archive, quillon::test::buildLhaArchive(lha));
    const Names asJapanese = listed(archive, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}});
    ASSERT_EQ(asJapanese, (Names{"報告書のまとめ.txt", "写真/旅行の思い出.jpg"}));

    const CommandResult fixed = quillon({"fix-names", "--backup", "remove", archive.string()});
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
    EXPECT_TRUE(fixed.standardOutput.starts_with("encoding: CP932")) << fixed.standardOutput;
    EXPECT_EQ(listed(archive), asJapanese);
    EXPECT_EQ(listed(archive, {{"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "1251"}}), asJapanese);
}

// Directory headers with and without a closing separator (Amiga LhA writes none): the separators
// stay separators whatever encoding the names are read in, and names of plain ASCII stay as they are.
TEST_F(FixNames, LhaDirectoriesStayDirectoriesWhateverTheEncoding) {
    quillon::test::LhaMember closed;
    closed.data = "one";
    closed.timeStamp = 1600000000u;
    closed.ext = {{0x01, "Gr\xFC\xDF"
                         "e.txt"},
                  {0x02, "Dokumente\xFF"}};
    quillon::test::LhaMember open = closed;
    open.ext = {{0x01, "Strand.jpg"}, {0x02, "Bilder\xFFUrlaub"}};
    quillon::test::LhaMember openLatin = closed;
    openLatin.ext = {{0x01, "\xE9t\xE9.txt"}, {0x02, "Ordner"}};
    quillon::test::LhaArchive lha;
    lha.members = {closed, open, openLatin};
    const fs::path archive = scratch / "amiga.lzh";
    writeFile(archive, quillon::test::buildLhaArchive(lha));
    const EnvironmentChanges japanese = {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}, {"QUILLON_ACP", "932"}};

    const CommandResult fixed =
        quillon({"fix-names", "--from", "cp1252", "--backup", "remove", archive.string()}, japanese);
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
    const Names expected = {"Dokumente/Gr\u00FC\u00DFe.txt", "Bilder/Urlaub/Strand.jpg",
                            "Ordner/\u00E9t\u00E9.txt"};
    EXPECT_EQ(listed(archive, japanese), expected);
    EXPECT_EQ(listed(archive), expected);
}

} // namespace
