#pragma once
// A small device-memory allocator: memory types chosen by required and preferred
// properties and host access, sub-allocation from large blocks (general free-list or
// linear ring), dedicated allocations, custom pools with block-count bounds, and
// whole-allocation mapping. The raw memory calls go through GpuMemoryBackend, so the
// bookkeeping can be tested without a device.

#include <vulkan/vulkan_core.h>

#include "block_ranges.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace grael {

class GpuMemoryBackend {
public:
    virtual ~GpuMemoryBackend() = default;
    virtual VkResult allocate(uint32_t memoryType, uint64_t size, bool deviceAddress, VkDeviceMemory* memory) = 0;
    virtual void free(VkDeviceMemory memory) = 0;
    virtual VkResult map(VkDeviceMemory memory, void** data) = 0;
    virtual void unmap(VkDeviceMemory memory) = 0;
    // Makes host writes visible to the device, and device writes visible to the host, over
    // a range of mapped memory that is not host-coherent.
    virtual VkResult flush(VkDeviceMemory memory, uint64_t offset, uint64_t size) = 0;
    virtual VkResult invalidate(VkDeviceMemory memory, uint64_t offset, uint64_t size) = 0;
    virtual VkResult bindBuffer(VkBuffer buffer, VkDeviceMemory memory, uint64_t offset) = 0;
    virtual VkResult bindImage(VkImage image, VkDeviceMemory memory, uint64_t offset) = 0;
};

struct GpuMemoryType {
    VkMemoryPropertyFlags propertyFlags = 0;
    uint32_t heapIndex = 0;
};

struct GpuMemoryLayout {
    std::vector<GpuMemoryType> types;
    std::vector<uint64_t> heapSizes;
    uint64_t bufferImageGranularity = 1;
    uint64_t nonCoherentAtomSize = 1; // flushes and invalidations cover whole atoms
};

enum class GpuHostAccess { NONE, SEQUENTIAL_WRITE, RANDOM };

class GpuPool;

struct GpuAllocationRequest {
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    GpuHostAccess hostAccess = GpuHostAccess::NONE;
    bool dedicated = false;
    bool deviceAddress = false; // the memory backs buffers with GPU addresses
    GpuPool* pool = nullptr;    // null: the allocator's own pool of the chosen type
};

struct GpuMemoryRequirements {
    uint64_t size = 0;
    uint64_t alignment = 1;
    uint32_t memoryTypeBits = ~0u;
};

struct GpuPoolDesc {
    uint32_t memoryType = 0;
    uint64_t blockSize = 0; // 0: the allocator's default
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
    bool linear = false;
};

struct GpuBlock;

struct GpuAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t memoryType = 0;
    GpuBlock* block = nullptr; // null for dedicated allocations
    GpuPool* pool = nullptr;
    uint32_t mapCount = 0;
    void* mapped = nullptr; // dedicated allocations only
};

struct GpuBlock {
    explicit GpuBlock(uint64_t blockSize) : size(blockSize), ranges(blockSize) {}
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    uint32_t liveCount = 0;
    BlockRanges ranges;
    void* mapped = nullptr;
    uint32_t mapCount = 0;
};

class GpuPool {
public:
    uint32_t memoryType = 0;
    uint64_t blockSize = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
    bool custom = false;
    bool deviceAddress = false;
    std::vector<std::unique_ptr<GpuBlock>> blocks;
};

class GpuAllocator {
public:
    static constexpr uint64_t kDefaultBlockSize = 32ull << 20;

    GpuAllocator(GpuMemoryBackend& backend, GpuMemoryLayout layout, bool deviceAddress,
                 uint64_t preferredBlockSize = kDefaultBlockSize);
    ~GpuAllocator();
    GpuAllocator(const GpuAllocator&) = delete;
    GpuAllocator& operator=(const GpuAllocator&) = delete;

    // The best type among memoryTypeBits that has every required flag (and host
    // visibility when the host accesses it); VK_ERROR_FEATURE_NOT_PRESENT when none.
    VkResult findMemoryType(uint32_t memoryTypeBits, const GpuAllocationRequest& request, uint32_t* typeIndex) const;

    VkResult allocate(const GpuMemoryRequirements& requirements, const GpuAllocationRequest& request,
                      GpuAllocation** allocation);
    void free(GpuAllocation* allocation);

    // Maps the whole allocation; the pointer addresses its first byte. Memory the host
    // cannot see is refused with VK_ERROR_MEMORY_MAP_FAILED. On memory that is not
    // host-coherent, map invalidates the allocation's range and unmap flushes it.
    VkResult map(GpuAllocation* allocation, void** data);
    void unmap(GpuAllocation* allocation);

    // Binding goes through the allocator: a block's memory must not be bound on one
    // thread while another maps or unmaps it.
    VkResult bindBuffer(GpuAllocation* allocation, VkBuffer buffer);
    VkResult bindImage(GpuAllocation* allocation, VkImage image);

    VkResult createPool(const GpuPoolDesc& desc, GpuPool** pool);
    void destroyPool(GpuPool* pool);

    const GpuMemoryLayout& layout() const { return memoryLayout; }
    size_t blockCount(const GpuPool* pool) const;
    size_t defaultBlockCount(uint32_t memoryType) const;
    size_t dedicatedCount() const;

private:
    VkResult allocateFromPool(GpuPool& pool, uint64_t size, uint64_t alignment, GpuAllocation& out);
    VkResult addBlock(GpuPool& pool, GpuBlock** block);
    void releaseBlock(GpuPool& pool, GpuBlock* block);
    uint64_t defaultBlockSizeFor(uint32_t memoryType) const;
    bool coherent(const GpuAllocation& allocation) const;
    void unmapLocked(GpuAllocation* allocation, bool flush);
    // The allocation's range widened to whole atoms, within memory of memorySize bytes.
    void atomRange(const GpuAllocation& allocation, uint64_t memorySize, uint64_t* offset, uint64_t* size) const;

    GpuMemoryBackend& backend;
    GpuMemoryLayout memoryLayout;
    bool deviceAddressMemory;
    uint64_t preferredBlockSize;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<GpuPool>> defaultPools; // one per memory type
    std::vector<std::unique_ptr<GpuPool>> customPools;
    size_t dedicatedAllocations = 0;
};

} // namespace grael
