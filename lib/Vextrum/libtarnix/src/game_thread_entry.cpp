/*
 * Runs a guest thread's entry function on the calling thread, with a fresh register context that
 * holds its argument and stack pointer.
 */
#include "tarnix/game_thread_entry.h"

#include "tarnix/game_definition.h"
#include "tarnix/overlays.h"
#include "tarnix/register_context.h"
#include "tarnix/runtime_state.h"

namespace tarnix {

void init_entry_context(RegisterContext& ctx) {
    ctx = RegisterContext{};
    // Set after the reset, which would wipe it.
    ctx.f_odd = odd_register_view(ctx, false);
}

void run_game_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t arg, std::uint32_t sp) {
    RegisterContext ctx;
    init_entry_context(ctx);
    ctx.r4 = sign_extend(arg);
    ctx.r29 = sign_extend(sp);

    const GameDefinition* game = get_running_game();
    if (game != nullptr && game->thread_create_callback != nullptr) {
        // Comes after r4 and r29 are set, so the callback sees them and can change them.
        game->thread_create_callback(rdram, &ctx);
    }
    GuestFunction* func = get_function(static_cast<std::int32_t>(entry));
    func(rdram, &ctx);
}

} // namespace tarnix
