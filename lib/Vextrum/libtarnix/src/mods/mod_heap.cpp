// The mod heap's allocator and its exports.

#include "mod_heap.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace tarnix::mods {
namespace {

// Hands out memory from a region of RAM that holds its own bookkeeping: bin heads, a bitmap and
// counters at the front, and a header in each block. Free blocks hang in lists by size class, so
// an allocation picks a list from the bitmap without searching, and a free merges the block with
// free neighbours at once. Links are offsets from the region's start, with 0 for none. Mods can
// overwrite that RAM, so links and sizes are checked against a capacity kept outside it. The guest
// exports translate addresses and go through the host functions, which hold one mutex.
constexpr std::uint32_t offset_bitmap = 128;
constexpr std::uint32_t offset_capacity = 136;
constexpr std::uint32_t offset_in_use = 140;
constexpr std::uint32_t offset_peak = 144;
constexpr std::uint32_t offset_largest = 148;
constexpr std::uint32_t offset_failed = 152;
constexpr std::uint32_t block_next = 0;
constexpr std::uint32_t block_prev = 4;
constexpr std::uint32_t block_size = 8;
constexpr std::uint32_t block_used = 12;
// The two free-list links mean something only while the block is free; push_free writes them anew
// each time.
constexpr std::uint32_t block_next_free = 16;
constexpr std::uint32_t block_prev_free = 20;

// Guards the records, the ignored-free count and the contents of the heaps. It is not recursive,
// so code that holds it must not call the heap_ functions.
std::mutex g_heap_mutex;
std::uint64_t g_ignored_frees = 0;

// The capacity each heap had when it was made: the copy in RAM can be
// overwritten, this one bounds every offset.
struct HeapRecord {
    const std::uint8_t* start;
    std::uint32_t capacity;
};
std::vector<HeapRecord> g_heaps;

// A short-lived view made for one call: it owns nothing, and its state lives in the RAM behind
// base_. It takes no lock, so the caller must hold g_heap_mutex.
class Heap {
public:
    Heap(std::uint8_t* start, std::uint32_t capacity) : base_(start), capacity_(capacity) {}

    std::uint32_t u32(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, base_ + offset, 4);
        return v;
    }
    void set_u32(std::uint32_t offset, std::uint32_t v) { std::memcpy(base_ + offset, &v, 4); }
    std::uint64_t u64(std::uint32_t offset) const {
        std::uint64_t v;
        std::memcpy(&v, base_ + offset, 8);
        return v;
    }
    void set_u64(std::uint32_t offset, std::uint64_t v) { std::memcpy(base_ + offset, &v, 8); }

    std::uint32_t end() const { return heap_control_size + capacity_; }
    // A block start: inside the blocks area, on the 32-byte grid.
    bool is_block(std::uint32_t offset) const {
        return offset >= heap_control_size && offset <= end() - 32 && (offset - heap_control_size) % 32 == 0;
    }
    // A size that fits a block at `offset`.
    bool fits(std::uint32_t offset, std::uint32_t size) const {
        // The offset must have passed is_block first, otherwise the subtraction could wrap.
        return size >= 32 && size % 32 == 0 && size <= end() - offset;
    }
    // A link read from RAM: 0 or a block start; anything else reads as none.
    std::uint32_t link(std::uint32_t offset) const {
        // A damaged link therefore cuts a list short and does not lead outside the heap.
        std::uint32_t v = u32(offset);
        return is_block(v) ? v : 0;
    }

    std::uint32_t size_of(std::uint32_t b) const { return u32(b + block_size); }
    bool used(std::uint32_t b) const { return base_[b + block_used] != 0; }
    void set_used(std::uint32_t b, bool used) { base_[b + block_used] = used ? 1 : 0; }

    // The bin is the rounded-down base-2 logarithm of size / 32: 32 gives 0, 64 and 96 give 1, 128
    // gives 2. The size must be at least 32, as 0 would wrap to a huge bin.
    static std::uint32_t bin_of(std::uint32_t size) {
        return static_cast<std::uint32_t>(std::bit_width(size / 32) - 1);
    }

    // Puts the block at the head of its bin's list. Its size must already be final, since the size
    // selects the bin. The heads are 4 bytes each from offset 0, ending where the bitmap starts.
    void push_free(std::uint32_t b) {
        const std::uint32_t bin = bin_of(size_of(b));
        const std::uint32_t head = link(bin * 4);
        set_u32(b + block_next_free, head);
        set_u32(b + block_prev_free, 0);
        if (head != 0) {
            set_u32(head + block_prev_free, b);
        }
        set_u32(bin * 4, b);
        set_u32(offset_bitmap, u32(offset_bitmap) | (1u << bin));
    }

    // Finds the bin from the size now in the header, so it must run before that size is changed. A
    // block without a previous link is taken for the head of its list.
    void unlink_free(std::uint32_t b) {
        const std::uint32_t bin = bin_of(size_of(b));
        const std::uint32_t next = link(b + block_next_free);
        const std::uint32_t prev = link(b + block_prev_free);
        if (prev != 0) {
            set_u32(prev + block_next_free, next);
        } else {
            set_u32(bin * 4, next);
        }
        if (next != 0) {
            set_u32(next + block_prev_free, prev);
        }
        // The bitmap bit must go when the list runs empty, or alloc would choose this bin and
        // fail. A damaged head counts as empty too.
        if (link(bin * 4) == 0) {
            set_u32(bin * 4, 0);
            set_u32(offset_bitmap, u32(offset_bitmap) & ~(1u << bin));
        }
    }

    void init() {
        std::memset(base_, 0, heap_control_size);
        set_u32(offset_capacity, capacity_);
        const std::uint32_t b = heap_control_size;
        set_u32(b + block_next, 0);
        set_u32(b + block_prev, 0);
        // The heap starts as a single free block that spans the whole capacity.
        set_u32(b + block_size, capacity_);
        set_used(b, false);
        push_free(b);
    }

    // Runs before the size checks in alloc, so the record includes requests that were refused. It
    // holds the bytes asked for, without header or rounding.
    void count_request(std::uint32_t n) {
        if (n > u32(offset_largest)) {
            set_u32(offset_largest, n);
        }
    }
    void* fail() {
        set_u64(offset_failed, u64(offset_failed) + 1);
        return nullptr;
    }

    void* alloc(std::uint32_t n) {
        // A request for nothing gets null and is not counted as a failure.
        if (n == 0) {
            return nullptr;
        }
        count_request(n);
        // The first test keeps the subtraction in the second from wrapping on a tiny heap.
        if (capacity_ < heap_header_size || n > capacity_ - heap_header_size) {
            return fail();
        }
        // Header and payload together are rounded up to a power of two, at least 32: a sum of 40
        // takes 64, a sum of 64 stays 64. The sum is at most the capacity, which heap_init caps at
        // 0x80000000, so the result fits 32 bits.
        const std::uint64_t c = std::max<std::uint64_t>(32, std::bit_ceil(std::uint64_t{n} + heap_header_size));
        const std::uint32_t wanted_bin = bin_of(static_cast<std::uint32_t>(c));
        // Drops the bins below the wanted one. As c is a power of two, a block in a remaining bin
        // is big enough, so no list has to be walked. The price is that a sum of 200 (c = 256, bin
        // 3) passes over a free block of 224, which sits in bin 2.
        const std::uint32_t candidates = u32(offset_bitmap) & ~((1u << wanted_bin) - 1u);
        if (candidates == 0) {
            return fail();
        }
        // The lowest set bit is the smallest bin that will do, which spares the larger blocks.
        const auto bin = static_cast<std::uint32_t>(std::countr_zero(candidates));
        const std::uint32_t b = link(bin * 4);
        // A head that is no free block big enough is damage: refuse rather than follow it.
        if (b == 0 || used(b) || !fits(b, size_of(b)) || size_of(b) < c || bin_of(size_of(b)) != bin) {
            return fail();
        }
        // Must come before the size is rewritten below, or the block would be looked for in the
        // wrong bin.
        unlink_free(b);
        const std::uint32_t old_size = size_of(b);
        const auto size = static_cast<std::uint32_t>(c);
        set_u32(b + block_size, size);
        // Both sizes are multiples of 32, so the remainder is either 0 or a whole block. Taking
        // 128 from a block of 224 leaves 96 at b + 128, which goes to bin 1.
        if (old_size - size >= 32) {
            const std::uint32_t rest = b + size;
            const std::uint32_t next = link(b + block_next);
            set_u32(rest + block_next, next);
            set_u32(rest + block_prev, b);
            set_u32(rest + block_size, old_size - size);
            set_used(rest, false);
            if (next != 0) {
                set_u32(next + block_prev, rest);
            }
            set_u32(b + block_next, rest);
            push_free(rest);
        }
        set_used(b, true);
        // Counts whole blocks, header and rounding included, so it runs higher than the sum of the
        // requests.
        const std::uint32_t in_use = u32(offset_in_use) + size;
        set_u32(offset_in_use, in_use);
        if (in_use > u32(offset_peak)) {
            set_u32(offset_peak, in_use);
        }
        return base_ + b + heap_header_size;
    }

    // Whether `b` is a block in use whose neighbours agree with it.
    bool valid_used_block(std::uint32_t b) const {
        // is_block has to come first, since the other two tests read the header at b.
        if (!is_block(b) || !used(b) || !fits(b, size_of(b))) {
            return false;
        }
        const std::uint32_t next_raw = u32(b + block_next);
        const std::uint32_t prev_raw = u32(b + block_prev);
        const std::uint32_t size = size_of(b);
        // The raw links are compared, as link() would turn garbage into 0 and make it look like
        // the end of the heap. A next link of 0 is right only for the block that ends the heap;
        // otherwise the neighbour must start where b ends and point back.
        const bool next_ok = next_raw == 0 ? b + size == end()
                                           : next_raw == b + size && is_block(next_raw) && u32(next_raw + block_prev) == b;
        const bool prev_ok = prev_raw == 0 ? b == heap_control_size
                                           : is_block(prev_raw) && prev_raw < b && u32(prev_raw + block_next) == b &&
                                                 prev_raw + size_of(prev_raw) == b;
        return next_ok && prev_ok;
    }

    bool free_block(std::uint32_t b) {
        // A second free of the same block stops here, because the first one cleared its used flag.
        if (!valid_used_block(b)) {
            return false;
        }
        set_used(b, false);
        const std::uint32_t size = size_of(b);
        const std::uint32_t in_use = u32(offset_in_use);
        // Held at 0, as the counter lies in RAM and may have been overwritten with something
        // smaller.
        set_u32(offset_in_use, in_use >= size ? in_use - size : 0);
        const std::uint32_t prev = link(b + block_prev);
        const std::uint32_t next = link(b + block_next);
        // The size test matters for unlink_free, which derives a bin from the neighbour's size.
        const bool prev_free = prev != 0 && !used(prev) && fits(prev, size_of(prev));
        const bool next_free = next != 0 && !used(next) && fits(next, size_of(next));
        std::uint32_t result = b;
        // The next block is absorbed first, so that the previous one then takes in the combined
        // size. With 64 before, 32 freed and 96 after, b grows to 128, then the previous block to
        // 192, which goes to bin 2.
        if (next_free) {
            unlink_free(next);
            const std::uint32_t after = link(next + block_next);
            set_u32(b + block_size, size_of(b) + size_of(next));
            // With size 0 the swallowed header fails fits(), so a stale pointer to it is refused
            // later.
            set_u32(next + block_size, 0);
            set_u32(b + block_next, after);
            if (after != 0) {
                set_u32(after + block_prev, b);
            }
        }
        if (prev_free) {
            unlink_free(prev);
            const std::uint32_t after = link(b + block_next);
            set_u32(prev + block_size, size_of(prev) + size_of(b));
            set_u32(b + block_size, 0);
            set_u32(prev + block_next, after);
            if (after != 0) {
                set_u32(after + block_prev, prev);
            }
            result = prev;
        }
        push_free(result);
        return true;
    }

private:
    std::uint8_t* base_;
    std::uint32_t capacity_;
};

// Warned about once: a broken mod may free garbage in a loop.
void note_ignored_free() {
    // The caller must hold g_heap_mutex, which guards the counter.
    if (g_ignored_frees++ == 0) {
        platform::log_error("Ignoring a free of something that is no block in use of the mod heap");
    }
}

// The result points into g_heaps and goes stale when heap_init changes the vector, so it may be
// used only while the mutex is held.
const HeapRecord* find_heap(const void* start) {
    for (const HeapRecord& record : g_heaps) {
        if (record.start == start) {
            return &record;
        }
    }
    return nullptr;
}

// The placed heap of the running game.
std::uint32_t g_heap_offset = 0;
// Stays false when the region is too small; guest allocations then return 0 and guest frees do
// nothing.
bool g_heap_ready = false;

} // namespace

void* heap_init(void* start, std::uint32_t size) {
    if (start == nullptr || reinterpret_cast<std::uintptr_t>(start) % 16 != 0 || size < 192) {
        return nullptr;
    }
    // Rounded down to whole 32-byte blocks, so 1000 bytes give 992. The cap keeps offsets within
    // 32 bits.
    const std::uint32_t capacity = std::min<std::uint32_t>(size - heap_control_size, 0x80000000u) & ~31u;
    std::lock_guard lock(g_heap_mutex);
    auto* base = static_cast<std::uint8_t*>(start);
    // A heap made again at the same address replaces its record; otherwise find_heap would return
    // the old capacity first.
    std::erase_if(g_heaps, [&](const HeapRecord& r) { return r.start == base; });
    g_heaps.push_back({base, capacity});
    Heap(base, capacity).init();
    return start;
}

void* heap_alloc(void* start, std::uint32_t n) {
    std::lock_guard lock(g_heap_mutex);
    const HeapRecord* record = find_heap(start);
    if (record == nullptr) {
        return nullptr;
    }
    return Heap(static_cast<std::uint8_t*>(start), record->capacity).alloc(n);
}

void heap_free(void* start, void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    std::lock_guard lock(g_heap_mutex);
    const HeapRecord* record = find_heap(start);
    const auto base = reinterpret_cast<std::uintptr_t>(start);
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    bool freed = false;
    // The lower bound keeps the subtractions from wrapping, and the upper one makes the offset fit
    // 32 bits. Whether a block really starts there is left to free_block.
    if (record != nullptr && p >= base + heap_control_size + heap_header_size &&
        p - base - heap_header_size < std::uint64_t{heap_control_size} + record->capacity) {
        const auto b = static_cast<std::uint32_t>(p - base - heap_header_size);
        freed = Heap(static_cast<std::uint8_t*>(start), record->capacity).free_block(b);
    }
    if (!freed) {
        note_ignored_free();
    }
}

// Reads the counters straight from RAM without looking up a record, so start must be a heap that
// heap_init has set up.
HeapStatistics heap_statistics(const void* start) {
    std::lock_guard lock(g_heap_mutex);
    const auto* base = static_cast<const std::uint8_t*>(start);
    auto u32 = [&](std::uint32_t offset) {
        std::uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    };
    std::uint64_t failed;
    std::memcpy(&failed, base + offset_failed, 8);
    return {u32(offset_capacity), u32(offset_in_use), u32(offset_peak), u32(offset_largest), failed};
}

std::uint32_t heap_block_count(const void* start) {
    std::lock_guard lock(g_heap_mutex);
    const HeapRecord* record = find_heap(start);
    if (record == nullptr) {
        return 0;
    }
    Heap heap(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(start)), record->capacity);
    std::uint32_t count = 0;
    // The count limit ends the walk if damaged links form a loop, as no heap has more than
    // capacity / 32 blocks.
    for (std::uint32_t b = heap_control_size; b != 0 && count <= record->capacity / 32; b = heap.link(b + block_next)) {
        count++;
    }
    return count;
}

std::uint64_t heap_ignored_frees() {
    std::lock_guard lock(g_heap_mutex);
    return g_ignored_frees;
}

void init_mod_heap(std::uint8_t* rdram, std::uint32_t end_address) {
    // 64-bit arithmetic: mods that use the whole region leave no heap, not a
    // size that wraps around.
    const std::uint64_t rounded = (std::uint64_t{end_address} + 15) & ~std::uint64_t{15};
    // An end of 0x80400008 is rounded to 0x80400010 and gives offset 0x400010. An end below
    // 0x80000000 is mapped to the end of memory, which leaves size 0 and so no heap.
    const std::uint64_t offset = rounded >= 0x80000000u ? rounded - 0x80000000u : rdram_accessible_size;
    const std::uint64_t size = offset < rdram_accessible_size ? rdram_accessible_size - offset : 0;
    g_heap_offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, rdram_accessible_size));
    std::printf("Initializing tarnix heap at offset 0x%08X with size 0x%08X\n", g_heap_offset,
                static_cast<std::uint32_t>(size));
    g_heap_ready = size >= 192 && heap_init(rdram + g_heap_offset, static_cast<std::uint32_t>(size)) != nullptr;
}

std::uint32_t get_mod_heap_offset() { return g_heap_offset; }

namespace detail {

// Guest address of a block from the placed heap, 0 for none.
std::uint64_t heap_alloc_guest(std::uint8_t* rdram, std::uint32_t n) {
    if (!g_heap_ready) {
        return 0;
    }
    void* p = heap_alloc(rdram + g_heap_offset, n);
    if (p == nullptr) {
        return 0;
    }
    // The host pointer becomes an offset into rdram and then a guest address: offset 0x400100
    // gives 0x80400100 before the sign extension.
    return sign_extend(0x80000000u + static_cast<std::uint32_t>(static_cast<std::uint8_t*>(p) - rdram));
}

void heap_free_guest(std::uint8_t* rdram, std::uint32_t address) {
    if (address == 0 || !g_heap_ready) {
        return;
    }
    // Only addresses inside the heap's region become host pointers.
    const std::uint64_t heap_start = 0x80000000u + std::uint64_t{g_heap_offset};
    if (address < heap_start || address >= 0x80000000u + rdram_accessible_size) {
        // This path never reaches heap_free, so it takes the mutex itself for the count.
        std::lock_guard lock(g_heap_mutex);
        note_ignored_free();
        return;
    }
    // Called without the mutex held, because heap_free locks it.
    heap_free(rdram + g_heap_offset, rdram + (address - 0x80000000u));
}

} // namespace detail

namespace {

void tarnix_alloc(std::uint8_t* rdram, RegisterContext* ctx) {
    // The size comes in r4, of which the low 32 bits count, and the address goes back in r2, with
    // 0 for failure.
    ctx->r2 = detail::heap_alloc_guest(rdram, static_cast<std::uint32_t>(ctx->r4));
}

void tarnix_free(std::uint8_t* rdram, RegisterContext* ctx) {
    detail::heap_free_guest(rdram, static_cast<std::uint32_t>(ctx->r4));
}

} // namespace

void register_heap_exports() {
    overlays::register_base_export("tarnix_alloc", tarnix_alloc);
    overlays::register_base_export("tarnix_free", tarnix_free);
}

} // namespace tarnix::mods
