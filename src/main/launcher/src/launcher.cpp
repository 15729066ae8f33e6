/*
 * Builds the launcher's options from the ROMs that are stored and carries out what each option
 * does. A build records the ids it offered, and the per-frame callback compares them with the ids
 * that are valid now, building again when they differ. Picking a ROM offers the file to the
 * registered games in order, and a success leads back into the same build. The Steam option hands
 * its work to a worker and returns, so the result comes back through the per-frame callback.
 * Prompts are opened with the calling thread's context left, then entered again.
 */
#include "kvn/launcher.h"

#include <tarnixui/basic_widgets.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/game_options_menu.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/rom_selection.h>
#include <tarnixui/prompts.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <optional>
#include <string>
#include <vector>

#include "kvn/game_table.h"
#include "launcher_state.h"
#include "kvn/steam/installation.h"
#include "kvn/steam/worker.h"
#include "tarnix/game_registry.h"
#include "tarnix/mods.h"
#include "tarnix/start.h"

namespace kvn {

namespace {

using tarnixui::ButtonStyle;

constexpr std::uint32_t position_absolute = 0;
constexpr tarnixui::PromptFocus focus_confirm = 0;

// The game table's ids, in registration order: the index of a launch entry.
constexpr const char* table_game_ids[] = {game_id_jp, game_id_en};

detail::LauncherContentState& content() { return detail::launcher_content(); }

// Lists the ids in the order of launch_entries, not of the game table: with both ROMs stored the
// English id comes first. build_menu fills offered_games in the same order, which lets
// follow_stored_roms compare the two lists directly.
std::vector<std::string> startable_games() {
    std::vector<std::string> ids;
    for (const LaunchEntry& entry : launch_entries) {
        if (tarnix::is_rom_valid(table_game_ids[entry.game])) ids.push_back(table_game_ids[entry.game]);
    }
    return ids;
}

struct StartableGame {
    std::string game_id;
    std::string mod_game_id;
    std::string display_name;
    std::span<const std::uint8_t> thumbnail;
};

// The index must be one of table_game_ids, 0 or 1. If the registry has no such game, only game_id
// is filled and the other fields stay empty. The thumbnail is a view and owns no bytes.
StartableGame table_game(std::size_t index) {
    StartableGame game;
    game.game_id = table_game_ids[index];
    if (std::optional<tarnix::GameDefinition> found = tarnix::find_game(game.game_id)) {
        game.mod_game_id = found->mod_game_id;
        game.display_name = found->display_name;
        game.thumbnail = found->thumbnail_image;
    }
    return game;
}

// Without game-mode mods the game starts at once and the UI is hidden. Otherwise the launcher
// shows its game mode menu and nothing starts here; with no launcher the call ends there.
void start_action(const StartableGame& game) {
    tarnixui::update_game_mod_id(game.mod_game_id);
    if (tarnix::mods::count_game_mode_mods(game.mod_game_id, false) == 0) {
        tarnix::start_game(game.game_id, "");
        tarnixui::hide_all_contexts();
        return;
    }
    if (tarnixui::LauncherMenu* launcher = tarnixui::get_launcher_menu())
        launcher->show_game_mode_menu(game.game_id, game.display_name, game.thumbnail);
}

void make_title(tarnixui::LauncherMenu* menu) {
    menu->remove_default_title();
    tarnixui::ContextId context = tarnixui::get_current_context();
    tarnixui::Element* title = context.create_element<tarnixui::Element>(menu, 0u, std::string("div"), false);
    title->set_position(position_absolute);
    title->set_left(50, tarnixui::Unit::Percent);
    // Moves the heading back by half its own size, so the 50 percent point is its centre and not
    // its left edge. Its height on the screen is set by build_menu, which knows the number of
    // options.
    title->set_translate_2D(-50, -50, tarnixui::Unit::Percent);
    title->set_width_auto();
    title->set_height_auto();
    tarnixui::Label* name =
        context.create_element<tarnixui::Label>(title, tarnixui::programconfig::get_program_name(), std::uint32_t(0));
    name->set_theme_color(tarnixui::theme::Primary, -1);
    content().title_element = title;
    content().title_owner = menu;
}

constexpr char game_code_text[] =
    "This ROM is Korvane, but its game code is different from the Japanese release's.\nSupported: the Japanese "
    "release (Velmoraan) and translation patches of it that only change text and graphics, such as the English "
    "translation.";

// May be reached with the launcher's context open or not. Only a context opened here is closed
// again, so a caller that already had it open keeps it.
void rebuild_launcher() {
    tarnixui::ContextId launcher = tarnixui::get_launcher_context_id();
    const bool opened = launcher.open_if_not_open();
    build_menu(tarnixui::get_launcher_menu());
    if (opened) launcher.close();
}

// Games are asked in registration order, so a ROM that only the second game accepts is first
// refused by the first one and the loop goes on. Problems with the file itself end the loop, since
// another game would meet the same file. One IncorrectVersion is enough to choose the longer
// closing message, even if the other game gives a different error.
void offer_rom(bool ok, const std::filesystem::path& path) {
    if (!ok) return;
    using E = tarnix::RomValidationError;
    bool known_name = false;
    for (const tarnix::GameDefinition& game : tarnix::get_registered_games()) {
        switch (tarnix::select_rom(path, game.game_id)) {
        case E::Good:
            // Comes before the rebuild because build_menu decides from is_rom_valid which start
            // entries to make.
            tarnix::check_all_stored_roms();
            rebuild_launcher();
            return;
        case E::FailedToOpen: tarnixui::show_error_message("Failed to open ROM file."); return;
        case E::EmptyFile: tarnixui::show_error_message("This ROM file is empty."); return;
        case E::NotARom: tarnixui::show_error_message("This is not a valid ROM file."); return;
        // The ROM passed: no other game is asked, and the player hears why nothing was stored.
        case E::FailedToStore:
            tarnixui::show_error_message(tarnixui::rom_selection_message(E::FailedToStore)->c_str());
            return;
        case E::IncorrectVersion: known_name = true; break;
        default: break;
        }
    }
    tarnixui::show_error_message(known_name ? game_code_text : "This ROM is not Korvane.");
}

// Opening a prompt takes the UI mutex, which comes before every context's
// lock: the calling thread's open context (the launcher's, or the prompt's own
// for a button's action) is left around the call and entered again.
template <typename Open>
void outside_context(Open&& open) {
    tarnixui::ContextId previous = tarnixui::try_close_current_context();
    open();
    // A null id means no context was open before the call, so there is none to enter again.
    if (!previous.is_null()) previous.open();
}

void info_prompt(const std::string& text) {
    outside_context([&] { tarnixui::open_info_prompt(steam_prompt_header, text, "OK", nullptr, ButtonStyle::Danger); });
}

} // namespace

void register_launcher() {
    tarnixui::register_launcher_init_callback([](tarnixui::LauncherMenu* menu) { build_menu(menu); });
    tarnixui::register_launcher_update_callback([](tarnixui::LauncherMenu* menu) {
        follow_stored_roms(menu);
        poll_steam_result(menu);
    });
}

tarnixui::Element* launcher_title() { return content().title_element; }

void build_menu(tarnixui::LauncherMenu* menu) {
    if (menu == nullptr) return;
    // A heading made for another launcher is not reused: its owner differs, so this menu gets a
    // new one.
    if (content().title_element == nullptr || content().title_owner != menu) make_title(menu);

    std::vector<const LaunchEntry*> kept;
    content().offered_games.clear();
    for (const LaunchEntry& entry : launch_entries) {
        if (!tarnix::is_rom_valid(table_game_ids[entry.game])) continue;
        kept.push_back(&entry);
        content().offered_games.push_back(table_game_ids[entry.game]);
    }
    const std::size_t count = kept.size();

    // The options menu belongs to the first entry kept, the translation when both ROMs are stored.
    // With none stored it falls back to index 0, the Japanese release.
    const StartableGame owner = table_game(kept.empty() ? 0 : kept.front()->game);
    tarnixui::GameOptionsMenu* options = menu->init_game_options_menu(
        owner.game_id, owner.mod_game_id, "Korvane", owner.thumbnail, tarnixui::GameOptionsMenuLayout::Center);

    for (std::size_t i = 0; i < count; ++i) {
        // The entry's own label appears only when there is a choice: one ROM gives "Start Game",
        // two give "Start Game (Translation)" and "Start Game (Japanese)".
        const std::string label = count == 1 ? "Start Game" : std::string("Start Game (") + kept[i]->label + ")";
        tarnixui::GameOption* option =
            i == 0 ? options->add_start_game_or_load_rom_option(label, label) : options->add_option(label, nullptr);
        // The game's data is captured by value, since the callback runs after this function's
        // locals are gone.
        option->set_callback([game = table_game(kept[i]->game)] { start_action(game); });
    }
    if (count == 0) {
        options->add_start_game_or_load_rom_option("Load ROM", "Load ROM")->set_callback(load_rom);
    } else {
        options->add_option("Change ROM", load_rom);
    }
    options->add_settings_option("Settings");
    options->add_option("Add to Steam", on_add_to_steam);
    options->add_exit_option("Exit");

    // Percent of the launcher's height: each option takes 7.05, the heading
    // and gaps 13.5, and the whole block is centred.
    const float n = static_cast<float>(count + 4);
    // With two ROMs there are 6 options: h = 6 x 7.05 + 13.5 = 55.8 and top = 50 - 27.9 = 22.1.
    // The heading's centre lands at 25.85, and the options end 22.1 above the bottom edge.
    const float h = n * 7.05f + 13.5f;
    const float top = 50.0f - 0.5f * h;
    content().title_element->set_top(top + 3.75f, tarnixui::Unit::Percent);
    options->set_bottom(100.0f - (h + top), tarnixui::Unit::Percent);
    options->set_width(600, tarnixui::Unit::Dp);
}

void follow_stored_roms(tarnixui::LauncherMenu* menu) {
    // The rebuild replaces offered_games, so the lists match again on the next frame and the menu
    // is not rebuilt continually.
    if (startable_games() != content().offered_games) build_menu(menu);
}

void load_rom() { tarnixui::open_file_dialog(offer_rom); }

void on_add_to_steam() {
    // A second click while the worker is busy does nothing.
    if (steam_worker_state() != SteamWorkerState::Idle) return;
    if (steam::started_from_steam()) {
        info_prompt("The game was started from Steam, so it's in your library already.");
        return;
    }
    std::optional<steam::Installation> installation = steam::find_steam();
    if (!installation) {
        info_prompt("Steam wasn't found on this computer.");
        return;
    }
    if (steam::is_running()) {
        outside_context([&] {
            // The installation is copied into the action, which may run after this function has
            // returned. The request's flag is true only on this path, where the player agreed to
            // close Steam.
            tarnixui::open_choice_prompt(
                steam_prompt_header,
                "Steam has to be closed while the game is added (it rewrites its list of games when it exits). Close "
                "Steam now? It can be opened again afterwards.",
                "Close Steam", "Cancel",
                [copy = *installation] {
                    outside_context([] { tarnixui::open_notification(steam_prompt_header, "Closing Steam..."); });
                    start_steam_worker({copy, true});
                },
                nullptr, ButtonStyle::Success, ButtonStyle::Tertiary, focus_confirm);
        });
        return;
    }
    start_steam_worker({std::move(*installation), false});
}

void poll_steam_result(tarnixui::LauncherMenu*) {
    if (std::optional<steam::Result> result = take_steam_result()) show_steam_result(*result);
}

void show_steam_result(const steam::Result& result) {
    if (!result.ok) {
        info_prompt(result.message);
        return;
    }
    outside_context([&] {
        tarnixui::open_choice_prompt(
            steam_prompt_header, steam_success_text(result), "Open Steam", "Not now", [] { steam::open_library(); },
            nullptr, ButtonStyle::Success, ButtonStyle::Tertiary, focus_confirm);
    });
}

} // namespace kvn
