#pragma once

// The UI on the software renderer with input mapping behind it: the built-in
// profiles, SDL events pumped through the binding scan and player assignment,
// the UI's input services answered by input mapping, and a settings tab with
// options moved onto the Controls tab.

#include "test_support/sdl_fixture.h"
#include "test_support/ui_fixture.h"
#include "core/seams.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/input_ui.h>
#include <tarnixui/services.h>
#include <tarnixui/ui_context.h>

#include <tarnixinput/controls_file.h>
#include <tarnixinput/events.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include <Rml/Context.h>
#include <Rml/Element.h>

#include <array>
#include <filesystem>
#include <string>

#include "test_support/temp_folder.h"
#include <tarnix/game_registry.h>

namespace menus_test {

// What the program hands input mapping of the UI: the modal's close and the
// controls page's rebuild request.
class MenusUi : public kvn_test::RecordingUi {
public:
    void close_assign_players_modal() override {
        RecordingUi::close_assign_players_modal();
        tarnixui::close_assign_players_modal();
    }
    void refresh_controls_page() override {
        RecordingUi::refresh_controls_page();
        tarnixui::queue_controls_page_render();
    }
};

// A settings tab "input" whose options all move onto the Controls tab, once
// per process (the registry lives that long).
inline tarnix::config::Config& input_tab() {
    static tarnix::config::Config& tab = [&]() -> tarnix::config::Config& {
        static TempFolder folder;
        tarnix::set_config_path(folder.path());
        tarnix::config::Config& c = tarnixui::config::create_config_tab("Input", "input", false);
        c.add_number_option("deadzone", "Deadzone", "How far the <b>stick</b> travels first.", 0, 50, 1, 0, false, 5);
        c.add_option({"label", "Label", "A text option is left out.", false, tarnix::config::ConfigOptionType::String,
                      tarnix::config::StringOptionInfo{"x"}});
        c.add_bool_option("invert", "Invert aiming", "Up is down.", false);
        for (const char* id : {"deadzone", "label", "missing", "invert"})
            tarnixui::config::add_option_to_controls_tab("input", id);
        c.load();
        return c;
    }();
    return tab;
}

// The UI's input services, answered by input mapping as the program has them.
inline void add_input_mapping_services(tarnixui::UiServices& s) { tarnixui::fill_input_mapping_services(s); }

inline void use_input_mapping_services() {
    tarnixui::UiServices s;
    add_input_mapping_services(s);
    tarnixui::register_services(s);
}

class ControlsUiTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        tarnixui_test::enter_build_folder();
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        tarnixinput::set_single_player_mode(true);
        tarnixinput::load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        tarnixinput::set_ui_services(&ui);
        input_tab();
        UiTest::SetUp();
        tarnixui::set_ui_clock(&clock);
        now = 0;
        use_input_mapping_services();
    }
    void TearDown() override {
        UiTest::TearDown();
        tarnixui::register_services({});
        tarnixui::set_ui_clock(nullptr);
        tarnixinput::set_ui_services(nullptr);
    }

    // One event through the program's event pump (scan, player assignment).
    void pump(SDL_Event e) {
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        tarnixinput::handle_events();
    }
    void key_down(SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        pump(e);
    }
    // Down, then up in a pump of its own.
    void key_press(SDL_Scancode scancode) {
        key_down(scancode);
        SDL_Event e{};
        e.type = SDL_KEYUP;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        pump(e);
    }
    // Straight onto the UI's queue, then a frame: what the pump forwards.
    void ui_key(SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        tarnixui::queue_event(e);
        draw();
    }
    // A press and its release, taken in one frame.
    void ui_button(int button) {
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
            e.cbutton.button = std::uint8_t(button);
            tarnixui::queue_event(e);
        }
        now += 10'000'000;
        draw();
    }
    void draw(const std::string& png = "") {
        now += 1'000'000;
        renderer->Clear(Rml::Colourb(0, 0, 0, 255)); // the modal's backdrop, which these pages lie on
        tarnixui::present_frame(width, height);
        if (!png.empty()) {
            EXPECT_TRUE(renderer->SavePng(std::string(MENUS_TEST_OUTPUT_DIR) + "/" + png + ".png"));
        }
    }
    Rml::Element* focused() { return tarnixui::get_rml_context()->GetFocusElement(); }
    // The pixel (RGBA) the last frame left at (x, y).
    std::array<int, 3> pixel(int x, int y) {
        Rml::Colourb c = renderer->GetPixel(x, y);
        return {int(c.red), int(c.green), int(c.blue)};
    }

    static std::int64_t clock() { return now; }
    static inline std::int64_t now = 0;
    kvn_test::SdlSession sdl;
    MenusUi ui;
};

} // namespace menus_test
