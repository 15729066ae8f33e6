/*
 * Checks how mouse and stick steer a reticle in emulated console memory, and how its drawn
 * position is shifted between game frames. The fixture installs a fake clock, input service and
 * renderer, starts the aim code, and writes the reticle's fields straight into guest RAM. A test
 * then sets options, pushes SDL motion events, calls the steering once per imagined game frame and
 * reads the fields back. The smoothing tests also record earlier positions under packed keys and
 * call the offset callback themselves. Options, fields and unread motion carry over between steps,
 * so their order matters.
 */
#include <cstdlib>

#include <SDL.h>
#include <gtest/gtest.h>

#include "aim_state.h"
#include "fake_input.h"
#include "kvn/aim.h"
#include "kvn/clock.h"
#include "kvn/natives.h"
#include "kvn/patches.h"
#include "native_call.h"
#include "native_state.h"
#include "settings_fixture.h"

namespace {

using namespace kvn_test;

// The steering is handed aim_object as an argument, but reaches lock_state only through the
// pointer that SetUp stores in guest RAM.
constexpr std::uint32_t aim_object = 0x80520000;
constexpr std::uint32_t lock_state = 0x80521000;

class RecordingOffsets : public kvn::RendererService {
public:
    const char* gpu_description() override { return ""; }
    void set_screen_filter_mode(int) override {}
    void set_bloom_mode(int) override {}
    void set_transform_offset_callback(kvn::TransformOffsetCallback c) override { callback = c; }
    kvn::TransformOffsetCallback callback = nullptr;
};

// The program is given plain pointers to the fakes held here, so TearDown has to clear them before
// these members are destroyed.
class Aim : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        // An empty file of this name in the working directory switches the aim log on, so it has
        // to exist before kvn_aim_start runs.
        std::ofstream(folder / "kvn-aim-log") << "";
        declare_all();
        load_all();
        // Has to come before the lock-on pointer is written at the end of SetUp, or it would wipe
        // it.
        fixture::clear_console_ram();
        rdram = fixture::rdram();
        kvn::set_input_service(&input);
        kvn::set_renderer_service(&renderer);
        kvn::set_now_seconds_source(fake_clock);
        fake_now = 50.0;
        // The dummy driver needs no display. SDL reads the variable when video starts, so it is
        // set before SDL_Init.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        kvn::kvn_aim_start();
        // The state byte whose bit 2 enters the lock-on condition.
        tarnix::write_u32(rdram, tarnix::guest_address(0x800DA978), lock_state);
    }
    void TearDown() override {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        // SDL removes a watch only if both the function and the user data match those it was added
        // with.
        SDL_DelEventWatch(kvn::kvn_aim_mouse_watch, nullptr);
        SDL_Quit();
        kvn::set_now_seconds_source(nullptr);
        kvn::set_renderer_service(nullptr);
        kvn::set_input_service(nullptr);
        std::filesystem::current_path(previous);
        SettingsFixture::TearDown();
    }

    // Replaces the window of an earlier call, so one test can go through several sizes. A failed
    // ASSERT leaves only this helper, not the calling test.
    void open_window(int w, int h) {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        window = SDL_CreateWindow("aim", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    // A synthetic motion event through SDL's queue, which runs the event watch.
    void move(int x, int y, int xrel, int yrel) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window ? SDL_GetWindowID(window) : 0;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = xrel;
        e.motion.yrel = yrel;
        SDL_PushEvent(&e);
    }
    void set_reticle(float x, float y, float vx = 0, float vy = 0) {
        put_float(aim_object + 0x28, x);
        put_float(aim_object + 0x2C, y);
        put_float(aim_object + 0x58, vx);
        put_float(aim_object + 0x5C, vy);
    }
    // Copies the bits of the guest word into a float: 0x41700000 comes back as 15.0.
    float f(std::uint32_t offset) {
        const std::uint32_t b = tarnix::read_u32(rdram, tarnix::guest_address(aim_object + offset));
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
    void lock_on(bool on) { tarnix::write_u8(rdram, tarnix::guest_address(lock_state), on ? 0x04 : 0); }
    void demo(bool on) { tarnix::write_u8(rdram, tarnix::guest_address(0x800D4F00), on ? 1 : 0); }

    kvn::detail::FreshState<kvn::detail::AimState> aim_state;
    // Opened by kvn_aim_start in the test's folder, where SetUp switches it on.
    kvn::detail::FreshState<kvn::detail::AimLog> aim_log;
    kvn::detail::FreshState<kvn::detail::NativeState> native_state;
    FakeInput input;
    RecordingOffsets renderer;
    SDL_Window* window = nullptr;
    std::uint8_t* rdram = nullptr;
    std::filesystem::path previous;
};

TEST_F(Aim, RelativeMouseMovesTheReticleByTheSensitivity) {
    general->set_option_value("mouse_aim", std::uint32_t{1});
    open_window(1280, 720); // 3 pixels per unit
    set_reticle(5, 5, 2, 2);
    // 30 pixels / 3 = 10 units, so x goes from 5 to 15. The velocity of 2 is cleared, not added on
    // top.
    move(700, 400, 30, 0);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 15.0f);
    EXPECT_FLOAT_EQ(f(0x2C), 5.0f);
    EXPECT_EQ(f(0x58), 0.0f) << "the mouse's move replaces the stick's";
    move(700, 430, 0, 30);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x2C), -5.0f) << "down is negative";
    // The motion was taken: another frame without motion leaves the reticle.
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 15.0f);
    // At 100 the same 30 pixels make 20 units instead of 10, so x goes from 15 to 35.
    general->set_option_value("mouse_sensitivity_relative", 100.0);
    move(700, 430, 30, 0);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 35.0f);
}

struct Window {
    int w, h;
    int px, py;
    float x, y;
};

// The pointer's distance from the window's centre is divided by k, the smaller of width / 320 and
// height / 240. At 1280 by 720 that is min(4, 3) = 3, so pointer 730, 330 gives (730 - 640) / 3 =
// 30 and (360 - 330) / 3 = 10.
TEST_F(Aim, AbsoluteMousePutsTheReticleUnderThePointer) {
    general->set_option_value("mouse_aim", std::uint32_t{2});
    const Window cases[] = {
        {1280, 720, 640, 360, 0, 0},   // the centre
        {1280, 720, 730, 330, 30, 10}, // k = 3
        {640, 480, 340, 200, 10, 20},  // 4:3, k = 2
        {800, 800, 425, 375, 10, 10},  // taller than 4:3: k = width / 320 = 2.5
    };
    for (const Window& c : cases) {
        open_window(c.w, c.h);
        // Starts each case away from the expected result, so a reticle that was never moved can't
        // pass.
        set_reticle(99, 99);
        move(c.px, c.py, 1, 1);
        kvn::kvn_steer_reticle(rdram, aim_object);
        EXPECT_FLOAT_EQ(f(0x28), c.x) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(f(0x2C), c.y) << c.w << "x" << c.h;
    }
    // While lock-on holds and the hold byte is set, the mouse doesn't move it.
    lock_on(true);
    tarnix::write_u8(rdram, tarnix::guest_address(aim_object + 2), 1);
    move(0, 0, 1, 1);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 10.0f);
    // A UI taking input hides the motion altogether.
    lock_on(false);
    input.ui_taking_input = true;
    move(0, 0, 1, 1);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 10.0f);
}

TEST_F(Aim, StickSensitivityScalesTheGamesOwnMove) {
    general->set_option_value("mouse_aim", std::uint32_t{0});
    set_reticle(10, 10, 4, -2);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 10.0f) << "100% never changes it";
    // Steering adds only the difference from the game's own move, velocity x (sensitivity - 1). At
    // 200% that is 4 x 1, taking x from 10 to 14, and -2 x 1, taking y to 8. At 50% it is 4 x
    // -0.5, taking x from 14 to 12.
    enhancements->set_option_value("stick_sensitivity", 200.0);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 14.0f);
    EXPECT_FLOAT_EQ(f(0x2C), 8.0f);
    enhancements->set_option_value("stick_sensitivity", 50.0);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 12.0f);
    // The sensitivity is still 50%, so a call that ignored lock-on or the demo would take another
    // 2 off x.
    lock_on(true);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 12.0f) << "not while lock-on holds";
    lock_on(false);
    demo(true);
    kvn::kvn_steer_reticle(rdram, aim_object);
    EXPECT_FLOAT_EQ(f(0x28), 12.0f) << "not in a demo";
}

TEST_F(Aim, MouseAimToStickForLockOnTargets) {
    general->set_option_value("mouse_aim", std::uint32_t{1});
    open_window(1280, 720);
    std::int32_t x = 0, y = 0;
    enhancements->set_option_value("analog_aim", true);
    // The 80 is held to 64, while -23 passes through unchanged.
    kvn::kvn_mouse_aim_to_stick(rdram, aim_object, 80, -23, &x, &y);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, -23);
    enhancements->set_option_value("analog_aim", false);

    lock_on(true);
    x = y = 0;
    move(0, 0, 15, -15); // 5 by 5 units: under 8
    kvn::kvn_mouse_aim_to_stick(rdram, aim_object, 0, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // In all that is 30 / 3 = 10 units across and 40 / 3 = 13.33 up, a length of 16.67. Stretched
    // to a length of 64, x is 64 x 0.6 = 38.4 and y is 64 x 0.8 = 51.2, stored as 38 and 51.
    move(0, 0, 15, -25); // now 10, -13.33 units in all: the motion is read, not taken
    kvn::kvn_mouse_aim_to_stick(rdram, aim_object, 0, 0, &x, &y);
    EXPECT_EQ(x, 38);
    EXPECT_EQ(y, 51);
    // x and y are read as well as written: a step already there is kept, although the mouse motion
    // is still waiting.
    x = 16;
    y = 0;
    kvn::kvn_mouse_aim_to_stick(rdram, aim_object, 0, 0, &x, &y);
    EXPECT_EQ(x, 16) << "the stick's own steps win";
    lock_on(false);
    x = y = 0;
    kvn::kvn_mouse_aim_to_stick(rdram, aim_object, 0, 0, &x, &y);
    EXPECT_EQ(x, 0) << "only while lock-on holds";
}

TEST_F(Aim, InBetweenPositionsOfTheReticle) {
    ASSERT_EQ(renderer.callback, &kvn::kvn_reticle_offset_callback);
    enhancements->set_option_value("smooth_aiming", true);
    set_reticle(20, 10);
    kvn::kvn_steer_reticle(rdram, aim_object);
    float x = 0, y = 0;
    const std::uint32_t key = kvn::kvn_current_reticle_key(rdram, &x, &y);
    EXPECT_EQ(key, kvn::kvn_pack_reticle_key(0, 20, 10));
    EXPECT_EQ(x, 20.0f);
    float dx = 99, dy = 99;
    EXPECT_FALSE(renderer.callback(key, 0.5f, &dx, &dy)) << "no previous position yet";
    kvn::kvn_aim_record_key(key, 12, 6); // the hook drew it at 12, 6 last frame
    // The offset is (previous - current) x (1 - weight), with the weight held to 1 at most. At
    // 0.25 that is (12 - 20) x 0.75 = -6 and (6 - 10) x 0.75 = -3; at 2 nothing is left to move.
    struct {
        float weight, dx, dy;
    } cases[] = {{0.25f, -6, -3}, {0.5f, -4, -2}, {0.75f, -2, -1}, {0.0f, -8, -4}, {1.0f, 0, 0}, {2.0f, 0, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(renderer.callback(key, c.weight, &dx, &dy)) << c.weight;
        EXPECT_FLOAT_EQ(dx, c.dx) << c.weight;
        EXPECT_FLOAT_EQ(dy, c.dy) << c.weight;
    }
    // Out of reach: never moved.
    const std::uint32_t low = kvn::kvn_pack_reticle_key(0, 20, -106);
    // A previous position is recorded first, so the refusal comes from the reach and not from a
    // missing record.
    kvn::kvn_aim_record_key(low, 0, 0);
    EXPECT_FALSE(renderer.callback(low, 0.5f, &dx, &dy));
    const std::uint32_t wide = kvn::kvn_pack_reticle_key(0, 161, 0);
    kvn::kvn_aim_record_key(wide, 0, 0);
    EXPECT_FALSE(renderer.callback(wide, 0.5f, &dx, &dy));
    kvn::kvn_set_hud_widening(1.25f);
    EXPECT_TRUE(renderer.callback(wide, 0.5f, &dx, &dy)) << "the widened HUD reaches further";
    kvn::kvn_set_hud_widening(1.0f);
    // A pause: 0.3 s without a game frame stops the offsets.
    fake_now += 0.3;
    EXPECT_FALSE(renderer.callback(key, 0.5f, &dx, &dy));
    EXPECT_EQ(kvn::kvn_current_reticle_key(rdram, &x, &y), 0u);
}

TEST_F(Aim, SeventeenthKeyOverwritesTheOldest) {
    enhancements->set_option_value("smooth_aiming", true);
    set_reticle(0, 0);
    // One steered frame comes first, because the offsets stop when there has been no recent game
    // frame.
    kvn::kvn_steer_reticle(rdram, aim_object);
    float dx, dy;
    // Keys 0 to 16 are 17 keys for 16 places: the last one takes the place of key 0, and key 1
    // becomes the oldest one left.
    for (int i = 0; i < 17; i++) {
        kvn::kvn_aim_record_key(kvn::kvn_pack_reticle_key(0, static_cast<float>(i), 0), 100, 0);
    }
    EXPECT_FALSE(kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(0, 0, 0), 0, &dx, &dy));
    EXPECT_TRUE(kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(0, 1, 0), 0, &dx, &dy));
    EXPECT_TRUE(kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(0, 16, 0), 0, &dx, &dy));
}

TEST_F(Aim, HistoryOfPredictedPositions) {
    enhancements->set_option_value("smooth_aiming", true);
    // Frame 9 predicts x = 9 + 1 = 10, and the eighth newest, frame 2, predicts 2 + 1 = 3. y would
    // be 100 + 10 = 110 and is held to 104.
    for (int i = 0; i < 10; i++) {
        set_reticle(static_cast<float>(i), 100, 1, 10);
        kvn::kvn_steer_reticle(rdram, aim_object);
    }
    float x[8], y[8];
    ASSERT_EQ(kvn::kvn_aim_copy_history(x, y, 8), 8);
    EXPECT_EQ(x[0], 10.0f) << "position plus velocity, newest first";
    EXPECT_EQ(x[7], 3.0f);
    EXPECT_EQ(y[0], 104.0f) << "clamped";
    set_reticle(300, 0, 0, 0);
    kvn::kvn_steer_reticle(rdram, aim_object);
    kvn::kvn_aim_copy_history(x, y, 2);
    EXPECT_EQ(x[0], 144.0f);
    EXPECT_EQ(x[1], 10.0f);
    demo(true);
    kvn::kvn_steer_reticle(rdram, aim_object);
    float rx, ry;
    EXPECT_EQ(kvn::kvn_current_reticle_key(rdram, &rx, &ry), 0u) << "not steered in a demo";
}

// The callable is already installed when SetUp ends. It looks the option up at each call, so a
// change counts without a restart.
TEST_F(Aim, MouseCaptureFollowsTheOption) {
    ASSERT_TRUE(input.mouse_capture);
    general->set_option_value("mouse_aim", std::uint32_t{0});
    EXPECT_EQ(input.mouse_capture(), 0);
    general->set_option_value("mouse_aim", std::uint32_t{1});
    EXPECT_EQ(input.mouse_capture(), 1);
    general->set_option_value("mouse_aim", std::uint32_t{2});
    EXPECT_EQ(input.mouse_capture(), 2);
}

// The log is opened at its first line, once.
TEST_F(Aim, TheAimLog) {
    enhancements->set_option_value("smooth_aiming", true);
    set_reticle(20, 10, 1.5f, 0);
    fake_now += 1.25;
    kvn::kvn_steer_reticle(rdram, aim_object);
    kvn::kvn_aim_record_key(kvn::kvn_pack_reticle_key(0, 20, 10), 12, 6);
    float dx, dy;
    // At half weight the move is (12 - 20) x 0.5 = -4 and (6 - 10) x 0.5 = -2. The next call asks
    // for slot 1, which has no record, so it is logged as not moved.
    kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(0, 20, 10), 0.5f, &dx, &dy);
    kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(1, 20, 10), 0.5f, &dx, &dy);
    // The log is still open at this point, so its lines must already have reached the file.
    const std::string log = read_text(folder / "kvn_aim.log");
    EXPECT_EQ(log, "   0.0000 Smooth Aiming log on (game, list and shown lines start in a level)\n"
                   "   1.2500 game  steered 1 (option 1, demo 0, lock-on 0) at 20.00 10.00, velocity 1.50 0.00\n"
                   "   1.2500 shown drawn at 20.00 10.00 (slot 0), weight 0.50, moved -4.00 -2.00 (interpolated)\n"
                   "   1.2500 shown drawn at 20.00 10.00 (slot 1), weight 0.50, not moved (a mod's crosshair)\n");
}

} // namespace
