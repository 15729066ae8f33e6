#pragma once

// The MIPS register file of one game thread, as translated code sees it, and
// the shape of every translated function.

#include <cstddef>
#include <cstdint>

namespace tarnix {

// General registers hold 64 bits; 32-bit results are kept sign-extended.
using gpr = std::uint64_t;

// One floating-point register. A single sits in the low 32 bits of its entry.
union FloatRegister {
    double d;
    float fl;
    std::uint64_t u64;
    std::uint32_t u32l;
    std::int32_t s32l;
};
static_assert(sizeof(FloatRegister) == 8);

struct RegisterContext {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    FloatRegister f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
        f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    std::uint64_t hi, lo;
    // Odd register f(2n+1) is the 32-bit word at f_odd + 16·n bytes: the upper
    // half of f(2n) when FR = 0, the f(2n+1) entry itself when FR = 1.
    std::uint32_t* f_odd;
    std::uint32_t status;
    std::uint8_t float_mode;
    // The host's MXCSR while live-translated code runs: the entering host
    // code's with the rounding bits (13-14) of the float control word, whose
    // rounding field it keeps between runs (all zero: to nearest).
    std::uint32_t mxcsr_guest;
    // The MXCSR of the host code that entered live-translated code, loaded
    // again at each call out of it and when it returns.
    std::uint32_t mxcsr_host;

    gpr* gprs() { return &r0; }
    FloatRegister* fprs() { return &f0; }
};

// The address of the odd-register view for a float mode.
inline std::uint32_t* odd_register_view(RegisterContext& ctx, bool fr) {
    return fr ? &ctx.f1.u32l : reinterpret_cast<std::uint32_t*>(&ctx.f0.u64) + 1;
}

// Odd float register f(2n+1) through the view.
inline std::uint32_t& odd_float_register(RegisterContext& ctx, unsigned n) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(ctx.f_odd) + 16 * n);
}

// Sign-extends a 32-bit value as every 32-bit register write does.
constexpr gpr sign_extend(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Translated function: RDRAM base and the calling thread's context.
using GuestFunction = void(std::uint8_t* rdram, RegisterContext* ctx);
// Native function that also learns which mod called it.
using GuestFunctionWithMod = void(std::uint8_t* rdram, RegisterContext* ctx, std::size_t mod_index);

} // namespace tarnix
