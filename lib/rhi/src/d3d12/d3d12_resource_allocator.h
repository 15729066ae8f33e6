#pragma once
// Memory for the back end's buffers and textures: placed resources in large heaps
// (general free list or linear ring, the ranges of each heap kept by BlockRanges),
// committed resources where a resource gets memory of its own, and custom pools with
// their own heap properties and block-count bounds. Thread-safe.

#include "d3d12/d3d12_common.h"

#include "block_ranges.h"

#include <memory>
#include <mutex>
#include <vector>

namespace grael {

struct D3D12PoolDesc {
    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    uint64_t blockSize = 0; // 0: the allocator's default
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
    bool linear = false;
};

struct D3D12HeapBlock {
    explicit D3D12HeapBlock(uint64_t size) : ranges(size) {}
    ID3D12Heap* heap = nullptr;
    BlockRanges ranges;
    uint32_t liveCount = 0;
};

struct D3D12MemoryPool {
    D3D12PoolDesc desc;
    bool custom = false;
    std::vector<std::unique_ptr<D3D12HeapBlock>> blocks;
};

struct D3D12Allocation {
    D3D12MemoryPool* pool = nullptr; // null for committed resources of the default pools
    D3D12HeapBlock* block = nullptr; // null for committed resources
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct D3D12AllocationRequest {
    D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
    bool committed = false;
    D3D12MemoryPool* pool = nullptr; // its heap properties win over heapType
};

class D3D12ResourceAllocator {
public:
    static constexpr uint64_t kDefaultBlockSize = 64ull << 20;

    D3D12ResourceAllocator(ID3D12Device* device, bool defaultPoolsNotZeroed,
                           uint64_t blockSize = kDefaultBlockSize);
    ~D3D12ResourceAllocator();
    D3D12ResourceAllocator(const D3D12ResourceAllocator&) = delete;
    D3D12ResourceAllocator& operator=(const D3D12ResourceAllocator&) = delete;

    HRESULT createResource(const D3D12AllocationRequest& request, const D3D12_RESOURCE_DESC& desc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                           D3D12Allocation** allocation, ID3D12Resource** resource);
    // After the allocation's resource is released.
    void free(D3D12Allocation* allocation);

    HRESULT createPool(const D3D12PoolDesc& desc, D3D12MemoryPool** pool);
    void destroyPool(D3D12MemoryPool* pool);

    size_t blockCount(const D3D12MemoryPool* pool) const;
    size_t defaultBlockCount() const;
    size_t committedCount() const;

private:
    enum Category { BUFFERS, TARGET_TEXTURES, OTHER_TEXTURES, CATEGORY_COUNT };
    static constexpr int kHeapTypeCount = 5;

    D3D12MemoryPool& defaultPool(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc);
    HRESULT addBlock(D3D12MemoryPool& pool, uint64_t alignment, D3D12HeapBlock** block);
    void releaseBlock(D3D12MemoryPool& pool, D3D12HeapBlock* block);

    ID3D12Device* device;
    bool notZeroed;
    uint64_t blockSize;
    mutable std::mutex mutex;
    std::unique_ptr<D3D12MemoryPool> defaultPools[kHeapTypeCount][CATEGORY_COUNT];
    std::vector<std::unique_ptr<D3D12MemoryPool>> customPools;
    size_t committedResources = 0;
};

} // namespace grael
