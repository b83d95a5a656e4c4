// Renames and reorders entries of any bytes taken as a ZIP archive, then checks the result
// (tests/support/fuzz_bodies.h).
#include "support/fuzz_bodies.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string problem =
        quillon::test::renameFuzzBody(quillon::test::ArchiveFormat::zip, {data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
