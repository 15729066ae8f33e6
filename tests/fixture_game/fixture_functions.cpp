// Hand-written translated functions. Each follows what the translator emits:
// arguments from a0-a3 and the stack, 32-bit results sign-extended into v0,
// memory only through the RDRAM accessors.

#include "fixture/fixture_game.h"

#include "tarnix/rdram.h"

namespace fixture {

using tarnix::gpr;
using tarnix::sign_extend;

// int sum5(int a, int b, int c, int d, int e): the fifth argument is at sp + 16.
void func_80000400(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    std::int32_t e = tarnix::read_s32(rdram, ctx->r29 + 16);
    std::uint32_t sum =
        static_cast<std::uint32_t>(ctx->r4 + ctx->r5 + ctx->r6 + ctx->r7) + static_cast<std::uint32_t>(e);
    ctx->r2 = sign_extend(sum);
}

// void store_bytes(u8 value, u8* dst, u16 half): dst[0] = value, dst[1] = value + 1, *(u16*)(dst + 2) = half.
void func_80000420(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    tarnix::write_u8(rdram, ctx->r5, static_cast<std::uint8_t>(ctx->r4));
    tarnix::write_u8(rdram, ctx->r5 + 1, static_cast<std::uint8_t>(ctx->r4 + 1));
    tarnix::write_u16(rdram, ctx->r5 + 2, static_cast<std::uint16_t>(ctx->r6));
}

// int call_indirect(int (*f)(int), int x) { return f(x) + 1; } with ra saved on the game stack.
void func_80000440(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    ctx->r29 = sign_extend(static_cast<std::uint32_t>(ctx->r29 - 24));
    tarnix::write_u32(rdram, ctx->r29 + 20, static_cast<std::uint32_t>(ctx->r31));
    gpr target = ctx->r4;
    ctx->r4 = ctx->r5;
    ctx->r31 = sign_extend(addr::call_indirect + 0x18);
    tarnix::get_function(static_cast<std::int32_t>(target))(rdram, ctx);
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(ctx->r2 + 1));
    ctx->r31 = sign_extend(tarnix::read_u32(rdram, ctx->r29 + 20));
    ctx->r29 = sign_extend(static_cast<std::uint32_t>(ctx->r29 + 24));
}

// u64 make_u64(u32 hi, u32 lo) { return ((u64)hi << 32 | lo) + 1; }
void func_80000460(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    std::uint64_t value = ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctx->r4)) << 32) |
                           static_cast<std::uint32_t>(ctx->r5)) +
                          1;
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(value >> 32));
    ctx->r3 = sign_extend(static_cast<std::uint32_t>(value));
}

// Thread entry that records what it started with: a0, sp, then a word that is
// 1 when every other general register, every float register and the status were 0.
void func_80000480(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    bool others_zero = ctx->status == 0 && ctx->float_mode == 0;
    const gpr* gprs = ctx->gprs();
    for (int i = 0; i < 32; i++) {
        if (i != 4 && i != 29 && gprs[i] != 0) {
            others_zero = false;
        }
    }
    for (int i = 0; i < 32; i++) {
        if (ctx->fprs()[i].u64 != 0) {
            others_zero = false;
        }
    }
    gpr record = tarnix::guest_address(addr::entry_record);
    tarnix::write_u32(rdram, record, static_cast<std::uint32_t>(ctx->r4));
    tarnix::write_u32(rdram, record + 4, static_cast<std::uint32_t>(ctx->r29));
    tarnix::write_u32(rdram, record + 8, others_zero ? 1 : 0);
    tarnix::write_u32(rdram, record + 12, ctx->f_odd == tarnix::odd_register_view(*ctx, false) ? 1 : 0);
}

void func_80000500(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = 2; }
void func_stage_a_80100000(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = 0xA0; }
void func_stage_a_80100020(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = 0xA1; }
void func_stage_b_80100000(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = 0xB0; }

} // namespace fixture
