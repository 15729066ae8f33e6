/*
 * Shows a full-screen chooser that lists the game itself and its usable game mode mods, and starts
 * the game with the entry picked. set_game stores the game and marks the list for a rebuild; the
 * next Update event makes the entries and focuses one, and a later one scrolls to it. A click on
 * an entry returns to the menu through a callback with the entry's mode id, where an empty id
 * stands for the game without a mod. Thumbnails are queued under source names which the menu
 * remembers, so that it can release them on a rebuild and on destruction.
 */
#include <tarnixui/menus/game_mode_menu.h>

#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/named_images.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/mods.h>
#include <tarnix/start.h>

#include <Rml/Property.h>

#include <utility>

#include "layout_values.h"

namespace tarnixui {

namespace {

// The style setters are given plain keyword numbers; taking them from the library's enums keeps
// them in step with it.
constexpr std::uint32_t align_start = static_cast<std::uint32_t>(Rml::Style::AlignItems::FlexStart);
constexpr std::uint32_t justify_start = static_cast<std::uint32_t>(Rml::Style::JustifyContent::FlexStart);
constexpr std::uint32_t justify_between = static_cast<std::uint32_t>(Rml::Style::JustifyContent::SpaceBetween);
constexpr std::uint32_t overflow_hidden = static_cast<std::uint32_t>(Rml::Style::Overflow::Hidden);
constexpr std::uint32_t white_space_nowrap = static_cast<std::uint32_t>(Rml::Style::WhiteSpace::Nowrap);
constexpr std::uint32_t mode_pulse_period_ms = 750;

// The scroll to the preselected entry waits this many update passes after a
// rebuild, so that the new entries have a layout.
constexpr int scroll_delay_passes = 2;

// Update is part of the mask because the focused entry redraws its pulsing colour on it.
constexpr std::uint32_t mode_option_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                             event_bit(EventType::Hover) | event_bit(EventType::Update);

Element* plain_child(Element* parent) {
    return get_current_context().create_element<Element>(parent, 0u, std::string("div"), false);
}

// Shared by the button, the menu action and the start of a game. Without a launcher it does
// nothing.
void leave_chooser() {
    if (LauncherMenu* launcher = get_launcher_menu()) launcher->hide_game_mode_menu();
}

} // namespace

GameModeOption::GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_selected,
                               const std::string& game_mode_id, const std::string& name,
                               const std::string& image_source)
    : Element(id, parent, mode_option_events, "div", false), game_mode_id(game_mode_id),
      on_selected(std::move(on_selected)) {
    ContextId context = get_current_context();
    set_display(display_flex);
    set_flex_direction(direction_row);
    set_width(100, Unit::Percent);
    set_height(136);
    set_padding(8);
    set_border_left_width(2);
    set_border_theme_color(theme::Transparent);
    set_background_theme_color(theme::Transparent);
    set_cursor(cursor_pointer);
    set_theme_color(theme::Text);
    set_focus(focus_auto);
    set_tab_index_auto();

    image = context.create_element<Image>(this, image_source);
    image->set_width(120);
    image->set_height(120);
    // The minimum sizes stop the flex row from squeezing the picture when the name beside it is
    // long. Its 120 equals the row's 136 less 8 of padding above and below.
    image->set_min_width(120);
    image->set_min_height(120);

    text_box = plain_child(this);
    text_box->set_display(display_flex);
    text_box->set_flex_direction(direction_column);
    text_box->set_justify_content(justify_center);
    text_box->set_align_items(align_start);
    text_box->set_width_auto();
    text_box->set_margin_left(16);
    text_box->set_padding_top(8);
    text_box->set_padding_bottom(8);
    text_box->set_height(120);
    text_box->set_max_height(120);
    // Together with the maximum height this cuts off a name that wraps over too many lines,
    // instead of letting it spill into the next entry.
    text_box->set_overflow_y(overflow_hidden);
    label = context.create_element<Label>(text_box, name, std::uint32_t(1));

    hover_style.set_background_theme_color(theme::Elevated);
    focus_style.set_theme_color(theme::SecondaryA80);
    // Styles are registered by address, so the pulse can later change focus_style in place and
    // have it applied again.
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&focus_style, "focus");
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (on_selected) {
            // Starting a game mode leaves the chooser; keep the callback alive
            // for its own run.
            std::function<void(const std::string&)> run = on_selected;
            // The callback takes its argument by reference, so the id is copied for the same
            // reason: it stays valid even if the entry goes away during the run.
            const std::string id = game_mode_id;
            run(id);
        }
        break;
    case EventType::Focus: {
        const bool gained = event.get<EventFocus>().active;
        set_style_enabled("focus", gained);
        // The preselected entry jumps into view when the chooser opens; the
        // player's own moves scroll smoothly.
        scroll_into_view(!preselected);
        // The first focus event uses the flag up, so later ones scroll smoothly.
        preselected = false;
        // Also queued when focus is lost; the Update case then finds the style off and queues
        // nothing more, which ends the pulse.
        queue_update();
        break;
    }
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active); break;
    case EventType::Update:
        if (is_style_enabled("focus")) {
            // The colour is written into the stored style, and apply_styles then brings it to the
            // element. Queueing another update from within this one keeps the animation running
            // while the entry has focus.
            focus_style.set_color(pulse_theme_color(mode_pulse_period_ms));
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// The element covers its parent and centres a column of header, scrolling list and footer. The
// column and the list navigate vertically and the footer horizontally, so moving down past the
// entries can lead to the back button.
GameModeMenu::GameModeMenu(ResourceId id, Element* parent)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {
    ContextId context = get_current_context();
    set_display(display_flex);
    set_align_items(align_center);
    set_justify_content(justify_center);
    set_position(position_absolute);
    set_left(0);
    set_top(0);
    set_height(100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_background_theme_color(theme::ModalOverlay);

    column = plain_child(this);
    column->set_position(position_relative);
    column->set_height_auto();
    column->set_width(100, Unit::Percent);
    column->set_max_width(1376);
    column->set_as_navigation_container(NavigationType::Vertical);

    Element* header = plain_child(column);
    header->set_display(display_flex);
    header->set_align_items(align_center);
    header->set_justify_content(justify_center);
    header->set_height(112);
    header->set_width(100, Unit::Percent);
    header->set_gap(16);

    Element* scroll_area = plain_child(column);
    scroll_area->set_position(position_relative);
    scroll_area->set_height_auto();
    // The list grows with its entries up to this height and scrolls beyond it: four entries of 136
    // take 544 and fit, a fifth brings them to 680.
    scroll_area->set_max_height(612);
    scroll_area->set_width(100, Unit::Percent);
    scroll_area->set_overflow_y(overflow_scroll);

    // The entries get a box of their own, so clearing it removes them and leaves the scroll area
    // in place.
    option_list = plain_child(scroll_area);
    option_list->set_position(position_relative);
    option_list->set_height_auto();
    option_list->set_width(100, Unit::Percent);
    option_list->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = plain_child(column);
    footer->set_display(display_flex);
    footer->set_justify_content(justify_between);
    footer->set_align_items(align_center);
    footer->set_height(112);
    footer->set_width(100, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);

    context.create_element<Label>(header, std::string("Select Game Mode"), std::uint32_t(2));

    Element* footer_row = plain_child(footer);
    footer_row->set_flex_grow(1);
    footer_row->set_flex_shrink(1);
    footer_row->set_flex_basis_auto();
    footer_row->set_display(display_flex);
    footer_row->set_flex_direction(direction_row);
    footer_row->set_justify_content(justify_start);
    footer_row->set_align_items(align_center);

    back_button = context.create_element<Button>(footer_row, std::string("Go back"), ButtonStyle::Basic, 48);
    back_button->set_width_auto();
    back_button->set_white_space(white_space_nowrap);
    back_button->add_pressed_callback([] { leave_chooser(); });
}

GameModeMenu::~GameModeMenu() { release_images(); }

// The set holds just the sources whose bytes were queued, so an entry without a thumbnail causes
// no release. Clearing it makes a repeated call do nothing.
void GameModeMenu::release_images() {
    for (const std::string& source : queued_images) release_image(source);
    queued_images.clear();
}

void GameModeMenu::set_game(const std::string& new_game_id, const std::string& new_display_name,
                            std::span<const std::uint8_t> new_thumbnail) {
    game_id = new_game_id;
    display_name = new_display_name;
    // A span does not own its bytes. They are read in the next rebuild, after this call has
    // returned, so the caller must keep them alive until then.
    thumbnail = new_thumbnail;
    show();
    // The options vector holds bare pointers to the list's children, so the two are emptied
    // together here and in make_options.
    option_list->clear_children();
    options.clear();
    rebuild_pending = true;
    queue_update();
}

void GameModeMenu::make_options() {
    // Must come before the queueing below: a rebuild for the same game uses the same source names,
    // and a later release would drop the new images.
    release_images();
    option_list->clear_children();
    options.clear();
    ContextId context = get_current_context();
    auto on_selected = [this](const std::string& game_mode_id) {
        selected_game_mode = game_mode_id;
        start_selected_game_mode();
    };

    // Stays empty unless the latest mode turns up in the list. A mode whose mod has been disabled
    // since is thus not started unseen.
    selected_game_mode.clear();
    const std::string latest = tarnix::mods::get_latest_game_mode();

    // Game id "abc" gives "?/game/abc/thumb". The entry gets this source even when there are no
    // bytes to queue under it.
    const std::string game_source = "?/game/" + game_id + "/thumb";
    if (!thumbnail.empty()) {
        queue_image_from_bytes(game_source, std::vector<char>(thumbnail.begin(), thumbnail.end()));
        queued_images.insert(game_source);
    }
    GameModeOption* own =
        context.create_element<GameModeOption>(option_list, on_selected, std::string(), display_name, game_source);
    options.push_back(own);

    bool found = false;
    // The mods are looked up by the id last given to update_game_mod_id and not by game_id, so
    // that call has to come before the rebuild. GameOptionsMenu::start_game makes it before it
    // shows the chooser.
    for (const tarnix::mods::ModDetails& mod : tarnix::mods::get_mod_details_for_game(get_game_mod_id())) {
        if (!mod.custom_gamemode) continue;
        // A mod is skipped when it is neither enabled nor enabled automatically; one of the two is
        // enough to be listed.
        if (!tarnix::mods::is_mod_enabled(mod.mod_id) && !tarnix::mods::is_mod_auto_enabled(mod.mod_id)) continue;
        const std::vector<std::uint8_t> bytes = tarnix::mods::get_mod_thumbnail(mod.mod_id);
        const std::string source = "?/mods/" + mod.mod_id + "/thumb";
        if (!bytes.empty()) {
            queue_image_from_bytes(source, std::vector<char>(bytes.begin(), bytes.end()));
            queued_images.insert(source);
        }
        GameModeOption* option =
            context.create_element<GameModeOption>(option_list, on_selected, mod.mod_id, mod.display_name, source);
        options.push_back(option);
        if (mod.mod_id == latest) {
            // Has to be set before focus(), because the focus event reads the flag to choose
            // between a jump and a smooth scroll.
            option->set_preselected(true);
            found = true;
            option->focus();
        }
    }

    // When the latest mode is not listed, the game's own entry takes the focus, and
    // selected_game_mode stays empty like that entry's id.
    if (found && !latest.empty()) {
        selected_game_mode = latest;
    } else {
        own->set_preselected(true);
        own->focus();
    }
}

void GameModeMenu::start_selected_game_mode() {
    // The chooser releases its images and the launcher's options come back
    // for the next visit before the game takes over.
    leave_chooser();
    tarnix::start_game(game_id, selected_game_mode);
    hide_all_contexts();
}

void GameModeMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        if (rebuild_pending) {
            make_options();
            rebuild_pending = false;
            // With a delay of 2, the next update lowers the countdown to 1 and queues another, and
            // the one after that reaches 0 and scrolls. No update is queued from there on.
            scroll_countdown = scroll_delay_passes;
            queue_update();
        } else if (scroll_countdown > 0) {
            --scroll_countdown;
            if (scroll_countdown == 0) {
                for (GameModeOption* option : options) {
                    // An empty selection matches the game's own entry, which make_options puts in
                    // first with an empty id.
                    if (option->get_game_mode_id() == selected_game_mode) {
                        option->scroll_into_view(false);
                        break;
                    }
                }
            } else {
                queue_update();
            }
        }
        break;
    case EventType::MenuAction: {
        const MenuAction action = event.get<EventMenuAction>().action;
        if (action == MenuAction::Back || action == MenuAction::Toggle) leave_chooser();
        break;
    }
    default: break;
    }
}

} // namespace tarnixui
