// Zip packs against their baselines, in one run: opening 10,000 entries against
// building a hash map of the same names, loading a deflate entry against zlib's
// uncompress of the same bytes, and four readers against one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <unordered_map>

#include "pack_fixtures.h"
#include "packs/file_system_zip.h"

namespace {

using namespace Prismo::test;

// Prepares the inputs for all the benchmarks here: an archive of many tiny stored entries for
// opening, and one of eight large deflated entries for loading. The large buffer is also
// compressed with plain zlib, so that both decompression benchmarks produce identical bytes.
// fixture() builds all this once and the benchmarks share it, reading from it without changing it.
struct Fixture {
    ScratchDir dir;
    std::vector<std::string> names;
    std::string manyPath, bigPath;
    std::vector<uint8_t> big, zlibWrapped;

    Fixture() {
        std::vector<ZipItem> items;
        for (int i = 0; i < 10000; i++) {
            // Distinct i give distinct names, and the largest product, 9999 * 7919 = 79182081,
            // fits an int.
            names.push_back("textures/pack/" + std::to_string(i * 7919) + ".png");
            items.push_back(storedItem(names.back(), {uint8_t(i)}));
        }
        manyPath = (dir / "many.zip").string();
        writeFile(manyPath, ZipWriter().build(items));
        big.resize(4u << 20);
        // The shift binds tighter than the xor, and the cast keeps the low byte. For i = 64 the
        // shifted product ends in 0x8D, and xor with 64 / 64 = 1 gives 0x8C. The pattern is the
        // same on every run.
        for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t((i * 2654435761u) >> 24 ^ (i / 64));
        std::vector<ZipItem> bigItems;
        for (int i = 0; i < 8; i++) bigItems.push_back(deflateItem("big" + std::to_string(i), big));
        bigPath = (dir / "big.zip").string();
        writeFile(bigPath, ZipWriter().build(bigItems));
        // n goes in as the buffer's capacity and comes back as the compressed length, hence the
        // second resize, which cuts the unused tail.
        uLongf n = compressBound(uLong(big.size()));
        zlibWrapped.resize(n);
        compress2(zlibWrapped.data(), &n, big.data(), uLong(big.size()), 9);
        zlibWrapped.resize(n);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BaselineNameMap(benchmark::State& state) {
    fixture(); // built outside the timing
    for (auto _ : state) {
        // Declared inside the loop, so growth from empty and destruction are both part of the
        // measured time.
        std::unordered_map<std::string, Prismo::ZipEntry> map;
        for (const std::string& name : fixture().names) map.emplace(name, Prismo::ZipEntry{});
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_BaselineNameMap);

void BM_OpenZip10000(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Prismo::FileSystemZip::create(fixture().manyPath, ""));
}
BENCHMARK(BM_OpenZip10000);

void BM_BaselineUncompress(benchmark::State& state) {
    std::vector<uint8_t> out(fixture().big.size());
    for (auto _ : state) {
        // Reset on each pass because uncompress overwrites n with the number of bytes it wrote.
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, fixture().zlibWrapped.data(), uLong(fixture().zlibWrapped.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_BaselineUncompress);

void BM_LoadDeflateEntry(benchmark::State& state) {
    // Opened before the loop, so only load() is timed.
    auto zip = Prismo::FileSystemZip::create(fixture().bigPath, "");
    std::vector<uint8_t> out(fixture().big.size());
    for (auto _ : state) zip->load("big0", out.data(), out.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_LoadDeflateEntry);

// Each of `threads` readers loads its own entries; bytes per second over all of them.
void BM_ParallelReaders(benchmark::State& state) {
    const int threads = int(state.range(0));
    auto zip = Prismo::FileSystemZip::create(fixture().bigPath, "");
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++) {
            // t is captured by value since the loop changes it while earlier workers run; the zip
            // object is shared by reference.
            workers.emplace_back([&, t] {
                std::vector<uint8_t> out(fixture().big.size());
                // Reader 0 takes big0 to big3, reader 1 big2 to big5, and reader 3 wraps round to
                // big6, big7, big0 and big1.
                for (int i = 0; i < 4; i++) zip->load("big" + std::to_string((t * 2 + i) % 8), out.data(), out.size());
            });
        }
        for (auto& w : workers) w.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * threads * 4 * int64_t(fixture().big.size()));
}
// The work happens on spawned threads while the benchmark's own thread waits in join, so the rate
// has to come from wall time, not that thread's CPU time.
BENCHMARK(BM_ParallelReaders)->Arg(1)->Arg(4)->UseRealTime();

} // namespace
