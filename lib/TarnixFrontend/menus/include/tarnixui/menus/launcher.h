#pragma once

// The launcher: the full-window screen shown while no game runs, with the
// program's title, the version in the bottom-left corner and the column of
// game options; the game-mode chooser opens over it. The program decides what
// it holds through the init callback; without one it shows the default
// options of the first registered game.
//
// Threads: the callbacks are registered on the main thread before the UI
// starts and only read afterwards. Everything else runs on the UI thread:
// init_launcher once from the UI's init hook, update_launcher from its draw
// hook; both open and close the launcher context themselves.

#include <tarnixui/element.h>
#include <tarnixui/menus/game_options_menu.h>
#include <tarnixui/services.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarnixui {

class GameModeMenu;
class Label;

class LauncherMenu : public Element {
public:
    LauncherMenu(ResourceId id, Element* parent, ContextId context);
    ~LauncherMenu() override;

    std::string_view get_type_name() const override { return "LauncherMenu"; }

    // For a program that draws its own title. A second call does nothing.
    void remove_default_title();
    // Replaces the game options menu. The thumbnail's bytes belong to the
    // caller and must outlive the launcher.
    GameOptionsMenu* init_game_options_menu(std::string game_id, std::string mod_game_id, std::string display_name,
                                            std::span<const std::uint8_t> thumbnail, GameOptionsMenuLayout layout);
    void show_game_mode_menu(std::string game_id, std::string display_name, std::span<const std::uint8_t> thumbnail);
    void hide_game_mode_menu();

    Element* get_background_layer() const { return background_layer; }
    Element* get_options_area() const { return options_area; }
    Label* get_version_label() const { return version_label; }
    Element* get_title_container() const { return title_container; }
    GameOptionsMenu* get_game_options_menu() const { return game_options_menu; }
    GameModeMenu* get_game_mode_menu() const { return game_mode_menu; }

private:
    ContextId context;
    Element* background_layer = nullptr;
    Element* options_area = nullptr;
    Label* version_label = nullptr;
    Element* title_container = nullptr;
    GameOptionsMenu* game_options_menu = nullptr;
    GameModeMenu* game_mode_menu = nullptr;
};

using LauncherCallback = std::function<void(LauncherMenu*)>;

void register_launcher_init_callback(LauncherCallback callback);
void register_launcher_update_callback(LauncherCallback callback);

void init_launcher();
void update_launcher();
ContextId get_launcher_context_id();
LauncherMenu* get_launcher_menu();
// The default options of the first registered game; nothing without one.
void init_default_launcher(LauncherMenu* menu);

// A message for the player to read once the launcher shows: an information
// prompt over it, one at a time, in the order queued. Any thread.
void queue_launcher_notice(std::string header, std::string text);

// The launcher's entries of the UI's services record.
void fill_launcher_services(UiServices& services);

} // namespace tarnixui
