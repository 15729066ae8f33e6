/*
 * Builds the full-screen dialog windows of the UI, plain or with a row of tabs in the header. A
 * modal lives in a UI context of its own: create builds its elements while that context is
 * current, and open and close then show and hide it. Menu actions registered on a modal both
 * handle input and supply the key prompts in the footer, which are redrawn when the input device
 * or profile changes. With tabs, a click or step goes from the tab to its TabSet, then to
 * TabbedModal::switch_tab, and the next Update event builds the page.
 */
#include <tarnixui/document.h>
#include <tarnixui/modals.h>
#include <tarnixui/services.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include "widgets/widget_shorthands.h"

namespace tarnixui {

namespace {
constexpr float R = theme_border_radius_large;
} // namespace

// The layer both the centred window and the footer strip are attached to, so the two are placed
// against the same full-size area.
ModalOverlay::ModalOverlay(ResourceId id, Element* parent)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "div", false) {
    set_display(1);
    set_position(0);
    set_inset(0);
    // Dims what lies behind, as the prompts' backdrop does (BGOverlay is a light
    // tint: it lightened it).
    set_background_theme_color(theme::BGShadow);
}

// The new context has to be open before create_element runs, because the constructor takes
// get_current_context() to build its children in.
Modal* Modal::create(ModalType type) {
    ContextId ctx = create_context();
    ctx.open();
    Modal* modal = ctx.create_element<Modal>(ctx.get_root_element(), ctx, type);
    ctx.close();
    return modal;
}

// Builds the fixed frame: overlay, centring box, window, header and body. Pages go into body
// later, and the footer is created by the first set_menu_action call at the end.
Modal::Modal(ResourceId id, Document* parent, ContextId ctx, ModalType type)
    : Element(id, parent, event_bit(EventType::MenuAction) | event_bit(EventType::Update), "div", false),
      context(ctx), modal_type(type) {
    set_display(0);
    set_position(0);
    set_inset(0);
    ContextId c = get_current_context();
    overlay = c.create_element<ModalOverlay>(this);
    Element* centring = c.create_element<Element>(overlay, 0u, "div", false);
    centring->set_display(5);
    centring->set_position(0);
    centring->set_inset(0);
    // The 64 of padding equals the footer's height, so the window stops where the strip of key
    // prompts begins.
    centring->set_padding(64);
    centring->set_align_items(2);
    centring->set_justify_content(2);
    window = c.create_element<Element>(centring, 0u, "div", false);
    window->set_display(5);
    window->set_position(1);
    window->set_flex(1, 1);
    window->set_flex_basis(100, Unit::Percent);
    window->set_flex_direction(1);
    window->set_width(100, Unit::Percent);
    window->set_max_width(1920);
    window->set_height(100, Unit::Percent);
    window->set_margin_auto();
    window->set_border_width(B);
    window->set_border_radius(R);
    window->set_border_theme_color(theme::Border);
    window->set_background_theme_color(theme::ModalOverlay, 255); // opaque: nothing behind shows through
    window->set_as_navigation_container(NavigationType::Vertical);
    window->set_nav_wrapping(true);
    header = c.create_element<ConfigHeaderFooter>(window, true);
    header->set_padding_top(0);
    header->set_padding_bottom(0);
    header->set_padding_left(8);
    header->set_padding_right(8);
    // The header uses the window's own radius, otherwise its square corners would stick out of the
    // rounded frame.
    header->set_border_top_left_radius(R);
    header->set_border_top_right_radius(R);
    body = c.create_element<Element>(window, 0u, "div", false);
    body->set_display(5);
    body->set_position(1);
    body->set_flex_grow(1);
    body->set_flex_shrink(1);
    body->set_flex_basis_auto();
    body->set_flex_direction(0);
    body->set_width(100, Unit::Percent);
    // Has to come after overlay is created: set_menu_action draws the footer, and the footer is a
    // child of overlay.
    set_menu_action(MenuAction::Toggle, [this] { close(); }, "Close");
}

// Can be called on a modal that is already shown; the context is then not shown a second time.
// Setting opened also lets the Update handler start comparing input devices for the footer.
void Modal::open() {
    if (!is_context_shown(context)) show_context(context);
    opened = true;
    set_display(1);
}

// The result tells whether the modal closed. This base version has no ground to refuse and returns
// true, while TabbedModal::close can return false. on_close runs last, after hiding, and also when
// the context was not shown to begin with.
bool Modal::close() {
    if (is_context_shown(context)) {
        set_display(0);
        hide_context(context);
    }
    opened = false;
    if (on_close) on_close();
    return true;
}

// Registering an action twice replaces its callback and label. An empty label keeps the action
// working but leaves it out of the footer. A context must be current, since each call redraws the
// footer.
void Modal::set_menu_action(MenuAction action, std::function<void()> callback, const std::string& label) {
    menu_actions[std::uint32_t(action)] = {std::move(callback), label};
    render_footer_prompts();
}

// Picks the device whose keys the footer shows. Outside single-player mode that is the device of
// player 0, and kind 2 gets profile -1, meaning no prompts. In single-player mode the kind follows
// whether a controller is active: 0 for the controller, 1 for the keyboard.
void Modal::footer_device(std::int32_t& kind, std::int32_t& profile) {
    if (!services::is_single_player_mode()) {
        kind = services::get_player_input_kind(0);
        profile = kind == 2 ? -1 : services::get_player_profile(0, kind);
    } else if (is_controller_active()) {
        kind = 0;
        profile = services::get_sp_controller_profile();
    } else {
        kind = 1;
        profile = services::get_sp_keyboard_profile();
    }
}

// Creates the footer on the first call and only empties it on later ones, then fills it again from
// menu_actions. Prompts appear in the fixed order of the action list below, not in the order of
// registration.
void Modal::render_footer_prompts() {
    ContextId ctx = get_current_context();
    if (footer) {
        footer->clear_children();
    } else {
        footer = ctx.create_element<Element>(overlay, 0u, "div", false);
        footer->set_position(0);
        footer->set_bottom(0);
        footer->set_margin_left_auto();
        footer->set_margin_right_auto();
        footer->set_padding_left(64);
        footer->set_padding_right(64);
        footer->set_width(100, Unit::Percent);
        // 2048 less the 64 of padding on each side is 1920, the window's maximum width, so on a
        // wide screen the prompts line up with the window's edges.
        footer->set_max_width(2048);
        footer->set_height(64);
        footer->set_display(5);
        footer->set_justify_content(0);
        footer->set_align_items(2);
        footer->set_gap(32);
    }
    std::int32_t kind, profile;
    footer_device(kind, profile);
    // Stored before the early return, so that a device without prompts is also remembered.
    // Otherwise the Update handler would see a difference each time and redraw an empty footer.
    footer_input_kind = kind;
    footer_profile = profile;
    if (kind == 2 || profile < 0) return;
    for (MenuAction action : {MenuAction::Accept, MenuAction::Back, MenuAction::Toggle, MenuAction::TabLeft,
                              MenuAction::TabRight, MenuAction::Apply}) {
        auto it = menu_actions.find(std::uint32_t(action));
        if (it == menu_actions.end() || it->second.label.empty()) continue;
        std::uint32_t input = menu_action_game_input(action);
        if (input >= 27) continue;
        std::vector<InputBindingView> bindings;
        // An action can have two bindings, and both are shown after one label. Unset slots (type
        // 0) are dropped, and so are type 1 bindings on a scancode the menu reserves.
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            InputBindingView b = services::get_input_binding(profile, input, slot);
            if (b.type == 0 || (b.type == 1 && is_reserved_menu_scancode(b.id))) continue;
            bindings.push_back(b);
        }
        // Without a usable binding the label is left out as well, so the footer has no label with
        // nothing after it.
        if (bindings.empty()) continue;
        Element* span = ctx.create_element<Element>(footer, 0u, "span", false);
        span->set_display(5);
        span->set_flex_direction(0);
        span->set_align_items(2);
        span->set_gap(4);
        span->set_theme_color(theme::TextA80);
        ctx.create_element<Label>(span, it->second.label + ":", std::uint32_t(5));
        for (const InputBindingView& b : bindings) {
            Label* glyph = ctx.create_element<Label>(span, services::get_binding_display_text(b), std::uint32_t(5));
            glyph->set_font_family("promptfont");
            glyph->set_font_style(0);
            glyph->set_font_weight(400);
        }
    }
}

void Modal::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction: {
        auto it = menu_actions.find(std::uint32_t(event.get<EventMenuAction>().action));
        if (it != menu_actions.end() && it->second.callback) {
            // Called through a copy, because the callback may register the same action again,
            // which would replace the stored function while it is still running.
            auto callback = it->second.callback;
            callback();
        }
        break;
    }
    case EventType::Update:
        if (opened) {
            std::int32_t kind, profile;
            footer_device(kind, profile);
            // Redraws only on a change of device or profile. A binding edited within the same
            // profile does not trigger it.
            if (kind != footer_input_kind || profile != footer_profile) render_footer_prompts();
        }
        // Queued whether the modal is open or not. This keeps the check going from one update to
        // the next; if it stopped while closed, open would not start it again.
        queue_update();
        break;
    default: break;
    }
}

// One button in a TabSet. tab_index is the number handed back to the click callback, and the thin
// indicator bar at the bottom marks the selected tab.
Tab::Tab(ResourceId id, Element* parent, int tab_index, std::string_view name, std::function<void(int)> click)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable) | event_bit(EventType::Update),
              "button", false),
      index(tab_index), on_click(std::move(click)) {
    set_display(1);
    set_position(1);
    set_margin(0);
    set_padding_top(20);
    set_padding_bottom(20);
    set_padding_left(24);
    set_padding_right(24);
    set_focus(1);
    set_tab_index_auto();
    set_cursor(1);
    set_theme_color(theme::TextInactive);
    set_background_theme_color(theme::Transparent);
    set_opacity(1);
    hover_style.set_theme_color(theme::WhiteA80);
    checked_style.set_theme_color(theme::White);
    focus_style.set_theme_color(theme::WhiteA80);
    disabled_style.set_cursor(0);
    disabled_style.set_theme_color(theme::TextDim);
    disabled_style.set_opacity(0.5f);
    // The styles are passed by pointer and are members of the tab. The names are the keys that
    // set_selected and process_event use to switch them on and off.
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&checked_style, "checked");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");
    ContextId ctx = get_current_context();
    label = ctx.create_element<Label>(this, std::string(name), std::uint32_t(2));
    indicator = ctx.create_element<Element>(this, 0u, "div", false);
    indicator->set_display(1);
    indicator->set_position(0);
    indicator->set_height(2);
    indicator->set_bottom(2);
    indicator->set_left(0);
    indicator->set_right(0);
    indicator->set_background_theme_color(theme::Transparent);
}

// Changes only how this tab looks and where focus enters; it does not touch the other tabs or run
// a callback. TabSet::select_tab calls it on the whole row so that one tab at most stays marked.
void Tab::set_selected(bool on) {
    selected = on;
    set_as_primary_focus(on);
    set_style_enabled("checked", on);
    indicator->set_background_theme_color(on ? theme::BorderSolid : theme::Transparent);
}

void Tab::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (on_click) on_click(index);
        break;
    case EventType::Focus: {
        bool on = event.get<EventFocus>().active;
        set_style_enabled("focus", on);
        // Starts the pulse. The Update case queues the next update itself while the focus style is
        // on, so the animation ends by itself once focus is lost.
        if (on) queue_update();
        break;
    }
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active); break;
    case EventType::Enable: {
        bool on = event.get<EventEnable>().active;
        set_style_enabled("disabled", !on);
        // A disabled tab loses its bar even when selected, and gets it back on being enabled,
        // since selected is left as it was.
        indicator->set_background_theme_color(on && selected ? theme::BorderSolid : theme::Transparent);
        break;
    }
    case EventType::Update:
        if (is_style_enabled("focus")) {
            Color c = pulse_theme_color(750);
            focus_style.set_color(c);
            if (selected)
                indicator->set_background_color(c);
            else
                indicator->set_background_theme_color(theme::Transparent);
            // The new colour was written into focus_style, so the styles are applied again for the
            // element to take it up.
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// Takes no events itself (the event mask is 0). Clicks arrive through the callback that add_tab
// gives to each tab.
TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(5);
    set_flex_direction(0);
    set_justify_content(0);
    set_align_items(4);
    set_gap(0);
    set_as_navigation_container(NavigationType::Horizontal);
}

// Returns the tab's index, which stays valid because tabs are only appended, and hidden ones keep
// their place. The first tab becomes active without on_select being run, so the owner has to fetch
// the active index itself, as TabbedModal::open does.
int TabSet::add_tab(std::string_view name) {
    int index = int(tabs.size());
    Tab* tab = get_current_context().create_element<Tab>(this, index, name,
                                                          [this](int i) { select_tab(i, true); });
    tabs.push_back(tab);
    if (active < 0) {
        active = 0;
        tab->set_selected(true);
    } else {
        tab->set_selected(false);
    }
    return index;
}

// An index out of range, or the one already active, does nothing and runs no callback. Visibility
// is not checked here, so callers choose a visible tab first.
void TabSet::select_tab(int index, bool run_callback) {
    if (index < 0 || index >= int(tabs.size()) || index == active) return;
    active = index;
    // The marks are set before on_select because the callback may select again. Example: tab 0 is
    // active and 2 is clicked; if the page refuses to close, the callback calls select_tab(0,
    // false), and the row ends with 0 marked.
    for (int i = 0; i < int(tabs.size()); ++i) tabs[i]->set_selected(i == active);
    if (run_callback && on_select) on_select(active);
}

void TabSet::focus_active_tab() {
    if (active >= 0 && active < int(tabs.size())) tabs[active]->focus();
}

// Walks the tabs in steps, wrapping at both ends, and returns the first visible one. It comes back
// to start only after a full circle: with three tabs, start 1 and step 1, it tries 2, 0, then 1.
// The result is -1 if none is visible.
int TabSet::find_visible_tab(int start, int step) const {
    int n = int(tabs.size());
    if (n == 0 || step == 0) return -1;
    // The remainder of a negative number is negative in C++, hence the added n: with n = 4, -1
    // gives (-1 + 4) % 4 = 3, the last tab.
    auto wrap = [n](int i) { return ((i % n) + n) % n; };
    // Starting outside the tabs (-1 before any is active) searches from either end.
    bool start_valid = start >= 0 && start < n;
    // From outside, the first step lands on an end: with n = 4, step 1 goes from -1 to 0, and step
    // -1 goes from 4 to 3.
    int i = start_valid ? start : (step > 0 ? -1 : n);
    for (int count = 0; count < n; ++count) {
        i = wrap(i + step);
        if (start_valid && i == start) return tabs[start]->visible ? start : -1;
        if (tabs[i]->visible) return i;
    }
    return -1;
}

// Hiding also disables the tab and takes it out of focus navigation. If it was the active one, the
// next visible tab to the right takes over, wrapping to the left end.
void TabSet::set_tab_visible(int index, bool visible) {
    if (index < 0 || index >= int(tabs.size())) return;
    Tab* tab = tabs[index];
    tab->visible = visible;
    tab->set_enabled(visible);
    tab->set_focus(visible ? 1 : 0);
    tab->set_display(visible ? 1 : 0);
    if (!visible) tab->set_as_primary_focus(false);
    if (!visible && index == active) {
        // visible was cleared above, so the search cannot return this tab. Example: of four tabs,
        // hiding active tab 1 tries 2, 3, then 0.
        int next = find_visible_tab(index, 1);
        if (next >= 0 && next != index) {
            select_tab(next, true);
        } else {
            // Nothing else is visible: no tab is selected and the page goes.
            active = -1;
            for (Tab* t : tabs) t->set_selected(false);
            if (on_select) on_select(-1);
        }
    }
}

TabbedModal* TabbedModal::create(ModalType type) {
    ContextId ctx = create_context();
    ctx.open();
    TabbedModal* modal = ctx.create_element<TabbedModal>(ctx.get_root_element(), ctx, type);
    ctx.close();
    return modal;
}

TabbedModal::TabbedModal(ResourceId id, Document* parent, ContextId ctx, ModalType type)
    : Modal(id, parent, ctx, type) {
    // The actions are registered before any tab exists, hence the check on tab_set. Back moves
    // focus from the page to the active tab; closing stays with the Toggle action set by Modal.
    set_menu_action(MenuAction::Back, [this] {
        if (tab_set) tab_set->focus_active_tab();
    }, "Back");
    set_menu_action(MenuAction::TabLeft, [this] { step_tab(-1); }, "Previous Tab");
    set_menu_action(MenuAction::TabRight, [this] { step_tab(+1); }, "Next Tab");
}

// Hidden tabs are skipped, and stepping past either end wraps around.
void TabbedModal::step_tab(int step) {
    if (tabs.empty() || !tab_set) return;
    int n = tab_set->find_visible_tab(tab_set->get_active(), step);
    if (n < 0) return;
    tab_set->select_tab(n, true);
    // The page being left can refuse the switch, in which case the TabSet is back on the old tab
    // by now. Focus moves to the tab row only if the selection is the one asked for.
    if (n == tab_set->get_active()) tab_set->focus_active_tab();
}

// create_page fills the body when the tab is shown. can_close may veto leaving the tab, and
// on_close_tab runs once leaving is accepted; both learn whether the cause is a tab switch or the
// modal closing. Empty functions are allowed.
void TabbedModal::add_tab(const std::string& name, const std::string& id,
                          std::function<void(ContextId, Element*)> create_page,
                          std::function<bool(TabCloseContext)> can_close,
                          std::function<void(TabCloseContext)> on_close_tab) {
    TabContext tab;
    tab.name = name;
    tab.id = id;
    tab.create = std::move(create_page);
    tab.can_close = std::move(can_close);
    tab.on_close = std::move(on_close_tab);
    tabs.push_back(std::move(tab));
    initialize_tab(tabs.back());
}

// The TabSet is created with the first tab, so a modal without tabs keeps the plain header. Each
// entry in tabs gets one tab here, in the same order, so an index means the same tab in both.
void TabbedModal::initialize_tab(TabContext& tab) {
    if (!tab_set) {
        header->set_padding_left(0);
        tab_set = get_current_context().create_element<TabSet>(header->left);
        tab_set->set_on_select([this](int index) { switch_tab(index); });
    }
    tab_set->add_tab(tab.name);
}

// Receives the TabSet's selection. An index of -1 means no tab is left visible.
void TabbedModal::switch_tab(int index) {
    if (active_tab >= 0 && active_tab < int(tabs.size())) {
        TabContext& current = tabs[active_tab];
        if (current.can_close && !current.can_close(TabCloseContext::TabSwitch)) {
            // Puts the row back on the old tab. Passing false keeps select_tab from calling
            // on_select, which would lead back into this method.
            tab_set->select_tab(active_tab, false);
            return;
        }
        if (current.on_close) current.on_close(TabCloseContext::TabSwitch);
    }
    // Only records the choice. The page is built on the next Update, so several switches in
    // between build just the last one.
    active_tab = index;
}

void TabbedModal::set_active_tab(int index) {
    if (tab_set) tab_set->select_tab(index, true);
}

// An unknown id changes nothing, and with duplicate ids the first tab added wins.
void TabbedModal::set_active_tab_by_id(const std::string& id) {
    if (!tab_set || tabs.empty()) return;
    for (int i = 0; i < int(tabs.size()); ++i)
        if (tabs[i].id == id) {
            tab_set->select_tab(i, true);
            return;
        }
}

void TabbedModal::set_tab_visible(const std::string& id, bool visible) {
    if (!tab_set) return;
    for (int i = 0; i < int(tabs.size()); ++i)
        if (tabs[i].id == id) {
            tab_set->set_tab_visible(i, visible);
            return;
        }
}

void TabbedModal::open() {
    Modal::open();
    if (tab_set) {
        tab_set->focus_active_tab();
        // add_tab selected the first tab without a callback, so active_tab is brought in line with
        // the row here; otherwise no page would be built.
        switch_tab(tab_set->get_active());
    }
}

// The current page is asked first, and a refusal leaves the modal open and returns false. Its
// on_close runs while the modal is still shown, before Modal::close hides it.
bool TabbedModal::close() {
    if (active_tab >= 0 && active_tab < int(tabs.size())) {
        TabContext& current = tabs[active_tab];
        if (current.can_close && !current.can_close(TabCloseContext::ModalClose)) return false;
        if (current.on_close) current.on_close(TabCloseContext::ModalClose);
    }
    return Modal::close();
}

// Replaces the page when the recorded tab differs from the one shown. With active_tab at -1 the
// body is just cleared. The event then goes on to Modal, which queues the next update.
void TabbedModal::process_event(const Event& event) {
    if (event.type == EventType::Update) {
        if (shown_tab != active_tab) {
            body->clear_children();
            if (active_tab >= 0 && active_tab < int(tabs.size()) && tabs[active_tab].create)
                tabs[active_tab].create(context, body);
            shown_tab = active_tab;
        }
    }
    Modal::process_event(event);
}

} // namespace tarnixui
