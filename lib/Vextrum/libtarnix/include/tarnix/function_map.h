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
        // Code addresses are word-aligned and dense: neighbours within a 128 KiB
        // window take neighbouring slots, and the window bits scatter the windows.
        return ((address >> 2) ^ (address >> 17)) & (slots_.size() - 1);
    }
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

} // namespace tarnix
