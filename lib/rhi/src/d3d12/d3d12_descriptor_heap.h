#pragma once

#include "d3d12/d3d12_common.h"

#include <map>
#include <mutex>

namespace grael {

class D3D12Device;

constexpr uint32_t kViewHeapSize = 65536;
constexpr uint32_t kSamplerHeapSize = 1024;
constexpr uint32_t kTargetHeapSize = 16384;
constexpr uint32_t kNoDescriptor = 0xFFFFFFFFu;

// One descriptor heap of fixed size and a thread-safe best-fit allocator of contiguous
// ranges in it. Free blocks never touch: a release merges with its neighbours.
class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t size, D3D12_DESCRIPTOR_HEAP_TYPE type);
    ~D3D12DescriptorHeapAllocator();
    D3D12DescriptorHeapAllocator(const D3D12DescriptorHeapAllocator&) = delete;
    D3D12DescriptorHeapAllocator& operator=(const D3D12DescriptorHeapAllocator&) = delete;

    // The first index of count descriptors, or kNoDescriptor when no free block is long enough.
    uint32_t allocate(uint32_t count);
    // Returns exactly a range that allocate handed out.
    void free(uint32_t offset, uint32_t count);

    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;

    // The free blocks by first index, for tests.
    std::map<uint32_t, uint32_t> freeBlocks() const;

    ID3D12DescriptorHeap* heap = nullptr;
    uint32_t size = 0;
    uint32_t freeCount = 0;
    D3D12Device* device = nullptr;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuDescriptorHeapStart = {};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuDescriptorHeapStart = {};
    uint32_t descriptorHandleIncrement = 0;

private:
    using SizeMap = std::multimap<uint32_t, uint32_t>; // length -> first index
    struct FreeBlock {
        uint32_t length;
        SizeMap::iterator bySize;
    };

    void insertFreeBlock(uint32_t offset, uint32_t length);

    std::map<uint32_t, FreeBlock> offsetFreeBlocks;
    SizeMap sizeFreeBlocks;
    mutable std::mutex allocationMutex;
};

} // namespace grael
