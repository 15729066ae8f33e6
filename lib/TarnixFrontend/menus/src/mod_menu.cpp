/*
 * Builds the mods page of the config modal: a list of mod rows beside a details panel, with a
 * footer for installing, refreshing and opening the mods folder. The list is rebuilt from the mod
 * manager's records, and a row, its record and the index its callbacks report share one position,
 * so rows and records must change together. Selecting a row fills the panel, the panel's switch
 * goes back to the manager, and a drag writes a new order there and reloads the records. Code
 * outside the page finds the menu through shared state while the modal's context is open, and
 * leaves requests that the next Update event carries out.
 */
#include <tarnixui/menus/mod_menu.h>

#include "mod_menu_internal.h"
#include "mod_texture_packs.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/dropped_files.h>
#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/named_images.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/runtime_state.h>

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "layout_values.h"

#include "menu_state.h"

namespace tarnixui {

namespace {

// Shared by the free functions below and the menu. The folder opener and the game mod ID each have
// a mutex and the start callback is loaded and stored atomically, but current_mod_menu relies on
// the config modal's context being open.
detail::ModMenuState& mod_menu_state() { return detail::menu_state().mod_menu; }

constexpr float radius = theme_border_radius_large;
// The height of the gap a dragged row opens, and of the room left after the
// last row meanwhile, in dp.
constexpr float drop_gap_height = 128;

constexpr std::uint32_t centre = 2;

// Hands the ID through unchanged, so that the check can sit in the constructor's initialiser list
// and throw before the base Element is built.
ResourceId require_game_mod_id(ResourceId id) {
    if (get_game_mod_id().empty()) {
        throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    }
    return id;
}

// `fn` with the config modal's context open on this thread (whatever context
// the caller had open is closed meanwhile and opened again afterwards). False
// without a modal.
template <typename Fn>
bool in_config_modal_context(Fn&& fn) {
    ContextId modal;
    try {
        // Throws when there is no modal, which becomes the false that lets a caller fall back to
        // work that needs no menu.
        modal = config::get_modal_context_id();
    } catch (const std::runtime_error&) {
        return false;
    }
    ContextId previous = try_close_current_context();
    modal.open();
    fn();
    modal.close();
    if (!previous.is_null()) previous.open();
    return true;
}

// The engine element a tab's page is built in, as the framework's element: the
// config modal's page area.
Element* find_element(Element* root, Rml::Element* target) {
    // Searches depth first, a parent before its children, and compares engine elements by address.
    // A null root gives null, so a caller may pass a missing modal straight in.
    if (root == nullptr) return nullptr;
    if (root->get_rml_element() == target) return root;
    for (Element* child : root->get_children()) {
        if (Element* found = find_element(child, target)) return found;
    }
    return nullptr;
}

std::string percent_encoded_file_url(const std::filesystem::path& folder) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // The byte must be unsigned: with a signed char, values from 0x80 up would be negative and the
    // shift below would index outside the hex digits.
    for (unsigned char c : folder.generic_u8string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

void open_folder(const std::filesystem::path& folder) {
    FolderOpener opener;
    {
        // The opener is copied under the lock and called after it is released, so an opener that
        // takes long, or that sets another opener, doesn't block on this mutex.
        std::lock_guard lock(mod_menu_state().folder_opener_mutex);
        opener = mod_menu_state().folder_opener;
    }
    if (opener) {
        opener(folder);
        return;
    }
    // The desktop's file browser; the path goes to it as one URL argument,
    // never through a shell.
    if (SDL_OpenURL(percent_encoded_file_url(folder).c_str()) != 0) {
        show_error_message(("Couldn't open the mods folder: " + std::string(SDL_GetError())).c_str());
    }
}

} // namespace

// An empty opener brings back the desktop's file browser, since open_folder tests it before
// calling.
void set_mods_folder_opener(FolderOpener opener) {
    std::lock_guard lock(mod_menu_state().folder_opener_mutex);
    mod_menu_state().folder_opener = std::move(opener);
}

std::string mods_folder_url(const std::filesystem::path& folder) { return percent_encoded_file_url(folder); }

ModMenu* current_mod_menu_locked() { return mod_menu_state().current_mod_menu; }

// Must run with a non-empty ID before the first ModMenu is made. A menu copies the ID when it is
// built, so a later change reaches on_game_started but not the list of an existing menu.
void update_game_mod_id(const std::string& mod_game_id) {
    std::lock_guard lock(mod_menu_state().game_mod_id_mutex);
    mod_menu_state().game_mod_id_value = mod_game_id;
}

std::string get_game_mod_id() {
    std::lock_guard lock(mod_menu_state().game_mod_id_mutex);
    return mod_menu_state().game_mod_id_value;
}

// Null is allowed and means no callback, as on_game_started checks before it calls.
void set_game_started_callback(void (*callback)()) { mod_menu_state().game_started_callback.store(callback); }

// The packs of the mods that are on now are queued here once; from then on mod_toggled queues only
// the differences.
void on_game_started() {
    if (void (*callback)() = mod_menu_state().game_started_callback.load()) callback();
    queue_mod_texture_packs(get_game_mod_id());
    in_config_modal_context([] {
        // The queued Update lets process_event see that the game runs and lock the buttons and the
        // switch that no longer apply.
        if (mod_menu_state().current_mod_menu != nullptr) mod_menu_state().current_mod_menu->queue_update();
    });
}

void request_mod_list_refresh(bool rescan) {
    // Stays false both without a modal and with a modal whose mods page isn't built yet, so the
    // two cases share the fallback below.
    bool requested = false;
    in_config_modal_context([rescan, &requested] {
        if (mod_menu_state().current_mod_menu == nullptr) return;
        mod_menu_state().current_mod_menu->request_refresh(rescan);
        requested = true;
    });
    // Without a menu (a drop on the launcher installs before the mods page is
    // first built) the scan happens here: the page then lists what the manager
    // knows, and a game started from the launcher loads it.
    if (!requested && rescan && !tarnix::is_game_started()) {
        tarnix::mods::flush_mods_config();
        tarnix::mods::scan_mods();
    }
}

// One key for the image in three places: queued from bytes in create_mod_list, shown by the views,
// released in refresh_mods. A mod with the ID "abc" gives "?/mods/abc/thumb".
std::string mod_thumbnail_source(const std::string& mod_id) { return "?/mods/" + mod_id + "/thumb"; }

// Needs an open context, which creates all the children. The order matters at the end: the first
// refresh uses the list, the panel and both containers, so it comes after they exist.
ModMenu::ModMenu(ResourceId id, Element* parent) : Element(require_game_mod_id(id), parent, 0, "div", false) {
    game_mod_id = get_game_mod_id();
    ContextId context = get_current_context();

    set_display(5);
    set_position(1);
    set_flex_with_unit(1, 1, 100, Unit::Percent);
    set_flex_direction(column);
    set_align_items(centre);
    set_justify_content(flex_start);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);

    body = context.create_element<Container>(this, row, flex_start);
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_flex_with_unit(1, 1, 100, Unit::Percent);
    body->set_width(100, Unit::Percent);
    body->set_height(100, Unit::Percent);

    list_column = context.create_element<Container>(body, column, centre);
    list_column->set_display(1);
    list_column->set_as_navigation_container(NavigationType::Vertical);
    list_column->set_as_primary_focus(true);
    list_column->set_flex_basis(100, Unit::Percent);
    list_column->set_align_items(centre);
    list_column->set_height(100, Unit::Percent);
    list_column->set_background_theme_color(theme::BGShadow);
    list_column->set_border_bottom_left_radius(radius);
    list_scroll = context.create_element<ScrollContainer>(list_column, ScrollDirection::Vertical);

    details_panel = context.create_element<ModDetailsPanel>(body);
    details_panel->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
    details_panel->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

    empty_state = context.create_element<Container>(this, column, space_between);
    empty_state->set_flex_with_unit(1, 1, 100, Unit::Percent);
    // The body and this container take turns: create_mod_list shows one and hides the other,
    // depending on whether there are rows.
    empty_state->set_display(0);
    // With the space shared out between three children, the empty ones before and after the label
    // hold the edges and leave the label in the middle.
    context.create_element<Element>(empty_state, 0u, "div", false);
    context.create_element<Label>(empty_state, std::string("You have no mods. Go get some!"), LabelStyle::Title);
    context.create_element<Element>(empty_state, 0u, "div", false);

    footer = context.create_element<Container>(this, row, flex_start);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_width(100, Unit::Percent);
    footer->set_align_items(centre);
    footer->set_background_theme_color(theme::BGShadow);
    footer->set_border_top_width(border);
    footer->set_border_top_theme_color(theme::BorderSoft);
    footer->set_padding(20);
    footer->set_gap(20);
    footer->set_border_bottom_left_radius(radius);
    footer->set_border_bottom_right_radius(radius);
    install_button = context.create_element<Button>(footer, std::string("Install Mods"), ButtonStyle::Primary, 72);
    install_button->add_pressed_callback([this] { open_install_dialog(); });
    // Takes up the spare width of the footer, which pushes the refresh and folder buttons to its
    // far end.
    Element* push_right = context.create_element<Element>(footer, 0u, "div", false);
    push_right->set_flex_grow(1);
    push_right->set_flex_shrink(0);
    refresh_button =
        context.create_element<IconButton>(footer, std::string("icons/Reset.svg"), ButtonStyle::Secondary, 72);
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    open_folder_button =
        context.create_element<Button>(footer, std::string("Open Mods Folder"), ButtonStyle::Tertiary, 72);
    open_folder_button->add_pressed_callback([] { open_folder(tarnix::get_mods_folder_path()); });

    // A single floating copy of a row, filled anew at the start of each drag. It belongs to the
    // menu and not to the list, so its position is counted from the menu's top and doesn't move
    // with the scrolling.
    drag_view = context.create_element<ModEntryView>(this);
    drag_view->set_display(0);
    drag_view->set_position(0);
    drag_view->set_style_enabled("checked", true);

    if (get_mod_config_modal() == nullptr) {
        // The modal must be made with no context open on the thread, so the page's own is closed
        // around the call and opened again for the rest of the constructor.
        ContextId previous = try_close_current_context();
        create_mod_config_modal();
        if (!previous.is_null()) previous.open();
    }

    // Lists what the manager already knows; the refresh button is the one that asks for a new
    // scan.
    refresh_mods(false);
    // Only now, fully built, is the menu there for other threads to ask.
    mod_menu_state().current_mod_menu = this;
}

ModMenu::~ModMenu() {
    // A newer menu may have taken the place already, and its pointer must survive the end of this
    // one.
    if (mod_menu_state().current_mod_menu == this) mod_menu_state().current_mod_menu = nullptr;
}

// Only leaves flags and queues an Update. The rows are rebuilt later in process_event, not in the
// middle of whatever the caller is doing.
void ModMenu::request_refresh(bool rescan) {
    refresh_requested = true;
    rescan_requested = rescan;
    queue_update();
}

void ModMenu::refresh_mods(bool rescan) {
    // The same source names are used again for the new list, so the old images go before
    // create_mod_list queues bytes under those names.
    for (const std::string& source : thumbnails) release_image(source);
    // Once the game has started the scan is skipped even when asked for, and the list is only read
    // again from the manager.
    if (rescan && !tarnix::is_game_started()) {
        // A scan reads mods.json again: what the player just changed (the
        // order, the switches) must be written before, not a second later.
        tarnix::mods::flush_mods_config();
        tarnix::mods::scan_mods();
    }
    mod_details = tarnix::mods::get_mod_details_for_game(game_mod_id);
    create_mod_list();
}

// Lays the list out as spacer, row, spacer, row and so on, with two spacers after the last row.
// Three mods give spacers 0 to 4: spacer k sits above row k, spacer 3 is the gap below the last
// row, and spacer 4 is the extra room at the end.
void ModMenu::create_mod_list() {
    ContextId context = get_current_context();
    // Emptied first: destroying a focused row reports its focus loss.
    entries.clear();
    spacers.clear();
    list_scroll->clear_children();
    for (std::size_t i = 0; i < mod_details.size(); ++i) {
        const tarnix::mods::ModDetails& mod = mod_details[i];
        const std::string source = mod_thumbnail_source(mod.mod_id);
        std::vector<std::uint8_t> thumbnail = tarnix::mods::get_mod_thumbnail(mod.mod_id);
        // A mod without a thumbnail queues no image, but its view still gets the source name
        // below.
        if (!thumbnail.empty()) {
            queue_image_from_bytes(source, std::vector<char>(thumbnail.begin(), thumbnail.end()));
            thumbnails.insert(source);
        }
        spacers.push_back(context.create_element<ModEntrySpacer>(list_scroll));
        // The position passed here is the index that comes back in the callbacks, so it must match
        // the place in both entries and mod_details.
        auto* entry = context.create_element<ModEntryButton>(list_scroll, std::int32_t(i));
        entry->set_selected_callback([this](std::uint32_t index) { mod_selected(index); });
        entry->set_drag_callback([this](std::uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); });
        ModEntryView* view = entry->get_view();
        view->set_mod_name(mod.display_name);
        view->set_mod_description(mod.short_description);
        view->set_mod_thumbnail(source);
        view->set_mod_enabled(tarnix::mods::is_mod_enabled(mod.mod_id) ||
                              tarnix::mods::is_mod_auto_enabled(mod.mod_id));
        entries.push_back(entry);
    }
    spacers.push_back(context.create_element<ModEntrySpacer>(list_scroll));
    spacers.push_back(context.create_element<ModEntrySpacer>(list_scroll));
    // Only sized here; the values are measured at the start of a drag.
    entry_tops.resize(entries.size());

    if (!entries.empty()) {
        body->set_display(5);
        empty_state->set_display(0);
        // Each rebuild selects the first row, whatever was selected before.
        mod_selected(0);
    } else {
        body->set_display(0);
        empty_state->set_display(5);
        selected_index = -1;
    }
}

void ModMenu::mod_selected(std::uint32_t index) {
    // The old index is checked against the rows because the list may have become shorter, or
    // empty, since it was set.
    if (selected_index >= 0 && std::size_t(selected_index) < entries.size()) {
        entries[std::size_t(selected_index)]->get_view()->set_style_enabled("checked", false);
        entries[std::size_t(selected_index)]->set_as_primary_focus(false);
    }
    // A row that outlived its record (focus news while the list is rebuilt)
    // selects nothing.
    if (index >= entries.size() || index >= mod_details.size()) {
        selected_index = -1;
        return;
    }
    selected_index = std::int32_t(index);
    const tarnix::mods::ModDetails& mod = mod_details[index];
    const bool enabled = tarnix::mods::is_mod_enabled(mod.mod_id);
    const bool auto_enabled = tarnix::mods::is_mod_auto_enabled(mod.mod_id);
    const bool known_issue = tarnix::mods::check_known_issue(mod.mod_id, mod.version);
    // A mod that can't be switched at run time is still switchable until the game starts.
    const bool switchable = mod.runtime_toggleable || !tarnix::is_game_started();
    // The switch is usable only when the mod isn't auto-enabled, has no known issue and is
    // switchable. This is the exact opposite of the test in process_event that disables it, so the
    // two must change together. An auto-enabled mod therefore counts as on with its switch locked.
    details_panel->set_mod_details(mod, mod_thumbnail_source(mod.mod_id), enabled || auto_enabled,
                                   !auto_enabled && !known_issue && switchable, auto_enabled || known_issue,
                                   !tarnix::mods::get_mod_config_schema(mod.mod_id).options.empty(),
                                   tarnix::mods::get_known_issue_reason(mod.mod_id));
    entries[index]->get_view()->set_style_enabled("checked", true);
    entries[index]->set_as_primary_focus(true);
}

void ModMenu::mod_toggled(bool enabled) {
    if (selected_index < 0 || std::size_t(selected_index) >= mod_details.size()) return;
    const auto is_on = [](const std::string& id) {
        return tarnix::mods::is_mod_enabled(id) || tarnix::mods::is_mod_auto_enabled(id);
    };
    // The states of all mods are noted before the change, to find out afterwards which ones really
    // switched. If turning on A also turns on B while C was on already, A and B are queued and C
    // is left alone.
    std::vector<bool> were_on;
    for (const tarnix::mods::ModDetails& mod : mod_details) were_on.push_back(is_on(mod.mod_id));
    tarnix::mods::enable_mod(mod_details[std::size_t(selected_index)].mod_id, enabled);
    // Dependencies may have switched other mods with it. During play the
    // texture packs of the mods switched follow at once (the game's start
    // queued those of the mods on then).
    if (tarnix::is_game_started()) {
        for (std::size_t k = 0; k < mod_details.size(); ++k)
            if (const bool now_on = is_on(mod_details[k].mod_id); now_on != were_on[k])
                queue_mod_texture_pack(mod_details[k].mod_id, now_on);
    }
    // Goes over all rows, not just the selected one, since its dependencies may have changed too.
    update_row_opacities();
}

void ModMenu::update_row_opacities() {
    for (std::size_t k = 0; k < entries.size() && k < mod_details.size(); ++k) {
        const std::string& id = mod_details[k].mod_id;
        entries[k]->get_view()->set_mod_enabled(tarnix::mods::is_mod_enabled(id) ||
                                                tarnix::mods::is_mod_auto_enabled(id));
    }
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    // Comes first because a refresh replaces the records and the selection that the checks below
    // read.
    if (refresh_requested) {
        refresh_mods(rescan_requested);
        refresh_requested = false;
        rescan_requested = false;
    }
    const bool game_started = tarnix::is_game_started();
    // These buttons are only ever disabled here; nothing on the page enables them again after a
    // game start.
    if (game_started) {
        install_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    // The mod may have been selected before the game started, when its switch was still usable, so
    // the test is made again at each Update.
    if (selected_index >= 0 && std::size_t(selected_index) < mod_details.size()) {
        const tarnix::mods::ModDetails& mod = mod_details[std::size_t(selected_index)];
        if (tarnix::mods::is_mod_auto_enabled(mod.mod_id) || tarnix::mods::check_known_issue(mod.mod_id, mod.version) ||
            (!mod.runtime_toggleable && game_started)) {
            details_panel->disable_toggle();
        }
    }
}

void ModMenu::open_install_dialog() {
    // Captures nothing from the menu, so the answer can arrive after the page is gone. The files
    // are handed over with no context open, and the caller's is opened again afterwards.
    open_file_dialog_multiple([](bool picked, const std::list<std::filesystem::path>& paths) {
        if (!picked) return;
        ContextId previous = try_close_current_context();
        drop_files(paths);
        if (!previous.is_null()) previous.open();
    });
}

// The spacer that stands for dropping row `index` at `position`. The hidden row keeps its place
// among the others, so a target further down lies below the row at that position. Dragging row 1:
// position 0 is spacer 0, position 1 is spacer 1, position 2 is spacer 3.
ModEntrySpacer* ModMenu::gap_spacer(std::uint32_t index, std::uint32_t position) const {
    const std::size_t at = index < position ? std::size_t(position) + 1 : std::size_t(position);
    return at < spacers.size() ? spacers[at] : nullptr;
}

// Start measures and hides the row, Move picks the gap nearest to the floating copy, and End
// stores the order. The rows themselves stay in place until the end, so `index` means the same row
// throughout.
void ModMenu::mod_dragged(std::uint32_t index, const EventDrag& drag) {
    if (index >= entries.size() || index >= mod_details.size()) return;
    ModEntryButton* dragged = entries[index];
    switch (drag.phase) {
    case DragPhase::Start: {
        // All measuring comes before the row is hidden and the gap opened, as both shift the
        // layout. The tops stay fixed for the whole drag, so a gap that opens can't change which
        // position is nearest.
        const float menu_top = get_absolute_top();
        for (std::size_t k = 0; k < entries.size(); ++k) entry_tops[k] = entries[k]->get_offset_top();
        const float width = dragged->get_client_width();
        const float height = dragged->get_client_height();
        const float left = dragged->get_absolute_left();
        const float top = dragged->get_absolute_top();
        dragged->set_display(0);
        dragged->get_view()->set_style_enabled("focus", false);
        dragged->get_view()->queue_update();

        const tarnix::mods::ModDetails& mod = mod_details[index];
        drag_view->set_display(5);
        drag_view->set_mod_name(mod.display_name);
        drag_view->set_mod_description(mod.short_description);
        drag_view->set_mod_thumbnail(mod_thumbnail_source(mod.mod_id));
        drag_view->set_mod_enabled(tarnix::mods::is_mod_enabled(mod.mod_id) ||
                                   tarnix::mods::is_mod_auto_enabled(mod.mod_id));
        drag_view->set_left(0, Unit::Px);
        // Absolute positions become positions in the menu: a row at 300 in a menu that starts at
        // 120 is placed at 180.
        drag_view->set_top(top - menu_top, Unit::Px);
        drag_view->set_width(width, Unit::Px);
        drag_view->set_height(height, Unit::Px);

        drag_start_x = drag.x;
        drag_start_y = drag.y;
        drag_start_left = left;
        drag_start_top = top;
        // The drag starts with the gap at the row's own place, so letting go without moving puts
        // it back there.
        drop_position = index;
        if (ModEntrySpacer* gap = gap_spacer(index, index)) {
            gap->set_height_now(drop_gap_height);
            gap->set_highlighted(true);
        }
        spacers.back()->set_height_now(drop_gap_height);
        break;
    }
    case DragPhase::Move: {
        const float menu_top = get_absolute_top();
        const float scroll_top = list_scroll->get_scroll_top();
        const float dy = drag.y - drag_start_y;
        drag_view->set_left(0, Unit::Px);
        drag_view->set_top(drag_start_top + dy - menu_top, Unit::Px);

        // The top of the floating copy in the list's own scrolled coordinates, like entry_tops. A
        // start at 300, a menu at 120, 90 moved down and 50 scrolled give 50 + 90 + 300 - 120 =
        // 320. With tops at 0, 150, 300 and 450 the nearest is 300, so the candidate is 2.
        const float p = scroll_top + dy + drag_start_top - menu_top;
        std::uint32_t candidate = 0;
        if (!entry_tops.empty()) {
            float best = std::abs(p - entry_tops[0]);
            if (std::isfinite(best)) {
                for (std::size_t k = 1; k < entry_tops.size(); ++k) {
                    const float distance = std::abs(p - entry_tops[k]);
                    // The tops rise down the list, so the distance shrinks and then grows, and the
                    // first one that isn't smaller ends the search. A tie keeps the upper
                    // position, and the negated test also stops on a NaN.
                    if (!(distance < best)) break;
                    best = distance;
                    candidate = std::uint32_t(k);
                }
            }
        }
        // Without a new position the gaps stay untouched and the list isn't scrolled again.
        if (candidate == drop_position) break;
        // Must come before drop_position changes, since the old gap is found from the old value.
        if (ModEntrySpacer* old_gap = gap_spacer(index, drop_position)) {
            old_gap->set_target_height(0);
            old_gap->set_highlighted(false);
        }
        drop_position = candidate;
        if (ModEntrySpacer* gap = gap_spacer(index, drop_position)) {
            gap->set_target_height(drop_gap_height);
            gap->scroll_into_view(true);
            gap->set_highlighted(true);
        }
        break;
    }
    case DragPhase::End: {
        dragged->set_display(1);
        // mod_selected below clears only the row in selected_index, which need not be the one
        // dragged, so this row is cleared here.
        dragged->get_view()->set_style_enabled("checked", false);
        dragged->set_as_primary_focus(false);
        if (ModEntrySpacer* gap = gap_spacer(index, drop_position)) {
            gap->set_height_now(0);
            gap->set_highlighted(false);
        }
        drag_view->set_display(0);

        // The ID is read from the old records, in which `index` is still the dragged mod; the next
        // line replaces them.
        tarnix::mods::set_mod_index(game_mod_id, mod_details[index].mod_id, drop_position);
        mod_details = tarnix::mods::get_mod_details_for_game(game_mod_id);
        // The rows stay; their contents follow the new order.
        for (std::size_t k = 0; k < entries.size() && k < mod_details.size(); ++k) {
            const tarnix::mods::ModDetails& mod = mod_details[k];
            ModEntryView* view = entries[k]->get_view();
            view->set_mod_name(mod.display_name);
            view->set_mod_description(mod.short_description);
            view->set_mod_thumbnail(mod_thumbnail_source(mod.mod_id));
            view->set_mod_enabled(tarnix::mods::is_mod_enabled(mod.mod_id) ||
                                  tarnix::mods::is_mod_auto_enabled(mod.mod_id));
        }
        // The moved mod's contents are now in the row at drop_position, so the selection follows
        // the mod and not the row that was dragged.
        mod_selected(drop_position);
        // For the last place the end spacer is scrolled to, while it still has its height; it is
        // closed only afterwards.
        if (std::size_t(drop_position) + 1 >= entries.size())
            spacers.back()->scroll_into_view(true);
        else
            entries[drop_position]->scroll_into_view(true);
        spacers.back()->set_height_now(0);
        break;
    }
    }
}

} // namespace tarnixui

namespace tarnixui::config {

void install_mod_menu() {
    // The builder runs when the page is made, not here. It gets an engine element and looks up the
    // matching framework element inside the modal; if there is none, no menu is built.
    set_mods_page_builder([](const ContextId& context, Rml::Element* parent) {
        Element* area = find_element(get_modal(), parent);
        if (area == nullptr) return;
        // The context comes in as const, so a copy is used to create the menu.
        ContextId page_context = context;
        page_context.create_element<ModMenu>(area);
    });
}

} // namespace tarnixui::config
