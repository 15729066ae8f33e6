#pragma once

// The mod heap: a region of emulated RAM after the loaded mods' code, up to
// the end of the first 512 MiB, with its bookkeeping inside the region.
//
// Layout: a 160-byte control block (32 bin heads, the bin bitmap, capacity,
// bytes in use, peak, largest request, failed requests), then contiguous
// blocks of 32·k bytes, each with a 16-byte header {next, prev, size, used}
// and, while free, the links of its size bin in its first 8 payload bytes.
// Links are byte offsets from the heap's start; 0 means none.
//
// Mod code can write anywhere in RAM, the heap's bookkeeping included, so
// every offset read back from RAM is checked against the heap's bounds before
// it is followed: damage makes a request fail or a free be ignored, it never
// makes the allocator touch memory outside the heap. One lock serialises all
// calls: native mods' threads and queued UI callbacks run off the game threads.

#include <cstdint>

namespace tarnix::mods {

inline constexpr std::uint32_t heap_control_size = 160;
inline constexpr std::uint32_t heap_header_size = 16;

struct HeapStatistics {
    std::uint32_t capacity;
    std::uint32_t bytes_in_use;
    std::uint32_t peak_bytes_in_use;
    std::uint32_t largest_request;
    std::uint64_t failed_requests;
};

// `start` must be 16-byte aligned and `size` at least 192; null otherwise.
void* heap_init(void* start, std::uint32_t size);
void* heap_alloc(void* start, std::uint32_t n);
// Null does nothing; a pointer that is no block in use is ignored with a warning.
void heap_free(void* start, void* pointer);
HeapStatistics heap_statistics(const void* start);
// Number of blocks, free or in use, walking the address order.
std::uint32_t heap_block_count(const void* start);
// How many invalid frees were ignored since the start.
std::uint64_t heap_ignored_frees();

namespace detail {
// The placed heap of the running game, in guest addresses (0: none).
std::uint64_t heap_alloc_guest(std::uint8_t* rdram, std::uint32_t n);
void heap_free_guest(std::uint8_t* rdram, std::uint32_t address);
} // namespace detail

} // namespace tarnix::mods
