#pragma once

// The game application's modules own their state through the platform layer's
// current<State>() and FreshState (platform/module_state.h).

#include <platform/module_state.h>

namespace kvn::detail {

using platform::current;
using platform::FreshState;

} // namespace kvn::detail
