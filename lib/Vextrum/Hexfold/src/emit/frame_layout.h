#pragma once

// The frame of a generated function: which callee-saved registers it pushes,
// the stack slots below them, and the fixed-size prologue and epilogues that
// build and take down that frame.

#include <cstddef>
#include <cstdint>

#include "emit/unwind_info.h"

namespace Hexfold {

// rbp and r13 belong to the pool of register copies and r14 and r15 hold hi
// and lo: a function saves each only once its code writes it (one bit per
// host register). rbx and r12, RDRAM and the context, are set by the routine
// through which host code enters the module and are the same in every
// function of it, which leaves them alone. The prologue and each epilogue
// take a fixed number of bytes, written once the function's end says which
// are saved; a nop fills the rest.
inline constexpr std::uint32_t kPoolSaved = 1u << 5 | 1u << 13;
inline constexpr std::uint32_t kHiLoSaved = 1u << 14 | 1u << 15;
inline constexpr std::uint32_t kMaySave = kPoolSaved | kHiLoSaved;
inline constexpr std::size_t kPrologueBytes = 11, kEpilogueBytes = 12;
// Below the pushes: the latched jump target at [rsp] and the floating-point
// condition at [rsp + 8], the stack 16-byte aligned at calls.
inline constexpr std::int32_t kCondSlot = 8;

// The prologue of a function whose copies used the pool registers `used`
// (one bit per host register), and the frame it builds.
FrameLayout prologue(std::uint32_t used, std::uint8_t (&code)[kPrologueBytes]);
// The matching epilogue, ending in the return.
void epilogue(std::uint32_t used, std::uint8_t (&code)[kEpilogueBytes]);

} // namespace Hexfold
