/*
 * Drives the hook slots, the event table and the return getters directly with plain functions.
 * Hooks makes two mods and puts the one added last at the front, so load order differs from adding
 * order. The test hooks report through namespace-level variables, which tests read back after
 * run_hook or tarnix_trigger_event. The slot and event tables live outside the fixture, so tests
 * size them first and TearDown empties them.
 */
#include <bit>
#include <stdexcept>

#include "mod_manager_fixture.h"
#include "mods/mod_hooks.h"
#include "tarnix/overlays.h"

namespace {

using namespace mod_test;
namespace mods = tarnix::mods;
using tarnix::RegisterContext;

std::vector<std::string> calls;
std::vector<tarnix::gpr> seen_r2;

// Each N gives a separate function with its own address, so one body yields callbacks that can be
// told apart in calls.
template <int N>
void hook(std::uint8_t*, RegisterContext* ctx) {
    calls.push_back("hook" + std::to_string(N));
    seen_r2.push_back(ctx->r2);
    ctx->r2 = 5; // discarded: the next hook and the hooked function see the old value
}

void throwing_hook(std::uint8_t*, RegisterContext*) { throw std::runtime_error("from a hook"); }

// Looks the export up by name, so register_hook_return_exports must have run before. The memory
// argument is null, which suits only exports that work from the registers.
void call_export(const char* name, RegisterContext& ctx) { tarnix::overlays::get_base_export(name)(nullptr, &ctx); }

class Hooks : public ModManagerTest {
protected:
    // The base SetUp comes first because it creates the manager and its folders. index_of gives an
    // index among the opened mods, not a load position, so first can be smaller or larger than
    // second.
    void SetUp() override {
        ModManagerTest::SetUp();
        add_folder_mod("first", manifest("first"));
        add_folder_mod("second", manifest("second"));
        scan();
        // Load order: "second" at position 0, "first" at position 1.
        manager->set_mod_index("", "second", 0);
        first = index_of("first");
        second = index_of("second");
        calls.clear();
        seen_r2.clear();
        mods::register_hook_return_exports();
    }
    void TearDown() override {
        mods::clear_hook_slots();
        mods::clear_event_table();
    }
    std::size_t first = 0;
    std::size_t second = 0;
};

// The hooks are added as 1 then 2, against the load order, so the entry slot passes only if
// sort_hook_slots reorders it.
TEST_F(Hooks, EntrySlotsRunInLoadOrderReturnSlotsInReverseFromTheHookPointsContext) {
    mods::resize_hook_slots(3);
    mods::add_hook(0, first, hook<1>);
    mods::add_hook(0, second, hook<2>);
    mods::add_hook(1, first, hook<1>);
    mods::add_hook(1, second, hook<2>);
    mods::set_hook_slot_return(1, true);
    mods::sort_hook_slots(*manager);

    RegisterContext ctx{};
    ctx.r2 = 77;
    mods::run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"hook2", "hook1"}));
    // hook2 has already written 5 to its r2 when hook1 runs, yet both see 77: each hook starts
    // from the registers at the hook point.
    EXPECT_EQ(seen_r2, (std::vector<tarnix::gpr>{77, 77}));
    EXPECT_EQ(ctx.r2, 77u);
    calls.clear();
    mods::run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"hook1", "hook2"}));
    calls.clear();
    mods::run_hook(nullptr, &ctx, 2); // an empty slot
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ctx.r2, 77u);
    EXPECT_EQ(mods::saved_context_depth(), 1u);
}

TEST_F(Hooks, EventCallbacksRunInLoadOrder) {
    mods::resize_event_table(2);
    mods::add_event_callback(1, first, hook<1>);
    mods::add_event_callback(1, second, hook<2>);
    mods::sort_event_callbacks(*manager);
    RegisterContext ctx{};
    ctx.r2 = 9;
    mods::tarnix_trigger_event(nullptr, &ctx, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"hook2", "hook1"}));
    EXPECT_EQ(ctx.r2, 9u);
    mods::tarnix_trigger_event(nullptr, &ctx, 0);
    EXPECT_EQ(calls.size(), 2u);
}

// What the return getters give a hook whose hook point returned these registers.
RegisterContext got;
const char* getter = nullptr;

// Gives each register its own mark before calling the getter, so got shows which registers the
// getter wrote. The copy is needed because changes to ctx are dropped when the hook ends.
void getter_hook(std::uint8_t*, RegisterContext* ctx) {
    ctx->r2 = 0x1111;
    ctx->r3 = 0x2222;
    ctx->f0.u64 = 0x3333;
    ctx->f1.u64 = 0x4444;
    call_export(getter, *ctx);
    got = *ctx;
}

TEST_F(Hooks, ReturnGettersReadTheHookPointsResult) {
    mods::resize_hook_slots(1);
    mods::set_hook_slot_return(0, true);
    mods::add_hook(0, first, getter_hook);
    struct Case {
        const char* name;
        tarnix::gpr r2, r3;
        std::uint64_t f0;
        tarnix::gpr want_r2, want_r3;
        std::uint64_t want_f0;
    };
    const double pi_ish = 3.25;
    const std::uint64_t pi_bits = std::bit_cast<std::uint64_t>(pi_ish);
    // The unsigned narrow getters zero-extend and the signed ones sign-extend: s8 takes 0x80 from
    // 0x180 and gives 0xFFFFFFFFFFFFFF80. A 32-bit result is sign-extended even when unsigned, so
    // 0x80000000 becomes 0xFFFFFFFF80000000. A 64-bit result is split, with the high word in r2
    // and the low word in r3.
    for (Case c : {
             Case{"tarnixhook_get_return_u16", 0xFFFFFFFFFFFF8001, 0, 0, 0x8001, 0x2222, 0x3333},
             Case{"tarnixhook_get_return_s16", 0xFFFFFFFFFFFF8001, 0, 0, 0xFFFFFFFFFFFF8001, 0x2222, 0x3333},
             Case{"tarnixhook_get_return_u8", 0x1FF, 0, 0, 0xFF, 0x2222, 0x3333},
             Case{"tarnixhook_get_return_s8", 0x180, 0, 0, 0xFFFFFFFFFFFFFF80, 0x2222, 0x3333},
             Case{"tarnixhook_get_return_u32", 0x80000000, 0, 0, 0xFFFFFFFF80000000, 0x2222, 0x3333},
             Case{"tarnixhook_get_return_s64", 1, 2, 0, 1, 2, 0x3333},
             Case{"tarnixhook_get_return_u64", 0x80000000, 0x7FFFFFFF, 0, 0xFFFFFFFF80000000, 0x7FFFFFFF, 0x3333},
             Case{"tarnixhook_get_return_float", 0, 0, 0xAAAAAAAA40490FDB, 0x1111, 0x2222, 0x40490FDB},
             // A double result fills f0's whole slot (FR clear): both words come back.
             Case{"tarnixhook_get_return_double", 0, 0, pi_bits, 0x1111, 0x2222, pi_bits},
         }) {
        SCOPED_TRACE(c.name);
        getter = c.name;
        RegisterContext ctx{};
        ctx.r2 = c.r2;
        ctx.r3 = c.r3;
        ctx.f0.u64 = c.f0;
        mods::run_hook(nullptr, &ctx, 0);
        EXPECT_EQ(got.r2, c.want_r2);
        EXPECT_EQ(got.r3, c.want_r3);
        // A float occupies only the low word of f0, so the upper half is not compared.
        if (std::string(c.name) == "tarnixhook_get_return_float") {
            EXPECT_EQ(got.f0.u32l, static_cast<std::uint32_t>(c.want_f0));
        } else {
            EXPECT_EQ(got.f0.u64, c.want_f0);
        }
        EXPECT_EQ(got.f1.u64, 0x4444u); // untouched
    }
    // got still holds the last case, so the double must stay at the end of the table.
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(got.f0.u64), 3.25);
    // Outside any hook the getters read the thread's all-zero context.
    RegisterContext outside{};
    outside.r2 = 99;
    call_export("tarnixhook_get_return_s32", outside);
    EXPECT_EQ(outside.r2, 0u);
}

TEST_F(Hooks, AThrowingHookStillPopsItsSavedContext) {
    mods::resize_hook_slots(1);
    mods::add_hook(0, first, throwing_hook);
    RegisterContext ctx{};
    EXPECT_THROW(mods::run_hook(nullptr, &ctx, 0), std::runtime_error);
    // Depth 1 is the level with no hook running, when only the thread's base context is left.
    EXPECT_EQ(mods::saved_context_depth(), 1u);
}

using HooksDeathTest = Hooks;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. Each statement runs in
// a child process that exits, so the tables sized there do not reach this one. Index 2 of 2 and 3
// of 3 are the first past the end.
TEST_F(HooksDeathTest, UnknownSlotsAndEventsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mods::resize_hook_slots(2);
            RegisterContext ctx{};
            mods::run_hook(nullptr, &ctx, 2);
        },
        testing::ExitedWithCode(1), "Encountered an error with loaded mods: hook slot out of bounds");
    EXPECT_EXIT(
        {
            mods::resize_event_table(3);
            RegisterContext ctx{};
            mods::tarnix_trigger_event(nullptr, &ctx, 3);
        },
        testing::ExitedWithCode(1), "Encountered an error with loaded mods: event index out of bounds");
}

} // namespace
