// The gfx, SP task and VI threads, started once for this program with a fake
// renderer context, and ended once every test is over.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "fake_renderer.h"
#include "omnivale/events.h"
#include "omnivale/message_queue.h"
#include "omnivale/renderer.h"
#include "omnivale/runtime.h"
#include "omnivale/threads.h"
#include "tarnix/rsp.h"
#include "tarnix/runtime_state.h"
#include "test_rdram.h"

namespace {

using namespace ovtest;
using Calls = std::vector<std::string>;
using omnivale::renderer::GraphicsApi;
using omnivale::renderer::SetupResult;

constexpr std::int32_t task_addr = word_addr(256);
constexpr std::int32_t marker = word_addr(8);

std::atomic<int> vi_callbacks{0};
std::atomic<int> gfx_inits{0};
std::atomic<bool> tables_ready_at_init{false};
std::string factory_arguments;

std::unique_ptr<omnivale::renderer::RendererContext> make_context(std::uint8_t* ram, omnivale::WindowHandle window,
                                                                  bool developer_mode) {
    factory_arguments = std::string(ram == rdram() ? "rdram" : "other") + " " +
                        std::to_string(reinterpret_cast<std::uintptr_t>(window.window)) + " " +
                        std::to_string(window.thread_id) + (developer_mode ? " dev" : " plain");
    return std::make_unique<FakeRendererContext>(SetupResult::Success, GraphicsApi::Vulkan);
}

std::int32_t microcode_exit = 1;
// A translated audio microcode: copies its first DMEM word and the task's type to RDRAM.
std::int32_t fake_audio_ucode(std::uint8_t* ram, std::uint32_t) {
    std::uint32_t word, type;
    std::memcpy(&word, tarnix::rsp::dmem.data(), 4);
    std::memcpy(&type, tarnix::rsp::dmem.data() + tarnix::rsp::dmem_task_offset, 4);
    tarnix::write_u32(ram, guest(marker), word);
    tarnix::write_u32(ram, guest(marker + 4), type);
    return microcode_exit;
}
tarnix::RspUcodeFunction* lookup(const omnivale::OSTask*) { return fake_audio_ucode; }

class EventThreadsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        tarnix::set_rsp_microcode_callback(lookup);
        omnivale::set_callbacks({tarnix::rsp_constants_init, tarnix::run_rsp_microcode}, {make_context, nullptr}, {},
                                {}, {},
                                {[] { vi_callbacks++; },
                                 [] {
                                     gfx_inits++;
                                     // The gfx-init callback runs before the RSP tables are built.
                                     tables_ready_at_init = tarnix::rsp::reciprocals[0] == 0xFFFF;
                                 }},
                                {}, {});
        // The test program's main thread stands for the Game Start Thread.
        omnivale::preinit(rdram(), {reinterpret_cast<void*>(0x1234), 77});
    }
    void TearDown() override {
        tarnix::exit_flags().fetch_or(tarnix::exit_flag_quit);
        tarnix::signal_main_loop_end();
        omnivale::join_event_threads();
        omnivale::join_thread_cleaner();
        Calls calls = renderer_record().calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "shut down");
        EXPECT_EQ(calls.back(), "destroyed");
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new EventThreadsEnvironment);

omnivale::OSTask* task() {
    return reinterpret_cast<omnivale::OSTask*>(tarnix::host_address(rdram(), guest(task_addr)));
}

// On a game thread: waits until the ring holds n messages.
void receive(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ring_messages(Q0).size() < n && std::chrono::steady_clock::now() < deadline) {
        omnivale::wait_for_external_message_timed(rdram(), 100);
    }
}

TEST(OmnivaleGfxThread, CreatesTheContextOnceThenCallsTheInitCallbacks) {
    EXPECT_EQ(factory_arguments, "rdram 4660 77 plain");
    EXPECT_EQ(gfx_inits.load(), 1);
    EXPECT_FALSE(tables_ready_at_init.load());
    EXPECT_EQ(tarnix::rsp::reciprocals[0], 0xFFFF); // the RSP init callback ran too
    EXPECT_TRUE(omnivale::is_game_thread());        // preinit marked the Game Start Thread
}

TEST(OmnivaleGfxThread, PlaceholderFramesAlternateAndEachIsFollowedByAScreenUpdate) {
    ASSERT_TRUE(renderer_record().wait_for([](const Calls& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.starts_with("placeholder"); }) >= 5;
    }));
    Calls frames;
    for (const std::string& c : renderer_record().calls()) {
        if (c.starts_with("placeholder") || c.starts_with("screen")) {
            frames.push_back(c);
        }
    }
    // The very first screen update comes before any VI register was computed.
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(frames[0], "placeholder 80700000");
    EXPECT_EQ(frames[1], "screen 00000000");
    EXPECT_EQ(frames[2], "placeholder 80725800");
    EXPECT_EQ(frames[3], "screen 00700280"); // the first placeholder's origin
    EXPECT_EQ(frames[4], "placeholder 80700000");
    EXPECT_EQ(frames[5], "screen 00725A80");
}

TEST(OmnivaleGfxThread, AGraphicsTaskReachesTheRendererBetweenTheSpAndDpMessages) {
    clear_test_area();
    renderer_record().hold_display_lists();
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        omnivale::set_event_mesg(omnivale::os_event::sp, Q0, 0x5B);
        omnivale::set_event_mesg(omnivale::os_event::dp, Q0, 0xD9);
        *task() = {};
        task()->type = omnivale::graphics_task_type;
        task()->data_ptr = 0x80222220;
        omnivale::submit_rsp_task(rdram(), task_addr);
        receive(1);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{0x5B}));
        // The display list is inside the renderer, held there; no DP message yet.
        EXPECT_TRUE(renderer_record().wait_for([](const Calls& calls) {
            return std::find(calls.begin(), calls.end(), "display list 80222220") != calls.end();
        }));
        omnivale::wait_for_external_message_timed(rdram(), 20);
        EXPECT_EQ(ring_messages(Q0).size(), 1u);
        renderer_record().release_display_list();
        receive(2);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{0x5B, 0xD9}));
    });
    omnivale::set_event_mesg(omnivale::os_event::sp, 0, 0);
    omnivale::set_event_mesg(omnivale::os_event::dp, 0, 0);
}

// The VI thread queues a placeholder frame every VI while no game runs; those
// still queued behind a slow renderer when the game starts are not drawn, so
// the game's first tasks do not wait behind them.
TEST(OmnivaleGfxThread, PlaceholdersStillQueuedWhenTheGameStartsAreNotDrawn) {
    clear_test_area();
    renderer_record().hold_display_lists();
    on_game_start_thread([] {
        *task() = {};
        task()->type = omnivale::graphics_task_type;
        task()->data_ptr = 0x80333330;
        omnivale::submit_rsp_task(rdram(), task_addr);
    });
    ASSERT_TRUE(renderer_record().wait_for([](const Calls& calls) {
        return std::find(calls.begin(), calls.end(), "display list 80333330") != calls.end();
    }));
    // The renderer is busy for 12 VIs: 12 placeholders and screen updates queue up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    renderer_record().release_display_list();
    const auto after_list = [](const Calls& calls) {
        return Calls(std::find(calls.begin(), calls.end(), "display list 80333330"), calls.end());
    };
    EXPECT_TRUE(renderer_record().wait_for([&](const Calls& calls) {
        const Calls later = after_list(calls);
        return std::count_if(later.begin(), later.end(), [](const std::string& c) { return c.starts_with("screen"); }) >=
               14;
    }));
    const Calls later = after_list(renderer_record().calls());
    EXPECT_EQ(std::count_if(later.begin(), later.end(),
                            [](const std::string& c) { return c.starts_with("placeholder"); }),
              0);
    tarnix::game_state_value().store(tarnix::game_state::none);
}

TEST(OmnivaleSpTaskThread, RunsAnAudioTaskThroughTheMicrocodeThenSendsTheSpMessage) {
    clear_test_area();
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 8);
        omnivale::set_event_mesg(omnivale::os_event::sp, Q0, 0x5A);
        tarnix::write_u32(rdram(), guest(word_addr(512)), 0xCAFEF00D); // the microcode's data
        *task() = {};
        task()->type = 2;
        task()->ucode_data = static_cast<std::uint32_t>(word_addr(512));
        omnivale::submit_rsp_task(rdram(), task_addr);
        receive(1);
        EXPECT_EQ(ring_messages(Q0), (std::vector<std::uint32_t>{0x5A}));
        // The SP message orders the microcode's writes before the game's reads.
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(marker)), 0xCAFEF00Du);
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(marker + 4)), 2u);
    });
    omnivale::set_event_mesg(omnivale::os_event::sp, 0, 0);
}

TEST(OmnivaleGfxThread, ConfigurationUpdatesApplyOnlyChanges) {
    omnivale::renderer::GraphicsConfig config;
    config.res_option = 3;
    omnivale::renderer::set_graphics_config(config);
    omnivale::renderer::set_graphics_config(config);
    EXPECT_TRUE(renderer_record().wait_for([](const Calls& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.starts_with("config"); }) >= 2;
    }));
    Calls configs;
    for (const std::string& c : renderer_record().calls()) {
        if (c.starts_with("config")) {
            configs.push_back(c);
        }
    }
    EXPECT_EQ(configs, (Calls{"config 0->3 applied", "config 3->3 unchanged"}));
}

using OmnivaleSpTaskThreadDeathTest = ::testing::Test;

TEST_F(OmnivaleSpTaskThreadDeathTest, AFailedTaskEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            microcode_exit = 0;
            *task() = {};
            task()->type = 2;
            omnivale::submit_rsp_task(rdram(), task_addr);
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        testing::ExitedWithCode(1),
        "RSP ucode 2 exited unexpectedly\\. exit_reason: 0\nFailed to execute task type: 2\nExiting with exit status "
        "'1'");
}

// Slow on purpose: about one second of real VIs once a game runs.
TEST(OmnivaleViThread, DeliversAboutSixtyViMessagesASecond) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a measure of real time; under ThreadSanitizer the threads run too slowly for it";
#endif
    clear_test_area();
    // As at the launcher: the VI clock has run (and set its placeholder mode)
    // before a game starts; the game never sets a mode of its own here.
    ASSERT_TRUE(renderer_record().wait_for(
        [](const Calls& calls) { return std::find(calls.begin(), calls.end(), "screen 00700280") != calls.end(); }));
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    int callbacks_before = vi_callbacks.load();
    on_game_start_thread([] {
        create_mesg_queue(Q0, ring_addr(0), 200);
        omnivale::vi_set_event(Q0, 0xE1, 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            omnivale::wait_for_external_message_timed(rdram(), 10);
        }
        omnivale::vi_set_event(0, 0, 1);
    });
    std::size_t vis = ring_messages(Q0).size();
    EXPECT_GE(vis, 45u);
    EXPECT_LE(vis, 75u);
    int callbacks = vi_callbacks.load() - callbacks_before;
    EXPECT_GE(callbacks, 45);
    EXPECT_LE(callbacks, 75);
}

} // namespace
