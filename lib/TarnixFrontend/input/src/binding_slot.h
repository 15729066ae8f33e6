#pragma once

// Whole-slot access to a binding that another thread may be changing.

#include <atomic>

#include <tarnixinput/game_input.h>

namespace tarnixinput {

static_assert(std::atomic_ref<InputBinding>::is_always_lock_free);

inline InputBinding load_binding(const InputBinding& slot) {
    return std::atomic_ref<InputBinding>(const_cast<InputBinding&>(slot)).load(std::memory_order_relaxed);
}
inline void store_binding(InputBinding& slot, InputBinding value) {
    std::atomic_ref<InputBinding>(slot).store(value, std::memory_order_relaxed);
}

} // namespace tarnixinput
