#pragma once

// SDL under its dummy video driver, virtual game controllers that stand in for
// hardware, a recording stand-in for the UI, and settings a test sets.

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tarnixinput/controllers.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/services.h>

#include "controller_table.h"

namespace kvn_test {

// Serials by joystick instance id: SDL's virtual joysticks report none.
inline std::map<SDL_JoystickID, std::string>& serials() {
    static std::map<SDL_JoystickID, std::string> map;
    return map;
}

inline const char* test_serial(SDL_Joystick* joystick) {
    auto it = serials().find(SDL_JoystickInstanceID(joystick));
    return it == serials().end() ? nullptr : it->second.c_str();
}

class SdlSession {
public:
    SdlSession() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0;
        tarnixinput::detail::set_serial_reader(&test_serial);
    }
    ~SdlSession() { SDL_Quit(); }
    bool ok = false;
};

// One virtual game controller with every standard button and axis. The mapping
// SDL makes for it puts controller button n on raw button n and axis n on raw
// axis n.
class VirtualPad {
public:
    explicit VirtualPad(const char* name = "Virtual Pad", std::uint16_t vendor = 0x1234, std::uint16_t product = 0x5678,
                        int extra_buttons = 0) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = static_cast<Uint16>(SDL_CONTROLLER_BUTTON_MAX + extra_buttons);
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        desc.userdata = this;
        desc.Rumble = &VirtualPad::on_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        instance_id = SDL_JoystickGetDeviceInstanceID(index);
    }
    ~VirtualPad() {
        if (controller != nullptr && attached) {
            tarnixinput::remove_controller(instance_id);
            tarnixinput::poll_inputs(); // closes the handle
        }
        detach();
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    void set_serial(const std::string& serial) { serials()[instance_id] = serial; }

    // Opens the controller and enters it into the controller table, as
    // hot-plug does, without going through the event queue.
    SDL_GameController* open() {
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) controller = SDL_GameControllerOpen(i);
        }
        EXPECT_NE(controller, nullptr) << SDL_GetError();
        tarnixinput::add_controller(instance_id, controller);
        return controller;
    }

    void detach() {
        if (attached) {
            for (int i = 0; i < SDL_NumJoysticks(); i++) {
                if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) SDL_JoystickDetachVirtual(i);
            }
            attached = false;
        }
    }

    SDL_Joystick* joystick() const { return SDL_JoystickFromInstanceID(instance_id); }
    // A raw button (the same number as the controller button it maps to).
    void button(int b, bool down) {
        SDL_JoystickSetVirtualButton(joystick(), b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    // Sticks take -32768 to 32767 as they are.
    void axis(int a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick(), a, value);
        SDL_GameControllerUpdate();
    }
    // Triggers read 0 to 32767, spread by SDL over the raw axis's whole range.
    // SDL's scaling rounds, so the raw value that reads back as `value` is
    // searched near its ideal place.
    void trigger(int a, int value) {
        for (int raw = value * 2 - 32772; raw <= value * 2 - 32764; raw++) {
            if (raw < -32768 || raw > 32767) continue;
            SDL_JoystickSetVirtualAxis(joystick(), a, static_cast<Sint16>(raw));
            SDL_GameControllerUpdate();
            if (SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a)) == value) return;
        }
        ADD_FAILURE() << "trigger " << a << " cannot read " << value;
    }

    SDL_JoystickID instance_id = -1;
    SDL_GameController* controller = nullptr;
    bool attached = true;
    std::vector<std::uint16_t> rumble_high;
    bool fail_rumble = false;

private:
    static int SDLCALL on_rumble(void* self, Uint16, Uint16 high) {
        auto* pad = static_cast<VirtualPad*>(self);
        if (pad->fail_rumble) return -1;
        pad->rumble_high.push_back(high);
        return 0;
    }
};

// Writes SDL's own key-state array, which the dummy video driver never
// changes: the pad reads that array.
inline void hold_key(SDL_Scancode scancode, bool down) {
    int length = 0;
    auto* state = const_cast<Uint8*>(SDL_GetKeyboardState(&length));
    state[scancode] = down ? 1 : 0;
}

class FakeSettings : public tarnixinput::InputSettings {
public:
    bool has_rumble_strength_option() override { return has_rumble; }
    double get_rumble_strength() override { return rumble_strength; }
    double get_joystick_deadzone() override { return deadzone; }
    bool has_mouse_sensitivity_option() override { return has_mouse; }
    double get_mouse_sensitivity() override { return mouse_sensitivity; }
    bool has_rumble = true;
    double rumble_strength = 100;
    double deadzone = 0;
    bool has_mouse = false;
    double mouse_sensitivity = 0;
};

class RecordingUi : public tarnixinput::UiServices {
public:
    bool is_context_taking_input() override { return taking_input; }
    void queue_event(const SDL_Event& event) override { queued.push_back(event); }
    bool is_mouse_active() override { return mouse_active; }
    void activate_mouse_mode() override { mouse_mode_activations++; }
    void open_quit_game_prompt() override { quit_prompts++; }
    void toggle_fullscreen() override { fullscreen_toggles++; }
    void drop_files(const std::vector<std::u16string>& paths) override { drops.push_back(paths); }
    void on_game_started() override { game_started_calls++; }
    void close_assign_players_modal() override { modal_closes++; }
    void refresh_controls_page() override { page_refreshes++; }

    std::vector<Uint32> queued_types() const {
        std::vector<Uint32> types;
        for (const SDL_Event& e : queued) types.push_back(e.type);
        return types;
    }

    bool taking_input = false;
    bool mouse_active = false;
    std::vector<SDL_Event> queued;
    int mouse_mode_activations = 0;
    int quit_prompts = 0;
    int fullscreen_toggles = 0;
    std::vector<std::vector<std::u16string>> drops;
    int game_started_calls = 0;
    int modal_closes = 0;
    int page_refreshes = 0;
};

} // namespace kvn_test
