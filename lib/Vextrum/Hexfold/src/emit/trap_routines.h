#pragma once

// Host routines that generated code calls where the program cannot go on:
// each says why on standard error and ends the process with status 1.

#include <cstdint>

namespace Hexfold {

// A syscall in code translated without a handler for it.
[[noreturn]] void syscall_trap(std::uint32_t vram);
// Where a function's last instruction is not a return, the code after its body
// belongs to nothing: running on would enter the next function's prologue.
[[noreturn]] void ran_past_end(const char* function);
// The stubs of calls out of the module that the linker never bound.
[[noreturn]] void unbound_import(std::uint32_t import_index);
[[noreturn]] void unbound_reference(std::uint32_t section, std::uint32_t offset);

} // namespace Hexfold
