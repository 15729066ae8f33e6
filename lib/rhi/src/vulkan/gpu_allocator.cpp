/*
 * Hands out Vulkan device memory, either as a range inside a shared block or as a dedicated
 * allocation. An allocation picks a memory type, then goes to the caller's pool or to that type's
 * default pool, which is created on first use. A null block in the record marks dedicated memory,
 * and free, map and unmap branch on it. One mutex guards pools, blocks and map counts; the private
 * helpers that change them rely on the caller holding it. Memory is mapped whole and counted,
 * because Vulkan allows a memory object only one mapping at a time.
 */
#include "vulkan/gpu_allocator.h"

#include <algorithm>
#include <bit>

namespace grael {

namespace {

// Any alignment, not only the powers of two of backend_common.h's alignUp.
uint64_t roundUpToMultiple(uint64_t value, uint64_t alignment) {
    // 100 with an alignment of 32 gives 131 / 32 * 32 = 128.
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

GpuAllocator::GpuAllocator(GpuMemoryBackend& memoryBackend, GpuMemoryLayout layout, bool deviceAddress,
                           uint64_t blockSize)
    : backend(memoryBackend), memoryLayout(std::move(layout)), deviceAddressMemory(deviceAddress),
      preferredBlockSize(blockSize) {
    if (memoryLayout.bufferImageGranularity == 0) memoryLayout.bufferImageGranularity = 1;
    // One slot per memory type, left null until an allocation first needs it.
    defaultPools.resize(memoryLayout.types.size());
}

// Frees the blocks of the pools only. Dedicated memory is counted but not listed, so its holders
// must free it before the allocator goes.
GpuAllocator::~GpuAllocator() {
    auto drop = [this](GpuPool& pool) {
        for (auto& block : pool.blocks) {
            if (block->mapped != nullptr) backend.unmap(block->memory);
            backend.free(block->memory);
        }
        pool.blocks.clear();
    };
    for (auto& pool : defaultPools)
        if (pool) drop(*pool);
    for (auto& pool : customPools) drop(*pool);
}

// Required flags filter the types and the others rank them. The result is written to typeIndex
// only when a type fits.
VkResult GpuAllocator::findMemoryType(uint32_t memoryTypeBits, const GpuAllocationRequest& request,
                                      uint32_t* typeIndex) const {
    VkMemoryPropertyFlags required = request.requiredFlags;
    VkMemoryPropertyFlags preferred = request.preferredFlags;
    VkMemoryPropertyFlags unwanted = 0;
    // Mapped memory is never flushed by hand, so coherent types are preferred for host access.
    if (request.hostAccess != GpuHostAccess::NONE) preferred |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    switch (request.hostAccess) {
    case GpuHostAccess::SEQUENTIAL_WRITE:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        unwanted |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT; // write-combined memory suits streaming writes
        break;
    case GpuHostAccess::RANDOM:
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        break;
    case GpuHostAccess::NONE: break;
    }
    // Starting at -1 lets a type with score 0 win. For sequential writes with no further
    // preferences, a visible and coherent type scores 4 + 1 = 5, and one that is also cached
    // scores 4.
    int bestScore = -1;
    // The mask has 32 bits, and a shift by 32 would be undefined.
    for (uint32_t i = 0; i < memoryLayout.types.size() && i < 32; i++) {
        if ((memoryTypeBits & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = memoryLayout.types[i].propertyFlags;
        if ((flags & required) != required) continue;
        // Preferred properties weigh more than avoiding unwanted ones.
        const int score = 4 * std::popcount(flags & preferred) + (std::popcount(unwanted & ~flags));
        // On equal scores the lower index stays.
        if (score > bestScore) {
            bestScore = score;
            *typeIndex = i;
        }
    }
    return bestScore < 0 ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

// A heap of 256 MiB gives blocks of 32 MiB; a heap above 1 GiB, or one of unknown size, gives the
// preferred size.
uint64_t GpuAllocator::defaultBlockSizeFor(uint32_t memoryType) const {
    const uint32_t heap = memoryLayout.types[memoryType].heapIndex;
    const uint64_t heapSize = heap < memoryLayout.heapSizes.size() ? memoryLayout.heapSizes[heap] : 0;
    // Small heaps get blocks of an eighth of the heap, so a few blocks cannot exhaust them.
    if (heapSize != 0 && heapSize <= (1ull << 30)) return std::max<uint64_t>(roundUpToMultiple(heapSize / 8, 32), 1);
    return preferredBlockSize;
}

// A maxBlockCount of 0 means no limit. The pool is changed only after the backend has delivered
// the memory.
VkResult GpuAllocator::addBlock(GpuPool& pool, GpuBlock** out) {
    if (pool.maxBlockCount != 0 && pool.blocks.size() >= pool.maxBlockCount) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto block = std::make_unique<GpuBlock>(pool.blockSize);
    const VkResult res = backend.allocate(pool.memoryType, pool.blockSize, pool.deviceAddress, &block->memory);
    if (res != VK_SUCCESS) return res;
    *out = block.get();
    // The pool holds blocks by unique_ptr, so the pointer given out stays valid when the vector
    // grows.
    pool.blocks.push_back(std::move(block));
    return VK_SUCCESS;
}

// The block is destroyed here, so no allocation may still refer to it.
void GpuAllocator::releaseBlock(GpuPool& pool, GpuBlock* block) {
    if (block->mapped != nullptr) backend.unmap(block->memory);
    backend.free(block->memory);
    std::erase_if(pool.blocks, [block](const auto& b) { return b.get() == block; });
}

// First fit: existing blocks are tried in order, and a new one is added only when none has room.
VkResult GpuAllocator::allocateFromPool(GpuPool& pool, uint64_t size, uint64_t alignment, GpuAllocation& out) {
    // A larger request could not fit in a new block either, so none is made for it.
    if (size > pool.blockSize) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    uint64_t offset = 0;
    auto place = [&](GpuBlock& block) { return block.ranges.place(pool.linear, size, alignment, &offset); };
    GpuBlock* chosen = nullptr;
    for (auto& block : pool.blocks) {
        if (place(*block)) {
            chosen = block.get();
            break;
        }
    }
    if (chosen == nullptr) {
        GpuBlock* block = nullptr;
        const VkResult res = addBlock(pool, &block);
        if (res != VK_SUCCESS) return res;
        if (!place(*block)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        chosen = block;
    }
    chosen->liveCount++;
    // Allocations in one block share its memory handle and differ by offset. The block and pool
    // pointers are what free uses to give the range back.
    out.memory = chosen->memory;
    out.offset = offset;
    out.block = chosen;
    out.pool = &pool;
    return VK_SUCCESS;
}

VkResult GpuAllocator::allocate(const GpuMemoryRequirements& requirements, const GpuAllocationRequest& request,
                                GpuAllocation** allocation) {
    *allocation = nullptr;
    if (requirements.size == 0) return VK_ERROR_INITIALIZATION_FAILED;
    uint32_t type = 0;
    if (request.pool != nullptr) {
        type = request.pool->memoryType;
        // A custom pool has a fixed memory type, so a resource that cannot live in that type is
        // refused.
        if ((requirements.memoryTypeBits & (1u << type)) == 0) return VK_ERROR_FEATURE_NOT_PRESENT;
    } else {
        const VkResult res = findMemoryType(requirements.memoryTypeBits, request, &type);
        if (res != VK_SUCCESS) return res;
    }
    auto result = std::make_unique<GpuAllocation>();
    result->size = requirements.size;
    result->memoryType = type;

    // The type search above needs no lock, since it reads only the layout, which does not change
    // after construction.
    std::lock_guard lock(mutex);
    // Every sub-allocation starts on the buffer-image granularity, so linear and
    // optimal resources may share a block without aliasing pages.
    const uint64_t alignment = std::max(requirements.alignment, memoryLayout.bufferImageGranularity);
    GpuPool* pool = request.pool;
    if (pool == nullptr) {
        auto& slot = defaultPools[type];
        if (!slot) {
            slot = std::make_unique<GpuPool>();
            slot->memoryType = type;
            slot->blockSize = defaultBlockSizeFor(type);
            slot->deviceAddress = deviceAddressMemory;
        }
        pool = slot.get();
    }
    // With blocks of 64 MiB, a request of 40 MiB gets its own memory while one of exactly 32 MiB
    // still shares. Requests to a custom pool never go dedicated, even if the flag is set.
    const bool dedicated = request.pool == nullptr && (request.dedicated || requirements.size > pool->blockSize / 2);
    if (dedicated) {
        const VkResult res = backend.allocate(type, requirements.size, deviceAddressMemory, &result->memory);
        if (res != VK_SUCCESS) return res;
        dedicatedAllocations++;
    } else {
        const VkResult res = allocateFromPool(*pool, requirements.size, alignment, *result);
        if (res != VK_SUCCESS) return res;
    }
    *allocation = result.release();
    return VK_SUCCESS;
}

void GpuAllocator::free(GpuAllocation* allocation) {
    if (allocation == nullptr) return;
    // Deletes the record on every path. It is declared before the lock, so the mutex is released
    // first.
    std::unique_ptr<GpuAllocation> owned(allocation);
    std::lock_guard lock(mutex);
    GpuBlock* block = allocation->block;
    if (block == nullptr) {
        if (allocation->mapCount != 0) backend.unmap(allocation->memory);
        backend.free(allocation->memory);
        dedicatedAllocations--;
        return;
    }
    if (allocation->mapCount != 0) {
        // An allocation may be freed while mapped. Its own maps are taken off the block's count,
        // and the block stays mapped as long as neighbours still use it.
        block->mapCount -= std::min(block->mapCount, allocation->mapCount);
        if (block->mapCount == 0 && block->mapped != nullptr) {
            backend.unmap(block->memory);
            block->mapped = nullptr;
        }
    }
    GpuPool& pool = *allocation->pool;
    // The offset and size must be those given at placement; the size is the one requested.
    block->ranges.release(pool.linear, allocation->offset, allocation->size);
    block->liveCount--;
    if (block->liveCount != 0 || pool.blocks.size() <= pool.minBlockCount) return;
    // Default pools keep one empty block for the next allocation; custom pools keep their minimum.
    if (!pool.custom) {
        // The block just emptied is counted too, so a result of 1 means it is the only spare and
        // is kept.
        const auto empty =
            std::count_if(pool.blocks.begin(), pool.blocks.end(), [](const auto& b) { return b->liveCount == 0; });
        if (empty < 2) return;
    }
    releaseBlock(pool, block);
}

bool GpuAllocator::coherent(const GpuAllocation& allocation) const {
    return (memoryLayout.types[allocation.memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

// Widens the range to whole atoms, as Vulkan demands for flush and invalidate. With an atom of 64,
// offset 100 and size 50 become 64 to 192; if the memory ends at 160, the range stops there.
void GpuAllocator::atomRange(const GpuAllocation& allocation, uint64_t memorySize, uint64_t* offset,
                             uint64_t* size) const {
    const uint64_t atom = std::max<uint64_t>(memoryLayout.nonCoherentAtomSize, 1);
    const uint64_t begin = allocation.offset / atom * atom;
    const uint64_t end = std::min((allocation.offset + allocation.size + atom - 1) / atom * atom, memorySize);
    *offset = begin;
    *size = end - begin;
}

// Each successful map needs its own unmap. On failure data is null and the counts are as before.
VkResult GpuAllocator::map(GpuAllocation* allocation, void** data) {
    *data = nullptr;
    std::lock_guard lock(mutex);
    if (!(memoryLayout.types[allocation->memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    const uint64_t memorySize = allocation->block != nullptr ? allocation->block->size : allocation->size;
    if (allocation->block == nullptr) {
        // Dedicated memory maps on its own; repeated maps share the first pointer.
        if (allocation->mapCount == 0) {
            const VkResult res = backend.map(allocation->memory, &allocation->mapped);
            if (res != VK_SUCCESS) return res;
        }
        allocation->mapCount++;
        *data = allocation->mapped;
    } else {
        GpuBlock& block = *allocation->block;
        // Only the first map in a block reaches the backend; later ones reuse the block's base
        // pointer and add their own offset.
        if (block.mapCount == 0) {
            const VkResult res = backend.map(block.memory, &block.mapped);
            if (res != VK_SUCCESS) return res;
        }
        block.mapCount++;
        allocation->mapCount++;
        *data = static_cast<uint8_t*>(block.mapped) + allocation->offset;
    }
    // Without coherence the host could read stale bytes, so the range is invalidated once it is
    // mapped.
    if (!coherent(*allocation)) {
        uint64_t offset = 0, size = 0;
        atomRange(*allocation, memorySize, &offset, &size);
        const VkResult res = backend.invalidate(allocation->memory, offset, size);
        if (res != VK_SUCCESS) {
            // Takes back the count added above. Nothing has been written yet, so there is nothing
            // to flush.
            unmapLocked(allocation, false);
            *data = nullptr;
            return res;
        }
    }
    return VK_SUCCESS;
}

void GpuAllocator::unmap(GpuAllocation* allocation) {
    std::lock_guard lock(mutex);
    unmapLocked(allocation, true);
}

void GpuAllocator::unmapLocked(GpuAllocation* allocation, bool flush) {
    // An unmap without a matching map is ignored, which keeps the block's count from falling below
    // its neighbours' share.
    if (allocation->mapCount == 0) return;
    if (flush && !coherent(*allocation)) {
        uint64_t offset = 0, size = 0;
        atomRange(*allocation, allocation->block != nullptr ? allocation->block->size : allocation->size, &offset,
                  &size);
        // The flush has to precede the unmap, since Vulkan flushes only mapped memory. It runs on
        // every unmap, not just the last, so each caller's writes reach the device.
        backend.flush(allocation->memory, offset, size);
    }
    allocation->mapCount--;
    if (allocation->block == nullptr) {
        if (allocation->mapCount == 0) {
            backend.unmap(allocation->memory);
            allocation->mapped = nullptr;
        }
        return;
    }
    GpuBlock& block = *allocation->block;
    if (--block.mapCount == 0) {
        backend.unmap(block.memory);
        block.mapped = nullptr;
    }
}

VkResult GpuAllocator::bindBuffer(GpuAllocation* allocation, VkBuffer buffer) {
    std::lock_guard lock(mutex);
    return backend.bindBuffer(buffer, allocation->memory, allocation->offset);
}

VkResult GpuAllocator::bindImage(GpuAllocation* allocation, VkImage image) {
    std::lock_guard lock(mutex);
    return backend.bindImage(image, allocation->memory, allocation->offset);
}

// The minimum number of blocks is allocated up front, and either the whole pool is created or none
// of it.
VkResult GpuAllocator::createPool(const GpuPoolDesc& desc, GpuPool** out) {
    *out = nullptr;
    if (desc.memoryType >= memoryLayout.types.size()) return VK_ERROR_FEATURE_NOT_PRESENT;
    if (desc.maxBlockCount != 0 && desc.minBlockCount > desc.maxBlockCount) return VK_ERROR_INITIALIZATION_FAILED;
    auto pool = std::make_unique<GpuPool>();
    pool->memoryType = desc.memoryType;
    pool->blockSize = desc.blockSize != 0 ? desc.blockSize : defaultBlockSizeFor(desc.memoryType);
    pool->minBlockCount = desc.minBlockCount;
    pool->maxBlockCount = desc.maxBlockCount;
    pool->linear = desc.linear;
    pool->custom = true;
    pool->deviceAddress = deviceAddressMemory;
    std::lock_guard lock(mutex);
    for (uint32_t i = 0; i < desc.minBlockCount; i++) {
        GpuBlock* block = nullptr;
        const VkResult res = addBlock(*pool, &block);
        if (res != VK_SUCCESS) {
            // No block has been mapped yet, so the memory can be freed directly; the unique_ptr
            // removes the pool itself.
            for (auto& b : pool->blocks) backend.free(b->memory);
            return res;
        }
    }
    *out = pool.get();
    customPools.push_back(std::move(pool));
    return VK_SUCCESS;
}

// Frees the blocks whatever their live count. Allocations from the pool must be freed first,
// because free reads their block and pool.
void GpuAllocator::destroyPool(GpuPool* pool) {
    if (pool == nullptr) return;
    std::lock_guard lock(mutex);
    for (auto& block : pool->blocks) {
        if (block->mapped != nullptr) backend.unmap(block->memory);
        backend.free(block->memory);
    }
    pool->blocks.clear();
    std::erase_if(customPools, [pool](const auto& p) { return p.get() == pool; });
}

size_t GpuAllocator::blockCount(const GpuPool* pool) const {
    std::lock_guard lock(mutex);
    return pool->blocks.size();
}

// Gives 0 for a type not used so far. A dedicated allocation creates the pool but adds no block.
size_t GpuAllocator::defaultBlockCount(uint32_t memoryType) const {
    std::lock_guard lock(mutex);
    return defaultPools[memoryType] ? defaultPools[memoryType]->blocks.size() : 0;
}

size_t GpuAllocator::dedicatedCount() const {
    std::lock_guard lock(mutex);
    return dedicatedAllocations;
}

} // namespace grael
