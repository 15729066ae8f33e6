// The launcher, its game options and the game-mode chooser, in one UI session
// over the built-in settings tabs, a registered test game and a folder of
// test mods. Drawn with the engine's software renderer over a black clear (the
// placeholder frame); the PNGs go next to the test program.

#include "test_support/ui_fixture.h"
#include "test_support/settings_tabs_fixture.h"
#include "core/seams.h"

#include <tarnixui/basic_widgets.h>
#include <tarnixui/config/registry.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/game_mode_menu.h>
#include <tarnixui/menus/game_options_menu.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/modals.h>

#include <tarnix/game_registry.h>
#include "mods/mod_manager.h"
#include <tarnix/runtime_state.h>
#include <tarnix/start.h>

#include <Rml/Context.h>
#include <Rml/Element.h>

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace tarnixui;
namespace fs = std::filesystem;

// Checks the launcher against real settings, game and mod state that LauncherSession builds once
// for the whole program. LauncherTest reaches that state through the session pointer, changes
// menus inside in_launcher(), sends clicks and keys, draws frames and then reads elements, focus
// or pixels. Stored ROMs, mod switches and the launcher's own contents carry over from test to
// test, so a test sets those it depends on. The exit test comes last and does its work in a child
// process.
constexpr int W = 1280, H = 720;
const std::string game_id = "kvn_test";
const std::string mod_game_id = "kvn_mods";
const std::string game_name = "Test Game";
const std::string internal_name = "KORVANE TEST";

// A big-endian ROM image of 4 KiB with the given internal name and a byte
// that tells versions apart.
std::vector<std::uint8_t> rom_image(const std::string& name, std::uint8_t version) {
    // The name goes in at 0x20 and must end before 0x100, or the version byte would replace one of
    // its letters. Changing only the version keeps the name but changes the digest, which gives
    // the "another version" case.
    std::vector<std::uint8_t> rom(4096, 0);
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    rom[0x100] = version;
    return rom;
}

// The game's own thumbnail, as encoded bytes (their content is not decoded
// by the software renderer).
const std::array<std::uint8_t, 8> game_thumbnail = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Creates the parent folders and replaces an existing file. An empty vector leaves a file of zero
// length, which the "empty file" case needs.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_mod(const fs::path& mods, const std::string& id, const std::string& game, nlohmann::json extra,
               bool thumbnail) {
    nlohmann::json manifest = {{"game_id", game},
                               {"id", id},
                               {"display_name", "Mod " + id},
                               {"version", "1.0.0"},
                               {"authors", {"someone"}},
                               {"minimum_tarnix_version", "0.0.0"}};
    // Keys in extra are added to the defaults or replace them, so each mod states only what sets
    // it apart.
    manifest.update(extra);
    const std::string text = manifest.dump();
    write_file(mods / id / "mod.json", std::vector<std::uint8_t>(text.begin(), text.end()));
    // A mod written without this file has no image bytes, which the chooser test uses to tell
    // queued images from missing ones.
    if (thumbnail) write_file(mods / id / "thumb.png", {0x89, 'P', 'N', 'G', 1, 2, 3, 4});
}

// Answers at once in place of a system dialog. The path is handed over only when succeed is true,
// so false acts as a cancelled dialog.
class FakePicker final : public FilePickerBackend {
public:
    FakePicker(bool succeed, fs::path path) : succeed(succeed), path(std::move(path)) {}
    bool start(std::string&) override { return true; }
    bool pick(bool, std::list<fs::path>& chosen, std::string&) override {
        ++picks;
        if (succeed) chosen.push_back(path);
        return succeed;
    }
    bool succeed;
    fs::path path;
    // Lets a test confirm that one click asked for a file exactly once.
    int picks = 0;
};

// The whole program's state the launcher reads: settings tabs, the game, the
// mods and the UI with the menus' services.
class LauncherSession : public ::testing::Environment {
public:
    // The order counts: tabs are created before finalize(), games and mods are registered before
    // the UI starts, and the menu services are registered before start_ui().
    void SetUp() override {
        tarnixui_test::enter_build_folder();
        menus_test::SettingsTabs& tabs = menus_test::tabs();
        app = tabs.folder;
        config::create_controls_tab("Controls");
        config::create_mods_tab("Mods");
        install_menus();
        config::finalize();

        tarnix::set_project_version({0, 2, 12, "-beta"});
        programconfig::set_program_name("Korvane");
        tarnix::GameDefinition game;
        good_rom = rom_image(internal_name, 1);
        // The digest is taken from the same bytes that tests later pick or store, so good_rom is
        // the image the game accepts.
        game.rom_hash = tarnix::rom_digest(good_rom);
        game.internal_name = internal_name;
        game.display_name = game_name;
        game.game_id = game_id;
        game.mod_game_id = mod_game_id;
        game.thumbnail_image = game_thumbnail;
        tarnix::register_game(game);
        // A copy with its own id and name but the same ROM digest and mod game id. It is
        // registered second, so the launcher's default column belongs to the first game.
        tarnix::GameDefinition second = game;
        second.game_id = "kvn_second";
        second.display_name = "Second Game";
        tarnix::register_game(second);

        tarnix::mods::register_mod_game_id(mod_game_id);
        // The second id gives the mod "far" a game to belong to, so the chooser can be shown to
        // leave out other games' modes.
        tarnix::mods::register_mod_game_id("elsewhere");
        tarnix::mods::initialize_mod_paths();
        const fs::path mods = tarnix::get_mods_folder_path();
        // In load order: the opening order is the folders' order, which the
        // test fixes below.
        write_mod(mods, "g1", mod_game_id, {{"custom_gamemode", true}}, true);
        // g2 is off by default and needs_g2 depends on it, so tests can have g2 switched on by the
        // dependency alone.
        write_mod(mods, "g2", mod_game_id, {{"custom_gamemode", true}, {"enabled_by_default", false}}, false);
        write_mod(mods, "g3", mod_game_id, {{"custom_gamemode", true}, {"enabled_by_default", false}}, false);
        write_mod(mods, "needs_g2", mod_game_id, {{"dependencies", {"g2"}}, {"enabled_by_default", false}}, false);
        write_mod(mods, "plain", mod_game_id, nlohmann::json::object(), false);
        write_mod(mods, "far", "elsewhere", {{"custom_gamemode", true}}, false);
        tarnix::mods::scan_mods();
        // g3 first in the order, to show that the chooser follows the order.
        tarnix::mods::set_mod_index(mod_game_id, "g3", 0);
        // With g3 at 0, g2 at 1 and g1 at 2, the order is the reverse of the names, so a list
        // sorted by name would fail the chooser test.
        tarnix::mods::set_mod_index(mod_game_id, "g2", 1);
        tarnix::mods::set_mod_index(mod_game_id, "g1", 2);

        UiServices services;
        fill_menu_services(services);
        register_services(services);
        register_primary_font("Inter-Regular.otf", "Inter");
        add_primary_font_file("Inter-Bold.otf");
        renderer = std::make_unique<Rml::SoftwareRenderInterface>(W, H);
        start_ui(renderer->GetAdaptedInterface(), Rml::Vector2i(W, H));
    }
    // The UI stops before its services are replaced by empty ones. The renderer is a member and is
    // destroyed later, so it outlives the UI that draws with it.
    void TearDown() override {
        set_file_picker_backend(nullptr);
        stop_ui();
        register_services({});
    }

    // The settings tabs' folder, under which the tests also place the files that the fake picker
    // returns.
    fs::path app;
    // Kept for the whole run: tests write it to the picked path or straight to the stored path.
    std::vector<std::uint8_t> good_rom;
    std::unique_ptr<Rml::SoftwareRenderInterface> renderer;
};

// Runs during static initialisation, because an environment has to be added before the tests
// start. GoogleTest takes ownership of the object, so this pointer must not be deleted.
LauncherSession* const session = [] {
    auto* s = new LauncherSession;
    testing::AddGlobalTestEnvironment(s);
    return s;
}();

class LauncherTest : public ::testing::Test {
protected:
    // Resets the game state and the shown contexts only. The order of the steps does not undo
    // stored ROMs or mod switches, which stay as the test left them.
    void TearDown() override {
        if (!try_close_current_context().is_null()) ADD_FAILURE() << "a test left a context open";
        // Back to the launcher: no game chosen, nothing shown but what the
        // next frame shows.
        tarnix::game_state_value().store(tarnix::game_state::none);
        hide_all_contexts();
    }

    // The clear comes first because translucent theme colours blend with what is already in the
    // buffer, and pixels from an earlier frame would spoil the comparisons.
    void draw(const std::string& png = "") {
        session->renderer->Clear(Rml::Colourb(0, 0, 0, 255));
        present_frame(W, H);
        if (!png.empty()) {
            EXPECT_TRUE(session->renderer->SavePng(std::string(MENUS_TEST_OUTPUT_DIR) + "/" + png + ".png"));
        }
    }
    template <typename Fn>
    void in_launcher(Fn&& fn) {
        // Menu changes need the launcher's context to be open. A failed ASSERT inside fn returns
        // only from fn, so the context is still closed afterwards.
        ContextId c = get_launcher_context_id();
        c.open();
        fn();
        c.close();
    }
    // Looked up on every call, not cached, because init_launcher() and init_game_options_menu()
    // replace what these helpers return.
    LauncherMenu* launcher() { return get_launcher_menu(); }
    GameOptionsMenu* options_menu() { return launcher()->get_game_options_menu(); }
    // Returns the first option with this text, or nullptr after recording a failure.
    GameOption* option(const std::string& text) {
        for (GameOption* o : options_menu()->get_options())
            if (o->get_text() == text) return o;
        ADD_FAILURE() << "no option " << text;
        return nullptr;
    }

    // A fresh default column for the test game, shown and drawn.
    void rebuild_default_options() {
        // The menu is replaced and filled while the context is open, and the frames are drawn once
        // it is closed.
        in_launcher([&] {
            launcher()->init_game_options_menu(game_id, mod_game_id, game_name, game_thumbnail,
                                               GameOptionsMenuLayout::Center);
            options_menu()->add_default_options();
        });
        draw();
        draw();
    }

    // A click on the element as the engine dispatches it (the column's
    // translation keeps its layout box apart from where it is drawn, so the
    // pointer is not aimed at it), then a frame.
    void click(Element* e) {
        e->get_rml_element()->Click();
        draw();
    }
    // The release is queued after the frame, so it is left for the next one. Each call therefore
    // shows the effect of a single press.
    void key(SDL_Keycode sym, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        queue_event(e);
        draw();
        e.type = SDL_KEYUP;
        queue_event(e);
    }
    Rml::Element* focused() { return get_rml_context()->GetFocusElement(); }
    // Reads the text from the element itself, so a label that was not refreshed shows up.
    static std::string text_of(Element* e) { return e->get_rml_element()->GetInnerRML(); }

    static std::array<int, 3> pixel(int x, int y) {
        // Reads the last frame drawn by draw(), so a change made since then does not show here.
        const Rml::Colourb c = session->renderer->GetPixel(x, y);
        return {c.red, c.green, c.blue};
    }
    // A theme colour drawn with its alpha over black.
    static std::array<int, 3> over_black(int index) {
        const Color* c = get_theme_color(index);
        // Over black the background adds nothing, which leaves colour times alpha. For example,
        // 200 at alpha 128 gives 200 * 128 / 255 = 100.
        return {c->r * c->a / 255, c->g * c->a / 255, c->b * c->a / 255};
    }
    static bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance) {
        // Each channel has to be within the tolerance by itself; a close match in two does not
        // make up for the third.
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > tolerance) return false;
        return true;
    }
    std::string captured_click(Element* e) {
        // Capture covers the click and the frame that follows it, so a message printed in either
        // is returned.
        testing::internal::CaptureStdout();
        click(e);
        return testing::internal::GetCapturedStdout();
    }
};

TEST(LauncherVersion, TextOfTheVersionLabel) {
    struct Case {
        tarnix::Version version;
        const char* text;
    };
    // A negative patch number is printed as it is, and the suffix follows with no separator added:
    // 12 and "-beta" give "12-beta".
    for (const Case& c : {Case{{0, 2, -1, ""}, "0.2.-1"}, Case{{0, 2, 12, "-beta"}, "0.2.12-beta"},
                          Case{{1, 0, 3, "+build.7"}, "1.0.3+build.7"}}) {
        EXPECT_EQ(c.version.to_string(), c.text);
    }
}

TEST_F(LauncherTest, ShowsTitleVersionAndTheFirstGamesDefaultOptionsOverThePlaceholder) {
    // No rebuild here: the column under test is the one the launcher filled by itself.
    draw();
    draw("launcher");
    ContextId context = get_launcher_context_id();
    ASSERT_FALSE(context.is_null());
    EXPECT_TRUE(is_context_shown(context));

    LauncherMenu* menu = launcher();
    ASSERT_NE(menu, nullptr);
    const std::vector<Element*>& children = menu->get_children();
    // Children are drawn in this order, so the positions checked below also fix what covers what.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0], menu->get_background_layer()); // lowest in drawing order
    EXPECT_EQ(children[1], menu->get_title_container());
    EXPECT_EQ(children[2], menu->get_options_area());
    EXPECT_EQ(children[3], menu->get_version_label());
    ASSERT_EQ(menu->get_title_container()->get_children().size(), 1u);
    EXPECT_EQ(text_of(menu->get_title_container()->get_children()[0]), "Korvane");
    EXPECT_EQ(text_of(menu->get_version_label()), "v0.2.12-beta");
    // Showing the default column also selects the game's mod id, which nothing in this test has
    // set.
    EXPECT_EQ(get_game_mod_id(), mod_game_id);

    // The first registered game, its ROM not stored yet.
    GameOptionsMenu* options = options_menu();
    ASSERT_NE(options, nullptr);
    std::vector<std::string> labels;
    for (GameOption* o : options->get_options()) labels.push_back(text_of(o->get_label()));
    EXPECT_EQ(labels, (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Exit"}));
    EXPECT_EQ(options->get_start_option(), options->get_options()[0]);
    EXPECT_EQ(focused(), options->get_start_option()->get_rml_element());

    // Layout boxes, which leave the translations out: the title's box starts
    // at the centre, the column's at the middle of the options area (inset
    // 24 dp, 16 px at this height), its bottom a quarter of the area above
    // the area's bottom.
    const float dp = H / 1080.0f;
    // At 720 pixels high one dp is 2/3 of a pixel.
    Rml::Element* title = menu->get_title_container()->get_rml_element();
    EXPECT_NEAR(title->GetAbsoluteOffset(Rml::BoxArea::Border).x, W / 2.0f, 0.5f);
    EXPECT_NEAR(title->GetAbsoluteOffset(Rml::BoxArea::Border).y, H * 0.25f, 0.5f);
    Rml::Element* col = options->get_rml_element();
    // The 24 dp inset is 16 pixels, so the area is 1248 by 688 starting at 16. The column should
    // then start at 16 + 624 = 640, be 624 wide and end at 16 + 516 = 532.
    const float area_top = 24 * dp, area_width = W - 48 * dp, area_height = H - 48 * dp;
    EXPECT_NEAR(col->GetAbsoluteOffset(Rml::BoxArea::Border).x, 24 * dp + area_width / 2, 0.5f);
    const float bottom = col->GetAbsoluteOffset(Rml::BoxArea::Border).y + col->GetBox().GetSize(Rml::BoxArea::Border).y;
    EXPECT_NEAR(bottom, area_top + area_height * 0.75f, 1.0f);
    EXPECT_NEAR(col->GetBox().GetSize(Rml::BoxArea::Border).x, area_width / 2, 0.5f);
    Rml::Element* version = menu->get_version_label()->get_rml_element();
    EXPECT_NEAR(version->GetAbsoluteOffset(Rml::BoxArea::Border).x, 4 * dp, 0.5f);
    EXPECT_NEAR(version->GetAbsoluteOffset(Rml::BoxArea::Border).y + version->GetBox().GetSize(Rml::BoxArea::Border).y,
                H - 4 * dp, 0.5f);

    // Pixels, where the translations show: the background where nothing else
    // is; the title's letters in Primary, centred on the window's middle at a
    // quarter of its height; the focused start option's Elevated background
    // spanning half the area, centred.
    const std::array<int, 3> background = over_black(theme::Background1);
    EXPECT_EQ(pixel(W - 2, 2), background);
    EXPECT_EQ(pixel(W / 2, H - 2), background);
    const std::array<int, 3> primary = over_black(theme::Primary);
    // The bounds start inverted so that the first matching pixel sets all four. If none matches,
    // right stays at -1 and the assertion below stops the test. Searching the upper half keeps the
    // version label out.
    int left = W, right = -1, top = H, low = -1;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W; ++x)
            if (near(pixel(x, y), primary, 8)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), low = std::max(low, y);
            }
    ASSERT_GE(right, 0) << "no title letters";
    // The window's middle is expected here although the layout box starts there, because the
    // translation shifts the drawn title back by half its size.
    EXPECT_NEAR((left + right) / 2.0, W / 2.0, 3.0);
    EXPECT_NEAR((top + low) / 2.0, H * 0.25, 6.0);

    const Color* elevated = get_theme_color(theme::Elevated);
    // Elevated is itself translucent, so it is blended over the background colour that was already
    // computed over black.
    auto mix = [&](int over, int under) { return (over * elevated->a + under * (255 - elevated->a)) / 255; };
    const std::array<int, 3> highlight{mix(elevated->r, background[0]), mix(elevated->g, background[1]),
                                       mix(elevated->b, background[2])};
    Rml::Element* start = options->get_start_option()->get_rml_element();
    // Only the row comes from the layout box. The horizontal span is searched for in the pixels,
    // because the translation moves the column away from its layout position.
    const int sy = int(start->GetAbsoluteOffset(Rml::BoxArea::Border).y + 6);
    int from = W, to = -1;
    for (int x = 0; x < W; ++x)
        if (near(pixel(x, sy), highlight, 2)) from = std::min(from, x), to = std::max(to, x);
    ASSERT_GE(to, 0) << "no highlight behind the start option";
    // Both ends are inclusive, hence the + 1. A highlight from 328 to 951 has its centre at 640
    // and is 624 wide.
    EXPECT_NEAR((from + to + 1) / 2.0, W / 2.0, 1.5);
    EXPECT_NEAR(to + 1 - from, area_width / 2, 2.0);
    // Exit is not focused: no background of its own on its row.
    Rml::Element* exit = options->get_options()[4]->get_rml_element();
    // Sampled just inside the highlight's left edge, where a background on the Exit row would
    // show.
    EXPECT_EQ(pixel(from + 2, int(exit->GetAbsoluteOffset(Rml::BoxArea::Border).y + 6)), background);
}

TEST_F(LauncherTest, LoadRomShowsTheTextOfEveryRefusalAndRelabelsOnlyOnSuccess) {
    // Starts from a fresh column labelled "Load ROM". The cases share it, so a refusal that
    // relabelled the option would also upset the next case.
    rebuild_default_options();
    const fs::path picked = session->app / "picked" / "rom.z64";
    const fs::path stored = tarnix::stored_rom_path(game_id);
    struct Case {
        const char* name;
        bool picker_succeeds;
        std::vector<std::uint8_t> file;
        bool block_store; // a folder where the stored copy goes
        // The exact text expected on standard output; an empty string means that nothing may be
        // printed.
        std::string shown;
        std::string label;
    };
    // The accepted case has to be last. It turns the option into "Start Game", and a click on that
    // no longer asks for a file.
    const std::vector<Case> cases = {
        {"cancelled", false, {}, false, "", "Load ROM"},
        {"empty file", true, {}, false, "[ERROR] This ROM file is empty.\n", "Load ROM"},
        {"not a ROM",
         true,
         {'n', 'o', 't', ' ', 'a', ' ', 'r', 'o', 'm', '!', '!', '!'},
         false,
         "[ERROR] This is not a valid ROM file.\n",
         "Load ROM"},
        {"another game", true, rom_image("SOME OTHER G", 1), false, "[ERROR] This ROM is not the correct game.\n",
         "Load ROM"},
        // The text names the one version the check takes, as players know it.
        {"another version", true, rom_image(internal_name, 2), false,
         "[ERROR] This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version "
         "of the game.\n",
         "Load ROM"},
        {"not storable", true, session->good_rom, true,
         "[ERROR] The ROM is correct, but it could not be saved. Check that the program's folder can be written to.\n",
         "Load ROM"},
        {"accepted", true, session->good_rom, false, "", "Start Game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(picked, c.file);
        // remove_all() handles both a stored file and the blocking folder, so each case starts
        // with nothing at the stored path.
        fs::remove_all(stored);
        // The folder has a child, so a plain remove of the stored path fails as well and the copy
        // cannot take its place.
        if (c.block_store) fs::create_directories(stored / "in_the_way");
        auto picker = std::make_unique<FakePicker>(c.picker_succeeds, picked);
        // Ownership moves to the UI in the next statement. The raw pointer is for reading picks
        // while this picker is still installed.
        FakePicker* fake = picker.get();
        set_file_picker_backend(std::move(picker));
        GameOption* start = options_menu()->get_start_option();
        EXPECT_EQ(captured_click(start), c.shown);
        EXPECT_EQ(fake->picks, 1);
        draw();
        EXPECT_EQ(text_of(start->get_label()), c.label);
        EXPECT_EQ(options_menu()->is_rom_present(), c.label == "Start Game");
        // A refused ROM must leave no regular file behind, so this check ties the stored copy to
        // the label.
        EXPECT_EQ(fs::is_regular_file(stored), c.label == "Start Game");
        EXPECT_FALSE(tarnix::is_game_started()) << "a selection never starts the game";
        // Clears the copy or the blocking folder, so that a later case or test does not find it.
        fs::remove_all(stored);
    }
    draw("launcher_rom_loaded");

    // A game id the runtime does not know.
    in_launcher([&] {
        // The picked file is a good ROM, so the unknown id is the only thing left to refuse.
        launcher()->init_game_options_menu("no_such_game", mod_game_id, "Nothing", {}, GameOptionsMenuLayout::Left);
        options_menu()->add_default_options();
    });
    draw();
    write_file(picked, session->good_rom);
    set_file_picker_backend(std::make_unique<FakePicker>(true, picked));
    EXPECT_EQ(captured_click(options_menu()->get_start_option()), "[ERROR] An unknown error has occurred.\n");
    set_file_picker_backend(nullptr);
}

TEST_F(LauncherTest, StartWithoutGameModeModsStartsAtOnceAndHidesEveryContext) {
    write_file(tarnix::stored_rom_path(game_id), session->good_rom);
    // The file was written straight to the stored path, so the runtime has to check it before the
    // column is rebuilt. Otherwise the option would not read "Start Game".
    ASSERT_TRUE(tarnix::check_all_stored_roms());
    ASSERT_TRUE(tarnix::is_rom_valid(game_id));
    // Turning off g1 and needs_g2 leaves no mode on: g2 is on only through needs_g2, and g3 is off
    // by default.
    tarnix::mods::enable_mod("g1", false);
    tarnix::mods::enable_mod("needs_g2", false);
    ASSERT_EQ(tarnix::mods::count_game_mode_mods(mod_game_id, false), 0u);
    rebuild_default_options();
    GameOption* start = options_menu()->get_start_option();
    EXPECT_EQ(text_of(start->get_label()), "Start Game");
    // A wrong id is set on purpose, so the check after the click proves that the click itself
    // selected the game's mods.
    update_game_mod_id("something else");
    click(start);
    EXPECT_EQ(get_game_mod_id(), mod_game_id);
    EXPECT_TRUE(tarnix::is_game_started());
    EXPECT_EQ(tarnix::get_current_game(), game_id);
    // An empty mode id stands for the game's own mode.
    EXPECT_EQ(tarnix::get_current_game_mode(), "");
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
    // The chooser is kept once it exists, so null shows that it was not made for this start, nor
    // by an earlier test.
    EXPECT_EQ(launcher()->get_game_mode_menu(), nullptr);
    // While the game runs the launcher stays hidden.
    draw();
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
}

TEST_F(LauncherTest, ConfigOptionsOpenTheModalOnTheirTabAndTheLauncherReturnsAfterIt) {
    int updates = 0;
    // The callback refers to the local counter, so it is unregistered before the test returns.
    register_launcher_update_callback([&](LauncherMenu* menu) {
        EXPECT_EQ(menu, get_launcher_menu());
        EXPECT_EQ(get_current_context(), get_launcher_context_id());
        ++updates;
    });
    rebuild_default_options();
    TabbedModal* modal = config::get_modal();
    // Looks up the tab's position by id, so the test does not depend on the order of the tabs. A
    // missing id gives -1, which is caught before the comparison.
    auto tab_index = [](const std::string& id) {
        const auto& tabs = config::get_config_tabs();
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].id == id) return int(i);
        return -1;
    };
    struct Case {
        const char* option;
        const char* tab;
    };
    for (const Case& c : {Case{"Controls", "controls"}, Case{"Settings", "general"}, Case{"Mods", "mods"}}) {
        SCOPED_TRACE(c.option);
        // Reset in each round, since the round before has already set the right id.
        update_game_mod_id("something else");
        click(option(c.option));
        EXPECT_EQ(get_game_mod_id(), mod_game_id);
        EXPECT_TRUE(is_context_shown(modal->context));
        EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
        ASSERT_GE(tab_index(c.tab), 0);
        EXPECT_EQ(modal->get_active_tab(), tab_index(c.tab));
        // Taken after the click's own frame, so only updates made while the modal is up would
        // raise the count.
        const int before = updates;
        draw(std::string("launcher_opened_") + c.option);
        draw();
        EXPECT_EQ(updates, before) << "no launcher updates while the modal is shown";

        // The modal is closed from outside a frame, so its context is opened around the call. A
        // result of true means that the tab allowed itself to be left.
        modal->context.open();
        EXPECT_TRUE(modal->close());
        modal->context.close();
        draw();
        EXPECT_TRUE(is_context_shown(get_launcher_context_id()));
        EXPECT_GT(updates, before);
    }
    register_launcher_update_callback(nullptr);
}

TEST_F(LauncherTest, DisabledOptionIgnoresClicksAndHoverAndLeavesNavigation) {
    rebuild_default_options();
    int runs = 0;
    GameOption* extra = nullptr;
    in_launcher([&] {
        extra = options_menu()->add_option("Extra", [&] { ++runs; });
        // Disabled before its first frame, so the styles checked below do not depend on a change
        // from the enabled look.
        extra->set_enabled(false);
    });
    draw();
    draw("launcher_disabled_option");
    Rml::Element* r = extra->get_rml_element();
    EXPECT_FLOAT_EQ(r->GetComputedValues().opacity, 0.5f);
    // Clicks, focus and cursor are checked separately, because the option has to drop out of mouse
    // use and keyboard navigation alike.
    EXPECT_EQ(r->GetComputedValues().tab_index, Rml::Style::TabIndex::None);
    EXPECT_EQ(r->GetComputedValues().focus, Rml::Style::Focus::None);
    EXPECT_EQ(r->GetComputedValues().cursor, "");
    click(extra);
    EXPECT_EQ(runs, 0);
    // Keyboard navigation passes it by: down from Exit wraps to the start option.
    in_launcher([&] { options_menu()->get_options()[4]->focus(); });
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    EXPECT_EQ(focused(), options_menu()->get_start_option()->get_rml_element());
    // The event is handed over directly, which tests the option's own refusal without needing a
    // pointer above it.
    in_launcher([&] { extra->handle_event(Event{EventType::Hover, EventHover{true}}); });
    EXPECT_FALSE(extra->is_style_enabled("hover"));
    // Ends the hover that was begun above, before the option is enabled again.
    in_launcher([&] { extra->handle_event(Event{EventType::Hover, EventHover{false}}); });

    // The same element is enabled again, so the checks show that disabling is fully undone and the
    // click runs the callback exactly once.
    in_launcher([&] { extra->set_enabled(true); });
    draw();
    EXPECT_FLOAT_EQ(r->GetComputedValues().opacity, 1.0f);
    EXPECT_EQ(r->GetComputedValues().focus, Rml::Style::Focus::Auto);
    EXPECT_EQ(r->GetComputedValues().cursor, "pointer");
    click(extra);
    EXPECT_EQ(runs, 1);
}

TEST_F(LauncherTest, ArrowKeysWrapAndTheFocusedOptionPulses) {
    rebuild_default_options();
    // Index 0 is the start option and index 4 is Exit, the two ends where navigation wraps.
    const std::vector<GameOption*> opts = options_menu()->get_options();
    ASSERT_EQ(opts.size(), 5u);
    EXPECT_EQ(focused(), opts[0]->get_rml_element());
    // Four presses lead from the start option to Exit, and the fifth, after the loop, wraps round.
    for (int i = 1; i < 5; ++i) {
        key(SDLK_DOWN, SDL_SCANCODE_DOWN);
        EXPECT_EQ(focused(), opts[std::size_t(i)]->get_rml_element()) << i;
    }
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    EXPECT_EQ(focused(), opts[0]->get_rml_element()) << "down from Exit returns to the start option";
    key(SDLK_UP, SDL_SCANCODE_UP);
    EXPECT_EQ(focused(), opts[4]->get_rml_element());

    // The focused text is a blend of Secondary and SecondaryL; the one left
    // behind is TextDim again.
    draw();
    const Color* a = get_theme_color(theme::Secondary);
    const Color* b = get_theme_color(theme::SecondaryL);
    // Either theme colour may have the larger channel, so the range is built with min and max. One
    // step is allowed on each side for rounding.
    auto between = [](int v, int x, int y) { return v >= std::min(x, y) - 1 && v <= std::max(x, y) + 1; };
    // The blend changes with time, so the test checks that it lies between the two colours and not
    // that it has a fixed value.
    const Rml::Colourb pulse = opts[4]->get_rml_element()->GetComputedValues().color;
    EXPECT_TRUE(between(pulse.red, a->r, b->r) && between(pulse.green, a->g, b->g) && between(pulse.blue, a->b, b->b))
        << int(pulse.red) << "," << int(pulse.green) << "," << int(pulse.blue);
    const Color* dim = get_theme_color(theme::TextDim);
    const Rml::Colourb left = opts[0]->get_rml_element()->GetComputedValues().color;
    const std::array<int, 3> left_rgb{left.red, left.green, left.blue}, dim_rgb{dim->r, dim->g, dim->b};
    EXPECT_EQ(left_rgb, dim_rgb);
}

TEST_F(LauncherTest, GameModeChooserListsEnabledGameModeModsInLoadOrderAndStartsTheChosenOne) {
    write_file(tarnix::stored_rom_path(game_id), session->good_rom);
    ASSERT_TRUE(tarnix::check_all_stored_roms());
    // The switches are set explicitly because earlier tests may have left them differently. The
    // result is g1 on, g3 off and g2 on only through needs_g2.
    tarnix::mods::enable_mod("g1", true);
    tarnix::mods::enable_mod("g3", false);
    tarnix::mods::enable_mod("needs_g2", true); // g2 is only auto-enabled
    ASSERT_TRUE(tarnix::mods::is_mod_auto_enabled("g2"));
    ASSERT_FALSE(tarnix::mods::is_mod_enabled("g2"));
    // Names the mode that is on only through a dependency, so preselecting it shows that such a
    // mod counts as available.
    tarnix::mods::mod_manager().set_latest_game_mode("g2");
    rebuild_default_options();

    // The click starts the opening and draws one frame; three more follow before anything is
    // checked.
    auto open_chooser = [&] {
        click(options_menu()->get_start_option());
        draw();
        draw();
        draw();
    };
    open_chooser();
    GameModeMenu* chooser = launcher()->get_game_mode_menu();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(launcher()->get_children().back(), chooser) << "drawn over the title, options and version";
    // A display value of 0 means that the element is not laid out or drawn.
    EXPECT_EQ(options_menu()->get_display(), 0u) << "the game options are hidden";
    EXPECT_FALSE(tarnix::is_game_started());
    draw("game_mode_menu");

    // Joins id, label and image source into one string per entry, so a single comparison covers
    // content and order. The game's own entry has an empty id and so begins with the separator.
    auto entries = [&] {
        std::vector<std::string> out;
        for (GameModeOption* o : chooser->get_options())
            out.push_back(o->get_game_mode_id() + "|" + text_of(o->get_label()) + "|" +
                          o->get_image()->get_rml_element()->GetAttribute<std::string>("src", ""));
        return out;
    };
    // g3 is first in the load order but off; plain adds no mode; far is
    // another game's.
    EXPECT_EQ(entries(), (std::vector<std::string>{"|" + game_name + "|?/game/" + game_id + "/thumb",
                                                   "g2|Mod g2|?/mods/g2/thumb", "g1|Mod g1|?/mods/g1/thumb"}));
    // Only the images that have bytes are registered (g2 has no thumbnail).
    EXPECT_EQ(chooser->get_queued_images(),
              (std::unordered_set<std::string>{"?/game/" + game_id + "/thumb", "?/mods/g1/thumb"}));
    EXPECT_EQ(chooser->get_selected_game_mode(), "g2");
    // The game itself is entry 0, so g2, the first enabled mode in load order, is entry 1.
    EXPECT_EQ(focused(), chooser->get_options()[1]->get_rml_element());
    // The overlay covers the launcher: ModalOverlay over Background1 in a
    // corner, and the title's centre no longer shows Primary.
    {
        const Color* overlay = get_theme_color(theme::ModalOverlay);
        // The overlay is blended over the launcher's background as it was drawn, itself already
        // blended over black.
        const std::array<int, 3> under = over_black(theme::Background1);
        std::array<int, 3> want{};
        const int c[3] = {overlay->r, overlay->g, overlay->b};
        for (int i = 0; i < 3; ++i)
            want[std::size_t(i)] = (c[i] * overlay->a + under[std::size_t(i)] * (255 - overlay->a)) / 255;
        EXPECT_TRUE(near(pixel(W - 2, 2), want, 2));
    }
    // The menu's other actions do nothing; Back returns to the options.
    in_launcher([&] { chooser->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Accept}}); });
    // Accept must leave the chooser open; only Back and Toggle are expected to close it through
    // this event.
    EXPECT_NE(chooser->get_display(), 0u);
    in_launcher([&] { chooser->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Back}}); });
    draw();
    EXPECT_EQ(chooser->get_display(), 0u);
    EXPECT_NE(options_menu()->get_display(), 0u);
    // Closing empties the set of queued images, so the next opening registers them afresh.
    EXPECT_TRUE(chooser->get_queued_images().empty());
    EXPECT_EQ(focused(), options_menu()->get_start_option()->get_rml_element());

    // Again: the same single chooser, rebuilt with one entry per mode.
    open_chooser();
    EXPECT_EQ(launcher()->get_game_mode_menu(), chooser);
    // Three entries, not six: the old ones are removed before the list is built again.
    EXPECT_EQ(chooser->get_options().size(), 3u);
    in_launcher([&] { chooser->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Toggle}}); });
    draw();
    EXPECT_EQ(chooser->get_display(), 0u);

    // "Go back" too; then choosing g1 starts the game in that mode.
    open_chooser();
    click(chooser->get_back_button());
    EXPECT_EQ(chooser->get_display(), 0u);
    open_chooser();
    // Entry 2 is g1, which is not the preselected mode, so the start has to follow the click and
    // not the selection.
    click(chooser->get_options()[2]);
    EXPECT_TRUE(tarnix::is_game_started());
    EXPECT_EQ(tarnix::get_current_game(), game_id);
    EXPECT_EQ(tarnix::get_current_game_mode(), "g1");
    // The choice is also kept as the latest mode, replacing the g2 that was set above.
    EXPECT_EQ(tarnix::mods::get_latest_game_mode(), "g1");
    EXPECT_FALSE(is_context_shown(get_launcher_context_id()));
    EXPECT_EQ(chooser->get_display(), 0u);
    EXPECT_TRUE(chooser->get_queued_images().empty());
}

// The only mode on offer comes from a mod that is on because another needs
// it; the latest game mode names a mod that is off.
TEST_F(LauncherTest, AnAutoEnabledModOpensTheChooserAndALatestModeThatIsOffPreselectsTheGame) {
    // The stored ROM is needed so that the start option opens the chooser instead of asking for a
    // file.
    write_file(tarnix::stored_rom_path(game_id), session->good_rom);
    ASSERT_TRUE(tarnix::check_all_stored_roms());
    tarnix::mods::enable_mod("g1", false);
    tarnix::mods::enable_mod("g3", false);
    // With g1 and g3 off, g2 is the one mode left, and it is on only because needs_g2 requires it.
    // The chooser therefore has two entries.
    tarnix::mods::enable_mod("needs_g2", true);
    tarnix::mods::mod_manager().set_latest_game_mode("g3");
    rebuild_default_options();
    click(options_menu()->get_start_option());
    draw();
    draw();
    draw();
    GameModeMenu* chooser = launcher()->get_game_mode_menu();
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(chooser->get_options().size(), 2u);
    EXPECT_EQ(chooser->get_options()[1]->get_game_mode_id(), "g2");
    // g3 is the latest mode but is not on offer, so the selection falls back to the game's own
    // entry, whose id is empty.
    EXPECT_EQ(chooser->get_selected_game_mode(), "");
    EXPECT_EQ(focused(), chooser->get_options()[0]->get_rml_element());
    click(chooser->get_options()[0]);
    EXPECT_EQ(tarnix::get_current_game(), game_id);
    EXPECT_EQ(tarnix::get_current_game_mode(), "");
}

// The program's own content instead of the default column.
TEST_F(LauncherTest, TheInitCallbackFillsTheLauncherInsteadOfTheDefault) {
    // Hides the launcher that exists, so that what is shown at the end comes from the new one.
    hide_all_contexts();
    LauncherMenu* given = nullptr;
    // The callback writes to a local through a reference, so it is unregistered right after
    // init_launcher() has called it.
    register_launcher_init_callback([&](LauncherMenu* menu) {
        given = menu;
        EXPECT_EQ(get_current_context(), get_launcher_context_id());
        menu->init_game_options_menu("kvn_second", "elsewhere", "Second Game", {}, GameOptionsMenuLayout::Left)
            ->add_option("Own option", nullptr);
    });
    // Remembered to show that init_launcher() makes a new context, and that the next frame shows
    // the new one and not this one.
    const ContextId before = get_launcher_context_id();
    init_launcher();
    register_launcher_init_callback(nullptr);
    EXPECT_NE(get_launcher_context_id(), before);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given, get_launcher_menu());
    // A single option proves that the callback's content took the place of the five defaults and
    // was not added to them.
    ASSERT_EQ(options_menu()->get_options().size(), 1u);
    EXPECT_EQ(options_menu()->get_options()[0]->get_text(), "Own option");
    EXPECT_EQ(get_game_mod_id(), "elsewhere");
    draw();
    EXPECT_TRUE(is_context_shown(get_launcher_context_id()));
    EXPECT_FALSE(is_context_shown(before));
}

TEST_F(LauncherTest, ReplacingTheOptionsAndTheTitle) {
    rebuild_default_options();
    // Makes sure there was something to replace; otherwise a count of 1 afterwards would prove
    // nothing.
    ASSERT_GT(options_menu()->get_options().size(), 1u);
    in_launcher([&] {
        launcher()->init_game_options_menu("kvn_second", "elsewhere", "Second Game", {}, GameOptionsMenuLayout::Right);
        options_menu()->add_option("Only", nullptr);
    });
    // The new menu holds only its one option. (Its address can be the freed old
    // menu's: the allocator may reuse it.)
    ASSERT_EQ(options_menu()->get_options().size(), 1u);
    EXPECT_EQ(options_menu()->get_options()[0]->get_text(), "Only");
    // The options area must hold only the new menu, so the old one was removed and not merely
    // hidden.
    ASSERT_EQ(launcher()->get_options_area()->get_children().size(), 1u);
    EXPECT_EQ(launcher()->get_options_area()->get_children()[0], options_menu());
    EXPECT_EQ(get_game_mod_id(), "elsewhere");
    draw();
    draw("launcher_right_layout");
    // Right layout: the column's right edge 24 dp inside the options area.
    Rml::Element* col = options_menu()->get_rml_element();
    const float dp = H / 1080.0f;
    // The area ends 24 dp before the window's edge and the column 24 dp before that: 1280 - 32 =
    // 1248 pixels.
    EXPECT_NEAR(col->GetAbsoluteOffset(Rml::BoxArea::Border).x + col->GetBox().GetSize(Rml::BoxArea::Border).x,
                W - 48 * dp, 1.5f);

    in_launcher([&] {
        launcher()->remove_default_title();
        // The second call finds no title and must change nothing.
        launcher()->remove_default_title();
    });
    EXPECT_EQ(launcher()->get_title_container(), nullptr);
    // Only the title is gone from the four children; the background, options area and version
    // label stay.
    EXPECT_EQ(launcher()->get_children().size(), 3u);
}

// Last: the program's exit cannot be undone in this process, so it runs in a
// child of it.
TEST_F(LauncherTest, ExitRequestsTheProgramsExit) {
    rebuild_default_options();
    GameOption* exit = option("Exit");
    ASSERT_NE(exit, nullptr);
    // The statement runs in a child process, which reports through its exit code: 0 only if the
    // click made the runtime quit. _Exit ends the child at once, without running static
    // destructors on state copied from the parent.
    EXPECT_EXIT(
        {
            click(exit);
            std::_Exit(tarnix::is_quitting() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The quit flag was set in the child's memory alone, so this process must still be running
    // normally.
    EXPECT_FALSE(tarnix::is_quitting());
}

} // namespace
