#pragma once

// The registers and context layout that every piece of generated code shares.

#include <cstddef>
#include <cstdint>

#include <xbyak/xbyak.h>

#include "emit/x86_writer.h"
#include "tarnix/register_context.h"

namespace Hexfold {

// Registers of generated code. The callee-saved ones hold what lives for the
// whole function; everything else is a temporary of one operation.
inline constexpr Xbyak::Reg64 kRam = Xbyak::util::rbx; // RDRAM base + 0x80000000: guest address A is at kRam + A
inline constexpr Xbyak::Reg64 kCtx = Xbyak::util::r12; // the register context
inline constexpr Xbyak::Reg64 kHi = Xbyak::util::r14;
inline constexpr Xbyak::Reg64 kLo = Xbyak::util::r15;
// The same as host register numbers, for the direct encoder.
inline constexpr int RAX = 0, RCX = 1, RDX = 2, RSP = 4, RDI = 7;
inline constexpr int kRamIdx = 3, kCtxIdx = 12, kHiIdx = 14, kLoIdx = 15;

// Where guest register n lies in the register context.
inline int gpr_offset(int n) { return static_cast<int>(offsetof(tarnix::RegisterContext, r0)) + 8 * n; }
inline int fpr_offset(int n) { return static_cast<int>(offsetof(tarnix::RegisterContext, f0)) + 8 * n; }
inline Mem gpr_mem(int n) { return Mem{kCtxIdx, gpr_offset(n & 31)}; }
inline Mem fpr_mem(int n) { return Mem{kCtxIdx, fpr_offset(n & 31)}; }
// The two MXCSR images of the context: translated code runs with the guest's
// and calls out with the host's.
inline constexpr int kMxcsrGuestOffset = static_cast<int>(offsetof(tarnix::RegisterContext, mxcsr_guest));
inline constexpr int kMxcsrHostOffset = static_cast<int>(offsetof(tarnix::RegisterContext, mxcsr_host));
inline constexpr std::uint32_t kMxcsrRounding = 0x6000;
// [kRam + rax]: the guest address in rax.
inline Mem ram_at_rax() { return Mem{kRamIdx, 0, RAX}; }

} // namespace Hexfold
