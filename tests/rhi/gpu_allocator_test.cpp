/*
 * Exercises the GPU memory allocator without a driver: a fake backend hands out host arrays as
 * device memory, and the tests read its records to see what the allocator asked for. A request
 * goes through the choice of a memory type and then into a shared block, a pool or memory of its
 * own; the tests check the offsets, handles and error codes that come back. The backend itself
 * reports double maps, frees of mapped memory and flushes of unmapped memory, whichever test
 * causes them. Allocations are freed before their pool is destroyed.
 */
#include "vulkan/gpu_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace grael {
namespace {

constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// Memory blocks are host arrays; handles count up from 1.
class FakeBackend : public GpuMemoryBackend {
public:
    struct Memory {
        uint32_t type;
        std::vector<uint8_t> bytes;
        // Stays at 0 or 1: Vulkan forbids mapping memory that is already mapped, so map() expects
        // 0 here, and free() expects the mapping to be gone.
        int mapCount = 0;
    };
    // A std::map keeps its elements in place, so pointers given out by map() stay valid while
    // other memory comes and goes. Lookups with at() throw on a handle that is not live.
    std::map<uint64_t, Memory> live;
    uint64_t nextHandle = 1;
    int failAfter = -1; // allocations left before failing; -1 never fails
    // Counts successes; a refused allocate() returns before reaching it.
    int allocations = 0;

    VkResult allocate(uint32_t type, uint64_t size, bool, VkDeviceMemory* memory) override {
        // With failAfter at 1 this call passes and lowers it to 0, so later calls fail until a
        // test resets it.
        if (failAfter == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        if (failAfter > 0) failAfter--;
        allocations++;
        const uint64_t handle = nextHandle++;
        live[handle] = {type, std::vector<uint8_t>(size)};
        *memory = reinterpret_cast<VkDeviceMemory>(handle);
        return VK_SUCCESS;
    }
    void free(VkDeviceMemory memory) override {
        auto it = live.find(reinterpret_cast<uint64_t>(memory));
        // ASSERT leaves this void function on failure, which keeps erase() from running on end().
        ASSERT_NE(it, live.end());
        EXPECT_EQ(it->second.mapCount, 0) << "freed while mapped";
        live.erase(it);
    }
    VkResult map(VkDeviceMemory memory, void** data) override {
        auto& m = live.at(reinterpret_cast<uint64_t>(memory));
        EXPECT_EQ(m.mapCount, 0) << "mapped twice";
        m.mapCount++;
        *data = m.bytes.data();
        return VK_SUCCESS;
    }
    // Not checked here: one unmap too many leaves -1, which the next map() or free() reports.
    void unmap(VkDeviceMemory memory) override { live.at(reinterpret_cast<uint64_t>(memory)).mapCount--; }
    struct Range {
        uint64_t memory, offset, size;
        bool operator==(const Range&) const = default;
    };
    std::vector<Range> flushes, invalidations;
    VkResult flush(VkDeviceMemory memory, uint64_t offset, uint64_t size) override {
        // Vulkan allows a flush only while the memory is mapped. The range is recorded as given,
        // counted from the start of the memory and not of the allocation.
        EXPECT_GT(live.at(reinterpret_cast<uint64_t>(memory)).mapCount, 0) << "flushed while unmapped";
        flushes.push_back({reinterpret_cast<uint64_t>(memory), offset, size});
        return VK_SUCCESS;
    }
    VkResult invalidate(VkDeviceMemory memory, uint64_t offset, uint64_t size) override {
        EXPECT_GT(live.at(reinterpret_cast<uint64_t>(memory)).mapCount, 0) << "invalidated while unmapped";
        invalidations.push_back({reinterpret_cast<uint64_t>(memory), offset, size});
        return VK_SUCCESS;
    }
    VkResult bindBuffer(VkBuffer, VkDeviceMemory, uint64_t) override { return VK_SUCCESS; }
    VkResult bindImage(VkImage, VkDeviceMemory, uint64_t) override { return VK_SUCCESS; }
};

// A discrete-style layout: device-local, host-visible write-combined, host-visible cached,
// and a small device-local host-visible type (the resizable-BAR window).
GpuMemoryLayout discreteLayout() {
    GpuMemoryLayout layout;
    // A type's index in this list is the number the tests expect and its bit in typeBits, so type
    // 3 is 0b1000. The second value is its heap's index in heapSizes.
    layout.types = {{kLocal, 0}, {kVisible, 1}, {kVisible | kCached, 1}, {kLocal | kVisible, 2}};
    layout.heapSizes = {8ull << 30, 16ull << 30, 256ull << 20};
    layout.bufferImageGranularity = 1024;
    return layout;
}

class RhiGpuAllocatorTest : public ::testing::Test {
protected:
    // Declared before the allocator, so it is built first and destroyed last; the allocator is
    // handed it and must not outlive it.
    FakeBackend backend;
    GpuAllocator allocator{backend, discreteLayout(), false, 1 << 20};

    // Expects success and may return null after recording a failure. Tests of a refusal call
    // allocator.allocate() directly instead.
    GpuAllocation* allocate(uint64_t size, GpuAllocationRequest request = {}, uint64_t alignment = 1,
                            uint32_t typeBits = ~0u) {
        GpuAllocation* a = nullptr;
        EXPECT_EQ(allocator.allocate({size, alignment, typeBits}, request, &a), VK_SUCCESS);
        return a;
    }
};

TEST_F(RhiGpuAllocatorTest, MemoryTypeByHeapUse) {
    struct Case {
        const char* use;
        GpuAllocationRequest request;
        uint32_t typeBits;
        uint32_t expected;
    };
    // A request reads as required flags, preferred flags, host access. Preferred flags only rank
    // the types: in the last row 0b0110 leaves types 1 and 2, neither is device-local, and type 1
    // is still returned.
    const Case cases[] = {
        {"device-local preferred", {0, kLocal}, ~0u, 0},
        {"sequential host writes avoid cached memory", {0, 0, GpuHostAccess::SEQUENTIAL_WRITE}, ~0u, 1},
        {"random host reads prefer cached memory", {0, 0, GpuHostAccess::RANDOM}, ~0u, 2},
        {"device-local and host-visible required", {kLocal | kVisible, 0, GpuHostAccess::SEQUENTIAL_WRITE}, ~0u, 3},
        {"no preference takes the first type", {}, ~0u, 0},
        {"resource restricts the types", {0, kLocal}, 0b0110, 1},
    };
    for (const Case& c : cases) {
        // No type has index 99, so a call that succeeds without writing its result is caught.
        uint32_t type = 99;
        ASSERT_EQ(allocator.findMemoryType(c.typeBits, c.request, &type), VK_SUCCESS) << c.use;
        EXPECT_EQ(type, c.expected) << c.use;
    }
    uint32_t type = 0;
    // Only type 0 is allowed, and the host cannot see it. Host access makes host-visible memory a
    // must even when no flags are required.
    EXPECT_EQ(allocator.findMemoryType(0b0001, {0, 0, GpuHostAccess::RANDOM}, &type), VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST(RhiGpuAllocator, HostAccessPrefersCoherentMemory) {
    FakeBackend backend;
    GpuMemoryLayout layout;
    layout.types = {{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0}, {kVisible, 0}};
    layout.heapSizes = {4ull << 30};
    GpuAllocator allocator(backend, layout, false);
    uint32_t type = 0;
    // Type 0 is host-visible and comes first, yet type 1 wins because it is coherent as well.
    ASSERT_EQ(allocator.findMemoryType(~0u, {0, 0, GpuHostAccess::SEQUENTIAL_WRITE}, &type), VK_SUCCESS);
    EXPECT_EQ(type, 1u);
}

TEST_F(RhiGpuAllocatorTest, SubAllocationsShareABlockAlignedToGranularity) {
    GpuAllocation* a = allocate(100);
    GpuAllocation* b = allocate(100, {}, 16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->memory, b->memory);
    EXPECT_EQ(a->offset, 0u);
    // The first free byte is 100; a multiple of 16 would be 112, but a multiple of 1024 is needed.
    EXPECT_EQ(b->offset % 1024, 0u); // granularity wins over the smaller alignment
    EXPECT_GE(b->offset, 100u);
    EXPECT_EQ(backend.allocations, 1);
    allocator.free(a);
    allocator.free(b);
    EXPECT_EQ(allocator.defaultBlockCount(0), 1u); // one empty block is kept for reuse
}

TEST_F(RhiGpuAllocatorTest, AlignedCreationHonoursLargeAlignment) {
    GpuAllocation* a = allocate(10);
    GpuAllocation* b = allocate(10, {}, 64 * 1024);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->offset % (64 * 1024), 0u);
    // a holds offset 0 of the block, so a positive offset also shows that b did not get fresh
    // memory.
    EXPECT_GT(b->offset, 0u);
    allocator.free(b);
    allocator.free(a);
}

TEST_F(RhiGpuAllocatorTest, FreedRangesMergeAndAreReused) {
    std::vector<GpuAllocation*> a;
    // Four ranges in a row, at 0, 64, 128 and 192 KiB.
    for (int i = 0; i < 4; i++) a.push_back(allocate(64 * 1024));
    allocator.free(a[1]);
    allocator.free(a[2]);
    // The two freed neighbours merged: a request of both sizes fits where they were.
    GpuAllocation* big = allocate(128 * 1024);
    EXPECT_EQ(big->memory, a[0]->memory);
    // Unmerged, neither 64 KiB hole could take 128 KiB, and the request would land behind a[3]. It
    // also shows that the gap is preferred to the larger free space at the end.
    EXPECT_EQ(big->offset, 64u * 1024);
    allocator.free(big);
    allocator.free(a[0]);
    allocator.free(a[3]);
    EXPECT_EQ(backend.allocations, 1);
}

TEST_F(RhiGpuAllocatorTest, DedicatedAndLargeAllocationsGetTheirOwnMemory) {
    GpuAllocationRequest dedicated;
    dedicated.dedicated = true;
    GpuAllocation* a = allocate(256, dedicated);
    GpuAllocation* large = allocate(900 * 1024); // more than half a 1 MiB block
    ASSERT_TRUE(a && large);
    // A null block marks memory that belongs to this one allocation.
    EXPECT_EQ(a->block, nullptr);
    EXPECT_EQ(large->block, nullptr);
    EXPECT_EQ(allocator.dedicatedCount(), 2u);
    EXPECT_EQ(backend.live.at(reinterpret_cast<uint64_t>(a->memory)).bytes.size(), 256u);
    allocator.free(a);
    allocator.free(large);
    EXPECT_EQ(allocator.dedicatedCount(), 0u);
    // Default blocks may be kept for reuse when empty, but memory made for one allocation goes
    // back to the backend.
    EXPECT_TRUE(backend.live.empty());
}

TEST_F(RhiGpuAllocatorTest, MappingCoversTheWholeAllocation) {
    GpuAllocationRequest upload{0, 0, GpuHostAccess::SEQUENTIAL_WRITE};
    GpuAllocation* a = allocate(16, upload);
    GpuAllocation* b = allocate(16, upload);
    void* pa = nullptr;
    void* pb = nullptr;
    ASSERT_EQ(allocator.map(a, &pa), VK_SUCCESS);
    ASSERT_EQ(allocator.map(b, &pb), VK_SUCCESS); // the block is mapped once and shared
    auto& bytes = backend.live.at(reinterpret_cast<uint64_t>(a->memory)).bytes;
    EXPECT_EQ(pa, bytes.data() + a->offset);
    EXPECT_EQ(pb, bytes.data() + b->offset);
    static_cast<uint8_t*>(pb)[15] = 0xAB;
    EXPECT_EQ(bytes[b->offset + 15], 0xAB);
    allocator.unmap(a);
    // b still uses the mapping, so the memory stays mapped until the last unmap.
    EXPECT_EQ(backend.live.at(reinterpret_cast<uint64_t>(a->memory)).mapCount, 1);
    allocator.unmap(b);
    EXPECT_EQ(backend.live.at(reinterpret_cast<uint64_t>(a->memory)).mapCount, 0);

    // Freeing a mapped allocation unmaps its memory first.
    ASSERT_EQ(allocator.map(a, &pa), VK_SUCCESS);
    allocator.free(a);
    allocator.free(b);
}

TEST_F(RhiGpuAllocatorTest, MemoryTheHostCannotSeeDoesNotMap) {
    GpuAllocation* local = allocate(64, {0, kLocal});
    ASSERT_EQ(local->memoryType, 0u);
    // Starts non-null, so the check for nullptr below proves that map() cleared it.
    void* data = &backend;
    EXPECT_EQ(allocator.map(local, &data), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(backend.live.at(reinterpret_cast<uint64_t>(local->memory)).mapCount, 0);
    allocator.unmap(local); // nothing was mapped: nothing happens
    allocator.free(local);
}

// Non-coherent memory: a map invalidates and an unmap flushes the allocation's range,
// widened to whole atoms but never past the end of the memory; coherent memory needs neither.
TEST(RhiGpuAllocator, NonCoherentMemoryIsInvalidatedOnMapAndFlushedOnUnmap) {
    FakeBackend backend;
    GpuMemoryLayout layout;
    layout.types = {{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0}, {kVisible, 0}};
    layout.heapSizes = {1ull << 30};
    layout.nonCoherentAtomSize = 64;
    GpuAllocator allocator(backend, layout, false, 4096);
    const GpuAllocationRequest nonCoherent{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, GpuHostAccess::RANDOM};
    GpuAllocation* first = nullptr;
    GpuAllocation* second = nullptr;
    // The mask 0b01 holds the request to type 0; with a free choice, host access would pick the
    // coherent type 1.
    ASSERT_EQ(allocator.allocate({10, 1, 0b01}, nonCoherent, &first), VK_SUCCESS);
    ASSERT_EQ(allocator.allocate({100, 16, 0b01}, nonCoherent, &second), VK_SUCCESS);
    // The first allocation ends at byte 10, and alignment 16 puts the second at 16. The ranges
    // below depend on this.
    ASSERT_EQ(second->offset, 16u);
    const uint64_t block = reinterpret_cast<uint64_t>(second->memory);
    void* data = nullptr;
    ASSERT_EQ(allocator.map(second, &data), VK_SUCCESS);
    using R = FakeBackend::Range;
    // The start, 16, rounds down to 0 and the end, 116, rounds up to 128, both multiples of the
    // 64-byte atom.
    EXPECT_EQ(backend.invalidations, (std::vector<R>{{block, 0, 128}})); // bytes 16..115 in atoms 0..1
    EXPECT_TRUE(backend.flushes.empty());
    allocator.unmap(second);
    EXPECT_EQ(backend.flushes, (std::vector<R>{{block, 0, 128}}));

    GpuAllocationRequest dedicated = nonCoherent;
    dedicated.dedicated = true;
    GpuAllocation* own = nullptr;
    ASSERT_EQ(allocator.allocate({100, 1, 0b01}, dedicated, &own), VK_SUCCESS);
    ASSERT_EQ(allocator.map(own, &data), VK_SUCCESS);
    allocator.unmap(own);
    const uint64_t ownMemory = reinterpret_cast<uint64_t>(own->memory);
    // The end would round up to 128, but this memory is only 100 bytes long.
    EXPECT_EQ(backend.flushes.back(), (R{ownMemory, 0, 100})); // the memory's end, not the next atom

    GpuAllocation* coherent = nullptr;
    ASSERT_EQ(allocator.allocate({100, 1, 0b10}, {0, 0, GpuHostAccess::RANDOM}, &coherent), VK_SUCCESS);
    ASSERT_EQ(coherent->memoryType, 1u);
    // The earlier maps left entries behind, so the check compares counts taken from here on.
    const size_t flushes = backend.flushes.size(), invalidations = backend.invalidations.size();
    ASSERT_EQ(allocator.map(coherent, &data), VK_SUCCESS);
    allocator.unmap(coherent);
    EXPECT_EQ(backend.flushes.size(), flushes);
    EXPECT_EQ(backend.invalidations.size(), invalidations);
    for (GpuAllocation* a : {first, second, own, coherent}) allocator.free(a);
}

TEST_F(RhiGpuAllocatorTest, PoolKeepsItsMinimumAndStopsAtItsMaximum) {
    GpuPool* pool = nullptr;
    // The fields are memory type, block size, minimum and maximum number of blocks, and whether
    // the pool is linear.
    ASSERT_EQ(allocator.createPool({0, 4096, 2, 3, false}, &pool), VK_SUCCESS);
    EXPECT_EQ(allocator.blockCount(pool), 2u); // the minimum is made up front
    GpuAllocationRequest inPool;
    inPool.pool = pool;
    std::vector<GpuAllocation*> all;
    // Each request fills a whole 4096-byte block, so the third needs a third block and reaches the
    // maximum.
    for (int i = 0; i < 3; i++) all.push_back(allocate(4096, inPool));
    EXPECT_EQ(allocator.blockCount(pool), 3u);
    GpuAllocation* over = nullptr;
    EXPECT_EQ(allocator.allocate({4096, 1, ~0u}, inPool, &over), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(over, nullptr);
    // Twice the block size: no block of this pool could hold it, not even an empty one.
    EXPECT_EQ(allocator.allocate({8192, 1, ~0u}, inPool, &over), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    for (auto* a : all) allocator.free(a);
    // All three blocks are empty now; one goes back and the minimum of 2 stays.
    EXPECT_EQ(allocator.blockCount(pool), 2u);
    allocator.destroyPool(pool);
    EXPECT_TRUE(backend.live.empty());
}

TEST_F(RhiGpuAllocatorTest, PoolRejectsResourcesThatCannotLiveInItsType) {
    GpuPool* pool = nullptr;
    ASSERT_EQ(allocator.createPool({1, 4096, 0, 0, false}, &pool), VK_SUCCESS);
    GpuAllocationRequest inPool;
    inPool.pool = pool;
    GpuAllocation* a = nullptr;
    // The pool lives in type 1, whose bit is not in the resource's mask 0b0001.
    EXPECT_EQ(allocator.allocate({16, 1, 0b0001}, inPool, &a), VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(allocator.createPool({9, 4096, 0, 0, false}, &pool), VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST_F(RhiGpuAllocatorTest, LinearPoolAllocatesInOrderAndWrapsAsARing) {
    GpuPool* pool = nullptr;
    // At most one block of 8 KiB, so the ring cannot grow. Sizes in whole KiB agree with the
    // granularity of 1024 and give exact offsets.
    ASSERT_EQ(allocator.createPool({1, 8 * 1024, 0, 1, true}, &pool), VK_SUCCESS);
    GpuAllocationRequest inPool;
    inPool.pool = pool;
    GpuAllocation* a = allocate(3 * 1024, inPool);
    GpuAllocation* b = allocate(3 * 1024, inPool);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(b->offset, 3u * 1024);
    GpuAllocation* c = nullptr;
    // a and b end at 6 KiB, which leaves 2 KiB for a request of 3.
    EXPECT_EQ(allocator.allocate({3 * 1024, 1, ~0u}, inPool, &c), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    allocator.free(a); // the oldest leaves room at the start
    c = allocate(3 * 1024, inPool);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->offset, 0u);
    // Wrapped: the next allocation must fit between the newest and the oldest.
    GpuAllocation* d = nullptr;
    // c ends at 3 KiB, just where b begins. The 2 KiB behind b are free but not used while the
    // ring is wrapped.
    EXPECT_EQ(allocator.allocate({1024, 1, ~0u}, inPool, &d), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    allocator.free(b);
    d = allocate(1024, inPool);
    ASSERT_NE(d, nullptr);
    // With b gone, c is both the oldest and the newest, and the next range follows it at 3 KiB.
    EXPECT_EQ(d->offset, 3u * 1024);
    allocator.free(c);
    allocator.free(d);
    allocator.destroyPool(pool);
}

TEST_F(RhiGpuAllocatorTest, BackendFailureIsReportedAndLeavesNothingBehind) {
    backend.failAfter = 0;
    GpuAllocation* a = nullptr;
    EXPECT_EQ(allocator.allocate({16, 1, ~0u}, {}, &a), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(allocator.defaultBlockCount(0), 0u);
    GpuPool* pool = nullptr;
    backend.failAfter = 1;
    // The first of the two minimum blocks succeeds and the second fails, so the pool has to give
    // the first one back.
    EXPECT_EQ(allocator.createPool({0, 4096, 2, 0, false}, &pool), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(pool, nullptr);
    EXPECT_TRUE(backend.live.empty());
    // failAfter is down to 0, so reaching the backend would give an out-of-memory code; the
    // different code shows that size 0 is refused earlier.
    EXPECT_EQ(allocator.allocate({0, 1, ~0u}, {}, &a), VK_ERROR_INITIALIZATION_FAILED);
}

TEST(RhiGpuAllocator, SmallHeapsGetSmallerBlocks) {
    FakeBackend backend;
    GpuAllocator allocator(backend, discreteLayout(), false, 64ull << 20);
    GpuAllocation* a = nullptr;
    GpuAllocationRequest bar{kLocal | kVisible};
    ASSERT_EQ(allocator.allocate({16, 1, ~0u}, bar, &a), VK_SUCCESS);
    // 32 MiB is an eighth of the 256 MiB heap, and less than the 64 MiB asked for.
    EXPECT_EQ(backend.live.at(reinterpret_cast<uint64_t>(a->memory)).bytes.size(), 32ull << 20);
    allocator.free(a);
}

} // namespace
} // namespace grael
