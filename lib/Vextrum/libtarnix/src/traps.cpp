/*
 * Models the status register and ends the program, with a message, where execution cannot go on.
 * Only the FR bit may change; it selects the float mode and the view of the odd float registers.
 */
#include "tarnix/traps.h"

#include <cstdio>
#include <cstdlib>

namespace tarnix {

namespace {
constexpr std::uint32_t status_fr = 0x04000000;
}

void cop0_status_write(RegisterContext* ctx, std::uint32_t value) {
    // From status 0, writing 0x04000000 only switches the float mode, while 0x04000001 leaves 1 in
    // changed and exits.
    std::uint32_t changed = value ^ ctx->status;
    if (changed & status_fr) {
        bool fr = (value & status_fr) != 0;
        ctx->float_mode = fr ? 1 : 0;
        ctx->f_odd = odd_register_view(*ctx, fr);
        changed &= ~status_fr;
    }
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        exit_now(EXIT_FAILURE);
    }
    ctx->status = value;
}

gpr cop0_status_read(RegisterContext* ctx) { return sign_extend(ctx->status); }

void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    exit_now(EXIT_FAILURE);
}

void do_break(std::uint32_t vram) {
    std::printf("Encountered break at original vram 0x%08X\n", vram);
    exit_now(EXIT_FAILURE);
}

} // namespace tarnix
