#pragma once

// Pages of 4096 slots addressed by generational handles. Pages never move, so
// a value's address stays valid while its slot is live. Freed slots wait in a
// FIFO and are reused only while more than 64 freed handles are queued, which
// keeps a stale handle from naming a new value soon after a free.

#include <tarnixui/handles.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarnixui {

// Handles keep 10 bits of generation; the slot's counter runs 1..1023 and
// wraps past 0, so a handle and its slot always compare equal while live.
constexpr std::uint16_t next_generation(std::uint16_t generation) {
    return std::uint16_t(generation >= handle_generation_mask ? 1 : generation + 1);
}

template <typename T>
class SlotMap {
public:
    static constexpr std::uint32_t page_size = 4096;
    static constexpr std::size_t reuse_threshold = 64;

    struct Header {
        std::uint16_t generation = 0;
        std::uint8_t free = 0;
    };

    // Returns the new slot's handle; the value is default-constructed.
    std::uint32_t allocate() {
        if (free_queue.size() > reuse_threshold) {
            std::uint32_t handle = free_queue.front();
            free_queue.pop_front();
            std::uint32_t index = handle & handle_index_mask;
            Page& page = *pages[index / page_size];
            page.headers[index % page_size].free = 0;
            page.values[index % page_size] = T();
            ++live_count;
            return handle;
        }
        if (pages.empty() || pages.back()->used == page_size) pages.push_back(std::make_unique<Page>());
        Page& page = *pages.back();
        std::uint32_t slot = page.used++;
        page.headers[slot] = Header{1, 0};
        std::uint32_t index = std::uint32_t(pages.size() - 1) * page_size + slot;
        if (index > max_index) max_index = index;
        ++live_count;
        return index | (std::uint32_t(page.headers[slot].generation & handle_generation_mask)
                        << handle_generation_shift);
    }

    // The live value a handle names, or null.
    T* get(std::uint32_t handle) {
        Header* h = header(handle);
        if (!h || h->free) return nullptr;
        std::uint32_t index = handle & handle_index_mask;
        return &pages[index / page_size]->values[index % page_size];
    }

    bool contains(std::uint32_t handle) { return get(handle) != nullptr; }

    // Frees a live slot: the value is reset, the generation moves on and the
    // handle with the next generation joins the FIFO. False changes nothing.
    bool release(std::uint32_t handle) {
        Header* h = header(handle);
        if (!h || h->free || ((handle >> handle_generation_shift) & handle_generation_mask) == 0 ||
            h->generation == 0)
            return false;
        std::uint32_t index = handle & handle_index_mask;
        h->generation = next_generation(h->generation);
        h->free = 1;
        pages[index / page_size]->values[index % page_size] = T();
        --live_count;
        free_queue.push_back(index | (std::uint32_t(h->generation) << handle_generation_shift));
        return true;
    }

    // Live slots in index order, as (handle, value).
    template <typename F>
    void for_each(F&& f) {
        if (pages.empty()) return;
        for (std::uint32_t index = 0; index <= max_index; ++index) {
            std::uint32_t p = index / page_size;
            if (p >= pages.size()) break;
            Page& page = *pages[p];
            std::uint32_t s = index % page_size;
            if (s >= page.used || page.headers[s].free) continue;
            f(index | (std::uint32_t(page.headers[s].generation) << handle_generation_shift), page.values[s]);
        }
    }

    void clear() {
        pages.clear();
        free_queue.clear();
        max_index = 0;
        live_count = 0;
    }

    std::size_t size() const { return live_count; }
    std::size_t queued_frees() const { return free_queue.size(); }

private:
    struct Page {
        T values[page_size]{};
        Header headers[page_size]{};
        std::uint32_t used = 0;
    };

    Header* header(std::uint32_t handle) {
        if (handle == null_handle) return nullptr;
        std::uint32_t index = handle & handle_index_mask;
        if (index > max_index || pages.empty()) return nullptr;
        std::uint32_t p = index / page_size;
        if (p >= pages.size()) return nullptr;
        Page& page = *pages[p];
        std::uint32_t s = index % page_size;
        if (s >= page.used) return nullptr;
        Header& h = page.headers[s];
        if (h.generation != ((handle >> handle_generation_shift) & handle_generation_mask)) return nullptr;
        return &h;
    }

    std::vector<std::unique_ptr<Page>> pages;
    std::uint32_t max_index = 0;
    std::size_t live_count = 0;
    std::deque<std::uint32_t> free_queue;
};

} // namespace tarnixui
