#pragma once

// The page of the config modal's "mods" tab: the current game's mods as a
// list of rows (thumbnail, name, short description) beside the selected mod's
// details panel, with Install Mods, rescan and Open Mods Folder below. A row
// dragged to another place moves its mod in the load order; a mod with
// settings of its own gets them in a second modal, the mod configuration
// modal, from the panel's "Configure" button.
//
// Threads: the menu lives on the UI thread inside the config modal's context.
// request_mod_list_refresh and on_game_started may come from other threads
// (the main thread's event pump): they only touch the menu with the config
// modal's context open, which the UI thread holds while it builds, updates or
// destroys the menu, and the rebuild itself happens in the menu's next update.
// Mod state is read through tarnix::mods, whose calls take the mod mutex; a
// mod's settings are read and written only through with_mod_config, under the
// mod manager's storage lock, since game threads read them too.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/mod_details.h>
#include <tarnixui/menus/mod_entry.h>
#include <tarnixui/modals.h>

#include <tarnix/config.h>
#include <tarnix/mods.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnixui {

void set_game_started_callback(void (*callback)());
// Runs the game-started callback, then has an existing mod menu update (it
// locks its buttons and the switches of mods that cannot change in a game).
void on_game_started();
// Has an existing mod menu read the mods again at its next update, scanning
// the mods folder first when `rescan` is set and no game has started.
// Nothing without a mod menu.
void request_mod_list_refresh(bool rescan);

// The source name a mod's thumbnail is registered under: "?/mods/<id>/thumb".
std::string mod_thumbnail_source(const std::string& mod_id);

// The mod configuration modal, made by the first mod menu; null before.
Modal* get_mod_config_modal();

// What "Open Mods Folder" does with the folder; by default the desktop's file
// browser gets it as a file URL. Tests replace it; empty restores the default.
using FolderOpener = std::function<void(const std::filesystem::path& folder)>;
void set_mods_folder_opener(FolderOpener opener);
// The folder as a file URL, every byte but letters, digits and "/-_.~"
// percent-encoded.
std::string mods_folder_url(const std::filesystem::path& folder);

class ModMenu : public Element {
public:
    // Throws std::runtime_error when no game mod id has been set.
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ModMenu"; }

    void refresh_mods(bool rescan);
    void create_mod_list();
    void mod_selected(std::uint32_t index);
    void mod_dragged(std::uint32_t index, const EventDrag& drag);
    void mod_configure_requested();
    void open_install_dialog();
    // Marks a refresh for the next update event and queues one.
    void request_refresh(bool rescan);
    // True when the option is the selected mod's texture-pack switch, which
    // then goes to the renderer with the value.
    bool apply_texture_pack_option(const tarnix::config::ConfigOption& option,
                                   const tarnix::config::ConfigValue& value);

    // For tests and the tab's other code.
    std::int32_t get_selected_index() const { return selected_index; }
    const std::vector<tarnix::mods::ModDetails>& get_mod_details() const { return mod_details; }
    const std::vector<ModEntryButton*>& get_entries() const { return entries; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers; }
    ModDetailsPanel* get_details_panel() const { return details_panel; }
    ModEntryView* get_drag_view() const { return drag_view; }
    Element* get_body() const { return body; }
    Element* get_empty_state() const { return empty_state; }
    ScrollContainer* get_list_scroll() const { return list_scroll; }
    Button* get_install_button() const { return install_button; }
    IconButton* get_refresh_button() const { return refresh_button; }
    Button* get_open_folder_button() const { return open_folder_button; }
    std::uint32_t get_drop_position() const { return drop_position; }
    const std::string& get_menu_game_mod_id() const { return game_mod_id; }

private:
    void mod_toggled(bool enabled);
    void update_row_opacities();
    // The spacer that opens where the dragged row `index` would land at `position`.
    ModEntrySpacer* gap_spacer(std::uint32_t index, std::uint32_t position) const;

    Element* body = nullptr;
    Element* list_column = nullptr;
    ScrollContainer* list_scroll = nullptr;
    ModDetailsPanel* details_panel = nullptr;
    Element* empty_state = nullptr;
    Element* footer = nullptr;
    Button* install_button = nullptr;
    IconButton* refresh_button = nullptr;
    Button* open_folder_button = nullptr;
    std::int32_t selected_index = -1;
    std::vector<ModEntryButton*> entries;
    std::vector<ModEntrySpacer*> spacers;
    std::vector<float> entry_tops;
    ModEntryView* drag_view = nullptr;
    float drag_start_x = 0, drag_start_y = 0;
    float drag_start_left = 0, drag_start_top = 0;
    std::uint32_t drop_position = 0;
    std::vector<tarnix::mods::ModDetails> mod_details;
    std::set<std::string> thumbnails;
    std::string game_mod_id;
    bool refresh_requested = false;
    bool rescan_requested = false;
};

} // namespace tarnixui

namespace tarnixui::config {

// Puts the mod menu behind the "mods" tab's page.
void install_mod_menu();

} // namespace tarnixui::config
