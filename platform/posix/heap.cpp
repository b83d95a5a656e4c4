#include "platform/heap.h"

#include <cstdint>
#include <cstdlib> // and with it the C library's own definitions, __GLIBC__ among them

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quillon::platform {

#if defined(__GLIBC__)

void prepareHeapForLargeJobs() {
    constexpr int kMegabyte = 1 << 20;
    constexpr std::uintptr_t kSmallPart = 4 * kMegabyte;
    // Blocks up to 32 MiB (the largest threshold glibc takes on 64-bit systems) come from the heap, where a
    // freed one is taken again, rather than from mappings of their own that every growth maps and faults
    // anew; one arena for every thread, so that a thread's freed blocks serve the others.
    (void)mallopt(M_MMAP_THRESHOLD, 32 * kMegabyte);
    (void)mallopt(M_ARENA_MAX, 1);
    // The heap grows in steps of 64 MiB of address space (pages are only taken when touched), so
    // that one step covers the records of a few hundred thousand entries. The step is taken now and
    // advised for transparent huge pages; growth beyond it keeps small pages.
    (void)mallopt(M_TOP_PAD, 64 * kMegabyte);
    constexpr std::size_t kProbe = 256 * 1024;
    // Through a pointer the compiler cannot see through, which keeps it from leaving out an
    // allocation that is freed unused.
    void *(*volatile allocate)(std::size_t) = std::malloc;
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void *probe = allocate(kProbe);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    // Only where the probe came from the program break just moved (not from a mapping, and not
    // from an allocator that replaces glibc's, such as a sanitizer's).
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (probe != nullptr && after > before && at < after && at + kProbe > before && page != 0) {
        // The first megabytes keep small pages: a short command never touches a large one, whose
        // first touch clears all of it.
        const std::uintptr_t start = (before + kSmallPart + page - 1) / page * page;
        if (after > start)
            (void)madvise(reinterpret_cast<void *>(start), after - start, MADV_HUGEPAGE);
    }
    std::free(probe);
}

#else

void prepareHeapForLargeJobs() {}

#endif

} // namespace quillon::platform
