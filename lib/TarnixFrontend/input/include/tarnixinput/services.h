#pragma once

// What input mapping needs from outside itself, behind two seams: the UI
// framework's calls, and the input settings of the general settings tab. Each
// is installed once at start-up (before the game or the event pump runs) and
// stays installed; with none installed, input runs without a UI (nothing
// takes input, forwarded events are dropped) and with neutral settings (no
// rumble option, no deadzone, no mouse sensitivity option).

#include <string>
#include <vector>

#include <SDL.h>

namespace tarnixinput {

class UiServices {
public:
    virtual ~UiServices() = default;
    // Any thread: a shown UI context takes input (the game then reads a neutral pad).
    virtual bool is_context_taking_input() = 0;
    // Main thread: onto the UI's event queue.
    virtual void queue_event(const SDL_Event& event) = 0;
    virtual bool is_mouse_active() = 0;
    virtual void activate_mouse_mode() = 0;
    virtual void open_quit_game_prompt() = 0;
    virtual void toggle_fullscreen() = 0;
    // The paths of one drop, in delivery order.
    virtual void drop_files(const std::vector<std::u16string>& paths) = 0;
    // Once, at the first event pump after a game has started.
    virtual void on_game_started() = 0;
    virtual void close_assign_players_modal() = 0;
    // Asks the controls page, when one exists, to rebuild its content.
    virtual void refresh_controls_page() = 0;
};

class InputSettings {
public:
    virtual ~InputSettings() = default;
    virtual bool has_rumble_strength_option() = 0;
    virtual double get_rumble_strength() = 0;   // percent, 0 to 100
    virtual double get_joystick_deadzone() = 0; // percent, 0 to 100
    virtual bool has_mouse_sensitivity_option() = 0;
    virtual double get_mouse_sensitivity() = 0;
};

// Null uninstalls. The object must outlive every use.
void set_ui_services(UiServices* services);
void set_input_settings(InputSettings* settings);

} // namespace tarnixinput
