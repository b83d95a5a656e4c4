// The CRC-16 that seals every rebuilt LHA header, over header-sized and larger inputs.
#include "lha/crc16.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

void Crc16(benchmark::State &state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::byte> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::byte>(i * 131 + 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(quillon::lha::crc16(bytes.data(), static_cast<std::uint32_t>(length)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16)->Arg(64)->Arg(4096)->Arg(65536);

} // namespace
