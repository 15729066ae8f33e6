// The texture hash against a plain XXH3 of the same TMEM, in one run. The
// "ratio" benchmark times both in alternation and reports their quotient; the
// goal is a version-5 hash of a 32x32 RGBA16 tile at most 1.5 times XXH3 over
// the 4096 bytes of TMEM.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <random>
#include <vector>

#include "texture/tmem_hash.h"

namespace {

using namespace Prismo;

std::vector<u8> randomTMEM() {
    std::vector<u8> tmem(TMEMSize);
    std::mt19937 rng(1);
    for (u8& b : tmem) b = static_cast<u8>(rng());
    return tmem;
}

TileDescriptor rgba16Tile() {
    TileDescriptor t;
    t.fmt = 0;
    t.siz = 2;
    t.line = 8; // 32 texels of 16 bits: 64 bytes, 8 words
    return t;
}

void BM_XXH3_TMEM(benchmark::State& state) {
    const std::vector<u8> tmem = randomTMEM();
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(tmem.data(), tmem.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TMEMSize);
}
BENCHMARK(BM_XXH3_TMEM);

void BM_HashTMEM_RGBA16_32x32(benchmark::State& state) {
    const std::vector<u8> tmem = randomTMEM();
    TileDescriptor t = rgba16Tile();
    t.line = static_cast<u16>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(hashTMEM(tmem.data(), t, 32, 32, 0, CurrentHashVersion));
}
// Line 8: one contiguous span. Line 9: rows with gaps, fed row by row.
BENCHMARK(BM_HashTMEM_RGBA16_32x32)->Arg(8)->Arg(9);

void BM_HashTMEM_CI8_32x32(benchmark::State& state) {
    const std::vector<u8> tmem = randomTMEM();
    TileDescriptor t;
    t.fmt = 2;
    t.siz = 1;
    t.line = 4;
    for (auto _ : state) benchmark::DoNotOptimize(hashTMEM(tmem.data(), t, 32, 32, 0x8000, CurrentHashVersion));
}
BENCHMARK(BM_HashTMEM_CI8_32x32);

void BM_Ratio_HashTMEM_to_XXH3(benchmark::State& state) {
    const std::vector<u8> tmem = randomTMEM();
    const TileDescriptor t = rgba16Tile();
    using Clock = std::chrono::steady_clock;
    constexpr int Batch = 256;
    Clock::duration hashing{}, baseline{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < Batch; i++) benchmark::DoNotOptimize(hashTMEM(tmem.data(), t, 32, 32, 0, 5));
        auto t1 = Clock::now();
        for (int i = 0; i < Batch; i++) benchmark::DoNotOptimize(XXH3_64bits(tmem.data(), tmem.size()));
        auto t2 = Clock::now();
        hashing += t1 - t0;
        baseline += t2 - t1;
    }
    state.counters["ratio"] = baseline.count() > 0 ? double(hashing.count()) / double(baseline.count()) : 0.0;
}
BENCHMARK(BM_Ratio_HashTMEM_to_XXH3);

} // namespace
