#pragma once

// The labels of the function being emitted, found by id.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emit/register_copies.h"
#include "hexfold/generator.h"

namespace Hexfold {

// The labels of the current function, each with its copies: one look-up
// per use. They are ours, not the assembler's (whose labels cost an
// allocation and several hash-table updates each): a jump to one is a jmp
// rel32 whose displacement is written once the label's place is known, at
// the latest when the function ends. Nodes stay where they are, so the
// jumps waiting for a label keep pointing at it.
struct NamedLabel {
    std::size_t offset = 0; // in the code, once copies.defined
    RegisterCopies::LabelCopies copies;
};
// Found by key through an open-addressed table of indices. The nodes stay
// from one function to the next, so once the pool has grown a label costs
// no allocation (nearly every branch target is one).
class Labels {
public:
    NamedLabel& named(LabelId id) {
        const std::uint64_t key = id.key();
        // The label after a call is named by the jump to it and at once
        // again where it is defined.
        if (last_ && last_->key == key) return last_->label;
        const std::uint32_t h = hash(key);
        if (NamedLabel* label = find(key, h)) return *label;
        if (2 * (count_ + 1) > slots_.size()) grow();
        if (count_ == pool_.size()) pool_.push_back(std::make_unique<Entry>());
        Entry& entry = *pool_[count_];
        entry.key = key;
        entry.hash = h;
        // The copies are read only once `defined` or `has_incoming` says
        // they were written.
        entry.label.offset = 0;
        entry.label.copies.defined = false;
        entry.label.copies.has_incoming = false;
        place(static_cast<std::uint32_t>(count_++), h);
        last_ = &entry;
        return entry.label;
    }
    NamedLabel* find(LabelId id) { return find(id.key(), hash(id.key())); }
    template <class F>
    void for_each(F f) {
        for (std::size_t i = 0; i < count_; ++i) f(pool_[i]->label);
    }
    // Empties only the slots this function's labels took: the table keeps
    // the size of the largest function so far, and most are far smaller.
    void clear() {
        for (std::size_t i = 0; i < count_; ++i) slots_[pool_[i]->slot] = Slot{};
        count_ = 0;
        last_ = nullptr;
    }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t hash = 0;
        std::uint32_t slot = 0; // where place() put it
        NamedLabel label;
    };
    static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    // A slot keeps its key's hash beside the index, so a probe past
    // another key seldom reads that key's entry.
    struct Slot {
        std::uint32_t index = kEmpty;
        std::uint32_t hash = 0;
    };
    // The high half of one multiplication: branch targets are words apart,
    // and those bits reach the slot index.
    static std::uint32_t hash(std::uint64_t key) {
        std::uint64_t h = (key ^ key >> 29) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint32_t>(h >> 32);
    }
    NamedLabel* find(std::uint64_t key, std::uint32_t h) {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot slot = slots_[i];
            if (slot.index == kEmpty) return nullptr;
            if (slot.hash != h) continue;
            Entry& entry = *pool_[slot.index];
            if (entry.key == key) return &entry.label;
        }
    }
    void place(std::uint32_t index, std::uint32_t h) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].index != kEmpty) i = (i + 1) & mask;
        slots_[i] = Slot{index, h};
        pool_[index]->slot = static_cast<std::uint32_t>(i);
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), Slot{});
        for (std::size_t i = 0; i < count_; ++i) place(static_cast<std::uint32_t>(i), pool_[i]->hash);
    }
    std::vector<std::unique_ptr<Entry>> pool_; // the first count_ are this function's
    std::size_t count_ = 0;
    Entry* last_ = nullptr;   // the label made last, if still this function's
    std::vector<Slot> slots_; // a power of two, at most half full
};

} // namespace Hexfold
