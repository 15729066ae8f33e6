#pragma once

// Names of host threads, as debuggers and the system's tools show them.

#include <cstddef>
#include <string>

namespace platform {

// Linux keeps 15 characters of a thread's name.
inline constexpr std::size_t max_thread_name_length = 15;

// Names the calling thread; a longer name is cut to its first 15 characters.
void set_current_thread_name(const std::string& name);

} // namespace platform
