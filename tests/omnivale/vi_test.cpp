// The VI pass with an injected clock, the VI registers and the console
// library's VI and event calls. No event thread runs in this program: the
// tests read the gfx actions that a pass queues.

#include <gtest/gtest.h>

#include "event_queues.h"
#include "event_state.h"
#include "omnivale/message_queue.h"
#include "omnivale/events.h"
#include "omnivale/runtime.h"
#include "tarnix/runtime_state.h"
#include "test_rdram.h"

namespace {

using namespace ovtest;
using namespace omnivale::detail;
using omnivale::ViRegisters;

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int32_t VIQ = queue_addr(0), AIQ = queue_addr(1);
constexpr std::int32_t mode_addr = word_addr(64);

// Sleeps by jumping to the target; the test moves it further by hand.
class FakeClock final : public ViClock {
public:
    std::int64_t time = 0;
    std::vector<std::int64_t> sleeps;
    std::int64_t now() override { return time; }
    void sleep_until(std::int64_t ns) override {
        sleeps.push_back(ns);
        time = std::max(time, ns);
    }
};

std::vector<GfxAction> take_actions() {
    std::vector<GfxAction> actions;
    GfxAction action;
    while (gfx_action_queue().try_dequeue(action)) {
        actions.push_back(action);
    }
    return actions;
}

// Resets the VI records, the slots and the queues between tests.
class OmnivaleVi : public ::testing::Test {
protected:
    void SetUp() override {
        clear_test_area();
        take_actions();
        vi_states() = ViStates{};
        event_slots() = EventSlots{};
        tarnix::game_state_value().store(tarnix::game_state::none);
        create_mesg_queue(VIQ, ring_addr(0), 64);
        create_mesg_queue(AIQ, ring_addr(1), 64);
    }
    void TearDown() override {
        tarnix::game_state_value().store(tarnix::game_state::none);
        deliver();
    }
    static void deliver() {
        on_game_start_thread([] { omnivale::dequeue_external_messages(rdram()); });
    }
    static void write_mode(std::uint32_t control) {
        for (int i = 0; i < vi_mode::words; i++) {
            tarnix::write_u32(rdram(), guest(mode_addr + 4 * i), 0x1000 + i);
        }
        tarnix::write_u32(rdram(), guest(mode_addr + 4), control);
    }
};

TEST_F(OmnivaleVi, TicksFromTheStartTimeWithoutDrift) {
    FakeClock clock;
    ViThreadState state;
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 61; i++) {
        vi_pass(clock, state);
        counts.push_back(state.total_vis);
    }
    // Each pass waits for the next VI boundary of the program's own clock.
    for (std::size_t i = 1; i < counts.size(); i++) {
        EXPECT_EQ(counts[i], counts[i - 1] + 1) << i;
        EXPECT_GT(clock.sleeps[i], clock.sleeps[i - 1]);
    }
    EXPECT_EQ(clock.sleeps[60], second); // 60 VIs are one second, not 60 x 16.666 ms
    take_actions();
}

TEST_F(OmnivaleVi, ALatePassSkipsVisAndAFarTargetIsNotWaitedFor) {
    FakeClock clock;
    ViThreadState state;
    vi_pass(clock, state);
    vi_pass(clock, state);
    ASSERT_EQ(state.total_vis, 2u);
    take_actions();

    clock.time += 100'000'000; // 100 ms late
    vi_pass(clock, state);
    EXPECT_EQ(clock.sleeps.back(), clock.time); // no wait
    EXPECT_EQ(state.total_vis, 8u);             // 6 VIs skipped, not delivered in a burst
    EXPECT_EQ(take_actions().size(), 2u);       // one placeholder and one screen update

    // The next VI more than two seconds away: not slept for either.
    state.total_vis = 60 * 10;
    clock.time = 5 * second;
    vi_pass(clock, state);
    EXPECT_EQ(clock.sleeps.back(), 5 * second);
    EXPECT_EQ(state.total_vis, 301u);
    take_actions();
}

TEST_F(OmnivaleVi, BeforeAGameEachVIQueuesAPlaceholderFrameThenAScreenUpdateAndSendsNothing) {
    omnivale::vi_set_event(VIQ, 0xE1, 1);
    omnivale::set_event_mesg(omnivale::os_event::ai, AIQ, 0xA1);
    FakeClock clock;
    ViThreadState state;
    for (int i = 0; i < 4; i++) {
        vi_pass(clock, state);
    }
    std::vector<GfxAction> actions = take_actions();
    ASSERT_EQ(actions.size(), 8u);
    for (int i = 0; i < 4; i++) {
        auto* dummy = std::get_if<DummyWorkloadAction>(&actions[2 * i]);
        ASSERT_NE(dummy, nullptr) << i;
        EXPECT_EQ(dummy->framebuffer, i % 2 == 0 ? 0x80700000u : 0x80725800u);
        EXPECT_TRUE(std::holds_alternative<ScreenUpdateAction>(actions[2 * i + 1])) << i;
    }
    // The first screen update carries the registers of no pass yet; later ones the placeholder's.
    EXPECT_EQ(std::get<ScreenUpdateAction>(actions[1]).registers, ViRegisters{});
    ViRegisters placeholder = std::get<ScreenUpdateAction>(actions[3]).registers;
    EXPECT_EQ(placeholder.status, 0x311Eu);
    EXPECT_EQ(placeholder.origin, 0x00700000u + 0x280);
    EXPECT_EQ(placeholder.width, 320u);
    EXPECT_EQ(placeholder.h_start, 0x006C02ECu);
    deliver();
    EXPECT_TRUE(ring_messages(VIQ).empty());
    EXPECT_TRUE(ring_messages(AIQ).empty());
}

TEST_F(OmnivaleVi, RetraceCountTwoSendsEverySecondVIAndAIEveryVI) {
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    write_mode(0x3016);
    omnivale::vi_set_mode(rdram(), mode_addr);
    omnivale::vi_swap_buffer(addr(0x80200000));
    omnivale::vi_set_event(VIQ, 0xE1, 2);
    omnivale::set_event_mesg(omnivale::os_event::ai, AIQ, 0xA1);
    FakeClock clock;
    ViThreadState state;
    for (int i = 0; i < 6; i++) {
        vi_pass(clock, state);
    }
    std::vector<GfxAction> actions = take_actions();
    EXPECT_EQ(actions.size(), 6u); // screen updates only, once a game runs
    deliver();
    EXPECT_EQ(ring_messages(VIQ), (std::vector<std::uint32_t>(3, 0xE1)));
    EXPECT_EQ(ring_messages(AIQ), (std::vector<std::uint32_t>(6, 0xA1)));
    EXPECT_EQ(omnivale::vi_get_current_framebuffer(), addr(0x80200000));
}

TEST_F(OmnivaleVi, RegistersFromTheModeAndTheState) {
    write_mode(0x3016);
    ViState s;
    s.mode = reinterpret_cast<const std::uint32_t*>(tarnix::host_address(rdram(), guest(mode_addr)));
    s.control = 0x3216;
    s.framebuffer = addr(0x80100000);
    ViRegisters r = compute_vi_registers(s);
    EXPECT_EQ(r.status, 0x3216u);
    EXPECT_EQ(r.origin, 0x00100000u + 0x100A); // + the first field's origin
    EXPECT_EQ(r.width, 0x1002u);
    EXPECT_EQ(r.v_intr, 0x100Eu);
    EXPECT_EQ(r.v_current, 0u);
    EXPECT_EQ(r.burst, 0x1003u);
    EXPECT_EQ(r.h_start, 0x1007u);
    EXPECT_EQ(r.v_start, 0x100Cu);
    EXPECT_EQ(r.x_scale, 0x1008u);
    EXPECT_EQ(r.y_scale, 0x100Bu);
    s.state = vi_state_black;
    EXPECT_EQ(compute_vi_registers(s).h_start, 0u);
}

TEST_F(OmnivaleVi, SpecialFeaturesApplyInOrderLaterBitsWinning) {
    struct Case {
        std::uint32_t features;
        std::uint32_t control;
    };
    write_mode(0x3316);
    for (Case c : {Case{0x03, 0x3016}, Case{0x01, 0x301E}, Case{0x05, 0x301E | 0x04}, Case{0x30, 0x3006},
                   Case{0x10, 0x3016 | 0x10}, Case{0x40, 0x13016 & ~0x300u}, Case{0xC0, 0x3316}}) {
        omnivale::vi_set_mode(rdram(), mode_addr); // control 0x3316
        omnivale::vi_set_special_features(0x40);   // a known start: dither filter on
        omnivale::vi_set_special_features(0x80);   // and off again: back to 0x3316
        vi_states().next().control = 0x3016;
        omnivale::vi_set_special_features(c.features);
        EXPECT_EQ(vi_states().next().control, c.control) << std::hex << c.features;
    }
    // Before any mode was set there are no bits to copy back.
    vi_states() = ViStates{};
    vi_states().next().control = 0x10000;
    omnivale::vi_set_special_features(0x80);
    EXPECT_EQ(vi_states().next().control, 0u);
}

TEST_F(OmnivaleVi, EventSlotsOnlyForSpSiAiDp) {
    for (std::uint32_t event : {7u, 8u, 0u, 3u}) {
        omnivale::set_event_mesg(event, VIQ, 1);
    }
    EventSlots& slots = event_slots();
    for (const EventSlot* slot : {&slots.sp, &slots.si, &slots.ai, &slots.dp}) {
        EXPECT_EQ(slot->mq, 0);
    }
    omnivale::set_event_mesg(5, VIQ, 0x51);
    omnivale::send_si_message();
    omnivale::vi_black(true);
    EXPECT_EQ(vi_states().next().state, vi_state_black);
    omnivale::vi_black(false);
    EXPECT_EQ(vi_states().next().state, 0u);
    deliver();
    EXPECT_EQ(ring_messages(VIQ), (std::vector<std::uint32_t>{0x51}));
}

TEST_F(OmnivaleVi, AGraphicsTaskIsCopiedAtSubmissionOthersGoByPointer) {
    auto* task = reinterpret_cast<omnivale::OSTask*>(tarnix::host_address(rdram(), guest(word_addr(128))));
    *task = {};
    task->type = omnivale::graphics_task_type;
    task->data_ptr = 0x80123400;
    omnivale::submit_rsp_task(rdram(), word_addr(128));
    task->data_ptr = 0; // the game may reuse the record at once
    std::vector<GfxAction> actions = take_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<SpTaskAction>(actions[0]).task.data_ptr, 0x80123400u);

    task->type = 2;
    omnivale::submit_rsp_task(rdram(), word_addr(128));
    omnivale::OSTask* queued = nullptr;
    ASSERT_TRUE(sp_task_queue().try_dequeue(queued));
    EXPECT_EQ(queued, task);
    EXPECT_TRUE(take_actions().empty());
}

TEST(OmnivaleVirtualToPhysical, OnlyTheUnmappedSegmentsAreMasked) {
    struct Case {
        std::uint32_t in, out;
    };
    for (Case c : {Case{0x80700000, 0x00700000}, Case{0xA4000000, 0x04000000}, Case{0xBFFFFFFF, 0x1FFFFFFF},
                   Case{0xC0000000, 0xC0000000}, Case{0x00400000, 0x00400000}}) {
        EXPECT_EQ(omnivale::virtual_to_physical(c.in), c.out) << std::hex << c.in;
    }
}

} // namespace
