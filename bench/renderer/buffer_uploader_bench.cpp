// The buffer uploader's CPU side (submit until wait returns) on 8 MiB against a
// plain memcpy of the same bytes; BM_UploadVsMemcpy times both in turn and
// reports the uploader's throughput as a fraction of memcpy's ("ratio").
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <grael/vulkan_interface.h>

#include "gpu/buffer_uploader.h"
#include "gpu/render_worker.h"

namespace {

using Prismo::BufferUpload;
using Prismo::BufferUploader;
using Prismo::RenderWorker;
using Prismo::UploadBuffers;

// 8 << 20 is 8,388,608 bytes. The source, the copy destination and the reported byte counts share
// this constant, so the benchmarks' throughputs refer to the same amount of data.
constexpr size_t Bytes = size_t(8) << 20;

// Both uploader benchmarks share one device, created on the first get(). Members are destroyed in
// reverse order, so device goes before the renderInterface that made it. When no interface could
// be created device stays null, so callers test it first.
struct Gpu {
    std::unique_ptr<grael::RenderInterface> renderInterface;
    std::unique_ptr<grael::RenderDevice> device;
    static Gpu& get() {
        static Gpu gpu = [] {
            Gpu g;
            g.renderInterface = grael::CreateVulkanInterface(grael::VulkanInterfaceOptions{});
            if (g.renderInterface) g.device = g.renderInterface->createDevice("");
            return g;
        }();
        return gpu;
    }
};

// One upload of the whole array, the buffers already made by a warm-up batch.
struct Upload {
    RenderWorker worker;
    BufferUploader uploader;
    UploadBuffers target;
    std::vector<BufferUpload> batch;

    Upload(grael::RenderDevice* device, const std::vector<unsigned char>& source)
        : worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT), uploader(device) {
        // The batch keeps raw pointers to the source bytes and to this object's own target. The
        // source must therefore outlive the Upload, and a copied or moved Upload would still point
        // at the old target.
        batch.push_back({source.data(), 0, source.size(), 1, grael::RenderBufferFlag::STORAGE, {}, &target});
        once();
    }
    void once() {
        uploader.submit(&worker, batch);
        uploader.wait();
    }
};

std::vector<unsigned char> pattern() {
    std::vector<unsigned char> v(Bytes);
    // The cast keeps the low byte: i = 0 gives 7, i = 8 gives 255, and i = 9 gives 286 - 256 = 30.
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<unsigned char> source = pattern();
    std::vector<unsigned char> destination(Bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), Bytes);
        // Nothing reads destination, so this barrier keeps the compiler from treating the copy as
        // dead work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_BufferUploader(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        // SkipWithError does not leave the function; without the return, Upload would be built on
        // a null device.
        return;
    }
    const std::vector<unsigned char> source = pattern();
    Upload upload(gpu.device.get(), source);
    for (auto _ : state) upload.once();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes));
}
// Wall time is used because time spent blocked, or work on other threads, is missing from this
// thread's CPU time.
BENCHMARK(BM_BufferUploader)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UploadVsMemcpy(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::vector<unsigned char> source = pattern();
    std::vector<unsigned char> destination(Bytes);
    Upload upload(gpu.device.get(), source);
    using Clock = std::chrono::steady_clock;
    // The braces zero both sums; a plain declaration would leave them indeterminate before the
    // first +=.
    Clock::duration copyTime{}, uploadTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(destination.data(), source.data(), Bytes);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        upload.once();
        const auto t2 = Clock::now();
        copyTime += t1 - t0;
        uploadTime += t2 - t1;
    }
    // Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio: 2
    // ms copying against 4 ms uploading gives 0.5.
    state.counters["ratio"] = std::chrono::duration<double>(copyTime).count() /
                              std::chrono::duration<double>(uploadTime).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes));
}
BENCHMARK(BM_UploadVsMemcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
