#pragma once

// The two directions between input mapping and the UI. InputUi is what input
// mapping asks of the UI, answered by the UI framework and the
// menus: whether a context takes input, the event queue, the mouse mode, the
// quit prompt, full screen, dropped files, the start of a game, the
// assign-players modal's close and the controls page's rebuild.
//
// Threads: as input mapping calls them (the main thread's event pump, and
// is_context_taking_input from any thread).

#include <tarnixui/services.h>

#include <tarnixinput/services.h>

namespace tarnixui {

class InputUi final : public tarnixinput::UiServices {
public:
    bool is_context_taking_input() override;
    void queue_event(const SDL_Event& event) override;
    bool is_mouse_active() override;
    void activate_mouse_mode() override;
    void open_quit_game_prompt() override;
    void toggle_fullscreen() override;
    void drop_files(const std::vector<std::u16string>& paths) override;
    void on_game_started() override;
    void close_assign_players_modal() override;
    void refresh_controls_page() override;
};

// The input-mapping entries of the UI's services record: capturing, the
// single-player mode and profiles, the players' profiles and devices, the
// bindings and their display text. The program adds them to the menus' entries
// (fill_menu_services) before it registers the record.
void fill_input_mapping_services(UiServices& services);

// The process's one InputUi, installed with input mapping. Start-up calls it
// once, before the event pump runs.
void install_input_ui();

} // namespace tarnixui
