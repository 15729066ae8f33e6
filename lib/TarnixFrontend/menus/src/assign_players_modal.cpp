/*
 * Builds the dialog in which players are assigned to input devices, keeps it hidden in a UI
 * context of its own, and opens and closes it on request. init_assign_players_modal must run
 * first, since opening and closing do nothing until a modal exists. Opening rebuilds the cards,
 * sets the buttons and queues an update; each update handled while the modal is shown polls input
 * mapping, refreshes cards and buttons, and queues the next. The buttons mostly just call
 * tarnixinput, and a later update picks up the result. The modal pointer and its context are
 * shared through the menu state.
 */
#include <tarnixui/menus/assign_players_modal.h>

#include <tarnixui/input_widgets.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnixinput/players.h>

#include <string>

#include "layout_values.h"

#include "menu_state.h"

namespace tarnixui {

namespace {

detail::AssignPlayersState& players_modal_state() { return detail::menu_state().assign_players; }

constexpr std::uint32_t justify_flex_start = 0;
constexpr std::uint32_t justify_flex_end = 1;

// Card i goes into row i / 4, so with 6 players cards 0 to 3 fill row 0 and cards 4 and 5 start
// row 1.
constexpr std::size_t player_cards_per_row = 4;
// Up to this many players the cards fit without the area's own scrolling look.
constexpr std::uint64_t max_plain_players = 12;

// Absolute positioning with all four edges at 0 stretches the element over its parent and takes it
// out of the normal flow, so several such layers can lie on top of each other.
void fill_parent(Element* e) {
    e->set_position(position_absolute);
    e->set_top(0);
    e->set_right(0);
    e->set_bottom(0);
    e->set_left(0);
}

// The group is only as large as its buttons. The footer spaces its children apart, which pushes
// the left and the right group to opposite ends.
Container* footer_group(ContextId ctx, Element* footer, std::uint32_t justify) {
    auto* group = ctx.create_element<Container>(footer, direction_row, justify, 0u);
    group->set_align_items(align_center);
    group->set_width_auto();
    group->set_height_auto();
    group->set_flex_basis_auto();
    group->set_gap(12);
    return group;
}

} // namespace

// Needs an open UI context, because every child is created through the current one. The modal ends
// up hidden, with all three footer buttons disabled and no cards; open_assign_players_modal brings
// it into its first usable state.
AssignPlayersModal::AssignPlayersModal(ResourceId id, Document* parent)
    : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {
    players_modal_state().modal.store(this);
    ContextId ctx = get_current_context();
    debug_name = "AssignPlayersModal";
    set_display(display_flex);
    set_flex_direction(direction_column);
    set_background_theme_color(theme::Transparent);
    set_display(display_none);
    set_as_navigation_container(NavigationType::Auto);

    // Made before the centring layer, which fills the same area, so that the dialog is drawn over
    // the dimmer.
    Element* dimmer = ctx.create_element<Element>(this, 0u, "div", false);
    dimmer->set_background_theme_color(theme::BGOverlay);
    fill_parent(dimmer);

    Element* centring = ctx.create_element<Element>(this, 0u, "div", false);
    centring->set_display(display_flex);
    fill_parent(centring);
    centring->set_align_items(align_center);
    centring->set_justify_content(justify_center);

    Element* dialog = ctx.create_element<Element>(centring, 0u, "div", false);
    dialog->set_display(display_flex);
    dialog->set_position(position_relative);
    dialog->set_flex_with_unit(1, 1, 100, Unit::Percent);
    dialog->set_flex_direction(direction_column);
    dialog->set_width(100, Unit::Percent);
    dialog->set_gap(20);
    dialog->set_max_width(700);
    dialog->set_height_auto();
    dialog->set_margin_auto();
    dialog->set_border_width(1.1f);
    dialog->set_border_radius(16);
    dialog->set_border_theme_color(theme::Border);
    dialog->set_background_theme_color(theme::ModalOverlay);

    // An invisible button of zero size that holds the focus while players are being assigned, so
    // that no footer button has it in the meantime.
    focus_sink = ctx.create_element<Element>(dialog, 0u, "button", false);
    focus_sink->set_position(position_absolute);
    focus_sink->set_width(0);
    focus_sink->set_height(0);
    focus_sink->set_opacity(0);
    focus_sink->set_tab_index_auto();
    focus_sink->set_focus(focus_auto);
    for (NavDirection dir : {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left})
        focus_sink->set_nav_auto(dir);

    Element* title_bar = ctx.create_element<Element>(dialog, 0u, "div", false);
    title_bar->set_display(display_block);
    title_bar->set_width(100, Unit::Percent);
    title_bar->set_height_auto();
    title_bar->set_padding_top(16);
    title_bar->set_padding_left(20);
    title_bar->set_padding_right(20);
    ctx.create_element<Label>(title_bar, std::string("Assign Players"), std::uint32_t{2});

    // Left empty here: render_player_cards fills it, as the number of players is asked for when
    // the modal opens and again on each update.
    card_area = ctx.create_element<Element>(dialog, 0u, "div", false);
    card_area->set_width(100, Unit::Percent);
    card_area->set_padding_left(20);
    card_area->set_padding_right(20);
    card_area->set_padding_top(0);
    card_area->set_padding_bottom(0);

    Element* footer = ctx.create_element<Element>(dialog, 0u, "div", false);
    footer->set_display(display_flex);
    footer->set_position(position_relative);
    footer->set_flex_direction(direction_row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(align_center);
    footer->set_justify_content(justify_space_between);
    footer->set_width(100, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0);
    footer->set_padding_bottom(20);
    footer->set_padding_left(20);
    footer->set_padding_right(20);

    Container* left = footer_group(ctx, footer, justify_flex_start);
    keep_button = ctx.create_element<Button>(left, std::string("Keep players"), ButtonStyle::Tertiary);
    keep_button->set_id("KeepPlayersButton");
    keep_button->add_pressed_callback([] { tarnixinput::cancel_player_assignment(); });
    keep_button->set_enabled(false);

    Container* right = footer_group(ctx, footer, justify_flex_end);
    retry_button = ctx.create_element<Button>(right, std::string("Retry"), ButtonStyle::Warning);
    retry_button->set_id("RetryPlayerAssignmentButton");
    retry_button->set_enabled(false);
    retry_button->add_pressed_callback([this] { retry(); });
    confirm_button = ctx.create_element<Button>(right, std::string("Confirm"), ButtonStyle::Primary);
    confirm_button->set_id("ConfirmPlayerAssignmentButton");
    confirm_button->set_enabled(false);
    confirm_button->add_pressed_callback([] { tarnixinput::confirm_player_assignment(); });
}

// Clears the shared pointer only if it still names this modal, so a newer one that has registered
// itself stays. The exchange writes to its first argument on failure, hence the local copy of
// this.
AssignPlayersModal::~AssignPlayersModal() {
    AssignPlayersModal* self = this;
    players_modal_state().modal.compare_exchange_strong(self, nullptr);
}

// Sets the footer for one of two states. During an assignment Retry and Confirm are shown, and the
// Update event decides when they can be pressed. Otherwise Keep and Reassign are shown, and the
// focus goes to Keep if players are assigned, else to Reassign, because Keep is disabled then. It
// runs on opening and on retry, not on every update, so it does not keep moving the player's
// focus.
void AssignPlayersModal::update_buttons() {
    if (tarnixinput::is_player_assignment_active()) {
        keep_button->set_display(display_none);
        keep_button->set_enabled(false);
        retry_button->set_enabled(false);
        retry_button->set_text("Retry");
        confirm_button->set_display(display_flex);
        return;
    }
    const bool assigned = tarnixinput::are_players_assigned();
    keep_button->set_display(display_flex);
    keep_button->set_enabled(assigned);
    retry_button->set_enabled(true);
    retry_button->set_text("Reassign");
    confirm_button->set_display(display_none);
    (assigned ? keep_button : retry_button)->focus();
}

// Called on every update during an assignment. While active it takes the focus again each time, so
// focus that wandered off comes back within one update.
void AssignPlayersModal::set_focus_sink_active(bool active) {
    if (active) {
        if (!focus_sink->is_enabled()) {
            focus_sink->set_enabled(true);
            focus_sink->set_focus(focus_auto);
        }
        focus_sink->focus();
        return;
    }
    // A sink that still holds the focus stays until the focus has moved on.
    if (focus_sink->is_enabled() && get_current_context().get_focused_element() != focus_sink) {
        focus_sink->set_enabled(false);
        focus_sink->set_focus(focus_none);
    }
}

// The sink takes the focus first, because update_buttons then disables the very button that was
// pressed. The assignment must have started before update_buttons, which reads whether one is
// active.
void AssignPlayersModal::retry() {
    focus_sink->set_enabled(true);
    focus_sink->set_focus(focus_auto);
    focus_sink->focus();
    tarnixinput::start_player_assignment();
    update_buttons();
}

void AssignPlayersModal::render_player_cards() {
    // The list points at the children being removed, so both are emptied together.
    card_area->clear_children();
    cards.clear();
    const std::uint64_t n = tarnixinput::get_max_players();
    card_area->set_overflow_y(overflow_auto);
    // Both branches set the same properties, since the area is reused and the player count may
    // have crossed the limit since the last rendering.
    if (n <= max_plain_players) {
        card_area->set_max_height(1080);
        card_area->set_padding_top(0);
        card_area->set_padding_bottom(0);
        card_area->set_border_top_width(0);
        card_area->set_border_bottom_width(0);
        card_area->set_border_theme_color(theme::Transparent);
    } else {
        card_area->set_max_height(528);
        card_area->set_padding_top(20);
        card_area->set_padding_bottom(20);
        card_area->set_border_top_width(1.1f);
        card_area->set_border_bottom_width(1.1f);
        card_area->set_border_theme_color(theme::Border);
    }
    ContextId ctx = get_current_context();
    Element* row = nullptr;
    for (std::uint64_t i = 0; i < n; ++i) {
        // True for i = 0, so a row exists before the first card is made.
        if (i % player_cards_per_row == 0) {
            row = ctx.create_element<Element>(card_area, 0u, "div", false);
            row->set_display(display_flex);
            row->set_flex_direction(direction_row);
            row->set_justify_content(justify_space_between);
            row->set_align_items(align_center);
            row->set_width(100, Unit::Percent);
            row->set_gap(12);
            row->set_as_navigation_container(NavigationType::Horizontal);
            row->set_id("PlayerCardRowWrapper" + std::to_string(i / player_cards_per_row));
        }
        auto* card = ctx.create_element<PlayerCard>(row, int(i), true);
        if (n > max_plain_players) {
            card->set_margin_top(-20);
            card->set_padding_top(20);
            card->set_padding_bottom(20);
        } else if (i + player_cards_per_row < n) {
            // Only cards with another card directly below get the space: of 6 players, cards 0 and
            // 1 do, while 2 and 3 do not.
            card->set_padding_bottom(20);
        }
        cards.push_back(card);
    }
    // The last row's cards line up with the rows above.
    if (n > player_cards_per_row && n % player_cards_per_row != 0) {
        // With 6 players the remainder is 2, so two fillers complete the row of four. A single
        // short row gets none and is spread out instead.
        for (std::uint64_t k = 0; k < player_cards_per_row - n % player_cards_per_row; ++k) {
            Element* filler = ctx.create_element<Element>(row, 0u, "div", false);
            filler->set_width(128);
        }
    }
}

void AssignPlayersModal::process_event(const Event& event) {
    // Also ends the chain of updates after closing: the pending one returns here without queuing
    // another.
    if (!shown.load()) return;
    switch (event.type) {
    case EventType::MenuAction: {
        // Back is ignored while input mapping still waits for players.
        if (tarnixinput::is_waiting_for_players()) break;
        if (event.get<EventMenuAction>().action != MenuAction::Back) break;
        // The first back moves to "Keep players", the second keeps them.
        if (get_current_context().get_focused_element() == keep_button)
            tarnixinput::cancel_player_assignment();
        else
            keep_button->focus();
        break;
    }
    case EventType::Update: {
        const std::uint64_t n = tarnixinput::get_max_players();
        // Rebuilds the cards if the maximum number of players changed while the modal was open.
        if (cards.empty() || cards.size() != n) render_player_cards();
        for (std::size_t i = 0; i < n && i < cards.size(); ++i) cards[i]->update();
        if (tarnixinput::is_player_assignment_active()) {
            // Retry and Confirm become available together, and only once the assignment is
            // complete. If it stops being complete, they are disabled again and the sink takes the
            // focus back.
            const bool complete = tarnixinput::is_player_assignment_complete();
            set_focus_sink_active(!complete);
            confirm_button->set_enabled(complete);
            retry_button->set_enabled(complete);
        } else if (focus_sink->is_enabled() && get_current_context().get_focused_element() != focus_sink) {
            focus_sink->set_enabled(false);
            focus_sink->set_focus(focus_none);
        }
        // Keeps the polling going for as long as the modal is shown.
        queue_update();
        break;
    }
    default: break;
    }
}

void init_assign_players_modal() {
    ContextId ctx = create_context();
    players_modal_state().modal_context = ctx;
    // Whatever context the caller had open is closed while this one is in use, and reopened at the
    // end. Opening and closing the modal do the same.
    ContextId previous = try_close_current_context();
    ctx.open();
    ctx.create_element<AssignPlayersModal>(ctx.get_root_element());
    ctx.close();
    if (!previous.is_null()) previous.open();
}

ContextId get_assign_players_modal_context_id() { return players_modal_state().modal_context; }
AssignPlayersModal* get_assign_players_modal() { return players_modal_state().modal.load(); }

void open_assign_players_modal() {
    AssignPlayersModal* modal = players_modal_state().modal.load();
    if (modal == nullptr) return;
    ContextId previous = try_close_current_context();
    if (!is_context_shown(players_modal_state().modal_context)) show_context(players_modal_state().modal_context);
    players_modal_state().modal_context.open();
    // Set before the update is queued, because process_event drops every event while this is
    // false.
    modal->shown.store(true);
    modal->set_display(display_block);
    modal->render_player_cards();
    modal->update_buttons();
    modal->queue_update();
    players_modal_state().modal_context.close();
    if (!previous.is_null()) previous.open();
}

// Only hides the dialog: a running assignment is neither cancelled nor confirmed here. The shown
// flag is cleared even if the context was already hidden.
void close_assign_players_modal() {
    AssignPlayersModal* modal = players_modal_state().modal.load();
    if (modal == nullptr) return;
    ContextId previous = try_close_current_context();
    if (is_context_shown(players_modal_state().modal_context)) {
        players_modal_state().modal_context.open();
        modal->set_display(display_none);
        players_modal_state().modal_context.close();
        hide_context(players_modal_state().modal_context);
    }
    modal->shown.store(false);
    if (!previous.is_null()) previous.open();
}

} // namespace tarnixui
