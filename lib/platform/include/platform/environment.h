#pragma once

// This process's environment, which the programs and libraries it starts read.

namespace platform {

// Sets `name` to `value`; a variable already set keeps its value unless
// `replace`. False when the system refuses (an empty name or one with '=').
// Not while another thread may read the environment.
bool set_environment_variable(const char* name, const char* value, bool replace);

} // namespace platform
