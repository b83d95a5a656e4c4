/*
 * Tests the in-memory FileSystem against the OS backend's sharing rules, keeps attributes per
 * file, and records calls with fault injection by overall call index, by the nth call of one kind,
 * and by a budget of bytes written. rewrite is a sample job: one run records its calls, then the
 * job is rerun once per recorded call with that call failed, checking that it stops there and
 * leaves the archive untouched.
 */
#include "platform/memory/memory_file_system.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

std::span<const std::byte> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::byte *>(text.data()), text.size()};
}

// Copies the text into a Bytes vector so it compares directly with contents().
MemoryFileSystem::Bytes bytes(std::string_view text) {
    const auto span = bytesOf(text);
    return {span.begin(), span.end()};
}

// A small job that touches most kinds of call: copy an archive into a new file, keep a backup.
Status rewrite(FileSystem &fs) {
    // Every failure returns at once, so a failed call is the last call the job makes; the fault
    // test depends on this.
    auto in = fs.openRead("a.zip");
    if (!in) {
        return in.status();
    }
    auto out = fs.createNew("a.zip.tmp");
    if (!out) {
        return out.status();
    }
    auto size = in.value()->size();
    if (!size) {
        return size.status();
    }
    if (auto head = out.value()->writeAt(0, bytesOf("NEW:")); !head) {
        return head;
    }
    // Copies the whole input to the output after its 4-byte header.
    auto copied = out.value()->copyFrom(*in.value(), 0, 4, *size);
    if (!copied) {
        return copied.status();
    }
    for (auto *file : {out.value().get(), in.value().get()}) {
        if (auto closed = file->close(); !closed) {
            return closed;
        }
    }
    // The replace comes last, so any earlier failure leaves a.zip unchanged and no backup.
    return fs.replace("a.zip", "a.zip.tmp", "a.zip.bak");
}

TEST(MemoryFileSystem, SharesOpenFilesWithNobody) {
    MemoryFileSystem fs;
    fs.addFile("a.zip", "abc");
    auto first = fs.openRead("a.zip");
    ASSERT_TRUE(first);
    EXPECT_EQ(fs.openRead("a.zip").code(), Errc::sharingViolation);
    EXPECT_EQ(fs.remove("a.zip").code(), Errc::sharingViolation);
    EXPECT_EQ(fs.createNew("a.zip").code(), Errc::alreadyExists);
    // A handle from openRead refuses writes with accessDenied.
    EXPECT_EQ(first.value()->writeAt(0, bytesOf("x")).code(), Errc::accessDenied);
    first.value().reset(); // dropping the handle closes it
    EXPECT_TRUE(fs.openRead("a.zip"));
    // The handle opened in the check above is a temporary released at the end of that statement,
    // so none remain open.
    EXPECT_EQ(fs.openFileCount(), 0u);
}

TEST(MemoryFileSystem, ReplaceRefusesABackupNameThatADirectoryBears) {
    MemoryFileSystem fs;
    fs.addFile("a.zip", "old");
    fs.addFile("a.zip.tmp", "new");
    fs.addDirectory("a.zip.bak");
    // Comparing snapshots shows that the refused replace changed nothing at all.
    const auto before = fs.snapshot();
    EXPECT_EQ(fs.replace("a.zip", "a.zip.tmp", "a.zip.bak").code(), Errc::alreadyExists);
    EXPECT_EQ(fs.snapshot(), before);
    EXPECT_TRUE(fs.nameExists("a.zip.bak"));
    EXPECT_FALSE(fs.fileExists("a.zip.bak"));
    EXPECT_EQ(fs.attributes("a.zip.bak")->dosBits, kAttrDirectory);
}

TEST(MemoryFileSystem, AttributesAreKeptPerFile) {
    MemoryFileSystem fs;
    fs.addFile("a", "x", {kAttrReadOnly | kAttrHidden, 0});
    // A file added without attributes gets kAttrArchive.
    fs.addFile("b", "y");
    EXPECT_TRUE(fs.attributes("a")->readOnly());
    EXPECT_EQ(fs.attributes("b")->dosBits, kAttrArchive);
    ASSERT_TRUE(fs.setAttributes("b", *fs.attributes("a")));
    EXPECT_EQ(fs.attributes("b")->dosBits, kAttrReadOnly | kAttrHidden);
    ASSERT_TRUE(fs.moveNoReplace("b", "c"));
    EXPECT_EQ(fs.attributes("c")->dosBits, kAttrReadOnly | kAttrHidden);
    EXPECT_EQ(fs.attributes("b").code(), Errc::notFound);
}

TEST(MemoryFileSystem, EveryCallOfAJobCanBeFailedInTurn) {
    MemoryFileSystem counting;
    counting.addFile("a.zip", "payload");
    ASSERT_TRUE(rewrite(counting));
    EXPECT_EQ(*counting.contents("a.zip"), bytes("NEW:payload"));
    EXPECT_EQ(*counting.contents("a.zip.bak"), bytes("payload"));
    // The eight calls of rewrite, in order, with the two closes for output then input.
    const std::vector<FsCall> expected{FsCall::openRead, FsCall::createNew, FsCall::size,  FsCall::write,
                                       FsCall::copy,     FsCall::close,     FsCall::close, FsCall::replace};
    EXPECT_EQ(counting.calls(), expected);

    // failCall(index) fails the call at that position overall, counting from 0; a callCount of
    // index + 1 proves the failed call was the last.
    for (std::uint64_t index = 0; index < counting.callCount(); ++index) {
        MemoryFileSystem fs;
        fs.addFile("a.zip", "payload");
        fs.failCall(index, Errc::io);
        const Status result = rewrite(fs);
        EXPECT_EQ(result.code(), Errc::io) << "call " << index;
        EXPECT_NE(result.message().find(fsCallName(expected[index])), std::string::npos) << result.message();
        EXPECT_EQ(*fs.contents("a.zip"), bytes("payload")) << "call " << index;
        EXPECT_FALSE(fs.nameExists("a.zip.bak")) << "call " << index;
        EXPECT_EQ(fs.callCount(), index + 1) << "the job went on after call " << index;
    }
}

TEST(MemoryFileSystem, FailsTheNthCallOfAKindAndRunsOutOfSpace) {
    MemoryFileSystem fs;
    auto file = fs.createNew("f");
    ASSERT_TRUE(file);
    // Fails write number 1 counting from 0, once only: the first write works, the second fails,
    // the retry works, and all three are counted.
    fs.failNthCall(FsCall::write, 1, Errc::noSpace);
    EXPECT_TRUE(file.value()->writeAt(0, bytesOf("ab")));
    EXPECT_EQ(file.value()->writeAt(2, bytesOf("cd")).code(), Errc::noSpace);
    EXPECT_TRUE(file.value()->writeAt(2, bytesOf("cd")));
    EXPECT_EQ(fs.callCount(FsCall::write), 3u);

    fs.clearFaults();
    // Only 3 more bytes may be written: "efgh" stores "efg" and then fails with noSpace, the next
    // write of "h" fails at once, and clearFaults lifts the limit.
    fs.limitWrites(3);
    EXPECT_EQ(file.value()->writeAt(4, bytesOf("efgh")).code(), Errc::noSpace);
    EXPECT_EQ(*fs.contents("f"), bytes("abcdefg")); // what fit was stored
    EXPECT_EQ(file.value()->writeAt(7, bytesOf("h")).code(), Errc::noSpace);
    fs.clearFaults();
    EXPECT_TRUE(file.value()->writeAt(7, bytesOf("h")));
    EXPECT_EQ(fs.snapshot(), (MemoryFileSystem::Snapshot{{"f", bytes("abcdefgh")}}));
}

} // namespace
} // namespace quillon::platform
