/*
 * Creates Direct3D 12 resources at offsets in shared heaps, or as committed resources, and takes
 * their memory back on free. createResource picks a pool, tries its blocks in order and adds a
 * heap when none has room; the allocation it returns records the block and range that free later
 * gives back. One mutex guards the pools, their block lists and the committed counter, and the
 * private helpers expect their caller to hold it. A resource has to be released before its
 * allocation is freed, because the range can be handed out again at once.
 */
#include "d3d12/d3d12_resource_allocator.h"

#include <algorithm>

namespace grael {

namespace {

bool multisampled(const D3D12_RESOURCE_DESC& desc) { return desc.SampleDesc.Count > 1; }

} // namespace

D3D12ResourceAllocator::D3D12ResourceAllocator(ID3D12Device* d3d, bool defaultPoolsNotZeroed, uint64_t size)
    : device(d3d), notZeroed(defaultPoolsNotZeroed), blockSize(size) {}

D3D12ResourceAllocator::~D3D12ResourceAllocator() {
    auto drop = [](D3D12MemoryPool& pool) {
        // The blocks hold raw heap pointers, so clearing the vector alone would free the records
        // but leave the heaps alive.
        for (auto& block : pool.blocks) releaseInterface(block->heap);
        pool.blocks.clear();
    };
    for (auto& row : defaultPools) {
        for (auto& pool : row) {
            if (pool) drop(*pool);
        }
    }
    for (auto& pool : customPools) drop(*pool);
}

// Heaps of tier-1 hardware hold one kind of resource: buffers, render-target and depth
// textures, or other textures. The default pools keep the three apart on every device.
D3D12MemoryPool& D3D12ResourceAllocator::defaultPool(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc) {
    Category category = OTHER_TEXTURES;
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
        category = BUFFERS;
    } else if (desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) {
        category = TARGET_TEXTURES;
    }
    // Heap types count from 1: DEFAULT uses row 0 and UPLOAD, which is 2, uses row 1. Values
    // outside 1 to 5 are clamped to the nearest row.
    const int typeIndex = std::clamp(int(type), 1, kHeapTypeCount) - 1;
    auto& slot = defaultPools[typeIndex][category];
    // A pool is made on the first request for its type and category. Its block-count bounds stay
    // 0, so default pools grow without a limit.
    if (!slot) {
        static constexpr D3D12_HEAP_FLAGS kCategoryFlags[CATEGORY_COUNT] = {
            D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS, D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES,
            D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES};
        slot = std::make_unique<D3D12MemoryPool>();
        slot->desc.heapProperties.Type = type;
        slot->desc.heapFlags = kCategoryFlags[category];
        // Such heaps can start with old contents, so resources in them have to be written before
        // they are read.
        if (notZeroed) slot->desc.heapFlags |= D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
        slot->desc.blockSize = blockSize;
    }
    return *slot;
}

HRESULT D3D12ResourceAllocator::addBlock(D3D12MemoryPool& pool, uint64_t alignment, D3D12HeapBlock** out) {
    const uint32_t maxBlocks = pool.desc.maxBlockCount;
    // A custom pool at its limit makes the request fail; createResource does not turn to a
    // committed resource instead.
    if (maxBlocks != 0 && pool.blocks.size() >= maxBlocks) return E_OUTOFMEMORY;
    auto block = std::make_unique<D3D12HeapBlock>(pool.desc.blockSize);
    D3D12_HEAP_DESC desc = {};
    desc.SizeInBytes = pool.desc.blockSize;
    desc.Properties = pool.desc.heapProperties;
    desc.Alignment = alignment;
    desc.Flags = pool.desc.heapFlags;
    const HRESULT res = device->CreateHeap(&desc, IID_PPV_ARGS(&block->heap));
    // The block joins the pool only after its heap exists, so a failure leaves the pool and the
    // caller's pointer unchanged.
    if (FAILED(res)) return res;
    *out = block.get();
    pool.blocks.push_back(std::move(block));
    return S_OK;
}

void D3D12ResourceAllocator::releaseBlock(D3D12MemoryPool& pool, D3D12HeapBlock* block) {
    releaseInterface(block->heap);
    // Erasing destroys the block record, so the pointer passed in is dead afterwards.
    std::erase_if(pool.blocks, [block](const auto& b) { return b.get() == block; });
}

HRESULT D3D12ResourceAllocator::createResource(const D3D12AllocationRequest& request,
                                               const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initialState,
                                               const D3D12_CLEAR_VALUE* clearValue, D3D12Allocation** allocation,
                                               ID3D12Resource** resource) {
    *allocation = nullptr;
    *resource = nullptr;
    const D3D12_RESOURCE_ALLOCATION_INFO info = device->GetResourceAllocationInfo(0, 1, &desc);
    // The device reports UINT64_MAX for a description it cannot support.
    if (info.SizeInBytes == 0 || info.SizeInBytes == UINT64_MAX) return E_INVALIDARG;
    auto result = std::make_unique<D3D12Allocation>();
    result->size = info.SizeInBytes;

    // The lock is taken before the pool is chosen, because defaultPool may create one.
    std::lock_guard lock(mutex);
    D3D12MemoryPool* pool = request.pool != nullptr ? request.pool : &defaultPool(request.heapType, desc);
    result->pool = request.pool;
    // Multisampled textures need heaps of a larger alignment; they get memory of their own.
    const bool committed = request.committed || multisampled(desc) || info.SizeInBytes > pool->desc.blockSize / 2;
    // With the default 64 MB blocks a resource above 32 MB is committed, while one of exactly 32
    // MB is still placed. This keeps a few large resources from wasting most of a heap.
    if (committed) {
        // These three flags limit what a shared heap may hold and have no place on a heap made for
        // one resource. The pool's other flags, such as CREATE_NOT_ZEROED, stay.
        const D3D12_HEAP_FLAGS flags = pool->desc.heapFlags & ~(D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS |
                                                                D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES |
                                                                D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES);
        const HRESULT res = device->CreateCommittedResource(&pool->desc.heapProperties, flags, &desc, initialState,
                                                            clearValue, IID_PPV_ARGS(resource));
        if (FAILED(res)) {
            *resource = nullptr;
            return res;
        }
        // The allocation's block stays null, which is how free recognises a committed resource.
        committedResources++;
        *allocation = result.release();
        return S_OK;
    }

    // A resource that reports a smaller alignment is still placed on a 64 KB boundary.
    const uint64_t alignment = std::max<uint64_t>(info.Alignment, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
    D3D12HeapBlock* chosen = nullptr;
    uint64_t offset = 0;
    // The first block with room wins, so older heaps fill up before newer ones.
    for (auto& block : pool->blocks) {
        if (block->ranges.place(pool->desc.linear, info.SizeInBytes, alignment, &offset)) {
            chosen = block.get();
            break;
        }
    }
    // Requests that get here are at most half a block long, so an empty block is large enough for
    // them.
    if (chosen == nullptr) {
        D3D12HeapBlock* block = nullptr;
        const HRESULT res = addBlock(*pool, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, &block);
        if (FAILED(res)) return res;
        if (!block->ranges.place(pool->desc.linear, info.SizeInBytes, alignment, &offset)) return E_OUTOFMEMORY;
        chosen = block;
    }
    const HRESULT res =
        device->CreatePlacedResource(chosen->heap, offset, &desc, initialState, clearValue, IID_PPV_ARGS(resource));
    if (FAILED(res)) {
        *resource = nullptr;
        // Without this the range would stay taken, as no allocation is returned that could free
        // it. A heap added for this request remains in the pool for later ones.
        chosen->ranges.release(pool->desc.linear, offset, info.SizeInBytes);
        return res;
    }
    chosen->liveCount++;
    result->pool = pool;
    result->block = chosen;
    result->offset = offset;
    *allocation = result.release();
    return S_OK;
}

void D3D12ResourceAllocator::free(D3D12Allocation* allocation) {
    if (allocation == nullptr) return;
    // Takes ownership at the start, so that the record is deleted on each way out.
    std::unique_ptr<D3D12Allocation> owned(allocation);
    std::lock_guard lock(mutex);
    D3D12HeapBlock* block = allocation->block;
    if (block == nullptr) {
        committedResources--;
        return;
    }
    D3D12MemoryPool& pool = *allocation->pool;
    block->ranges.release(pool.desc.linear, allocation->offset, allocation->size);
    block->liveCount--;
    // A block goes only when its last resource is gone and the pool has more than its minimum:
    // with a minimum of 2, an empty third block is released but a second one stays.
    if (block->liveCount != 0 || pool.blocks.size() <= pool.desc.minBlockCount) return;
    // Default pools keep one empty heap for the next resource; custom pools keep their minimum.
    if (!pool.custom) {
        const auto empty =
            std::count_if(pool.blocks.begin(), pool.blocks.end(), [](const auto& b) { return b->liveCount == 0; });
        // The count includes the block just emptied, so 1 means that it is the only spare and is
        // kept.
        if (empty < 2) return;
    }
    releaseBlock(pool, block);
}

HRESULT D3D12ResourceAllocator::createPool(const D3D12PoolDesc& desc, D3D12MemoryPool** out) {
    *out = nullptr;
    if (desc.maxBlockCount != 0 && desc.minBlockCount > desc.maxBlockCount) return E_INVALIDARG;
    auto pool = std::make_unique<D3D12MemoryPool>();
    pool->desc = desc;
    if (pool->desc.blockSize == 0) pool->desc.blockSize = blockSize;
    pool->custom = true;
    std::lock_guard lock(mutex);
    for (uint32_t i = 0; i < desc.minBlockCount; i++) {
        D3D12HeapBlock* block = nullptr;
        const HRESULT res = addBlock(*pool, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, &block);
        if (FAILED(res)) {
            // The pool is not in customPools yet, so the destructor would not reach these heaps;
            // they have to be released here.
            for (auto& b : pool->blocks) releaseInterface(b->heap);
            return res;
        }
    }
    *out = pool.get();
    customPools.push_back(std::move(pool));
    return S_OK;
}

void D3D12ResourceAllocator::destroyPool(D3D12MemoryPool* pool) {
    if (pool == nullptr) return;
    std::lock_guard lock(mutex);
    // Heaps are released without a look at liveCount. Allocations from this pool must be freed
    // first, since they point to its blocks and free follows those pointers.
    for (auto& block : pool->blocks) releaseInterface(block->heap);
    std::erase_if(customPools, [pool](const auto& p) { return p.get() == pool; });
}

size_t D3D12ResourceAllocator::blockCount(const D3D12MemoryPool* pool) const {
    std::lock_guard lock(mutex);
    return pool->blocks.size();
}

size_t D3D12ResourceAllocator::defaultBlockCount() const {
    std::lock_guard lock(mutex);
    size_t count = 0;
    for (const auto& row : defaultPools) {
        // Slots not yet used are null and count as no blocks.
        for (const auto& pool : row) count += pool ? pool->blocks.size() : 0;
    }
    return count;
}

size_t D3D12ResourceAllocator::committedCount() const {
    std::lock_guard lock(mutex);
    return committedResources;
}

} // namespace grael
