#include <tarnixui/menus/input_ui.h>

#include <tarnixui/dropped_files.h>
#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/mod_menu.h>
#include <tarnixui/prompts.h>
#include <tarnixui/ui_runtime.h>

#include <filesystem>
#include <list>

namespace tarnixui {

bool InputUi::is_context_taking_input() { return tarnixui::is_context_taking_input(); }
void InputUi::queue_event(const SDL_Event& event) { tarnixui::queue_event(event); }
bool InputUi::is_mouse_active() { return tarnixui::is_mouse_active(); }
void InputUi::activate_mouse_mode() { tarnixui::activate_mouse_mode(); }
void InputUi::open_quit_game_prompt() { tarnixui::open_quit_game_prompt(); }
void InputUi::toggle_fullscreen() { config::toggle_fullscreen(); }

void InputUi::drop_files(const std::vector<std::u16string>& paths) {
    std::list<std::filesystem::path> list;
    for (const std::u16string& path : paths) list.emplace_back(path);
    tarnixui::drop_files(list);
}

void InputUi::on_game_started() { tarnixui::on_game_started(); }
void InputUi::close_assign_players_modal() { tarnixui::close_assign_players_modal(); }
// Nothing to do while no controls page exists.
void InputUi::refresh_controls_page() { queue_controls_page_render(); }

void install_input_ui() {
    static InputUi ui;
    tarnixinput::set_ui_services(&ui);
}

} // namespace tarnixui
