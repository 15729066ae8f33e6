// Hook slots, the saved-context stack and the hook return getters.

#include "mod_hooks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tarnix/error_report.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"

namespace tarnix::mods {
namespace {

// Keeps the table of hook slots and runs a slot's hooks when translated code calls run_hook.
// Loading sizes the table, adds hooks, marks return slots and then sorts, so each slot's list is
// already in running order. run_hook pushes the registers of the hook point on the calling
// thread's stack, and the getters read their value from the top of that stack. They write it to
// the registers of the hook that called them, so a hook sees the original result even after an
// earlier hook changed registers.
struct HookEntry {
    std::size_t mod_index;
    GuestFunction* function;
};

// at_return affects the sort order alone; run_hook treats both kinds of slot alike.
struct HookSlot {
    std::vector<HookEntry> hooks;
    bool at_return = false;
};

std::vector<HookSlot>& hook_slots() {
    static std::vector<HookSlot> slots;
    return slots;
}

// Starts with one all-zero context, so the getters read 0 outside any hook.
std::vector<RegisterContext>& saved_contexts() {
    // The bottom entry also keeps back() valid: SavedContext pops just what it pushed, so the
    // stack does not become empty.
    thread_local std::vector<RegisterContext> stack(1, RegisterContext{});
    return stack;
}

// Pops on every way out of run_hook, an exception from a hook included.
struct SavedContext {
    explicit SavedContext(const RegisterContext& ctx) { saved_contexts().push_back(ctx); }
    ~SavedContext() { saved_contexts().pop_back(); }
    // A copy would pop a second time and take away the context of an outer hook.
    SavedContext(const SavedContext&) = delete;
    SavedContext& operator=(const SavedContext&) = delete;
    const RegisterContext& get() const { return saved_contexts().back(); }
};

const RegisterContext& top_context() { return saved_contexts().back(); }

std::uint32_t low_word(gpr value) { return static_cast<std::uint32_t>(value); }

// Rebuilds the sign-extended form in which 32-bit values sit in registers: a low word of
// 0x80000000 becomes 0xFFFFFFFF80000000.
void get_return_s32(std::uint8_t*, RegisterContext* ctx) { ctx->r2 = sign_extend(low_word(top_context().r2)); }
void get_return_s16(std::uint8_t*, RegisterContext* ctx) {
    // Sign extension from bit 15: low bits 0xFFFE give -2, where get_return_u16 gives 65534.
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(top_context().r2)));
}
void get_return_u16(std::uint8_t*, RegisterContext* ctx) { ctx->r2 = static_cast<std::uint16_t>(top_context().r2); }
void get_return_s8(std::uint8_t*, RegisterContext* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(top_context().r2)));
}
void get_return_u8(std::uint8_t*, RegisterContext* ctx) { ctx->r2 = static_cast<std::uint8_t>(top_context().r2); }
void get_return_s64(std::uint8_t*, RegisterContext* ctx) {
    // By the 32-bit MIPS calling convention a 64-bit result comes back as two words, the high one
    // in r2 and the low one in r3, each extended separately.
    const RegisterContext& top = top_context();
    ctx->r2 = sign_extend(low_word(top.r2));
    ctx->r3 = sign_extend(low_word(top.r3));
}
void get_return_float(std::uint8_t*, RegisterContext* ctx) { ctx->f0.u32l = top_context().f0.u32l; }
// A double result lives in the whole 64-bit slot of f0 (both words, as the
// translated code keeps it with FR clear), so the slot is copied whole.
void get_return_double(std::uint8_t*, RegisterContext* ctx) { ctx->f0.u64 = top_context().f0.u64; }

} // namespace

void run_hook(std::uint8_t* rdram, RegisterContext* ctx, std::uint64_t slot) {
    auto& slots = hook_slots();
    if (slot >= slots.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                    static_cast<std::size_t>(slot), slots.size());
        report_error("Encountered an error with loaded mods: hook slot out of bounds");
        fatal_exit("lib/Vextrum/libtarnix/src/mod_hooks", __LINE__, "run_hook", 1);
    }
    const std::vector<HookEntry>& hooks = slots[slot].hooks;
    // An empty slot costs no saved context: nothing reads it.
    if (hooks.empty()) {
        return;
    }
    // Pushed once for the whole list. A hook that reaches another hook point pushes on the same
    // stack, which may move its contexts, so the loop calls get() again after each hook instead of
    // holding a reference.
    SavedContext saved(*ctx);
    for (const HookEntry& hook : hooks) {
        hook.function(rdram, ctx);
        *ctx = saved.get();
    }
}

void resize_hook_slots(std::size_t count) { hook_slots().resize(count); }
std::size_t num_hook_slots() { return hook_slots().size(); }
// at() throws on a slot beyond the table, which load_mods turns into a failed load.
void set_hook_slot_return(std::size_t slot, bool at_return) { hook_slots().at(slot).at_return = at_return; }
void add_hook(std::size_t slot, std::size_t mod_index, GuestFunction* function) {
    hook_slots().at(slot).hooks.push_back({mod_index, function});
}

void sort_hook_slots(const ModManager& manager) {
    for (HookSlot& slot : hook_slots()) {
        // With order indices 0, 1 and 2, an entry slot runs 0, 1, 2 and a return slot 2, 1, 0, so
        // the mods nest around the function. The order must be set before sorting, since at_return
        // is read here.
        std::sort(slot.hooks.begin(), slot.hooks.end(), [&](const HookEntry& a, const HookEntry& b) {
            const std::size_t ka = manager.get_mod_order_index(a.mod_index);
            const std::size_t kb = manager.get_mod_order_index(b.mod_index);
            return slot.at_return ? ka > kb : ka < kb;
        });
    }
}

void clear_hook_slots() {
    for (HookSlot& slot : hook_slots()) {
        slot.hooks.clear();
    }
    // The count falls to 0, so a slot number from before the unload is out of bounds in run_hook.
    hook_slots().clear();
}

std::size_t saved_context_depth() { return saved_contexts().size(); }

void register_hook_return_exports() {
    using overlays::register_base_export;
    // Signed, unsigned and pointer results of 32 bits share a getter because their register form
    // is the same; 8 and 16 bits need two each, as the extension differs.
    register_base_export("tarnixhook_get_return_s32", get_return_s32);
    register_base_export("tarnixhook_get_return_u32", get_return_s32);
    register_base_export("tarnixhook_get_return_ptr", get_return_s32);
    register_base_export("tarnixhook_get_return_s16", get_return_s16);
    register_base_export("tarnixhook_get_return_u16", get_return_u16);
    register_base_export("tarnixhook_get_return_s8", get_return_s8);
    register_base_export("tarnixhook_get_return_u8", get_return_u8);
    register_base_export("tarnixhook_get_return_s64", get_return_s64);
    register_base_export("tarnixhook_get_return_u64", get_return_s64);
    register_base_export("tarnixhook_get_return_float", get_return_float);
    register_base_export("tarnixhook_get_return_double", get_return_double);
}

} // namespace tarnix::mods
