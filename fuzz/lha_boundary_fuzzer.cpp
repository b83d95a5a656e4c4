// Plays a host's session with the LHA plug-in's boundary (arcPlugin, listing, plan, rename with a
// progress callback) over any bytes, then checks every result (tests/support/fuzz_bodies.h).
#include "support/fuzz_bodies.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string problem =
        quillon::test::boundaryFuzzBody(quillon::test::ArchiveFormat::lha, {data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
