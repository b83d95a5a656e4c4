// Finding the first header behind leading bytes (a self-extractor's stub): opening a listing of a
// one-entry archive held in memory behind 1 MiB of bytes that hold no header. The ZIP search also
// scans backwards for the end record behind a long archive comment.
#include "frame/archive_listing.h"
#include "lha/lha_listing.h"
#include "platform/memory/memory_file_system.h"
#include "support/lha_builder.h"
#include "support/zip_builder.h"
#include "zip/zip_listing.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace platform = quillon::platform;

// Bytes that look like much but hold no signature: hyphens and "PK" every few bytes.
std::string leadingBytes(std::size_t length) {
    std::string out;
    out.reserve(length);
    while (out.size() < length)
        out += "MZ-lh PK\x01 -x-";
    out.resize(length);
    return out;
}

void searchOnce(benchmark::State &state, quillon::frame::ArchiveListing &listing, const std::string &bytes,
                std::int64_t leading) {
    platform::MemoryFileSystem fs;
    fs.addFile("a", bytes);
    platform::FileSystem *previous = platform::installFileSystem(&fs);
    for (auto _ : state) {
        quillon::frame::ListedEntry entry;
        if (listing.open("a", entry) != quillon::frame::OpenOutcome::entry)
            state.SkipWithError("the archive did not list");
        listing.close();
    }
    platform::installFileSystem(previous);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * leading);
}

void ZipHeaderSearch(benchmark::State &state) {
    quillon::test::ZipBuilder builder;
    builder.prefix = leadingBytes(static_cast<std::size_t>(state.range(0)));
    builder.entries.push_back({.name = "entry.txt", .data = "data"});
    builder.archiveComment = leadingBytes(60000);
    const auto built = builder.build();
    quillon::zip::ZipListing listing;
    searchOnce(state, listing,
               std::string(reinterpret_cast<const char *>(built.bytes.data()), built.bytes.size()),
               state.range(0));
}
BENCHMARK(ZipHeaderSearch)->Arg(0)->Arg(1 << 20);

void LhaHeaderSearch(benchmark::State &state) {
    quillon::test::LhaArchive archive;
    archive.leading = leadingBytes(static_cast<std::size_t>(state.range(0)));
    quillon::test::LhaMember member;
    member.ext.push_back({quillon::lha::kExtFileName, "entry.txt"});
    member.data = "data";
    archive.members.push_back(member);
    quillon::lha::LhaListing listing;
    searchOnce(state, listing, quillon::test::buildLhaArchive(archive), state.range(0));
}
BENCHMARK(LhaHeaderSearch)->Arg(0)->Arg(1 << 20);

} // namespace
