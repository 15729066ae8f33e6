// The settings tabs' registry and the general tab: declaration order, lookups,
// finalize loading the settings and controls files, the tab callbacks' config
// side, the general tab's defaults, and its values reaching input mapping.
#include <tarnixui/config/general_tab.h>
#include <tarnixui/config/registry.h>

#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <tarnix/game_registry.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "config_state.h"
#include "input_state.h"
#include "test_support/sdl_fixture.h"

using namespace tarnixui::config;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Drives the tab registry and the general tab through their public functions and checks each
// result in memory, in the JSON files, or both. A test that touches files first creates an
// AppFolder, which points the config path at a folder of its own, then registers its tabs and
// calls finalize once, since a second call throws. The fixture gives each test new input and
// config state, so tabs, buttons and profiles do not carry over. The last test follows edited
// values further, through input mapping to a virtual pad.
struct AppFolder {
    fs::path path;
    AppFolder() {
        // The process id and a random number keep test programs that run at the same time out of
        // each other's folders.
        path = fs::temp_directory_path() /
               ("kvn-config-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
        tarnix::set_config_path(path);
    }
    ~AppFolder() { fs::remove_all(path); }
};

// Parsing throws when the file is missing or empty as well as when it is malformed, so a file that
// was never written fails the test here.
json read(const fs::path& path) {
    std::ifstream file(path);
    return json::parse(file);
}

// Every case starts with no tabs, nothing loaded and the profiles of a new
// process; the general tab's input settings are taken out again afterwards.
class FreshSettings : public testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the settings are taken out
    // while both states still exist.
    void TearDown() override { tarnixinput::set_input_settings(nullptr); }

    platform::FreshState<tarnixinput::detail::InputState> input_state;
    platform::FreshState<detail::ConfigState> config_state;
};

// The two empty classes only give the suites their own names; the set-up is shared.
class ConfigRegistry : public FreshSettings {};
class GeneralTab : public FreshSettings {};

} // namespace

TEST_F(ConfigRegistry, TabsLookupsAndFinalize) {
    AppFolder folder;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // finalize reads it.
    std::ofstream(folder.path / "controls.json") << R"({"keyboard": {"A": [{"input_type": 1, "input_id": 30}]}})";
    std::ofstream(folder.path / "video.json") << R"({"scale": 3})";

    tarnix::config::Config& video = create_config_tab("Video", "video", true);
    video.add_number_option("scale", "Scale", "", 1, 4, 1, 0, false, 1);
    // Empty callbacks are allowed: this tab's on_close stays unset, so code that closes tabs has
    // to test it before the call.
    register_tab("Controls", "controls", {}, {}, {});
    create_config_tab("Video again", "video", false);
    create_config_tab("Sound", "sound", false).add_percent_option("volume", "Volume", "", 70);

    EXPECT_EQ(&get_config("video"), &video); // the first of equal ids
    // The inner try checks the message and throws again, because EXPECT_THROW alone checks only
    // the type.
    EXPECT_THROW(
        {
            try {
                get_config("nope");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Could not find config with ID 'nope'.");
                throw;
            }
        },
        std::runtime_error);
    const auto& tabs = get_config_tabs();
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0].name, "Video");
    EXPECT_EQ(tabs[1].id, "controls");
    EXPECT_EQ(tabs[2].name, "Video again");
    EXPECT_EQ(tabs[3].id, "sound");
    EXPECT_FALSE(tabs[1].on_close);

    EXPECT_FALSE(are_configs_loaded());
    finalize();
    EXPECT_TRUE(are_configs_loaded());
    EXPECT_EQ(std::get<double>(video.get_option_value("scale")), 3.0);
    // Key 30 comes from controls.json, which shows that finalize loads the controls as well as the
    // tabs' own files.
    EXPECT_EQ(tarnixinput::load_input_binding(tarnixinput::get_sp_keyboard_profile(), tarnixinput::GameInput::A, 0),
              (tarnixinput::InputBinding{tarnixinput::InputType::Keyboard, 30}));
    // A config without a file writes its defaults when loaded.
    EXPECT_EQ(read(folder.path / "sound.json")["volume"], 70);
    try {
        finalize();
        ADD_FAILURE() << "a second finalize must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Configurations have already been loaded.");
    }

    // A tab that needs confirmation asks before it is left while changes wait.
    std::string prompted;
    set_unapplied_changes_prompt([&](const std::string& id, const std::string& header, tarnixui::TabCloseContext) {
        prompted = id + ": " + header;
    });
    // Nothing is pending yet, so the tab may be left at once.
    EXPECT_TRUE(tabs[0].on_close(tarnixui::TabCloseContext::SwitchTab));
    video.set_option_value("scale", 4.0);
    // The pending 4 makes on_close refuse and call the prompt; the file still holds 3 after
    // on_closed below.
    EXPECT_FALSE(tabs[0].on_close(tarnixui::TabCloseContext::CloseModal));
    EXPECT_EQ(prompted, "video: Video options have unapplied changes.");
    tabs[0].on_closed(tarnixui::TabCloseContext::SwitchTab); // leaves a confirming tab alone
    EXPECT_EQ(read(folder.path / "video.json")["scale"], 3);
    // Discarding puts the pending value back to the 3 in use, while applying, further down, writes
    // the new 2 to the file.
    discard_tab_changes("video");
    EXPECT_EQ(std::get<double>(video.get_pending_option_value("scale")), 3.0);
    video.set_option_value("scale", 2.0);
    apply_tab_changes("video");
    EXPECT_EQ(read(folder.path / "video.json")["scale"], 2);
    EXPECT_TRUE(tabs[0].on_close(tarnixui::TabCloseContext::SwitchTab));
    // A tab without confirmation is written when it is left.
    get_config("sound").set_option_value("volume", 40.0);
    // Unlike the video tab, this one may be left with a change waiting.
    EXPECT_TRUE(tabs[3].on_close(tarnixui::TabCloseContext::SwitchTab));
    tabs[3].on_closed(tarnixui::TabCloseContext::CloseModal);
    EXPECT_EQ(read(folder.path / "sound.json")["volume"], 40);
}

TEST_F(ConfigRegistry, MovedOptionsAndOptionButtons) {
    add_option_to_controls_tab("general", "joystick_deadzone");
    add_option_to_controls_tab("general", "mouse_aim");
    add_option_to_controls_tab("general", "joystick_deadzone");
    // The repeated pair is expected twice: the list keeps call order and does not drop duplicates.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"general", "joystick_deadzone"}, {"general", "mouse_aim"}, {"general", "joystick_deadzone"}};
    EXPECT_EQ(get_controls_tab_options(), expected);
    EXPECT_EQ(find_option_button("x"), nullptr);
    int first = 0, second = 0;
    add_option_button("x", "One", [&] { first++; });
    add_option_button("x", "Two", [&] { second++; });
    // For equal ids the button added last is found, the reverse of get_config, which returns the
    // first.
    const OptionButton* button = find_option_button("x");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label, "Two");
    button->callback();
    // Weighting the second counter by 10 tells the callbacks apart: only the second gives 10, only
    // the first 1, both 11.
    EXPECT_EQ(first + second * 10, 10);
}

TEST_F(GeneralTab, DefaultsAndGetters) {
    AppFolder folder;
    try {
        get_rumble_strength();
        ADD_FAILURE() << "getters need the tab";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "General config has not been created yet. Call create_general_tab() first.");
    }
    tarnix::config::Config& general = create_general_tab({false, false, false}, "General");
    EXPECT_EQ(&get_general_config(), &general);
    EXPECT_EQ(general.name, "General");
    EXPECT_FALSE(general.requires_confirmation);
    EXPECT_FALSE(has_rumble_strength_option());
    // With the tab created but the option left out, the getter throws another exception type, so
    // has_rumble_strength_option is the question to ask first.
    EXPECT_THROW(get_rumble_strength(), std::bad_variant_access);
    EXPECT_FALSE(has_mouse_sensitivity_option());
    finalize();
    EXPECT_FALSE(get_debug_mode());
    EXPECT_EQ(get_joystick_deadzone(), 5.0);
    EXPECT_TRUE(get_background_input_mode());
    general.set_option_value("background_input_mode", std::uint32_t{0});
    EXPECT_FALSE(get_background_input_mode());
    // The option was just set to 0, yet the file still says "On": setting a value does not write
    // the file, which holds what finalize saved.
    const json file = read(folder.path / "general.json");
    EXPECT_EQ(file["debug_mode"], false);
    EXPECT_EQ(file["joystick_deadzone"], 5);
    EXPECT_EQ(file["background_input_mode"], "On");
    ASSERT_EQ(general.get_config_schema().options.size(), 3u);
    EXPECT_EQ(general.get_config_schema().options[0].id, "debug_mode");
    EXPECT_TRUE(general.get_config_schema().options[0].hidden);
    EXPECT_EQ(general.get_config_schema().options[2].id, "background_input_mode");
}

TEST_F(GeneralTab, AllOptionsInOrder) {
    tarnix::config::Config& general = create_general_tab({true, true, true}, "General");
    std::vector<std::string> ids;
    for (const auto& option : general.get_config_schema().options) ids.push_back(option.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"debug_mode", "rumble_strength", "gyro_sensitivity", "mouse_sensitivity",
                                             "joystick_deadzone", "background_input_mode"}));
    // No finalize has run here, so the getters give the defaults without any file being loaded.
    EXPECT_EQ(get_rumble_strength(), 25.0);
    EXPECT_EQ(get_mouse_sensitivity(), 0.0);
    EXPECT_EQ(std::get<double>(general.get_option_value("gyro_sensitivity")), 25.0);
}

// The settings the player edits reach the pad and the rumble motor.
TEST_F(GeneralTab, SettingsReachInputMapping) {
    AppFolder folder;
    kvn_test::SdlSession sdl;
    ASSERT_TRUE(sdl.ok);
    tarnixinput::set_single_player_mode(true);
    tarnix::config::Config& general = create_general_tab({true, false, false}, "General");
    finalize();
    kvn_test::VirtualPad pad;
    pad.open();
    tarnixinput::poll_inputs();

    general.set_option_value("joystick_deadzone", 20.0);
    // The stick rests at about 0.6; with a deadzone of 0.2 the rest of the range is stretched to
    // (0.6 - 0.2) / (1 - 0.2) = 0.5. The tolerance covers the cast, which cuts 19660.8 to 19660.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(0.6 * 32768));
    std::uint16_t buttons;
    float x, y;
    tarnixinput::get_n64_input(0, &buttons, &x, &y);
    EXPECT_NEAR(x, 0.5f, 1e-4f);
    // A full deadzone leaves no range to stretch, 1 - 1 = 0, so the result must be exactly 0. The
    // new value counts at the next read, without another poll.
    general.set_option_value("joystick_deadzone", 100.0);
    tarnixinput::get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(x, 0.0f);

    general.set_option_value("rumble_strength", 100.0);
    tarnixinput::set_rumble(0, true);
    tarnixinput::update_rumble();
    ASSERT_FALSE(pad.rumble_high.empty());
    EXPECT_EQ(pad.rumble_high.back(), 5037);
    // Rumble is still switched on; strength 0 alone must make the next update send 0.
    general.set_option_value("rumble_strength", 0.0);
    tarnixinput::update_rumble();
    EXPECT_EQ(pad.rumble_high.back(), 0);
    // TearDown does this too, but only after the pad and the SDL session of this test are gone.
    tarnixinput::set_input_settings(nullptr);
}
