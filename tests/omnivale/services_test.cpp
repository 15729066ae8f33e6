// Controller, rumble-pak and audio services, the graphics configuration and
// error reporting.

#include <gtest/gtest.h>

#include <cmath>

#include "event_queues.h"
#include "omnivale/audio.h"
#include "omnivale/error_handling.h"
#include "omnivale/events.h"
#include "omnivale/input.h"
#include "omnivale/message_queue.h"
#include "omnivale/renderer.h"
#include "test_rdram.h"

namespace {

using namespace ovtest;
namespace input = omnivale::input;
namespace audio = omnivale::audio;

// A full axis gives 82 and a full diagonal 69 on both axes. (1, 1) lies outside the unit circle
// and gives the same result as (0.7071, 0.7071) on it. An infinite axis counts as centred just
// like NaN and leaves the other axis at its own value: (-INFINITY, -1) gives (0, -82).
TEST(OmnivaleStickToOctagon, AxesReach82AndDiagonals69) {
    struct Case {
        float x, y;
        int sx, sy;
    };
    for (Case c :
         {Case{1, 0, 82, 0}, Case{0, 1, 0, 82}, Case{-1, 0, -82, 0}, Case{1, 1, 69, 69}, Case{0.7071f, 0.7071f, 69, 69},
          Case{0.5f, 0, 41, 0}, Case{1, 0.5f, 75, 37}, Case{-1, -1, -69, -69}, Case{0, 0, 0, 0},
          // An axis that is no number reads as centred.
          Case{NAN, 1, 0, 82}, Case{1, NAN, 82, 0}, Case{INFINITY, 0, 0, 0}, Case{-INFINITY, -1, 0, -82},
          Case{NAN, NAN, 0, 0}}) {
        auto [sx, sy] = input::stick_to_octagon(c.x, c.y);
        EXPECT_EQ(sx, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(sy, c.sy) << c.x << "," << c.y;
    }
}

// Port 0: a controller with a rumble pak; port 1: another device with a pak of kind 2; others empty.
input::ConnectedDeviceInfo devices(int port) {
    switch (port) {
    case 0: return {1, 1};
    case 1: return {2, 2};
    // A controller without a pak: cont_init reports type 5 with status 0, and motor_init returns
    // 1.
    case 2: return {1, 0};
    default: return {0, 0};
    }
}
// Ports 0 and 1 answer with a different button each, 0x8000 and 0x8000 >> 1 = 0x4000. Port 0
// pushes the stick right and port 1 diagonally, which read_data turns into (82, 0) and (69, 69).
// Port 2 stays silent here although devices() reports a controller on it.
bool pads(int port, std::uint16_t* buttons, float* x, float* y) {
    if (port > 1) {
        return false;
    }
    *buttons = static_cast<std::uint16_t>(0x8000 >> port);
    *x = 1.0f;
    *y = port == 0 ? 0.0f : 1.0f;
    return true;
}
std::vector<std::pair<int, bool>> rumbles;
void rumble(int port, bool on) { rumbles.emplace_back(port, on); }
int polls = 0;
void poll() { polls++; }

class OmnivaleControllers : public ::testing::Test {
protected:
    void SetUp() override {
        clear_test_area();
        // The callbacks are shared by the whole process, so TearDown() takes them out again for
        // the tests that follow.
        input::set_callbacks({poll, pads, rumble, devices});
        rumbles.clear();
    }
    void TearDown() override { input::set_callbacks({}); }
    // A status record takes 4 bytes: a 16-bit type, then the status at offset 2 and the error at
    // 3. A pad record takes 6: 16-bit buttons, stick x and y at 2 and 3, and the error at 4.
    static std::int32_t status(int port) { return word_addr(16) + 4 * port; }
    static std::int32_t pad(int port) { return word_addr(32) + 6 * port; }
};

TEST_F(OmnivaleControllers, InitReportsEachPortsDevice) {
    const std::int32_t pattern = word_addr(0);
    EXPECT_EQ(input::cont_init(rdram(), status(0), pattern), 0);
    // One bit per port with a device: ports 0, 1 and 2 give 1 + 2 + 4 = 7, and the empty port 3
    // leaves its bit clear.
    EXPECT_EQ(tarnix::read_u8(rdram(), guest(pattern)), 0x07);
    struct Expect {
        std::uint16_t type;
        std::uint8_t status, err;
    };
    // Status is 1 where a pak is present, of either kind. The other device on port 1 has type 0
    // but no error; only the empty port 3 reports error 8.
    Expect expected[] = {{5, 1, 0}, {0, 1, 0}, {5, 0, 0}, {0, 0, 8}};
    for (int port = 0; port < 4; port++) {
        EXPECT_EQ(tarnix::read_u16(rdram(), guest(status(port))), expected[port].type) << port;
        EXPECT_EQ(tarnix::read_u8(rdram(), guest(status(port) + 2)), expected[port].status) << port;
        EXPECT_EQ(tarnix::read_u8(rdram(), guest(status(port) + 3)), expected[port].err) << port;
    }
    input::set_callbacks({});
    // Wipes the records of the first half, so the 8s checked below must come from this query.
    clear_test_area();
    input::cont_get_query(rdram(), status(0)); // no device-info callback: every port silent
    for (int port = 0; port < 4; port++) {
        EXPECT_EQ(tarnix::read_u8(rdram(), guest(status(port) + 3)), 8) << port;
    }
}

TEST_F(OmnivaleControllers, ReadDataWritesOnlyPortsThatAnswered) {
    input::cont_init(rdram(), status(0), word_addr(0));
    for (int port = 0; port < 4; port++) {
        // Marker values that the callback never supplies, so a write to a silent port would show.
        tarnix::write_u16(rdram(), guest(pad(port)), 0x1234);
        tarnix::write_u8(rdram(), guest(pad(port) + 4), 0x77);
    }
    input::cont_get_read_data(rdram(), pad(0));
    EXPECT_EQ(tarnix::read_u16(rdram(), guest(pad(0))), 0x8000);
    EXPECT_EQ(tarnix::read_s8(rdram(), guest(pad(0) + 2)), 82);
    EXPECT_EQ(tarnix::read_s8(rdram(), guest(pad(0) + 3)), 0);
    EXPECT_EQ(tarnix::read_u8(rdram(), guest(pad(0) + 4)), 0);
    EXPECT_EQ(tarnix::read_u16(rdram(), guest(pad(1))), 0x4000);
    EXPECT_EQ(tarnix::read_s8(rdram(), guest(pad(1) + 2)), 69);
    EXPECT_EQ(tarnix::read_s8(rdram(), guest(pad(1) + 3)), 69);
    for (int port : {2, 3}) { // untouched, errno included
        EXPECT_EQ(tarnix::read_u16(rdram(), guest(pad(port))), 0x1234) << port;
        EXPECT_EQ(tarnix::read_u8(rdram(), guest(pad(port) + 4)), 0x77) << port;
    }
    // The overload for host memory does mark a silent port, with error 8, where the one for guest
    // memory leaves its record untouched.
    input::OSContPad host[4];
    input::cont_get_read_data(host);
    EXPECT_EQ(host[2].err_no, 8);
}

TEST_F(OmnivaleControllers, StartReadPollsAndPostsTheSiEvent) {
    create_mesg_queue(queue_addr(0), ring_addr(0), 4);
    omnivale::set_event_mesg(omnivale::os_event::si, queue_addr(0), 0x51);
    polls = 0;
    // Both calls post the SI event, hence 0x51 twice in the ring, but only the read polls the
    // devices.
    EXPECT_EQ(input::cont_start_read(), 0);
    EXPECT_EQ(input::cont_start_query(), 0);
    EXPECT_EQ(polls, 1);
    // The test thread is no game thread, so its posts wait as external messages until they are
    // dequeued here.
    on_game_start_thread([] { omnivale::dequeue_external_messages(rdram()); });
    EXPECT_EQ(ring_messages(queue_addr(0)), (std::vector<std::uint32_t>{0x51, 0x51}));
    // Detaches the event, so later SI events don't post into this test's queue.
    omnivale::set_event_mesg(omnivale::os_event::si, 0, 0);
}

TEST_F(OmnivaleControllers, MotorInitAndAccess) {
    const std::int32_t pfs = word_addr(64);
    struct Case {
        int channel;
        std::int32_t result;
    };
    // A rumble pak gives 0, a controller without a pak 1, and a port with another device or none
    // 4. The record's queue and its 0xFF byte are written even when the call fails.
    for (Case c : {Case{0, 0}, Case{1, 4}, Case{2, 1}, Case{3, 4}}) {
        EXPECT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, c.channel), c.result) << c.channel;
        EXPECT_EQ(tarnix::read_u8(rdram(), guest(pfs + 101)), 0xFF);
        EXPECT_EQ(tarnix::read_u32(rdram(), guest(pfs + 4)), static_cast<std::uint32_t>(queue_addr(1)));
    }
    // A controller holding a pak that is no rumble pak.
    input::set_callbacks({poll, pads, rumble, [](int) { return input::ConnectedDeviceInfo{1, 2}; }});
    EXPECT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, 0), 11);
    // The failed motor_init above leaves the record not set up, so the access returns 5 without a
    // rumble.
    EXPECT_EQ(input::motor_access(rdram(), pfs, 1), 5); // not set up
    input::set_callbacks({poll, pads, rumble, devices});
    ASSERT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, 0), 0);
    EXPECT_EQ(input::motor_access(rdram(), pfs, 1), 0);
    EXPECT_EQ(input::motor_access(rdram(), pfs, 0), 0);
    EXPECT_EQ(rumbles, (std::vector<std::pair<int, bool>>{{0, true}, {0, false}}));
    // Channels beyond the four ports reach no callback, from either call.
    rumbles.clear();
    input::set_callbacks({poll, pads, rumble, [](int port) -> input::ConnectedDeviceInfo {
                              if (port < 0 || port > 3) {
                                  ADD_FAILURE() << "device info asked for port " << port;
                              }
                              return {1, 1};
                          }});
    // The callback would report a rumble pak on any port, so the 4 can only come from the check of
    // the channel itself.
    for (int channel : {4, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, channel), 4) << channel;
    }
    ASSERT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, 3), 0);
    // The record lies in guest memory, where the game can change it after a good motor_init.
    // motor_access therefore has to check the channel again before it calls back.
    tarnix::write_u32(rdram(), guest(pfs + 8), 4); // the game moved the record's channel
    EXPECT_EQ(input::motor_access(rdram(), pfs, 1), 4);
    EXPECT_TRUE(rumbles.empty());
    input::set_callbacks({});
    EXPECT_EQ(input::motor_init(rdram(), queue_addr(1), pfs, 0), 4);
}

std::vector<std::pair<const std::int16_t*, std::size_t>> queued;
std::size_t frames = 0;
std::vector<std::uint32_t> rates;

TEST(OmnivaleAudio, BuffersRatesAndRemainingBytes) {
    audio::set_callbacks({[](std::int16_t* s, std::size_t n) { queued.emplace_back(s, n); }, [] { return frames; },
                          [](std::uint32_t hz) { rates.push_back(hz); }});
    audio::init();
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{48000}));
    // One byte is less than one 16-bit sample, so nothing reaches the callback.
    audio::queue_buffer(rdram(), word_addr(0), 1);
    EXPECT_TRUE(queued.empty());
    audio::queue_buffer(rdram(), word_addr(0), 3840);
    ASSERT_EQ(queued.size(), 1u);
    // The callback gets a pointer into guest memory itself, and a count in samples: 3840 / 2 =
    // 1920.
    EXPECT_EQ(queued[0].first,
              reinterpret_cast<const std::int16_t*>(tarnix::host_address(rdram(), guest(word_addr(0)))));
    EXPECT_EQ(queued[0].second, 1920u);

    frames = 1000;
    // A frame is 4 bytes, so 1000 frames are 4000 bytes. The allowance at 48000 Hz is 800, which
    // leaves 3200.
    EXPECT_EQ(audio::get_remaining_bytes(), 3200u);
    frames = 100;
    // 100 frames are 400 bytes, less than the allowance of 800. The result stops at 0 instead of
    // wrapping round as an unsigned number.
    EXPECT_EQ(audio::get_remaining_bytes(), 0u);
    audio::set_frequency(32000); // allowance 533
    frames = 1000;
    EXPECT_EQ(audio::get_remaining_bytes(), 4000u - 533u);
    audio::set_callbacks({});
    audio::set_frequency(48000);
    EXPECT_EQ(audio::get_remaining_bytes(), 0u); // 100 bytes assumed, below the allowance
}

TEST(OmnivaleGraphicsConfig, EverySetQueuesAnUpdateAndGetCopies) {
    omnivale::detail::GfxAction action;
    // The action queue is shared by the process; entries from earlier tests would spoil the count.
    while (omnivale::detail::gfx_action_queue().try_dequeue(action)) {}
    omnivale::renderer::GraphicsConfig config;
    config.res_option = 2;
    config.api_option = 2;
    omnivale::renderer::set_graphics_config(config);
    // The same configuration again: it must queue a second update although nothing has changed.
    omnivale::renderer::set_graphics_config(config);
    EXPECT_EQ(omnivale::renderer::get_graphics_config(), config);
    int updates = 0;
    while (omnivale::detail::gfx_action_queue().try_dequeue(action)) {
        updates += std::holds_alternative<omnivale::detail::UpdateConfigAction>(action);
    }
    EXPECT_EQ(updates, 2);
}

TEST(OmnivaleGraphicsApiName, BuiltInNamesOrTheCallbacks) {
    using omnivale::renderer::GraphicsApi;
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(GraphicsApi::Auto), "Auto");
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(GraphicsApi::D3D12), "D3D12");
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "Vulkan");
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(GraphicsApi::Metal), "Metal");
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(static_cast<GraphicsApi>(7)), "[Unknown graphics API]");
    omnivale::renderer::set_callbacks({nullptr, [](int api) { return "API " + std::to_string(api); }});
    // A registered callback replaces the built-in names, also for a value that has one.
    EXPECT_EQ(omnivale::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "API 2");
    omnivale::renderer::set_callbacks({});
}

std::vector<std::string> boxes;

TEST(OmnivaleErrorHandling, MessageBoxWritesStandardErrorThenTheCallback) {
    testing::internal::CaptureStderr();
    omnivale::error_handling::message_box("No callback");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No callback\n");
    omnivale::error_handling::set_callbacks({[](const char* text) { boxes.emplace_back(text); }});
    testing::internal::CaptureStderr();
    omnivale::error_handling::message_box("Shown");
    // Standard error gets the text and a newline even when a callback is set, while the callback
    // gets the text alone.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Shown\n");
    EXPECT_EQ(boxes, (std::vector<std::string>{"Shown"}));
    omnivale::error_handling::set_callbacks({});
}

using OmnivaleErrorHandlingDeathTest = ::testing::Test;

TEST_F(OmnivaleErrorHandlingDeathTest, QuickExitReportsWhereAndEndsWithTheStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression matched against the child's standard error, hence the
    // escaped dots. The exit status has to match as well.
    EXPECT_EXIT(omnivale::error_handling::quick_exit("src/pi.cpp", 42, "do_dma", 3), testing::ExitedWithCode(3),
                "Exiting with exit status '3'\\. Function do_dma, at file src/pi\\.cpp:42");
    // No render callbacks are set, so the call must name the missing one and then end through the
    // same exit report, with status 1.
    EXPECT_EXIT(omnivale::renderer::create_render_context(rdram(), {}, false), testing::ExitedWithCode(1),
                "The mandatory render callback `create_render_context` was not registered\n"
                "Exiting with exit status '1'\\. Function create_render_context");
}

} // namespace
