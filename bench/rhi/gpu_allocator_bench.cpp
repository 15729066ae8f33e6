// Sub-allocation cost of the device-memory allocator, with memory calls that do nothing.
#include "vulkan/gpu_allocator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Stands in for the driver, so that the two benchmarks below time the allocator's own bookkeeping.
// Each builds its allocator over a fresh backend and the same two-heap layout; one mixes sizes and
// frees out of order, the other cycles equal blocks through a linear pool.
class NullBackend : public grael::GpuMemoryBackend {
public:
    VkResult allocate(uint32_t, uint64_t, bool, VkDeviceMemory* memory) override {
        *memory = reinterpret_cast<VkDeviceMemory>(++next);
        return VK_SUCCESS;
    }
    void free(VkDeviceMemory) override {}
    VkResult map(VkDeviceMemory, void** data) override {
        *data = &byte;
        return VK_SUCCESS;
    }
    void unmap(VkDeviceMemory) override {}
    VkResult flush(VkDeviceMemory, uint64_t, uint64_t) override { return VK_SUCCESS; }
    VkResult invalidate(VkDeviceMemory, uint64_t, uint64_t) override { return VK_SUCCESS; }
    VkResult bindBuffer(VkBuffer, VkDeviceMemory, uint64_t) override { return VK_SUCCESS; }
    VkResult bindImage(VkImage, VkDeviceMemory, uint64_t) override { return VK_SUCCESS; }

private:
    uint64_t next = 0;
    uint8_t byte = 0;
};

grael::GpuMemoryLayout layout() {
    grael::GpuMemoryLayout l;
    l.types = {{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0}, {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 1}};
    // 8 GiB for the device-local type's heap and 16 GiB for the host-visible one.
    l.heapSizes = {8ull << 30, 16ull << 30};
    l.bufferImageGranularity = 64;
    return l;
}

// Allocates n buffers of mixed sizes, then frees every other one and then the rest.
void BM_GeneralAllocateFree(benchmark::State& state) {
    // Declared before the allocator, so it is destroyed after it.
    NullBackend backend;
    grael::GpuAllocator allocator(backend, layout(), false);
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<grael::GpuAllocation*> live(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) {
            // Sizes cycle through seven steps from 256 to 6400 bytes: i = 6 asks for 6400, i = 7
            // for 256 again.
            allocator.allocate({256u + (i % 7) * 1024u, 256, ~0u}, {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT}, &live[i]);
        }
        for (size_t i = 0; i < n; i += 2) allocator.free(live[i]);
        for (size_t i = 1; i < n; i += 2) allocator.free(live[i]);
    }
    // One item is an allocation together with its free.
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_GeneralAllocateFree)->Arg(64)->Arg(1024);

// Per-frame ring use of a linear pool: allocate a frame's constants, free the oldest frame.
void BM_LinearRing(benchmark::State& state) {
    NullBackend backend;
    grael::GpuAllocator allocator(backend, layout(), false);
    grael::GpuPool* pool = nullptr;
    allocator.createPool({1, 16ull << 20, 1, 1, true}, &pool);
    grael::GpuAllocationRequest request;
    request.pool = pool;
    std::vector<grael::GpuAllocation*> frames[2];
    size_t frame = 0;
    for (auto _ : state) {
        // The lists alternate: pass 2 takes list 0 again and frees what pass 0 allocated, while
        // pass 1's blocks stay live.
        auto& current = frames[frame & 1];
        for (auto* a : current) allocator.free(a);
        current.clear();
        // At most two frames of 256 blocks of 4096 bytes are live, 2 MiB of the pool's 16 MiB.
        for (int i = 0; i < 256; i++) {
            grael::GpuAllocation* a = nullptr;
            allocator.allocate({4096, 256, ~0u}, request, &a);
            current.push_back(a);
        }
        frame++;
    }
    // The last two frames are still live here and go back before their pool is destroyed.
    for (auto& f : frames)
        for (auto* a : f) allocator.free(a);
    allocator.destroyPool(pool);
    state.SetItemsProcessed(int64_t(state.iterations() * 256));
}
BENCHMARK(BM_LinearRing);

} // namespace
