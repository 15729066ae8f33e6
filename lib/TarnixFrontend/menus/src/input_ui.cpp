/*
 * Joins the input library and the UI in both directions. InputUi's methods pass what the input
 * side asks of the UI on to free functions, and fill_input_mapping_services fills the UiServices
 * table with lambdas that query tarnixinput. Enums cross that table as plain integers, so the
 * lambdas cast them on the way in and out. install_input_ui hands tarnixinput the one InputUi
 * object.
 */
#include <tarnixui/menus/input_ui.h>

#include <tarnixui/dropped_files.h>
#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/mod_menu.h>
#include <tarnixui/prompts.h>
#include <tarnixui/ui_runtime.h>

#include <tarnixinput/controllers.h>
#include <tarnixinput/game_input.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <filesystem>
#include <list>

namespace tarnixui {

// The tarnixui:: qualifier is needed here and in the methods below that share a name with their
// target: unqualified, the name would find the member itself and recurse without end.
bool InputUi::is_context_taking_input() { return tarnixui::is_context_taking_input(); }
void InputUi::queue_event(const SDL_Event& event) { tarnixui::queue_event(event); }
bool InputUi::is_mouse_active() { return tarnixui::is_mouse_active(); }
void InputUi::activate_mouse_mode() { tarnixui::activate_mouse_mode(); }
void InputUi::open_quit_game_prompt() { tarnixui::open_quit_game_prompt(); }
void InputUi::toggle_fullscreen() { config::toggle_fullscreen(); }

// Building a filesystem path from UTF-16 converts it to the platform's native path encoding.
void InputUi::drop_files(const std::vector<std::u16string>& paths) {
    std::list<std::filesystem::path> list;
    for (const std::u16string& path : paths) list.emplace_back(path);
    tarnixui::drop_files(list);
}

void InputUi::on_game_started() { tarnixui::on_game_started(); }
void InputUi::close_assign_players_modal() { tarnixui::close_assign_players_modal(); }
// Nothing to do while no controls page exists.
void InputUi::refresh_controls_page() { queue_controls_page_render(); }

void fill_input_mapping_services(UiServices& s) {
    s.is_capturing_input = [] { return tarnixinput::is_capturing_input(); };
    s.is_single_player_mode = [] { return tarnixinput::is_single_player_mode(); };
    s.get_sp_controller_profile = [] { return tarnixinput::get_sp_controller_profile(); };
    s.get_sp_keyboard_profile = [] { return tarnixinput::get_sp_keyboard_profile(); };
    s.get_controller_profile_by_instance = [](std::int32_t instance_id) -> std::int32_t {
        SDL_GameController* controller = tarnixinput::get_controller_by_instance_id(instance_id);
        // The -1 for an unknown instance id can go straight into get_input_binding, which answers
        // a negative profile with an empty binding.
        return controller == nullptr ? -1 : tarnixinput::get_controller_profile(controller);
    };
    // In single-player mode every player uses the built-in profiles.
    s.get_player_profile = [](std::int32_t player, std::int32_t kind) {
        // Here the player number is ignored and kind 0 picks the controller profile, while any
        // other kind picks the keyboard one.
        if (tarnixinput::is_single_player_mode())
            return kind == 0 ? tarnixinput::get_sp_controller_profile() : tarnixinput::get_sp_keyboard_profile();
        return tarnixinput::get_player_profile(player, tarnixinput::DeviceKind(kind));
    };
    s.get_input_binding = [](std::int32_t profile, std::uint32_t input, std::uint32_t slot) {
        if (profile < 0) return InputBindingView{};
        const tarnixinput::InputBinding b =
            tarnixinput::load_input_binding(profile, tarnixinput::GameInput(input), slot);
        return InputBindingView{std::uint32_t(b.input_type), b.input_id};
    };
    s.get_player_input_kind = [](std::uint32_t player) {
        return std::int32_t(tarnixinput::get_player_input_kind(player, false));
    };
    s.get_binding_display_text = [](const InputBindingView& b) {
        return tarnixinput::get_binding_display_text({tarnixinput::InputType(b.type), b.id});
    };
}

void install_input_ui() {
    // Static, because the address passed on must stay valid after this function returns; a second
    // call passes the same object.
    static InputUi ui;
    tarnixinput::set_ui_services(&ui);
}

} // namespace tarnixui
