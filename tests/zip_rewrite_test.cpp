// Rewriting ZIP archives with new names, checked by our listing and by independent readers.
#include "frame/rename_job.h"
#include "platform/code_page.h"
#include "support/zip_builder.h"
#include "zip/zip_listing.h"
#include "zip/zip_rewrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillon;

namespace {

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const fs::path &path, const std::vector<std::byte> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool haveTool(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

class ZipRewrite : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / (std::string("quillon-zip-") +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        archive_ = dir_ / "a.zip";
        platform::overrideActiveAnsiCodePage(1252);
    }
    void TearDown() override {
        platform::overrideActiveAnsiCodePage(0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    frame::RenameJobOutcome rename(std::vector<frame::RenameRequestText> requests, bool reorder = false) {
        auto binding = zip::makeZipBinding();
        frame::RenameJobSettings settings;
        settings.reorder = reorder;
        settings.durable = false;
        return frame::runRenameJob(*binding, archive_, requests, settings);
    }

    std::vector<std::u16string> listNames() {
        std::vector<std::u16string> names;
        auto listing = zip::makeZipListing();
        frame::ListedEntry entry;
        if (listing->open(archive_, entry) != frame::OpenOutcome::entry)
            return names;
        do
            names.push_back(entry.name);
        while (listing->next(entry) == frame::NextOutcome::entry);
        listing->close();
        return names;
    }

    int run(const std::string &command) {
        return std::system(("cd '" + dir_.string() + "' && " + command).c_str());
    }

    fs::path dir_;
    fs::path archive_;
};

TEST_F(ZipRewrite, RenamesAndReordersArchivesMadeByInfoZip) {
    if (!haveTool("zip") || !haveTool("unzip"))
        GTEST_SKIP() << "Info-ZIP zip/unzip are not installed";
    ASSERT_EQ(
        run("mkdir -p src/sub && printf 'alpha' > src/a.txt && head -c 5000 /dev/urandom > src/sub/b.bin && "
            "printf 'stub' > stub && (cd src && zip -q -r ../plain.zip . && echo comment | zip -q -z "
            "../plain.zip) && cat stub plain.zip > a.zip && zip -q -A a.zip"),
        0);
    const auto before = listNames();
    ASSERT_EQ(before.size(), 3u);
    auto outcome = rename({{2, u"\u65E5\u672C/b.bin"}, {1, u"caf\u00E9.txt"}}, true);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"\u65E5\u672C/b.bin", u"caf\u00E9.txt", before[0]}));
    EXPECT_EQ(run("unzip -tq a.zip >/dev/null"), 0);
    EXPECT_EQ(readFile(archive_).substr(0, 4), "stub");
    if (haveTool("7zz")) {
        EXPECT_EQ(run("7zz t a.zip >/dev/null"), 0);
    }
}

TEST_F(ZipRewrite, KeepsDescriptorsZip64FieldsPrefixCommentAndTail) {
    test::ZipBuilder builder;
    builder.prefix = "PREFIX";
    builder.archiveComment = "the comment";
    builder.trailing = "TRAILING";
    builder.entries = {
        {.name = "one.txt", .data = "first data", .descriptor = test::DescriptorForm::signed32},
        {.name = "two.txt", .data = "second", .descriptor = test::DescriptorForm::unsigned32},
        {.name = "three.txt", .data = "third", .zip64 = true},
    };
    writeBytes(archive_, builder.build().bytes);
    auto outcome = rename({{0, u"uno.txt"}, {2, u"tres.txt"}}, true);
    ASSERT_EQ(outcome.result, 0) << outcome.status.message();
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"uno.txt", u"tres.txt", u"two.txt"}));
    const std::string out = readFile(archive_);
    EXPECT_EQ(out.substr(0, 6), "PREFIX");
    EXPECT_NE(out.find("first data"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 19), "the commentTRAILING");
}

TEST_F(ZipRewrite, RefusesOverlappingEntries) {
    test::ZipBuilder builder;
    builder.entries = {{.name = "a", .data = "AAAA"}, {.name = "b", .data = "BBBB"}};
    auto built = builder.build();
    // Point the second central header at the first local record.
    test::patchU32(built.bytes, built.centralOffsets[1] + 42, 0);
    writeBytes(archive_, built.bytes);
    auto outcome = rename({{0, u"x"}});
    EXPECT_EQ(outcome.result, 3);
}

} // namespace
