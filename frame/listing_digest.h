// What a whole listing found, in a few bytes: how many entries, and a digest of each one's place,
// name and size. A job that lists a changed archive again goes on from a host's listing only where
// the two digests are equal: the host's requests name the entries that listing found.
#pragma once

#include <cstdint>

namespace quillon::frame {

class ListingDigest {
  public:
    // Entries may be added in any order: each carries its place in the listing.
    void add(std::uint64_t position, std::uint64_t nameDigest, std::uint64_t size) {
        ++count_;
        sum_ += mixed(mixed(position ^ kPositionSeed) ^ nameDigest) + mixed(size ^ nameDigest);
    }

    friend bool operator==(const ListingDigest &, const ListingDigest &) = default;

  private:
    static constexpr std::uint64_t kPositionSeed = 0x6A09E667F3BCC908u;

    static std::uint64_t mixed(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9u;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    }

    std::uint64_t count_ = 0;
    std::uint64_t sum_ = 0;
};

} // namespace quillon::frame
