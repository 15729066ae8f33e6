/*
 * Hash table from addresses to functions, using open addressing with linear probing. A null func
 * marks a free slot, so a stored function must not be null. Lookups stop at the first free slot,
 * which is why insert keeps the table at most half full and erase closes gaps.
 */
#include "tarnix/function_map.h"

#include <utility>

namespace tarnix {

void FunctionMap::insert(std::uint32_t address, GuestFunction* func) {
    // With 8 slots the fifth insert grows the table, as 5 * 2 > 8.
    if ((size_ + 1) * 2 > slots_.size()) {
        grow();
    }
    // Masking wraps correctly only for a power-of-two size, which doubling preserves.
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(address);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.func == nullptr) {
            slot = Slot{address, func};
            size_++;
            return;
        }
        if (slot.address == address) {
            slot.func = func;
            return;
        }
    }
}

bool FunctionMap::erase(std::uint32_t address) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = slot_of(address);
    for (;; i = (i + 1) & mask) {
        if (slots_[i].func == nullptr) {
            return false;
        }
        if (slots_[i].address == address) {
            break;
        }
    }
    // Backward-shift deletion: pull later entries of the probe run into the
    // hole when their home slot does not lie strictly between hole and entry.
    std::size_t hole = i;
    for (std::size_t j = (hole + 1) & mask; slots_[j].func != nullptr; j = (j + 1) & mask) {
        std::size_t home = slot_of(slots_[j].address);
        // The second form handles a run that wraps: with hole 6 and j 0, home 7 stays and home 6
        // moves.
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{};
    size_--;
    return true;
}

void FunctionMap::clear() {
    slots_.assign(initial_capacity, Slot{});
    size_ = 0;
}

void FunctionMap::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    // Reset because insert counts each entry again.
    size_ = 0;
    for (const Slot& slot : old) {
        if (slot.func != nullptr) {
            insert(slot.address, slot.func);
        }
    }
}

} // namespace tarnix
