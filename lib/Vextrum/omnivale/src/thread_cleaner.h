#pragma once

#include "thread_context.h"

namespace omnivale::detail {

// Hands a finished game thread's context to the cleaner, which joins its host
// thread and frees it.
void retire_context(UltraThreadContext* context);

} // namespace omnivale::detail
