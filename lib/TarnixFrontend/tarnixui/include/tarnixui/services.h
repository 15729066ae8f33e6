#pragma once

// What the UI needs of the menus and of input mapping, as one record that the
// program registers at start-up. Every entry has an empty default: no
// launcher, no config modal, no profiles, not capturing input.

#include <tarnixui/handles.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnixui {

// A binding as input mapping stores it: type 0 none, 1 keyboard scancode,
// 2 mouse button, 3 controller button, 4 controller axis.
struct InputBindingView {
    std::uint32_t type = 0;
    std::int32_t id = 0;
};

struct UiServices {
    // Menus.
    std::function<void()> init_launcher;
    std::function<ContextId()> get_launcher_context_id;
    std::function<void()> update_launcher;
    std::function<void()> init_assign_players_modal;
    std::function<void()> init_config_modal;
    std::function<ContextId()> get_config_modal_context_id;
    std::function<void()> open_config;
    std::function<bool()> get_background_input_mode;
    std::function<bool()> get_debug_mode;

    // Input mapping.
    std::function<bool()> is_capturing_input;
    std::function<bool()> is_single_player_mode;
    std::function<std::int32_t()> get_sp_controller_profile;
    // The profile of the controller with this joystick instance id; -1 when none.
    std::function<std::int32_t(std::int32_t instance_id)> get_controller_profile_by_instance;
    std::function<std::int32_t(std::int32_t player, std::int32_t device_kind)> get_player_profile;
    // The binding of a game input in a profile, slot 0 or 1.
    std::function<InputBindingView(std::int32_t profile, std::uint32_t game_input, std::uint32_t slot)>
        get_input_binding;
    std::function<std::int32_t()> get_sp_keyboard_profile;
    // 0 controller, 1 keyboard, 2 none, in the current assignment.
    std::function<std::int32_t(std::uint32_t player)> get_player_input_kind;
    // The prompt-font glyph of a binding, or its fallback text.
    std::function<std::string(const InputBindingView&)> get_binding_display_text;
};

// Replaces the record; entries left empty keep their defaults.
void register_services(const UiServices& services);

// The registered record's answers, with the defaults where nothing is registered.
namespace services {
void init_launcher();
ContextId get_launcher_context_id();
void update_launcher();
void init_assign_players_modal();
void init_config_modal();
ContextId get_config_modal_context_id();
void open_config();
bool get_background_input_mode();
bool get_debug_mode();
bool is_capturing_input();
bool is_single_player_mode();
std::int32_t get_sp_controller_profile();
std::int32_t get_controller_profile_by_instance(std::int32_t instance_id);
std::int32_t get_player_profile(std::int32_t player, std::int32_t device_kind);
InputBindingView get_input_binding(std::int32_t profile, std::uint32_t game_input, std::uint32_t slot);
std::int32_t get_sp_keyboard_profile();
std::int32_t get_player_input_kind(std::uint32_t player);
std::string get_binding_display_text(const InputBindingView& binding);
} // namespace services

} // namespace tarnixui
