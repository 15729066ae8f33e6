/*
 * Checks the kvn::config settings from declaration to use: the labels, defaults and help texts,
 * the getters the rest of the program reads, the rules that grey options out, the texture pack
 * switch, the volume scaling and the default input bindings. Tests usually call declare_all() and
 * then load_all() before they touch a value, since the getters give fixed fallbacks until the
 * options exist. Graphics holds a changed value as pending until save(), while the general, sound,
 * enhancements and cheats tabs pass it on at once, so the graphics tests save before they read a
 * getter. Disabled states follow the pending value instead. The binding tests at the end swap in a
 * fake input service and record what is bound and written.
 */
#include <thread>

#include <gtest/gtest.h>

#include "fake_input.h"
#include "fixture/fixture_game.h"
#include "settings_fixture.h"
#include "tarnix/rdram.h"

namespace {

using kvn::config::GameFlag;
using kvn_test::SettingsFixture;
using tarnix::config::ConfigValue;

// One expected option, filled by position in the table below, so a new field has to be added to
// every row. Choices are written as std::uint32_t, percentages as double and switches as bool, the
// same types the tests pass to set_option_value.
struct Declared {
    const char* tab;
    const char* id;
    const char* name;
    ConfigValue default_value;
    bool hidden;
    const char* description_start; // the description begins with this; "" = empty description
};

// Labels, defaults and help texts as the settings pages show them.
const Declared declared[] = {
    {"general", "rumble_pak", "Rumble Pak", true, false, "Plugs a Rumble Pak into the controller"},
    {"general", "mouse_aim", "Mouse Aim", std::uint32_t{2}, false, "How the mouse moves the reticle."},
    {"general", "mouse_sensitivity_relative", "Mouse Sensitivity", 50.0, false,
     "How far the reticle moves for the mouse with Mouse Aim on Relative. At 50% it moves with the pointer."},
    {"general", "second_player", "Second Player", std::uint32_t{0}, false, "A second player on a second controller"},
    {"general", "mouse_buttons_bound", "", false, true, ""},
    {"graphics", "screen_filter", "Screen Filter", std::uint32_t{0}, false, ""},
    {"graphics", "screen_filter_menus_only", "Menus Only", false, false,
     "The screen filter in the menus only, not in play or the intro scenes."},
    {"graphics", "bloom", "Bloom", std::uint32_t{0}, false, ""},
    {"graphics", "texture_filter", "Texture Filtering", std::uint32_t{0}, false,
     "The game's world: Smooth is the game's own filtering, Sharp draws its textures with sharp pixels."},
    {"graphics", "hud_filter", "HUD Filtering", std::uint32_t{0}, false,
     "The crosshair, HUD and menus: Smooth is the game's own filtering, Sharp draws them with sharp pixels."},
    {"graphics", "texture_packs", "Texture Packs", true, false, "Loads the Rice Video texture packs"},
    {"sound", "music_volume", "Music Volume", 100.0, false, "Controls the volume of the music."},
    {"sound", "sound_effects_volume", "Sound Effects Volume", 100.0, false,
     "Controls the volume of the sound effects and voices."},
    {"sound", "spanish_voices", "Spanish Voices", false, false, "Plays the Spanish dub's voices"},
    {"enhancements", "unlock_options", "Unlock Everything", false, false, "Everything clearing the game"},
    {"enhancements", "analog_aim", "Analog Aim", false, false, "Moves the reticle as far as the stick is pushed."},
    {"enhancements", "stick_sensitivity", "Stick Sensitivity", 100.0, false, "How fast the stick moves the reticle."},
    {"enhancements", "smooth_aiming", "Smooth Aiming", false, false, "Moves the reticle smoothly"},
    {"cheats", "infinite_health", "Infinite Health", false, false, ""},
    {"cheats", "infinite_time", "Infinite Time", false, false, ""},
    {"cheats", "infinite_continues", "", false, true, ""},
    {"cheats", "max_score", "Maximum Score", false, false, "Keeps the score at 999,999,999 in play."},
    {"cheats", "invincible", "Invincible", false, false, "Nothing hurts you, in every stage."},
    {"cheats", "infinite_air_jumps", "Infinite Air Jumps", false, false, "Jump again as often as you like"},
};

// Compares the table above with what declare_all() registered, then checks what the table can't
// hold: the order of options, number ranges, choice names, the controls page and the buttons. No
// values are loaded, so the option values read here are the declared defaults.
TEST_F(SettingsFixture, EveryOptionIsDeclaredWithItsLabelHelpAndDefault) {
    declare_all();
    for (const Declared& d : declared) {
        SCOPED_TRACE(d.id);
        tarnix::config::Config* tab = kvn::config::find_config(d.tab);
        // These two stop the test instead of going on, because the lines after them dereference
        // the tab and look the option up.
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(tab->has_option(d.id));
        const tarnix::config::ConfigOption& option = tab->get_option_by_id(d.id);
        EXPECT_EQ(option.name, d.name);
        EXPECT_EQ(option.hidden, d.hidden);
        EXPECT_EQ(tab->get_option_value(d.id), d.default_value);
        const std::string start = d.description_start;
        // An empty start would match any description as a prefix, so an option without help text
        // needs an exact comparison.
        if (start.empty()) {
            EXPECT_EQ(option.description, "");
        } else {
            // substr stops at the end of a shorter description, so a text that was cut down fails
            // the comparison instead of throwing.
            EXPECT_EQ(option.description.substr(0, start.size()), start);
        }
    }
    // Order on each tab, the framework's own options first.
    auto ids = [](tarnix::config::Config* c) {
        std::vector<std::string> out;
        for (const auto& o : c->schema.options) {
            out.push_back(o.id);
        }
        return out;
    };
    // main_volume has no row in the table: it comes from the framework, and the three declared
    // here follow it.
    EXPECT_EQ(ids(sound),
              (std::vector<std::string>{"main_volume", "music_volume", "sound_effects_volume", "spanish_voices"}));
    // The hidden infinite_continues keeps its place in the list; hidden affects what is shown, not
    // whether the option exists.
    EXPECT_EQ(ids(cheats), (std::vector<std::string>{"infinite_health", "infinite_time", "infinite_continues",
                                                     "max_score", "invincible", "infinite_air_jumps"}));
    // Without confirmation a change on these two tabs counts as soon as it is set. The getter
    // tests rely on this when they change cheats and enhancements without save().
    EXPECT_FALSE(enhancements->requires_confirmation);
    EXPECT_FALSE(cheats->requires_confirmation);
    EXPECT_EQ(enhancements->name, "Enhancements");
    EXPECT_EQ(cheats->name, "Cheats");

    // std::get throws if the option was declared as another kind, so this line also checks that
    // the stick sensitivity is a number.
    const auto& number =
        std::get<tarnix::config::NumberOptionInfo>(enhancements->get_option_by_id("stick_sensitivity").info);
    EXPECT_EQ(number.min, 50);
    EXPECT_EQ(number.max, 200);
    EXPECT_EQ(number.step, 5);
    EXPECT_TRUE(number.percent);
    const auto& second = std::get<tarnix::config::EnumOptionInfo>(general->get_option_by_id("second_player").info);
    // The size is asserted first because the next lines index up to 2. The index is also the
    // stored value: 0 is the default, 1 the game's own mode and 2 the co-op mod.
    ASSERT_EQ(second.options.size(), 3u);
    EXPECT_EQ(second.options[1].key, "Game");
    EXPECT_EQ(second.options[1].name, "Game's 2-Player Mode");
    EXPECT_EQ(second.options[2].key, "Mods");
    EXPECT_EQ(second.options[2].name, "Co-op Mod");

    // The controls page gathers options from two tabs as pairs of tab and option id, in display
    // order. joystick_deadzone is on the general tab but has no row in the table above.
    EXPECT_EQ(tabs.controls_tab(),
              (std::vector<std::pair<std::string, std::string>>{{"general", "mouse_aim"},
                                                                {"general", "mouse_sensitivity_relative"},
                                                                {"general", "joystick_deadzone"},
                                                                {"enhancements", "smooth_aiming"},
                                                                {"enhancements", "analog_aim"},
                                                                {"enhancements", "stick_sensitivity"}}));
    // Other tests press buttons()[0] and buttons()[1] by position, so a change of this order has
    // to be carried over to them.
    ASSERT_EQ(tabs.buttons().size(), 2u);
    EXPECT_EQ(tabs.buttons()[0].option_id, "texture_packs");
    EXPECT_EQ(tabs.buttons()[0].label, "Open Folder");
    EXPECT_EQ(tabs.buttons()[1].option_id, "spanish_voices");
    EXPECT_EQ(tabs.buttons()[1].label, "Load Spanish ROM");
}

// No save() is called here, so a rule that looked at the applied value would leave Menus Only
// disabled after the first change and fail the second check.
TEST_F(SettingsFixture, MenusOnlyDependsOnTheScreenFilterPendingChoice) {
    declare_all();
    load_all();
    EXPECT_TRUE(disabled(graphics, "screen_filter_menus_only"));
    graphics->set_option_value("screen_filter", std::uint32_t{1}); // CRT, not yet applied
    EXPECT_FALSE(disabled(graphics, "screen_filter_menus_only"));
    graphics->set_option_value("screen_filter", std::uint32_t{0});
    EXPECT_TRUE(disabled(graphics, "screen_filter_menus_only"));
}

// A getter may run before the options are declared and must then return a neutral value, not the
// option's default. Rumble Pak shows the difference: false here, true after declare_all().
TEST_F(SettingsFixture, GettersReturnFallbacksBeforeTheDeclarations) {
    EXPECT_FALSE(kvn::config::get_rumble_pak());
    EXPECT_EQ(kvn::config::get_mouse_aim(), 0u); // the option's default would be Absolute
    EXPECT_EQ(kvn::config::get_mouse_sensitivity_relative(), 50.0f);
    EXPECT_EQ(kvn::config::get_second_player(), 0u);
    EXPECT_EQ(kvn::config::get_screen_filter(), 0u);
    EXPECT_EQ(kvn::config::get_bloom(), 0u);
    EXPECT_FALSE(kvn::config::is_hud_filter_sharp());
    EXPECT_EQ(kvn::config::get_stick_sensitivity(), 100.0f);
    // Covers the flag values 0 to 8. Another test passes 9 to check a value beyond them.
    for (std::uint32_t f = 0; f < 9; f++) {
        EXPECT_FALSE(kvn::config::get_game_flag(static_cast<GameFlag>(f)));
    }
    std::uint8_t* rdram = fixture::rdram();
    // With no volume options declared the sequence volume comes back unchanged, so sound isn't
    // muted or scaled early.
    EXPECT_EQ(kvn::config::kvn_scale_sequence_volume(rdram, 0x80300000, 12345), 12345u);

    // Declaring alone is enough to switch the getters from fallback to default: there is no
    // load_all() here, yet mouse aim goes from 0 to 2.
    declare_all();
    EXPECT_TRUE(kvn::config::get_rumble_pak());
    EXPECT_EQ(kvn::config::get_mouse_aim(), 2u);
}

// Shows both ways a change reaches the getters: graphics needs save(), while cheats, enhancements
// and general take effect with set_option_value.
TEST_F(SettingsFixture, GettersFollowSavedValuesOnly) {
    declare_all();
    load_all();
    graphics->set_option_value("screen_filter", std::uint32_t{3});
    graphics->set_option_value("bloom", std::uint32_t{2});
    graphics->set_option_value("hud_filter", std::uint32_t{1});
    EXPECT_EQ(kvn::config::get_screen_filter(), 0u) << "a pending choice counts once applied";
    graphics->save();
    EXPECT_EQ(kvn::config::get_screen_filter(), 3u);
    EXPECT_EQ(kvn::config::get_bloom(), 2u);
    EXPECT_TRUE(kvn::config::is_hud_filter_sharp());
    // The texture filter was not touched, so this catches a mix-up between it and the HUD filter,
    // which was just set to 1.
    EXPECT_FALSE(kvn::config::is_texture_filter_sharp());

    cheats->set_option_value("invincible", true);
    enhancements->set_option_value("stick_sensitivity", 150.0);
    general->set_option_value("second_player", std::uint32_t{2});
    EXPECT_TRUE(kvn::config::get_game_flag(GameFlag::Invincible));
    EXPECT_FALSE(kvn::config::get_game_flag(GameFlag::MaxScore));
    // A number beyond the tested flags gives false, so a caller with a bad flag sees the feature
    // as off.
    EXPECT_FALSE(kvn::config::get_game_flag(static_cast<GameFlag>(9)));
    EXPECT_EQ(kvn::config::get_stick_sensitivity(), 150.0f);
    EXPECT_EQ(kvn::config::get_second_player(), 2u);
    EXPECT_TRUE(kvn::config::get_tab_bool("cheats", "invincible"));
}

// Stands in for an earlier run: a separate Config with the same "cheats" id saves a file, and the
// real tab picks it up. The file must be written before load_all(), and the check between
// declaring and loading proves that the value comes from the load.
TEST_F(SettingsFixture, LoadedValuesReachTheGetters) {
    tarnix::config::Config earlier("Cheats", "cheats");
    earlier.add_bool_option("invincible", "Invincible", "", false);
    earlier.set_option_value("invincible", true);
    ASSERT_TRUE(earlier.save());
    declare_all();
    EXPECT_FALSE(kvn::config::get_game_flag(GameFlag::Invincible));
    load_all();
    EXPECT_TRUE(kvn::config::get_game_flag(GameFlag::Invincible));
}

// One thread reads while the test thread writes, as when settings change during play. The stick
// sensitivity is only ever set to 55 or 100, so any other number the reader sees would be a torn
// or half-converted value.
TEST_F(SettingsFixture, GettersAreSafeWhileTheSettingsChange) {
    declare_all();
    load_all();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            bool f = kvn::config::get_game_flag(GameFlag::MaxScore);
            float s = kvn::config::get_stick_sensitivity();
            // 100 is the default as well, so a read before the first write passes too. A failed
            // ASSERT returns from the lambda, not from the test, and the join below still works.
            ASSERT_TRUE(s == 100.0f || s == 55.0f);
            (void)f;
        }
    });
    for (int i = 0; i < 2000; i++) {
        cheats->set_option_value("max_score", i % 2 == 0);
        enhancements->set_option_value("stick_sensitivity", i % 2 == 0 ? 55.0 : 100.0);
    }
    stop = true;
    // The reader captures stop by reference, so it has to end before this function returns;
    // destroying a joinable std::thread would also terminate the program.
    reader.join();
}

// A framerate setting and whether Smooth Aiming can then be used. The manual value counts in mode
// 2 alone; mode 0 is Original and mode 1 Display.
struct Framerate {
    std::uint32_t mode;
    double manual;
    bool available;
};

// Smooth Aiming needs a framerate strictly above 30: manual 30 leaves it disabled and 30.5 enables
// it. In mode 0 the manual 60 is ignored, so the option stays disabled.
TEST_F(SettingsFixture, SmoothAimingOnlyAboveTheGameFramerate) {
    declare_all();
    load_all();
    EXPECT_TRUE(disabled(enhancements, "smooth_aiming")) << "Original by default";
    const Framerate cases[] = {
        {0, 60, false}, {1, 60, true}, {2, 30, false}, {2, 30.5, true}, {2, 60, true}, {2, 20, false},
    };
    for (const Framerate& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.manual);
        graphics->set_option_value("rr_option", c.mode);
        graphics->set_option_value("rr_manual_value", c.manual);
        // Saved in each round, so these cases cover applied framerates; the next test covers
        // pending ones.
        graphics->save();
        EXPECT_EQ(disabled(enhancements, "smooth_aiming"), !c.available);
    }
    // A disabled Smooth Aiming keeps its value.
    enhancements->set_option_value("smooth_aiming", true);
    graphics->set_option_value("rr_option", std::uint32_t{0});
    graphics->save();
    EXPECT_TRUE(disabled(enhancements, "smooth_aiming"));
    // Disabling affects the settings page alone. The getter still returns true, so code that needs
    // the higher framerate can't take this flag as proof of it.
    EXPECT_TRUE(kvn::config::get_game_flag(GameFlag::SmoothAiming));
}

// The rule has to run on a revert as well as on a change; otherwise Smooth Aiming would stay
// enabled for a framerate that was given up.
TEST_F(SettingsFixture, SmoothAimingFollowsThePendingFramerateUntilReverted) {
    declare_all();
    load_all();
    graphics->set_option_value("rr_option", std::uint32_t{1}); // Display, not applied
    EXPECT_FALSE(disabled(enhancements, "smooth_aiming"));
    graphics->revert_pending_values();
    EXPECT_TRUE(disabled(enhancements, "smooth_aiming"));
}

TEST_F(SettingsFixture, TexturePacksLockOnceTheGameStarted) {
    declare_all();
    load_all();
    EXPECT_FALSE(disabled(graphics, "texture_packs"));
    EXPECT_FALSE(disabled(sound, "spanish_voices"));
    // One call locks both options. Each was enabled just before, so the two checks after it can't
    // pass on an earlier state.
    kvn::config::disable_start_only_options();
    EXPECT_TRUE(disabled(graphics, "texture_packs"));
    EXPECT_TRUE(disabled(sound, "spanish_voices"));
}

// Follows the list of texture pack folders handed to the UI: empty while the switch is off, the
// one folder while it is on. The off state is saved first because the switch is on by default.
TEST_F(SettingsFixture, TexturePackListFollowsTheSavedSwitch) {
    declare_all();
    graphics->set_option_value("texture_packs", false);
    graphics->save();
    // Drops the lists recorded so far, so that the one checked below must come from the load.
    ui.texture_pack_lists.clear();
    load_all(); // the load calls the switch's callback
    ASSERT_FALSE(ui.texture_pack_lists.empty());
    EXPECT_TRUE(ui.texture_pack_lists.back().empty());
    // The folder exists even with the switch off, so the Open Folder button has something to open.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "texture_packs"));

    graphics->set_option_value("texture_packs", true);
    EXPECT_TRUE(ui.texture_pack_lists.back().empty()) << "pending: still off";
    graphics->save();
    EXPECT_EQ(ui.texture_pack_lists.back(), std::vector<std::filesystem::path>{folder / "texture_packs"});

    tabs.buttons()[0].action();
    ASSERT_EQ(ui.urls.size(), 1u);
    // The plain path can be appended because it begins with a slash, which gives the three slashes
    // of a file URL. Spaces would be escaped, so this comparison needs a test folder without them.
    EXPECT_EQ(ui.urls[0], "file://" + (folder / "texture_packs").string());
}

// A Windows path gets an extra slash before the drive letter and its backslashes turned round; a
// path that starts with a slash needs neither. Spaces become %20 in both.
TEST(FolderUrl, SlashesAndSpaces) {
    EXPECT_EQ(kvn::config::folder_url("C:\\Data Folder\\texture_packs"), "file:///C:/Data%20Folder/texture_packs");
    EXPECT_EQ(kvn::config::folder_url("/home/a b/texture_packs"), "file:///home/a%20b/texture_packs");
}

// A player counts as music when the sequence pointer at its offset 0x44 matches the game's music
// word; other players use the effects volume. The order of steps matters, since the later checks
// depend on the music sequence seen earlier.
TEST_F(SettingsFixture, MusicAndEffectVolumesScaleTheSequenceVolume) {
    declare_all();
    load_all();
    std::uint8_t* rdram = fixture::rdram();
    // Leaves idle_player without a sequence, since the test writes nothing to its offset 0x44.
    fixture::clear_console_ram();
    constexpr std::uint32_t music_word = 0x80074540;
    constexpr std::uint32_t music_player = 0x80300000, effect_player = 0x80300100, idle_player = 0x80300200;
    tarnix::write_u32(rdram, tarnix::guest_address(music_word), 0x80400000);
    tarnix::write_u32(rdram, tarnix::guest_address(music_player + 0x44), 0x80400000);
    tarnix::write_u32(rdram, tarnix::guest_address(effect_player + 0x44), 0x80410000);
    using kvn::config::kvn_scale_sequence_volume;

    EXPECT_EQ(kvn_scale_sequence_volume(rdram, music_player, 65534), 65534u) << "defaults pass through";
    sound->set_option_value("music_volume", 50.0);
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, music_player, 20000), 10000u);
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, effect_player, 20000), 20000u);
    sound->set_option_value("music_volume", 33.0);
    // 32767 * 0.33 is 10813.11, and the fraction is dropped.
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, music_player, 32767), 10813u);
    sound->set_option_value("music_volume", 0.0);
    // Music at 0 and effects at 100 are as far apart as they can be, so the result shows which
    // volume was used.
    sound->set_option_value("sound_effects_volume", 100.0);
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, music_player, 32767), 0u);
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, effect_player, 32767), 32767u);

    // The game cleared its music word: the previous music sequence still counts.
    tarnix::write_u32(rdram, tarnix::guest_address(music_word), 0);
    // The effects volume is still 100 here, so a player wrongly taken for an effect would return
    // 32767.
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, music_player, 32767), 0u);
    // A player with no sequence is never music.
    sound->set_option_value("sound_effects_volume", 50.0);
    // The music word and this player's sequence are both 0, and that match must not make it music:
    // the music volume is 0 and would give 0. The effects volume gives 1001 * 0.5 = 500.5, cut to
    // 500.
    EXPECT_EQ(kvn_scale_sequence_volume(rdram, idle_player, 1001), 500u);
}

} // namespace

namespace {

using kvn::InputBinding;

// Adds a fake input service to the settings fixture, so bindings can be read back and written
// control files are recorded.
class Bindings : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        kvn::set_input_service(&input);
    }
    void TearDown() override {
        // The service points at a member of this fixture, so it is withdrawn before the member is
        // destroyed.
        kvn::set_input_service(nullptr);
        SettingsFixture::TearDown();
    }
    kvn_test::FakeInput input;
};

// The eleven are the ten controller inputs plus input 4, which has a keyboard default alone;
// inputs 6 and 8 are in both lists.
TEST_F(Bindings, DefaultsReplaceElevenInputs) {
    kvn::config::set_default_bindings();
    using B = std::vector<InputBinding>;
    // Each entry is an input and its bindings, first and second. The comparison covers the order
    // of the calls too, so reordering the defaults fails here even when the bindings are the same.
    EXPECT_EQ(input.controller_defaults, (std::vector<std::pair<int, B>>{{12, B{{4, -1}, {3, 3}}},
                                                                         {13, B{{4, 1}, {3, 1}}},
                                                                         {10, B{{4, -2}, {3, 8}}},
                                                                         {11, B{{4, 2}, {3, 10}}},
                                                                         {2, B{{4, -3}}},
                                                                         {3, B{{4, 3}}},
                                                                         {1, B{{4, 4}}},
                                                                         {0, B{{4, -4}}},
                                                                         {6, B{{4, 6}}},
                                                                         {8, B{{4, 5}}}}));
    EXPECT_EQ(input.keyboard_defaults, (std::vector<std::pair<int, B>>{
                                           {6, B{{1, 20}, {2, 1}}}, {8, B{{1, 21}, {2, 3}}}, {4, B{{1, 44}, {2, 2}}}}));
}

// Players with an existing keyboard profile get the mouse buttons once, in the second slot and
// only where it is free. Input 6 would get {2, 1}, but its slot is taken and must stay as it is.
TEST_F(Bindings, MouseButtonsAreBoundOnce) {
    declare_all();
    load_all();
    const int profile = input.get_sp_keyboard_profile();
    input.set_input_binding(profile, 6, 1, {1, 29}); // Z already has a second binding
    kvn::config::bind_mouse_buttons_once();
    EXPECT_EQ(input.get_input_binding(profile, 6, 1), (InputBinding{1, 29}));
    EXPECT_EQ(input.get_input_binding(profile, 8, 1), (InputBinding{2, 3}));
    EXPECT_EQ(input.get_input_binding(profile, 4, 1), (InputBinding{2, 2}));
    ASSERT_EQ(input.saved_controls.size(), 1u);
    EXPECT_EQ(input.saved_controls[0], folder / "controls.json");
    // This hidden option remembers that the binding was done, which is what a later start has to
    // go by.
    EXPECT_EQ(general->get_option_value("mouse_buttons_bound"), ConfigValue{true});

    // A second start: nothing changes, nothing is written.
    input.set_input_binding(profile, 8, 1, {});
    // The second slot of input 8 was just emptied, as if the player had removed the mouse button.
    // Binding again would put {2, 3} back, so the slot must stay empty and the count of saved
    // files at one.
    kvn::config::bind_mouse_buttons_once();
    EXPECT_EQ(input.get_input_binding(profile, 8, 1), InputBinding{});
    EXPECT_EQ(input.saved_controls.size(), 1u);
}

} // namespace
