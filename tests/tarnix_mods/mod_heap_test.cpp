/*
 * Exercises a heap that keeps its control block, headers and free blocks inside the memory it
 * manages. Most tests run it on a host buffer through HostHeap, checking sizes, merging,
 * statistics and damaged input. One of them compares a long random run with a separate model of
 * what should be live. The last test places the heap in guest RAM after the mods and calls it
 * through its exports, with the argument in r4 and the result in r2.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "fixture/fixture_game.h"
#include "mods/mod_heap.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

namespace mods = tarnix::mods;
using mods::heap_alloc;
using mods::heap_free;

// A heap over a host buffer of exactly `size` bytes, so that ASan sees any
// access past it.
struct HostHeap {
    explicit HostHeap(std::uint32_t size) : buffer(new std::uint8_t[size]), size(size) {
        // The heap begins at the buffer's first byte. start is null if heap_init refuses the
        // buffer, so a test has to check it when the size might not do.
        start = mods::heap_init(buffer.get(), size);
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t size;
    void* start;
    // Valid only for pointers into this buffer. Offsets count from its start, so they include the
    // control block.
    std::uint32_t offset(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - buffer.get());
    }
};

// The block a request takes: the smallest power of two holding it and its header.
std::uint32_t block_for(std::uint32_t n) { return std::max<std::uint32_t>(32, std::bit_ceil(n + 16)); }

TEST(ModHeap, InitRefusals) {
    alignas(16) static std::uint8_t small[256];
    EXPECT_EQ(mods::heap_init(nullptr, 4096), nullptr);
    // 200 bytes would be enough, so the refusal comes from the start not being aligned to 16.
    EXPECT_EQ(mods::heap_init(small + 8, 200), nullptr);
    // The least that works is 192: 160 for the control block plus one block of 32. That leaves a
    // capacity of 32, as checked below.
    EXPECT_EQ(mods::heap_init(small, 191), nullptr);
    EXPECT_EQ(mods::heap_init(small, 192), small);
    EXPECT_EQ(mods::heap_statistics(small).capacity, 32u);
}

TEST(ModHeap, BlockSizesAndStatistics) {
    HostHeap heap(1 << 20);
    ASSERT_NE(heap.start, nullptr);
    // What remains after the control block, rounded down to a multiple of 32: 1048576 - 160 =
    // 1048416.
    const std::uint32_t capacity = ((1u << 20) - 160) & ~31u;
    EXPECT_EQ(mods::heap_statistics(heap.start).capacity, capacity);
    struct Case {
        std::uint32_t n, block;
    };
    std::uint32_t in_use = 0;
    // The sizes sit on both sides of each step. With the 16-byte header, 48 makes 64 and fits a
    // 64-byte block, while 49 makes 65 and needs 128.
    for (Case c : {Case{1, 32}, Case{16, 32}, Case{17, 64}, Case{48, 64}, Case{49, 128}, Case{112, 128},
                   Case{113, 256}}) {
        SCOPED_TRACE(c.n);
        ASSERT_NE(heap_alloc(heap.start, c.n), nullptr);
        in_use += c.block;
        EXPECT_EQ(mods::heap_statistics(heap.start).bytes_in_use, in_use);
    }
    // The first block starts right after the control block.
    HostHeap fresh(1 << 16);
    EXPECT_EQ(fresh.offset(heap_alloc(fresh.start, 1)), 160u + 16u);

    const auto before = mods::heap_statistics(heap.start);
    // A request for 0 bytes gives null but is not counted as a failure.
    EXPECT_EQ(heap_alloc(heap.start, 0), nullptr);
    const auto after_zero = mods::heap_statistics(heap.start);
    EXPECT_EQ(after_zero.largest_request, before.largest_request);
    EXPECT_EQ(after_zero.failed_requests, before.failed_requests);
    // With its header this needs capacity + 1 bytes, one too many. Although it fails, it is still
    // recorded as the largest request.
    EXPECT_EQ(heap_alloc(heap.start, capacity - 15), nullptr);
    const auto after_big = mods::heap_statistics(heap.start);
    EXPECT_EQ(after_big.largest_request, capacity - 15);
    EXPECT_EQ(after_big.failed_requests, before.failed_requests + 1);
}

TEST(ModHeap, FreeingMergesBackIntoOneBlock) {
    HostHeap heap(1 << 16);
    void* a = heap_alloc(heap.start, 100);
    void* b = heap_alloc(heap.start, 100);
    ASSERT_TRUE(a && b);
    // Each request takes 100 + 16 = 116, rounded up to 128. The third block is the free remainder,
    // and the peak checked below is 2 * 128 = 256.
    EXPECT_EQ(mods::heap_block_count(heap.start), 3u);
    heap_free(heap.start, a);
    heap_free(heap.start, b);
    EXPECT_EQ(mods::heap_block_count(heap.start), 1u);
    const auto stats = mods::heap_statistics(heap.start);
    EXPECT_EQ(stats.bytes_in_use, 0u);
    EXPECT_EQ(stats.peak_bytes_in_use, 256u);
    // The whole capacity is one block again: the largest request fits.
    EXPECT_NE(heap_alloc(heap.start, stats.capacity / 2 + 1 - 16), nullptr);
}

// Keeps its own record of live blocks, fill bytes and totals, so errors in the heap's bookkeeping
// cannot hide behind the heap's own figures.
TEST(ModHeap, RandomAllocationsAgainstAShadowModel) {
    constexpr std::uint32_t size = 8u << 20;
    HostHeap heap(size);
    std::mt19937 random(12345);
    struct Live {
        std::uint32_t n;
        std::uint8_t fill;
    };
    std::map<std::uint32_t, Live> live; // by offset of the handed-out bytes
    std::uint64_t in_use = 0;
    std::uint64_t peak = 0;
    std::uint32_t largest = 0;
    std::uint64_t failed = 0;
    auto check_fill = [&](std::uint32_t at, const Live& l) {
        for (std::uint32_t k = 0; k < l.n; k++) {
            if (heap.buffer[at + k] != l.fill) {
                return false;
            }
        }
        return true;
    };
    for (int step = 0; step < 100000; step++) {
        // Allocates slightly more often than it frees, so the number of live blocks tends to grow
        // and the heap comes under pressure.
        const bool allocate = live.empty() || random() % 100 < 55;
        if (allocate) {
            // About one request in 16 may be as large as 200000 bytes and the rest stay within
            // 600, which mixes large and small blocks and encourages fragmentation.
            const std::uint32_t n = random() % 16 == 0 ? 1 + random() % 200000 : 1 + random() % 600;
            // Updated before the call, because failed requests count towards the largest one too.
            largest = std::max(largest, n);
            void* p = heap_alloc(heap.start, n);
            if (p == nullptr) {
                failed++;
                continue;
            }
            const std::uint32_t at = heap.offset(p);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
            // 176 is the 160-byte control block plus the first header, so no handed-out bytes can
            // start earlier.
            ASSERT_GE(at, 176u);
            ASSERT_LE(at + n, size);
            // Live ranges are already known not to overlap, so comparing with the nearest one on
            // either side is enough.
            auto next = live.lower_bound(at);
            if (next != live.end()) {
                ASSERT_LE(at + n, next->first) << "overlaps the next block";
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second.n, at) << "overlaps the previous block";
            }
            const auto fill = static_cast<std::uint8_t>(random());
            // Fills all n bytes, so that a header or another block written over them is noticed
            // when this block is freed.
            std::memset(heap.buffer.get() + at, fill, n);
            live.emplace(at, Live{n, fill});
            // The heap counts whole blocks with their headers, not the bytes asked for.
            in_use += block_for(n);
            peak = std::max(peak, in_use);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            // Checked before the free, since the heap may reuse a freed block's bytes for its own
            // links.
            ASSERT_TRUE(check_fill(it->first, it->second)) << "a block was overwritten";
            heap_free(heap.start, heap.buffer.get() + it->first);
            in_use -= block_for(it->second.n);
            live.erase(it);
        }
        if (step % 1000 == 0) {
            const auto stats = mods::heap_statistics(heap.start);
            ASSERT_EQ(stats.bytes_in_use, in_use);
            ASSERT_EQ(stats.peak_bytes_in_use, peak);
            ASSERT_EQ(stats.largest_request, largest);
            ASSERT_EQ(stats.failed_requests, failed);
        }
    }
    for (const auto& [at, l] : live) {
        ASSERT_TRUE(check_fill(at, l));
        heap_free(heap.start, heap.buffer.get() + at);
    }
    EXPECT_EQ(mods::heap_statistics(heap.start).bytes_in_use, 0u);
    // With everything freed, merging must have joined all the pieces again, whatever order they
    // were released in.
    EXPECT_EQ(mods::heap_block_count(heap.start), 1u);
}

TEST(ModHeap, HostileFreesAreIgnoredAndTouchNothingOutside) {
    HostHeap heap(1 << 16);
    // 40 + 16 fits a block of 64, so b lies 64 bytes after a. That makes b - 64 the same address
    // as the freed a.
    std::uint8_t* a = static_cast<std::uint8_t*>(heap_alloc(heap.start, 40));
    std::uint8_t* b = static_cast<std::uint8_t*>(heap_alloc(heap.start, 40));
    ASSERT_TRUE(a && b);
    const std::uint64_t ignored = mods::heap_ignored_frees();
    heap_free(heap.start, a);
    heap_free(heap.start, a);      // double
    heap_free(heap.start, b + 8);  // interior
    heap_free(heap.start, b - 64); // a free block's bytes
    std::uint8_t outside[64] = {};
    heap_free(heap.start, outside + 32);                      // another buffer
    heap_free(heap.start, heap.buffer.get() + heap.size + 16); // past the end
    heap_free(heap.start, heap.buffer.get() + 8);              // inside the control block
    // The first free of a is valid; the six calls after it are refused, and each adds one to the
    // count.
    EXPECT_EQ(mods::heap_ignored_frees(), ignored + 6);

    // An overwritten header: huge size, links that point far outside.
    std::uint8_t* c = static_cast<std::uint8_t*>(heap_alloc(heap.start, 40));
    ASSERT_NE(c, nullptr);
    // Added to an offset of 32 or more, this size wraps past 32 bits, so a plain end-of-block
    // comparison could be fooled.
    const std::uint32_t huge = 0xFFFFFFE0u;
    std::memcpy(c - 16 + 8, &huge, 4);
    heap_free(heap.start, c);
    EXPECT_EQ(mods::heap_ignored_frees(), ignored + 7);
    const std::uint32_t far = 0x7FFFFFE0u;
    // With the size correct again, only the bad link is left as a reason to refuse. The header
    // holds the next link at byte 0 and the size at byte 8.
    std::memcpy(c - 16 + 8, "\x40\0\0\0", 4); // its size back
    std::memcpy(c - 16 + 0, &far, 4);         // next
    heap_free(heap.start, c);
    EXPECT_EQ(mods::heap_ignored_frees(), ignored + 8);

    // A wrecked control block: the bin heads name nonsense.
    for (std::uint32_t bin = 0; bin < 32; bin++) {
        std::memcpy(heap.buffer.get() + bin * 4, &far, 4);
    }
    // Allocation must check a bin head before following it, and give up with null instead of
    // reading outside the buffer.
    EXPECT_EQ(heap_alloc(heap.start, 40), nullptr);
    heap_free(heap.start, b); // its neighbour now names a wild next block: refused as well
}

TEST(ModHeap, PlacedHeapAndItsExports) {
    std::uint8_t* rdram = fixture::rdram();
    mods::register_heap_exports();
    auto alloc = tarnix::overlays::get_base_export("tarnix_alloc");
    auto free_export = tarnix::overlays::get_base_export("tarnix_free");
    // The heap starts where the mods end. Address 0x81000000 lies 0x01000000 into RAM, leaving
    // 0x1F000000 bytes up to 0xA0000000.
    mods::init_mod_heap(rdram, 0x81000000u);
    EXPECT_EQ(mods::get_mod_heap_offset(), 0x01000000u);
    EXPECT_EQ(mods::heap_statistics(rdram + 0x01000000).capacity, (0x1F000000u - 160) & ~31u);
    tarnix::RegisterContext ctx{};
    ctx.r4 = 1;
    alloc(rdram, &ctx);
    // 0xB0 is 176, the control block plus the first header, as in the host heap.
    EXPECT_EQ(ctx.r2, tarnix::guest_address(0x810000B0u));
    ctx.r4 = ctx.r2;
    free_export(rdram, &ctx);
    EXPECT_EQ(mods::heap_statistics(rdram + 0x01000000).bytes_in_use, 0u);
    ctx.r4 = 0;
    free_export(rdram, &ctx); // nothing
    // Guest code can pass any address to the export, so one below the heap and one outside RAM
    // must both be harmless.
    ctx.r4 = tarnix::guest_address(0x80000400); // below the heap
    free_export(rdram, &ctx);
    ctx.r4 = 0x40000000; // not RAM at all
    free_export(rdram, &ctx);

    // Mods that use everything leave no heap, not a wrapped-around one.
    for (std::uint32_t end : {0xA0000000u, 0x9FFFFF80u, 0xB0000000u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(end);
        mods::init_mod_heap(rdram, end);
        ctx.r4 = 16;
        alloc(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 0u);
    }
    // 256 - 160 leaves a capacity of 96, and the request needs only 16 + 16 = 32. It also shows
    // that a heap can be set up again after one was refused.
    mods::init_mod_heap(rdram, 0x9FFFFF00u); // 256 bytes: one small block
    ctx.r4 = 16;
    alloc(rdram, &ctx);
    EXPECT_EQ(ctx.r2, tarnix::guest_address(0x9FFFFF00u + 160 + 16));
}

} // namespace
