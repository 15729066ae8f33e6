#pragma once

// Map from guest address to host function, probed on every indirect call of
// translated code: a flat open-addressing table with linear probing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnix/register_context.h"

namespace tarnix {

class FunctionMap {
public:
    FunctionMap() { slots_.resize(initial_capacity); }

    // Maps address to func, replacing an existing mapping. func must not be null.
    void insert(std::uint32_t address, GuestFunction* func);
    // Removes the mapping of address; returns whether there was one.
    bool erase(std::uint32_t address);
    void clear();

    GuestFunction* find(std::uint32_t address) const {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot_of(address);; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.func == nullptr || slot.address == address) {
                return slot.func;
            }
        }
    }

    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::uint32_t address = 0;
        GuestFunction* func = nullptr; // null marks an empty slot
    };
    static constexpr std::size_t initial_capacity = 1024;

    std::size_t slot_of(std::uint32_t address) const {
        // Fibonacci hashing spreads the dense, word-aligned addresses of code.
        return (static_cast<std::uint64_t>(address) * 0x9E3779B97F4A7C15ull) >> shift_;
    }
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 64 - 10; // 64 - log2(capacity)
};

} // namespace tarnix
