#pragma once

// The frame of a generated function: which callee-saved registers it pushes,
// the stack slots below them, and the fixed-size prologue and epilogues that
// build and take down that frame.

#include <cstddef>
#include <cstdint>

#include "emit/unwind_info.h"

namespace Hexfold {

// rbp and r13 belong to the pool of register copies, and only a function
// whose copies reach them saves them (one bit per host register); rbx, r12,
// r14 and r15 hold the function's own values and are always saved. The
// prologue and each epilogue take a fixed number of bytes, written once the
// function's end says which are saved; a nop fills the rest.
inline constexpr std::uint32_t kPoolSaved = 1u << 5 | 1u << 13;
inline constexpr std::size_t kPrologueBytes = 14, kEpilogueBytes = 15;
// Below the pushes: the latched jump target at [rsp] and the floating-point
// condition at [rsp + 8], the stack 16-byte aligned at calls.
inline constexpr std::int32_t kCondSlot = 8;

// The prologue of a function whose copies used the pool registers `used`
// (one bit per host register), and the frame it builds.
FrameLayout prologue(std::uint32_t used, std::uint8_t (&code)[kPrologueBytes]);
// The matching epilogue, ending in the return.
void epilogue(std::uint32_t used, std::uint8_t (&code)[kEpilogueBytes]);

} // namespace Hexfold
