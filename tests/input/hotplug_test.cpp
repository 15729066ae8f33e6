// Controller hot-plug through SDL's event queue with virtual controllers:
// identities, profiles across re-attach, closing removed controllers, and
// rumble reaching the device.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/events.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "input_state.h"
#include "test_support/sdl_fixture.h"

using namespace tarnixinput;
using kvn_test::VirtualPad;

namespace {

class HotPlugTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        // The library keeps plain pointers to these fixture members. gtest builds a new fixture
        // for each test, so TearDown has to clear them before they dangle.
        set_input_settings(&settings);
        set_ui_services(&ui);
    }
    void TearDown() override {
        set_input_settings(nullptr);
        set_ui_services(nullptr);
    }

    // Attached, then announced by SDL through the event queue.
    std::unique_ptr<VirtualPad> plug(const char* serial, const char* name = "Virtual Pad") {
        // The serial must be set before handle_events, so that it is in place when the added event
        // is handled. The test does not open the controller itself: handling the event does, and
        // pad->controller is only the handle looked up by id afterwards.
        auto pad = std::make_unique<VirtualPad>(name);
        if (serial != nullptr) pad->set_serial(serial);
        handle_events();
        pad->controller = get_controller_by_instance_id(pad->instance_id);
        EXPECT_NE(pad->controller, nullptr);
        return pad;
    }

    // Rebuilds the device key from SDL's GUID numbers instead of calling make_device_key. Vendor
    // and product appear in decimal, 0x1234 as 4660 and 0x5678 as 22136; version and CRC come from
    // the device. An empty serial leaves "SERIAL__VID_".
    static std::string expected_key(const char* serial, SDL_GameController* controller) {
        Uint16 vendor, product, version, crc;
        SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(controller)), &vendor, &product,
                                &version, &crc);
        EXPECT_EQ(vendor, 0x1234);
        EXPECT_EQ(product, 0x5678);
        return std::string("SERIAL_") + serial + "_VID_4660_PID_22136_VERSION_" + std::to_string(version) + "_CRC16_" +
               std::to_string(crc);
    }

    // Members are destroyed in reverse order, so this one outlives the SDL session, the settings
    // and the UI. Pads local to a test body are gone before that, while SDL is still running.
    platform::FreshState<tarnixinput::detail::InputState> input_state;
    kvn_test::SdlSession sdl;
    kvn_test::FakeSettings settings;
    kvn_test::RecordingUi ui;
};

} // namespace

TEST_F(HotPlugTest, ReattachedSerialGetsItsProfileBack) {
    auto pad = plug("AAA");
    const ControllerIdentity identity = get_controller_identity(pad->controller);
    EXPECT_EQ(identity.serial, "AAA");
    EXPECT_NE(identity.hash, 0u);
    const std::int32_t profile = get_controller_profile(pad->controller);
    ASSERT_GE(profile, 0);
    EXPECT_EQ(get_profile(profile).key, expected_key("AAA", pad->controller));
    EXPECT_EQ(get_profile_name(profile), "Controller");
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), (InputBinding{InputType::ControllerButton, 0}));
    // An edit in slot 1 marks the profile, so the check after the re-attach can tell it was kept.
    set_input_binding(profile, GameInput::A, 1, {InputType::ControllerButton, 7});
    poll_inputs();
    EXPECT_TRUE(is_controller_connected(pad->instance_id));

    // Removed: out of the table at once, closed after the next poll.
    SDL_GameController* old_handle = pad->controller;
    const SDL_JoystickID old_id = pad->instance_id;
    pad->detach();
    handle_events();
    EXPECT_EQ(get_controller_by_instance_id(old_id), nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(old_id), old_handle); // still open for readers
    // This poll closes the controller, so old_handle dangles from here on; above it was only
    // compared, never used.
    poll_inputs();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(old_id), nullptr);
    EXPECT_FALSE(is_controller_connected(old_id));
    EXPECT_EQ(get_controller_count(), 0u);

    auto again = plug("AAA");
    // SDL gives a re-attached device a new instance id, so the id cannot lead back to the profile.
    // The identity does, to the same index with the edit still in it.
    EXPECT_NE(again->instance_id, old_id);
    EXPECT_EQ(get_controller_profile(again->controller), profile);
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 1), (InputBinding{InputType::ControllerButton, 7}));
    EXPECT_EQ(get_known_controller_count(), 1);
}

// Two controllers of one model share the GUID numbers; the serial gives each
// its own device key and the instance id its own record.
TEST_F(HotPlugTest, IdenticalControllersToldApartBySerial) {
    auto first = plug("S1");
    auto second = plug("S2");
    const ControllerIdentity a = get_controller_identity(first->controller);
    const ControllerIdentity b = get_controller_identity(second->controller);
    // The hash leaves the serial out, so it is equal for both; only the device key separates them.
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_NE(make_device_key(a), make_device_key(b));
    EXPECT_EQ(make_device_key(a), expected_key("S1", first->controller));
    EXPECT_NE(first->controller, second->controller);
    EXPECT_EQ(get_controller_by_instance_id(first->instance_id), first->controller);
    EXPECT_EQ(get_controller_by_instance_id(second->instance_id), second->controller);
    // One record, the first one met.
    EXPECT_EQ(get_controller_profile(second->controller), get_controller_profile(first->controller));
    ASSERT_EQ(get_known_controller_count(), 1);
    EXPECT_EQ(get_known_controller(0).identity.serial, "S1");
    poll_inputs();
    EXPECT_EQ(get_controller_count(), 2u);
}

TEST_F(HotPlugTest, ControllerWithoutSerialMatchedByGuidNumbers) {
    auto pad = plug(nullptr);
    const ControllerIdentity identity = get_controller_identity(pad->controller);
    EXPECT_EQ(identity.serial, "");
    const std::int32_t profile = get_controller_profile(pad->controller);
    EXPECT_EQ(get_profile(profile).key, expected_key("", pad->controller));
    EXPECT_NE(get_profile(profile).key.find("SERIAL__VID_"), std::string::npos);
    pad->detach();
    handle_events();
    auto again = plug(nullptr);
    EXPECT_EQ(get_controller_profile(again->controller), profile);
    // Another model (the name's CRC differs) is another identity.
    auto other = plug(nullptr, "Other Pad");
    EXPECT_NE(get_controller_identity(other->controller).hash, identity.hash);
    EXPECT_NE(get_controller_profile(other->controller), profile);
    EXPECT_EQ(get_known_controller_count(), 2);
}

TEST_F(HotPlugTest, SinglePlayerModeRecordsUntilItEnds) {
    set_single_player_mode(true);
    auto pad = plug("REC");
    EXPECT_EQ(get_controller_profile(pad->controller), -1);
    EXPECT_EQ(get_known_controller_count(), 0);
    // There is no replug or poll in between: ending the mode is enough to file the controller that
    // was held back.
    set_single_player_mode(false);
    const std::int32_t profile = get_controller_profile(pad->controller);
    ASSERT_GE(profile, 0);
    EXPECT_EQ(get_profile(profile).key, expected_key("REC", pad->controller));
}

TEST_F(HotPlugTest, FailedOpenAddsNothing) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERDEVICEADDED;
    event.cdevice.which = 40; // no such device index
    testing::internal::CaptureStdout();
    // The event is handed over directly, without the queue. The "added" line is printed before the
    // open is tried, the instance id only after it succeeds. rfind from position 0 is a
    // starts-with test, so further output after the first line is allowed.
    EXPECT_FALSE(handle_sdl_event(event));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Controller added: 40\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Instance ID"), std::string::npos);
    EXPECT_EQ(get_known_controller_count(), 0);
    poll_inputs();
    EXPECT_EQ(get_controller_count(), 0u);
}

TEST_F(HotPlugTest, VirtualControllerWithoutPathPrintsAnEmptyPath) {
    VirtualPad pad;
    testing::internal::CaptureStdout();
    // The added event has waited in the queue since the pad was built and is printed only here, so
    // the capture must already be running.
    handle_events();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Instance ID: " + std::to_string(pad.instance_id) + "\n  Path: \n"), std::string::npos) << out;
    pad.controller = get_controller_by_instance_id(pad.instance_id);
}

TEST_F(HotPlugTest, RumbleReachesTheDeviceAtTheSettingsStrength) {
    set_single_player_mode(true);
    auto pad = plug("RUM");
    poll_inputs();
    settings.rumble_strength = 100;
    set_rumble(0, true);
    update_rumble();
    // One tick on: level 0.17, smoothstep 0.076874, times 65535.
    ASSERT_EQ(pad->rumble_high.size(), 1u);
    EXPECT_EQ(pad->rumble_high.back(), 5037);
    EXPECT_FLOAT_EQ(get_rumble_level(0), 0.17f);
    set_rumble(0, false);
    // Each falling tick fits level * 0.92 - 0.01: 0.17 gives 0.1464, then 0.124688.
    const float falling[] = {0.1464f, 0.124688f, 0.10471296f};
    for (float level : falling) {
        update_rumble();
        EXPECT_NEAR(get_rumble_level(0), level, 1e-6f);
    }
    // The falling formula alone would pass below zero within these ticks, so the exact 0 shows
    // that the level is clamped.
    for (int i = 0; i < 30; i++) update_rumble();
    EXPECT_EQ(get_rumble_level(0), 0.0f);
    EXPECT_EQ(pad->rumble_high.back(), 0);

    settings.rumble_strength = 50;
    set_rumble(0, true);
    update_rumble();
    // The level starts again from 0, so this is the 0.17 tick at half strength: 2518.97, cut to
    // 2518. Full level below gives 32767.5, cut to 32767.
    EXPECT_EQ(pad->rumble_high.back(), 2518);
    for (int i = 0; i < 10; i++) update_rumble(); // level 1
    EXPECT_EQ(pad->rumble_high.back(), 32767);
    settings.rumble_strength = 0;
    update_rumble();
    // Strength 0 still sends a value, unlike the missing option below, which stops the sending.
    EXPECT_EQ(pad->rumble_high.back(), 0);

    // No rumble option: nothing is sent.
    const std::size_t sent = pad->rumble_high.size();
    settings.has_rumble = false;
    update_rumble();
    EXPECT_EQ(pad->rumble_high.size(), sent);
}

TEST_F(HotPlugTest, ControllerThatRefusesRumbleIsSkippedUntilReplugged) {
    set_single_player_mode(true);
    auto pad = plug("NO");
    poll_inputs();
    pad->fail_rumble = true;
    set_rumble(0, true);
    update_rumble();
    pad->fail_rumble = false;
    update_rumble();
    // The device would have accepted the second tick, so the empty list shows that it is no longer
    // asked after one refusal.
    EXPECT_TRUE(pad->rumble_high.empty());
    pad->detach();
    handle_events();
    auto again = plug("NO");
    poll_inputs();
    // set_rumble is not called again: the rumble is still on from before the replug, and the new
    // attachment starts without the earlier refusal.
    update_rumble();
    EXPECT_EQ(again->rumble_high.size(), 1u);
}
