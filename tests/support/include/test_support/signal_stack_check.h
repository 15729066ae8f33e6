#pragma once

// Whether the calling thread handles signals on the program's own stack
// (platform::add_signal_stack): not on none, nor on the smaller one a
// sanitizer gives every thread it starts. Tests that use it link platform.

#include <signal.h>

#include "platform/signal_stack.h"

inline bool has_program_signal_stack() {
    stack_t stack{};
    return ::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0 &&
           stack.ss_size >= platform::signal_stack_size;
}
