#pragma once

// The chooser the launcher opens over itself when a game is started while
// enabled mods of that game add game modes: the game itself first, then one
// entry per such mod in load order. The game mode chosen last time is
// preselected; choosing an entry starts the game in that mode.
//
// Threads: the UI thread, with the launcher context open. The mod queries
// take the mod mutex for each call.

#include <tarnixui/basic_widgets.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnixui {

class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_selected,
                   const std::string& game_mode_id, const std::string& name, const std::string& image_source);
    ~GameModeOption() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameModeOption"; }

    const std::string& get_game_mode_id() const { return game_mode_id; }
    Image* get_image() const { return image; }
    Label* get_label() const { return label; }
    void set_preselected(bool value) { preselected = value; }
    bool is_preselected() const { return preselected; }

private:
    std::string game_mode_id;
    std::function<void(const std::string&)> on_selected;
    Image* image = nullptr;
    Element* text_box = nullptr;
    Label* label = nullptr;
    Style hover_style, focus_style;
    bool preselected = false;
};

class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameModeMenu"; }

    // Shows the chooser for the game; its entries are built on the next update.
    void set_game(const std::string& new_game_id, const std::string& new_display_name,
                  std::span<const std::uint8_t> new_thumbnail);
    void make_options();
    // Leaves the chooser and starts the game in the selected game mode.
    void start_selected_game_mode();
    // Releases every image this menu registered and forgets them.
    void release_images();

    const std::vector<GameModeOption*>& get_options() const { return options; }
    const std::string& get_selected_game_mode() const { return selected_game_mode; }
    const std::unordered_set<std::string>& get_queued_images() const { return queued_images; }
    Button* get_back_button() const { return back_button; }

private:
    Element* column = nullptr;
    Element* option_list = nullptr;
    Button* back_button = nullptr;
    std::vector<GameModeOption*> options;
    bool rebuild_pending = false;
    int scroll_countdown = 0;
    std::string game_id;
    std::string display_name;
    std::span<const std::uint8_t> thumbnail;
    std::string selected_game_mode;
    std::unordered_set<std::string> queued_images;
};

} // namespace tarnixui
