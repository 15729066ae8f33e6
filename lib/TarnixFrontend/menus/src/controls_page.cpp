/*
 * Shows and edits input bindings, as one of two views. In multiplayer the page starts with a card
 * per player, and editing a card's profile switches to the mappings view; in single player it
 * stays in the mappings view and a toggle picks controller or keyboard. The flags multiplayer and
 * editing choose the view, and the header, body and footer renderers each read them. Button
 * callbacks change this state and either refresh the rows in place or queue a full render, which
 * the Update handler carries out. That handler also notices when an input scan has ended.
 */
#include <tarnixui/menus/controls_page.h>

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/modals.h>
#include <tarnixui/ui_context.h>

#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include <stdexcept>

#include "layout_values.h"

namespace tarnixui {

namespace {

// Raw device kinds as get_player_input_kind() returns them; device_none stands for a player
// without a device.
constexpr std::uint32_t device_controller = 0;
constexpr std::uint32_t device_keyboard = 1;
constexpr std::uint32_t device_none = 2;

constexpr std::size_t controls_cards_per_row = 4;

// Everything but device_keyboard becomes Controller, device_none included, so profile_chosen() and
// edit_profile() return on device_none before they convert.
tarnixinput::DeviceKind to_device_kind(std::uint32_t kind) {
    return kind == device_keyboard ? tarnixinput::DeviceKind::Keyboard : tarnixinput::DeviceKind::Controller;
}

} // namespace

// The page keeps the context that is open at construction and creates all later elements through
// it, so it must be built with the right context open. The mode is read once here. Single player
// counts as editing from the start, which takes it past the player cards. These fields must be set
// before the three render calls, which depend on them.
ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent)
    : ConfigPage(id, parent, event_bit(EventType::Update)), context(get_current_context()) {
    const bool single_player = tarnixinput::is_single_player_mode();
    max_players = single_player ? 1 : tarnixinput::get_max_players();
    multiplayer = !single_player;
    editing = single_player;
    set_active_controls_page(this);
    set_as_navigation_container(NavigationType::Vertical);
    debug_name = "ConfigPageControls";
    render_header();
    render_body();
    render_footer();
}

ConfigPageControls::~ConfigPageControls() { clear_active_controls_page(this); }

// In multiplayer the device is looked up for edited_player on each call, so the result follows a
// change of device and can be device_none. In single player it comes from the toggle and is never
// device_none.
std::uint32_t ConfigPageControls::device_kind() const {
    if (multiplayer) return tarnixinput::get_player_input_kind(std::uint32_t(edited_player), false);
    return keyboard_selected ? device_keyboard : device_controller;
}

void ConfigPageControls::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    // binding_pressed() only starts a scan, so its end is found by polling here. The flag is
    // cleared first, which makes the refresh run once per scan.
    if (awaiting_scan && !tarnixinput::is_scanning_input()) {
        awaiting_scan = false;
        refresh_control_mappings();
        // The modal's footer shows the menu inputs' bindings.
        if (scanned_menu_input) {
            try {
                config::get_modal()->render_footer_prompts();
            } catch (const std::runtime_error&) {
                // A page outside the config modal.
            }
        }
    }
    // Requests are counted, not stored, so several between two updates cost one render: if the
    // count goes from 3 to 5, the values differ once and rendered_count jumps to 5.
    const auto requested = std::uint32_t(render_count.load());
    if (requested != rendered_count) {
        rendered_count = requested;
        render_header();
        render_body();
        render_footer();
    }
    // Asks for another update each time, as both the scan and the render count are polled.
    queue_update();
}

// Unlike the body, the header keeps its elements between renders: each is created on first use,
// then shown or hidden as the view changes. The pointers therefore stay valid and a callback is
// added only once.
void ConfigPageControls::render_header() {
    if (!multiplayer) {
        hide_header();
        return;
    }
    ConfigHeaderFooter* header = add_header();
    header->set_as_navigation_container(NavigationType::Horizontal);
    if (editing) {
        std::string text = "Editing: " + tarnixinput::get_profile_name(edited_profile);
        if (editing_label == nullptr) {
            // The label is created with its text; later renders call set_text() only when the
            // profile name has changed, with editing_text as the record of what is shown.
            editing_label = context.create_element<Label>(header->left, text, LabelStyle::Large);
        } else if (text != editing_text) {
            editing_label->set_text(text);
        }
        editing_text = text;
        editing_label->show();
        if (go_back_button == nullptr) {
            go_back_button =
                context.create_element<Button>(header->right, std::string("Go back"), ButtonStyle::Tertiary);
            go_back_button->set_as_primary_focus();
            go_back_button->add_pressed_callback([this] { go_back(); });
        }
        go_back_button->show();
        if (assign_players_button != nullptr) assign_players_button->hide();
        return;
    }
    if (editing_label != nullptr) editing_label->hide();
    if (assign_players_button == nullptr) {
        assign_players_button =
            context.create_element<Button>(header->right, std::string("Assign players"), ButtonStyle::Primary);
        assign_players_button->set_id("AssignPlayersButton");
        assign_players_button->set_as_primary_focus();
        assign_players_button->add_pressed_callback([this] { assign_players(); });
    }
    if (go_back_button != nullptr) go_back_button->hide();
    assign_players_button->show();
}

// Fills the body for the current view. The player cards use the left column alone and hide the
// right one; the mappings need the right one for the description of the hovered item.
void ConfigPageControls::render_body() {
    ConfigBody* body = get_body();
    if (multiplayer && !editing) {
        body->get_right()->set_display(display_none);
        render_body_players();
        return;
    }
    body->get_right()->set_display(display_flex);
    body->set_as_navigation_container(NavigationType::Horizontal);
    render_control_mappings();
    body->get_right()->clear_children();
    // clear_children() has just removed the previous label, so the pointer must be replaced here
    // before a hover handler uses it again.
    description_label = context.create_element<Element>(body->get_right(), 0u, "p", true);
    description_label->set_text("");
}

// Replaces the mappings with the player cards. Pointers into the old view are dropped before the
// column is cleared, and description_label becomes null, which the hover handlers test for.
void ConfigPageControls::render_body_players() {
    ConfigBody* body = get_body();
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_max_height(100, Unit::Percent);
    // The mappings' elements go with the column.
    rows.clear();
    wrappers.clear();
    option_elements.clear();
    scroll_container = nullptr;
    description_label = nullptr;

    Element* column = body->get_left();
    column->clear_children();
    player_cards.clear();
    column->set_display(display_block);
    column->set_padding_top(0);
    column->set_padding_bottom(0);
    column->set_padding_right(64);
    column->set_padding_left(64);
    column->set_as_navigation_container(NavigationType::VerticalGrid);
    column->set_position(position_relative);
    column->set_height_auto();
    column->set_max_height(100, Unit::Percent);
    column->set_overflow_y(overflow_auto);

    Element* row = nullptr;
    // One row per group of four players. With max_players at 0 the loop does not run and row stays
    // null, hence the test after it.
    for (std::uint64_t start = 0; start < max_players; start += controls_cards_per_row) {
        row = context.create_element<Element>(column, 0u, "div", false);
        row->set_as_navigation_container(NavigationType::HorizontalGrid);
        row->set_display(display_flex);
        row->set_flex_direction(direction_row);
        row->set_justify_content(justify_center);
        row->set_align_items(align_center);
        row->set_width(100, Unit::Percent);
        row->set_height_auto();
        row->set_gap(64);
        row->set_margin_bottom(-64);
        for (std::uint64_t d = start; d < start + controls_cards_per_row; ++d) {
            // Up to four players share a single row, which simply ends early: with 3 players it
            // holds cards 0 to 2.
            if (max_players < 5 && d >= max_players) break;
            // From five players on, the last row is filled up with spacers. With 6 players it
            // holds cards 4 and 5, then spacers for 6 and 7; without these, justify_center would
            // centre the two cards on their own.
            if (d >= controls_cards_per_row && d >= max_players) {
                Element* spacer = context.create_element<Element>(row, 0u, "div", false);
                spacer->set_width(256);
                continue;
            }
            auto* card = context.create_element<PlayerCard>(row, int(d), false);
            card->on_profile_selected = [this](int player, int profile) { profile_chosen(player, profile); };
            card->on_edit_profile = [this](int player) { edit_profile(player); };
            if (d == 0) card->set_as_primary_focus();
            player_cards.push_back(card);
        }
    }
    // The negative margin is meant for rows that have another below them, so the last row loses
    // it.
    if (row != nullptr) row->set_margin_bottom(0);

    // Set by go_back() so that focus returns to the card whose profile was being edited. The flag
    // is used up even when the index is out of range, so a later render does not move the focus.
    if (refocus_player_card) {
        refocus_player_card = false;
        if (edited_player >= 0 && std::size_t(edited_player) < player_cards.size()) {
            player_cards[std::size_t(edited_player)]->request_focus();
        }
    }
}

// Rebuilds the left column from nothing: first the options that other tabs have moved here, then
// the input rows of the main and menu groups. The elements are created without their bindings,
// which refresh_control_mappings() fills in at the end.
void ConfigPageControls::render_control_mappings() {
    Element* column = get_body()->get_left();
    column->clear_children();
    player_cards.clear();
    column->set_display(display_block);
    column->set_padding(0);
    column->set_as_navigation_container(NavigationType::Vertical);
    column->set_position(position_relative);
    column->set_height(100, Unit::Percent);
    column->set_max_height(100, Unit::Percent);
    column->set_overflow_y(overflow_auto);

    scroll_container = context.create_element<Element>(column, 0u, "div", false);
    scroll_container->set_display(display_block);
    scroll_container->set_width(100, Unit::Percent);
    scroll_container->set_max_height(100, Unit::Percent);
    scroll_container->set_overflow_y(overflow_scroll);
    scroll_container->set_as_navigation_container(NavigationType::VerticalGrid);
    scroll_container->set_padding_left(8);
    scroll_container->set_padding_right(8);
    scroll_container->set_id("Mappings Scroll Container");
    rows.clear();
    wrappers.clear();
    option_elements.clear();

    for (const auto& [moved_tab_id, option_id] : config::get_controls_tab_options()) {
        // A copy of its own for the callbacks, which capture it by value and outlive this loop.
        const std::string tab_id = moved_tab_id;
        tarnix::config::Config& tab = config::get_config(tab_id);
        // Pairs whose option is absent from the config are skipped here, before at() below, which
        // throws for a missing key.
        if (!tab.has_option(option_id)) continue;
        const tarnix::config::ConfigSchema& schema = tab.get_config_schema();
        const std::uint64_t index = schema.index_by_id.at(option_id);
        ConfigChangeCallback on_change = [this, tab_id](const std::string& id, tarnix::config::ConfigValue value) {
            option_changed(tab_id, id, std::move(value));
        };
        ConfigHoverCallback on_hover = [this, tab_id](const std::string& id) { option_hovered(tab_id, id); };
        ConfigOptionElement* option = nullptr;
        switch (schema.options[index].type) {
        case tarnix::config::ConfigOptionType::Enum:
            option =
                context.create_element<ConfigOptionEnum>(scroll_container, option_id, index, &tab, on_change, on_hover);
            break;
        case tarnix::config::ConfigOptionType::Number:
            option = context.create_element<ConfigOptionNumber>(scroll_container, option_id, index, &tab, on_change,
                                                                on_hover);
            break;
        case tarnix::config::ConfigOptionType::Bool:
            option =
                context.create_element<ConfigOptionBool>(scroll_container, option_id, index, &tab, on_change, on_hover);
            break;
        default: break; // strings are not offered here
        }
        // Still null for an option type that has no element here, such as a string.
        if (option == nullptr) continue;
        option->set_padding_left(20);
        option->update_disabled();
        option->update_visibility();
        option_elements.push_back(option);
    }

    build_game_input_contexts();
    if (!multiplayer) {
        edited_profile =
            keyboard_selected ? tarnixinput::get_sp_keyboard_profile() : tarnixinput::get_sp_controller_profile();
    }
    // The main group must come before the menu group, because refresh_control_mappings() stops its
    // first loop at the menu group. An empty group gets no wrapper, so wrappers can hold fewer
    // than two entries.
    for (GameInputGroup* group : {&main_group, &menu_group}) {
        if (group->inputs.empty()) continue;
        auto* wrapper =
            context.create_element<GameInputRowsWrapper>(scroll_container, group->title, group == &menu_group);
        wrappers.push_back(wrapper);
        for (const GameInputContext& input : group->inputs) {
            const tarnixinput::GameInput game_input = input.input;
            auto* row = context.create_element<GameInputRow>(
                wrapper, input, [this, game_input] { row_hovered(game_input); },
                [this](tarnixinput::GameInput which, int slot) { binding_pressed(which, slot); },
                [this](tarnixinput::GameInput which, bool reset) { row_reset(which, reset); });
            row->set_as_navigation_container(NavigationType::HorizontalGrid);
            rows.push_back(row);
        }
    }
    refresh_control_mappings();
    // Set by edit_profile() to move the focus into the new view. It stays set while there are no
    // rows, and the first render that has some uses it.
    if (focus_first_binding && !rows.empty()) {
        rows.front()->get_binding_button(0)->focus();
        focus_first_binding = false;
    }
}

// Sorts the visible inputs into the two groups in enum order. Both lists are emptied first, since
// this runs on each render of the mappings and would otherwise add duplicates. Hidden inputs enter
// neither list and so get no row.
void ConfigPageControls::build_game_input_contexts() {
    main_group.inputs.clear();
    menu_group.inputs.clear();
    for (std::size_t i = 0; i < tarnixinput::game_input_count; ++i) {
        const auto input = tarnixinput::GameInput(i);
        if (tarnixinput::is_game_input_hidden(input)) continue;
        GameInputContext entry{tarnixinput::get_game_input_name(input), tarnixinput::get_game_input_description(input),
                               input, tarnixinput::is_game_input_clearable(input)};
        (tarnixinput::is_menu_game_input(input) ? menu_group : main_group).inputs.push_back(std::move(entry));
    }
}

// Updates the existing rows without creating elements, so it is enough after a scan, a reset or a
// device change. In the player card view there are no rows and it returns early.
void ConfigPageControls::refresh_control_mappings() {
    if (!multiplayer) {
        // Single player edits player 0, and the profile is chosen again each time, which is how a
        // flip of the device toggle takes effect.
        edited_player = 0;
        edited_profile =
            keyboard_selected ? tarnixinput::get_sp_keyboard_profile() : tarnixinput::get_sp_controller_profile();
    } else if (!editing) {
        return;
    }
    const bool keyboard = device_kind() == device_keyboard;
    for (GameInputRowsWrapper* wrapper : wrappers) {
        wrapper->set_margin_top(0);
        wrapper->set_margin_bottom(0);
        if (wrapper->is_menu_group) {
            // The menu inputs are offered for controllers only.
            if (keyboard)
                wrapper->hide();
            else
                wrapper->show();
            break;
        }
    }
    // The outer margins go to the first and last visible wrappers. With a controller, the main
    // group gets 8 on top and the menu group 8 below; with the keyboard the menu group is hidden,
    // so the main group is both first and last and gets both.
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* wrapper : wrappers) {
        if (wrapper->get_display() == display_none) continue;
        if (first == nullptr) first = wrapper;
        last = wrapper;
    }
    if (first != nullptr) first->set_margin_top(8);
    if (last != nullptr) last->set_margin_bottom(8);

    for (GameInputRow* row : rows) {
        const tarnixinput::GameInput input = row->get_input();
        // Each input has two binding slots, 0 and 1, matching the slot that binding_pressed()
        // receives.
        row->update_bindings({tarnixinput::load_input_binding(edited_profile, input, 0),
                              tarnixinput::load_input_binding(edited_profile, input, 1)});
    }
}

void ConfigPageControls::render_footer() {
    if (multiplayer && !editing) {
        hide_footer();
        // These pointers are not kept for the card view; the next editing render creates both
        // elements anew.
        reset_button = nullptr;
        device_toggle = nullptr;
        return;
    }
    ConfigHeaderFooter* footer = add_footer();
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->left->clear_children();
    device_toggle = nullptr;
    // Only single player has the toggle, as in multiplayer the device follows from the player.
    if (!multiplayer) {
        device_toggle = context.create_element<IconToggle>(footer->left, "icons/Cont.svg", "icons/Keyboard.svg", 1);
        // Set before the callback is added, so this starting value cannot reach device_toggled().
        device_toggle->set_checked(keyboard_selected);
        device_toggle->add_checked_callback([this](bool checked) { device_toggled(checked); });
    }
    footer->right->clear_children();
    reset_button =
        context.create_element<Button>(footer->right, std::string("Reset to defaults"), ButtonStyle::Warning);
    reset_button->add_pressed_callback([this] { reset_profile(); });
}

// Searches the lists of the last mappings render; an input that is in neither, such as a hidden
// one, gives an empty string.
std::string ConfigPageControls::find_description(tarnixinput::GameInput input) const {
    for (const GameInputGroup* group : {&main_group, &menu_group}) {
        for (const GameInputContext& entry : group->inputs)
            if (entry.input == input) return entry.description;
    }
    return "";
}

void ConfigPageControls::go_back() {
    editing = false;
    refocus_player_card = true;
    queue_render();
}

// Assignment is started only when players are not yet assigned. The modal opens in both cases.
void ConfigPageControls::assign_players() {
    if (!tarnixinput::are_players_assigned()) tarnixinput::start_player_assignment();
    open_assign_players_modal();
}

// The choice is stored for the kind of device the player is using now. Without a device there is
// no kind to store it under, so it is dropped.
void ConfigPageControls::profile_chosen(int player, int profile) {
    const std::uint32_t kind = tarnixinput::get_player_input_kind(std::uint32_t(player), false);
    if (kind == device_none) return;
    tarnixinput::set_player_profile(player, profile, to_device_kind(kind));
}

void ConfigPageControls::edit_profile(int player) {
    // Must be set before device_kind(), which looks up the device of edited_player. A player
    // without a device stays in the card view.
    edited_player = player;
    const std::uint32_t kind = device_kind();
    if (kind == device_none) return;
    edited_profile = tarnixinput::get_player_profile(player, to_device_kind(kind));
    editing = true;
    focus_first_binding = true;
    // Queued because this runs from a player card's callback, and rendering directly would clear
    // the column that holds that card.
    queue_render();
}

void ConfigPageControls::device_toggled(bool checked) {
    keyboard_selected = checked;
    refresh_control_mappings();
}

void ConfigPageControls::reset_profile() {
    tarnixinput::reset_profile_to_defaults(edited_profile, to_device_kind(device_kind()));
    refresh_control_mappings();
}

// Writes to the config of the tab the option came from, not to one of the controls page. The file
// is saved when the controls tab has closed.
void ConfigPageControls::option_changed(const std::string& tab_id, const std::string& option_id,
                                        tarnix::config::ConfigValue value) {
    config::get_config(tab_id).set_option_value(option_id, std::move(value));
}

void ConfigPageControls::option_hovered(const std::string& tab_id, const std::string& option_id) {
    if (description_label == nullptr) return;
    description_label->set_text_unescaped(config::get_config(tab_id).get_option_by_id(option_id).description);
}

void ConfigPageControls::row_hovered(tarnixinput::GameInput input) {
    if (description_label == nullptr) return;
    description_label->set_text(find_description(input));
}

void ConfigPageControls::binding_pressed(tarnixinput::GameInput input, int slot) {
    tarnixinput::start_input_scan(edited_player, input, slot, device_kind());
    // Tells process_event() to watch for the end of the scan. Whether it is a menu input is noted
    // now, because by then the input itself is no longer known here.
    awaiting_scan = true;
    scanned_menu_input = tarnixinput::is_menu_game_input(input);
}

// With reset true the input gets the default of the current device kind; with false its bindings
// are removed. The rows are then read again from the profile.
void ConfigPageControls::row_reset(tarnixinput::GameInput input, bool reset) {
    if (reset)
        tarnixinput::reset_input_to_default(edited_profile, to_device_kind(device_kind()), input);
    else
        tarnixinput::clear_input_bindings(edited_profile, input);
    refresh_control_mappings();
}

// Creates the page only while the config modal is building one for this parent; otherwise
// get_page_parent() gives null and nothing happens.
void build_controls_page(const ContextId& context, Rml::Element* parent) {
    Element* page_area = config::get_page_parent(parent);
    if (page_area == nullptr) return;
    ContextId page_context = context;
    page_context.create_element<ConfigPageControls>(page_area);
}

} // namespace tarnixui
