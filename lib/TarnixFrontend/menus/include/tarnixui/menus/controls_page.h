#pragma once

// The page of the Controls tab: every game input of one input profile as a
// row whose bindings are rebound through the binding scan, cleared or reset,
// the settings other tabs moved onto the tab, a description column, and the
// device toggle (single-player mode) or the player cards (multiplayer mode).
// Profiles change in memory only; leaving the tab writes controls.json.
//
// Threads: the UI thread builds, updates and destroys the page. Player
// assignment asks it to rebuild from the main thread through
// queue_controls_page_render (controls_tab.h), which reaches the page that
// exists under a small lock and only bumps its atomic request count.

#include <tarnixui/config_pages.h>
#include <tarnixui/input_widgets.h>
#include <tarnixui/mapping_widgets.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_input_rows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnixui {

struct GameInputGroup {
    std::string title;
    std::vector<GameInputContext> inputs;
};

class ConfigPageControls : public ConfigPage, public ControlsPageRequests {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;

    // Any thread: rebuild header, body and footer at the next update event.
    void queue_render() { render_count.fetch_add(1); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageControls"; }

    // What the page shows, for its owner and tests.
    const std::vector<GameInputRowsWrapper*>& get_wrappers() const { return wrappers; }
    const std::vector<GameInputRow*>& get_rows() const { return rows; }
    const std::vector<ConfigOptionElement*>& get_option_elements() const { return option_elements; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    Element* get_description_label() const { return description_label; }
    IconToggle* get_device_toggle() const { return device_toggle; }
    Button* get_reset_button() const { return reset_button; }
    Button* get_assign_players_button() const { return assign_players_button; }
    Button* get_go_back_button() const { return go_back_button; }
    Element* get_scroll_container() const { return scroll_container; }
    std::int32_t get_edited_profile() const { return edited_profile; }
    bool is_editing() const { return editing; }

private:
    void render_header();
    void render_body();
    void render_body_players();
    void render_control_mappings();
    void render_footer();
    void build_game_input_contexts();
    void refresh_control_mappings();
    std::uint32_t device_kind() const;
    std::string find_description(tarnixinput::GameInput input) const;

    // Callbacks.
    void go_back();
    void assign_players();
    void profile_chosen(int player, int profile);
    void edit_profile(int player);
    void device_toggled(bool checked);
    void reset_profile();
    void option_changed(const std::string& tab_id, const std::string& option_id, tarnix::config::ConfigValue value);
    void option_hovered(const std::string& tab_id, const std::string& option_id);
    void row_hovered(tarnixinput::GameInput input);
    void binding_pressed(tarnixinput::GameInput input, int slot);
    void row_reset(tarnixinput::GameInput input, bool reset);

    ContextId context;
    std::uint32_t rendered_count = 0;
    std::int32_t edited_player = 0;
    std::int32_t edited_profile = -1;
    std::uint64_t max_players = 1;
    bool multiplayer = false;
    bool editing = true;
    bool keyboard_selected = false;
    bool awaiting_scan = false;
    bool scanned_menu_input = false;
    bool focus_first_binding = false;
    bool refocus_player_card = false;
    GameInputGroup main_group{"", {}};
    GameInputGroup menu_group{"Menu Inputs", {}};
    std::vector<PlayerCard*> player_cards;
    std::vector<GameInputRowsWrapper*> wrappers;
    std::vector<GameInputRow*> rows;
    std::vector<ConfigOptionElement*> option_elements;
    Element* scroll_container = nullptr;
    Element* description_label = nullptr;
    Label* editing_label = nullptr;
    std::string editing_text;
    Button* go_back_button = nullptr;
    Button* assign_players_button = nullptr;
    IconToggle* device_toggle = nullptr;
    Button* reset_button = nullptr;
};

// The Controls tab's page builder: a new page under `parent`.
void build_controls_page(const ContextId& context, Rml::Element* parent);

} // namespace tarnixui
