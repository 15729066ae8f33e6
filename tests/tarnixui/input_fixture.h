// A shown context driven by queued SDL key and controller events, a frame
// drawn after each, on a test clock.
#pragma once

#include "test_support/ui_fixture.h"
#include "core/seams.h"

#include <tarnixui/document.h>
#include <tarnixui/services.h>

#include <SDL.h>

#include <map>

namespace tarnixui_test {

inline std::int64_t input_fixture_now = 0;
inline std::int64_t input_fixture_clock() { return input_fixture_now; }

class InputTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tarnixui::set_ui_clock(input_fixture_clock);
        input_fixture_now = 0;
        // Player 0's profile 0 maps Accept and Back to the A and B buttons.
        tarnixui::UiServices s;
        s.get_player_profile = [](std::int32_t player, std::int32_t kind) {
            return player == 0 && kind == 0 ? 0 : -1;
        };
        s.get_input_binding = [](std::int32_t profile, std::uint32_t input, std::uint32_t slot) {
            static const std::map<std::uint32_t, int> buttons{{19, SDL_CONTROLLER_BUTTON_A},
                                                              {20, SDL_CONTROLLER_BUTTON_B}};
            auto it = buttons.find(input);
            if (profile != 0 || slot != 0 || it == buttons.end()) return tarnixui::InputBindingView{};
            return tarnixui::InputBindingView{3, it->second};
        };
        tarnixui::register_services(s);
        ctx = tarnixui::create_context();
        ctx.open();
        root = ctx.get_root_element();
    }
    void TearDown() override {
        tarnixui::try_close_current_context();
        tarnixui::set_ui_clock(nullptr);
        tarnixui::register_services({});
        UiTest::TearDown();
    }

    // Closes the building context, shows it and draws a first frame.
    void show() {
        ctx.close();
        tarnixui::show_context(ctx);
        tarnixui::present_frame(width, height);
    }
    void draw() { tarnixui::present_frame(width, height); }
    void key(SDL_Keycode sym, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        tarnixui::queue_event(e);
        draw();
    }
    void down() { key(SDLK_DOWN, SDL_SCANCODE_DOWN); }
    void up() { key(SDLK_UP, SDL_SCANCODE_UP); }
    void right() { key(SDLK_RIGHT, SDL_SCANCODE_RIGHT); }
    void left() { key(SDLK_LEFT, SDL_SCANCODE_LEFT); }
    void enter() { key(SDLK_RETURN, SDL_SCANCODE_RETURN); }
    // A press and release of a controller button, a frame after each.
    void button(int b) {
        for (bool pressed : {true, false}) {
            SDL_Event e{};
            e.type = pressed ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
            e.cbutton.button = std::uint8_t(b);
            tarnixui::queue_event(e);
            input_fixture_now += 10'000'000;
            draw();
        }
    }
    // The left stick pushed down (or up) once and let go.
    void stick(double y) {
        for (double v : {y, 0.0}) {
            SDL_Event e{};
            e.type = SDL_CONTROLLERAXISMOTION;
            e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
            e.caxis.value = std::int16_t(v * 32767);
            tarnixui::queue_event(e);
            input_fixture_now += 10'000'000;
            draw();
        }
    }
    Rml::Element* focused() { return tarnixui::get_rml_context()->GetFocusElement(); }
    // Runs `f` with the context open, for checks between frames.
    template <typename F>
    void with_context(F&& f) {
        ctx.open();
        f();
        ctx.close();
    }

    tarnixui::ContextId ctx;
    tarnixui::Document* root = nullptr;
};

} // namespace tarnixui_test
