#pragma once

// Checks that translated code calls, and the status register it reads and writes.
// The failure traps print their line on standard output and end the process
// with exit status 1 at once (exit_now).

#include <cstdint>

#include "tarnix/error_report.h"
#include "tarnix/register_context.h"

namespace tarnix {

// Writes the coprocessor-0 status register. Only the FR bit may change; it
// switches the odd floating-point register view. Any other change is fatal.
void cop0_status_write(RegisterContext* ctx, std::uint32_t value);
// The status register, sign-extended.
gpr cop0_status_read(RegisterContext* ctx);

[[noreturn]] void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl);
[[noreturn]] void do_break(std::uint32_t vram);

} // namespace tarnix
