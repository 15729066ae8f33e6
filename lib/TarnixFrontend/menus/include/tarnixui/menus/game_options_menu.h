#pragma once

// The launcher's column of large text options for one game: the start option
// ("Load ROM" until the game's ROM is stored, then "Start Game"), the options
// that open the config modal on a tab, Exit, and whatever the program adds.
// Starting goes through the game-mode chooser when enabled mods of the game
// add game modes.
//
// Threads: the UI thread, with the launcher context open (the options' own
// callbacks run from the context's event processing).

#include <tarnixui/basic_widgets.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tarnixui {

// Where the column stands in the launcher's options area, and how each
// option's text is aligned.
enum class GameOptionsMenuLayout : std::uint32_t { Left = 0, Center = 1, Right = 2 };

class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
               GameOptionsMenuLayout layout);
    ~GameOption() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameOption"; }

    void set_callback(std::function<void()> new_callback);
    void set_label_text(const std::string& new_text);
    const std::string& get_text() const { return text; }
    Label* get_label() const { return label; }

private:
    std::string text;
    std::function<void()> callback;
    Label* label = nullptr;
    Style hover_style, focus_style, disabled_style, hover_disabled_style;
};

class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, std::string game_id, std::string mod_game_id,
                    std::string display_name, std::span<const std::uint8_t> thumbnail, GameOptionsMenuLayout layout);
    ~GameOptionsMenu() override;

    std::string_view get_type_name() const override { return "GameOptionsMenu"; }

    GameOption* add_option(const std::string& text, std::function<void()> callback);
    // The first label while the game's ROM is missing, the second once it is stored.
    GameOption* add_start_game_or_load_rom_option(const std::string& missing_label, const std::string& present_label);
    // Open the config modal on the "controls", "general" or "mods" tab.
    GameOption* add_setup_controls_option(const std::string& label);
    GameOption* add_settings_option(const std::string& label);
    GameOption* add_mods_option(const std::string& label);
    GameOption* add_exit_option(const std::string& label);
    // "Load ROM"/"Start Game", "Controls", "Settings", "Mods", "Exit".
    void add_default_options();

    const std::vector<GameOption*>& get_options() const { return options; }
    GameOption* get_start_option() const { return start_option; }
    bool is_rom_present() const { return rom_present; }

private:
    GameOption* add_config_tab_option(const std::string& label, const char* tab_id);
    void start_game();
    void select_rom(const std::function<void(bool)>& done);

    std::vector<GameOption*> options;
    GameOption* start_option = nullptr;
    std::string game_id;
    std::string mod_game_id;
    std::string display_name;
    std::span<const std::uint8_t> thumbnail;
    bool rom_present = false;
    GameOptionsMenuLayout layout;
};

} // namespace tarnixui
