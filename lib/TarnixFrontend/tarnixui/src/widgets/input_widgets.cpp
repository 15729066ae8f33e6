/*
 * Builds the controls a user presses, switches, chooses from, drags or types into, each out of a
 * few nested elements. A constructor lays out the parts and, where needed, attaches styles named
 * after states such as hover, focus and disabled; process_event then turns engine events into
 * style switches, value changes and callback calls. Value changes in Toggle, Radio and Slider pass
 * through one internal setter, with a force flag to redraw an unchanged value and another flag to
 * tell listeners. Sliding and pulsing parts run on Update events, which queue the next one for as
 * long as the motion lasts.
 */
#include <tarnixui/input_widgets.h>
#include <tarnixui/ui_context.h>

#include "widgets/widget_shorthands.h"

#include <omnivale/timers.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnixui {

// The event mask comes from the caller because a derived control such as Radio builds on this
// constructor and needs its own events delivered.
Container::Container(ResourceId id, Element* parent, std::uint32_t flex_direction, std::uint32_t justify_content,
                     std::uint32_t events)
    : Element(id, parent, events, "div", false) {
    set_display(5);
    set_flex_direction(flex_direction);
    set_justify_content(justify_content);
}

// The Drag bit joins the mask only for a draggable element, so a plain one does not ask for drags
// and its dragged_callbacks stay silent.
Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
    : Element(id, parent,
              event_mask({EventType::Hover, EventType::Enable, EventType::MouseButton}) |
                  (draggable ? event_bit(EventType::Drag) : 0),
              "div", false) {
    set_cursor(1);
    if (draggable) set_drag(1);
}

// Presses and drags test is_enabled first, so a disabled element goes quiet while its callbacks
// stay registered. Hover folds in the same test, which keeps the hover style off a disabled
// element even with the pointer over it.
void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active && is_enabled()); break;
    case EventType::Enable: {
        // Style, cursor and focus setting are all switched from this one flag so that they cannot
        // disagree.
        bool on = event.get<EventEnable>().active;
        set_style_enabled("disabled", !on);
        set_cursor(on ? 1 : 0);
        set_focus(on ? 1 : 0);
        break;
    }
    case EventType::Drag:
        if (is_enabled()) {
            const auto& d = event.get<EventDrag>();
            for (auto& cb : dragged_callbacks) cb(d.x, d.y, d.phase);
        }
        break;
    case EventType::MouseButton:
        if (is_enabled()) {
            const auto& m = event.get<EventMouseButton>();
            // Only the press of button 0 counts; its release and the other buttons end here
            // without a call.
            if (m.button == 0 && m.pressed)
                for (auto& cb : pressed_callbacks) cb(m.x, m.y);
        }
        break;
    default: break;
    }
}

// Icon and label are both optional: an empty icon_path or text leaves that child out. Later code
// therefore tests icon before using it.
PillButton::PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_path,
                       ButtonStyle button_style, int button_size)
    : Element(id, parent, event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}),
              "button", false),
      style(button_style), size(button_size) {
    // The two borders of width B are taken off first, so h plus both borders gives back the
    // nominal size. Half of h as the radius then makes the ends full half circles.
    float h = float(size) - 2 * B;
    enable_focus();
    set_display(5);
    set_align_items(2);
    set_justify_content(2);
    set_min_width(h);
    set_width_auto();
    // Sizes 32 and 20 get tighter side padding, 6 and 2; any other size, such as 48 or 72, gets
    // 16.
    float side = size == 32 ? 6.0f : size == 20 ? 2.0f : 16.0f;
    set_padding_left(side);
    set_padding_right(side);
    set_height(h);
    set_min_height(h);
    set_max_height(h);
    set_border_width(B);
    set_border_radius(h / 2);
    set_border_theme_color(theme::Transparent);
    set_cursor(1);
    set_theme_color(theme::TextDim);
    set_tab_index_auto();
    set_opacity(1);
    hover_style.set_theme_color(theme::Text);
    focus_style.set_theme_color(theme::Text);
    disabled_style.set_theme_color(theme::TextDim);
    disabled_style.set_cursor(0);
    disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_theme_color(theme::TextDim);
    ContextId ctx = get_current_context();
    ctx.create_element<FocusBorder>(this, true)->set_border_radius(h / 2 + 4 * B);
    if (!icon_path.empty()) {
        Svg* svg = ctx.create_element<Svg>(this, icon_path);
        svg->set_height(size == 20 ? 16.0f : size == 32 ? 12.0f : size == 72 ? 40.0f : 32.0f);
        svg->set_image_theme_color(theme::TextDim);
        icon = svg;
    }
    if (!text.empty()) {
        Label* label = ctx.create_element<Label>(this, text, LabelStyle::Large);
        // The gap of 8 belongs to the label and is added only behind an icon, so a pill with text
        // alone stays centred.
        if (icon) label->set_margin_left(8);
    }
    // Runs last because it fills in the colours that depend on the style and attaches the state
    // styles prepared above.
    set_style(button_style);
}

// Can be called again later to recolour the button. One base colour c feeds the resting look and
// the hover and focus styles, which differ in the alpha passed: 204 for the border and 13 for the
// fill at rest, 255 and 77 when hovered or focused. Basic passes 0 for both at rest, so it shows
// as bare content until then.
void PillButton::set_style(ButtonStyle new_style) {
    style = new_style;
    int c;
    bool transparent = false;
    switch (style) {
    case ButtonStyle::Primary: c = theme::Primary; break;
    case ButtonStyle::Secondary: c = theme::Secondary; break;
    case ButtonStyle::Tertiary: c = theme::Text; break;
    case ButtonStyle::Success: c = theme::Success; break;
    case ButtonStyle::Warning: c = theme::Warning; break;
    case ButtonStyle::Danger: c = theme::Danger; break;
    case ButtonStyle::Basic:
        c = theme::Text;
        transparent = true;
        break;
    // c has no value on this path, so an unhandled style must leave before the colours are set.
    default: return;
    }
    set_border_theme_color(c, transparent ? 0 : 204);
    set_background_theme_color(c, transparent ? 0 : 13);
    for (Style* s : {&hover_style, &focus_style}) {
        s->set_border_theme_color(c, transparent ? 77 : 255);
        s->set_background_theme_color(c, 77);
    }
    // The style objects are attached once by address; later calls change the same objects and
    // finish with apply_styles. The pair of hover and disabled has its own entry, which holds the
    // dim text colour for the time both states are on.
    if (!styles_attached) {
        styles_attached = true;
        add_style_with_name(&hover_style, "hover");
        add_style_with_name(&focus_style, "focus");
        add_style_with_name(&disabled_style, "disabled");
        add_style(&hover_disabled_style, {"hover", "disabled"});
    }
    apply_styles();
}

void PillButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled())
            for (auto& cb : pressed_callbacks) cb();
        break;
    case EventType::Focus: {
        bool on = event.get<EventFocus>().active;
        set_style_enabled("focus", on);
        // The state styles are attached to the button and not to the icon, so the icon's image
        // colour has to be switched by hand.
        if (icon) icon->set_image_theme_color(on ? theme::Text : theme::TextDim);
        break;
    }
    case EventType::Hover: {
        bool on = event.get<EventHover>().active && is_enabled();
        set_style_enabled("hover", on);
        if (icon) icon->set_image_theme_color(on ? theme::Text : theme::TextDim);
        break;
    }
    case EventType::Enable: {
        bool on = event.get<EventEnable>().active;
        set_style_enabled("disabled", !on);
        set_cursor(on ? 1 : 0);
        set_focus(on ? 1 : 0);
        if (icon) icon->set_image_theme_color(theme::TextDim);
        break;
    }
    default: break;
    }
}

namespace {
// The names of the seven state styles, in the order they are attached.
const std::vector<std::string> state_names[7] = {{"hover"},           {"focus"},           {"disabled"},
                                                 {"checked"},         {"checked", "hover"}, {"checked", "focus"},
                                                 {"checked", "disabled"}};
} // namespace

// Track, border and knob each own seven styles attached under the same state_names, so switching
// one name on all three recolours the whole control. The border and knob must exist before
// apply_colors and set_checked_internal run, because both write to them.
Toggle::Toggle(ResourceId id, Element* parent, int large_size)
    : Element(id, parent, event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}),
              "button", false),
      large(large_size) {
    enable_focus();
    set_position(1);
    set_width(track_width());
    set_height(track_height());
    set_border_radius(track_height() / 2);
    set_opacity(0.9f);
    set_cursor(1);
    set_background_theme_color(theme::Transparent);
    for (int i = 0; i < 7; ++i) add_style(&track_styles[i], state_names[i]);
    ContextId ctx = get_current_context();
    focus_border = ctx.create_element<FocusBorder>(this, false);
    focus_border->set_border_radius((track_height() + 8 * B) / 2);
    border = ctx.create_element<PseudoBorder>(this, true, 0.0f, 0.0f);
    border->set_border_radius((track_height() - 2 * B) / 2);
    for (int i = 0; i < 7; ++i) border->add_style(&border_styles[i], state_names[i]);
    knob = ctx.create_element<Element>(this, 0u, "div", false);
    knob->set_position(0);
    // A top of 50 percent with a shift back by half the knob's own height centres it whatever its
    // size. Only its left position changes afterwards, for the slide.
    knob->set_top(50, Unit::Percent);
    knob->set_translate_2D(0, -50, Unit::Percent);
    knob->set_width(knob_size());
    knob->set_height(knob_size());
    knob->set_border_radius(knob_size() / 2);
    for (int i = 0; i < 7; ++i) knob->add_style(&knob_styles[i], state_names[i]);
    apply_colors(false);
    apply_colors(true);
    // Forced, because a value that is already false would return early and leave the knob without
    // a left position. This first placement neither animates nor calls back.
    set_checked_internal(false, false, true, false);
}

ToggleColors Toggle::get_unchecked_colors() const { return {theme::BW50, theme::WhiteA5, theme::TextDim, theme::TextDim}; }
ToggleColors Toggle::get_checked_colors() const {
    return {theme::Primary, theme::PrimaryA30, theme::Primary, theme::PrimaryD};
}

// Indexes follow state_names: 0 to 2 are hover, focus and disabled while unchecked, 3 is checked
// at rest, and 4 to 6 repeat the first three while checked. With base at 0 or 4, base and base + 1
// take the highlight and base + 2 the disabled look. Unchecked at rest has no entry of its own, so
// its colours go straight onto the elements.
void Toggle::apply_colors(bool for_checked) {
    ToggleColors c = for_checked ? get_checked_colors() : get_unchecked_colors();
    Style& track_rest = for_checked ? track_styles[3] : static_cast<Style&>(*this);
    Style& border_rest = for_checked ? border_styles[3] : static_cast<Style&>(*border);
    Style& knob_rest = for_checked ? knob_styles[3] : static_cast<Style&>(*knob);
    int base = for_checked ? 4 : 0;
    track_rest.set_border_theme_color(c.border);
    border_rest.set_border_theme_color(c.border);
    knob_rest.set_background_theme_color(c.knob);
    for (int i : {base, base + 1}) {
        track_styles[i].set_border_theme_color(c.border);
        track_styles[i].set_background_theme_color(c.highlight);
        border_styles[i].set_border_theme_color(c.border);
    }
    track_styles[base + 2].set_border_theme_color(c.border, 128);
    border_styles[base + 2].set_border_theme_color(c.border, 128);
    knob_styles[base + 2].set_background_theme_color(c.disabled_knob, 128);
    apply_styles();
    border->apply_styles();
    knob->apply_styles();
}

// Keeps the same gap at both ends. With a track of 72, a knob of 32 and an inset of 4, for
// example, the knob rests at 4 unchecked and at 36 checked.
float Toggle::knob_target() const { return checked ? track_width() - knob_size() - inset() : inset(); }

void Toggle::set_on_parts(const std::string& name, bool on) {
    set_style_enabled(name, on);
    border->set_style_enabled(name, on);
    knob->set_style_enabled(name, on);
}

// Asking for the current value does nothing unless forced, so callbacks are not repeated for it.
// An animated change leaves the knob where it is and lets Update move it; otherwise it jumps to
// the target at once.
void Toggle::set_checked_internal(bool new_checked, bool animate, bool force, bool fire_callbacks) {
    if (new_checked == checked && !force) return;
    checked = new_checked;
    if (animate) {
        // Restarting the clock makes the first Update measure from this change. With an old
        // timestamp the elapsed time could be long enough to finish the whole slide in one step.
        last_step_time = omnivale::time_since_start();
        queue_update();
    } else {
        knob_left = knob_target();
    }
    knob->set_left(knob_left);
    // checked already holds the new value when the callbacks run. The styles are set afterwards
    // from the member and not from new_checked, so they still match if a callback changes the
    // toggle again.
    if (fire_callbacks)
        for (auto& cb : checked_callbacks) cb(checked);
    set_on_parts("checked", checked);
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) set_checked_internal(!checked, true, false, true);
        break;
    case EventType::Focus:
        set_on_parts("focus", event.get<EventFocus>().active);
        queue_update();
        break;
    case EventType::Hover: set_on_parts("hover", event.get<EventHover>().active && is_enabled()); break;
    case EventType::Enable: {
        bool on = event.get<EventEnable>().active;
        set_on_parts("disabled", !on);
        set_cursor(on ? 1 : 0);
        set_focus(on ? 1 : 0);
        break;
    }
    case EventType::Update: {
        std::int64_t now = omnivale::time_since_start();
        // Nanoseconds become seconds, and the lower bound of 0 keeps a negative time difference
        // from pushing the knob the wrong way.
        float dt = std::max(0.0f, float(now - last_step_time) / 1e9f);
        last_step_time = now;
        float target = knob_target();
        // The knob moves 740 units a second, and each step is the shorter of that travel and the
        // distance left, so it cannot overshoot. From 40 towards 4 with dt at 0.02 the step is
        // max(-36, -14.8), which puts the knob at 25.2.
        if (knob_left > target)
            knob_left += std::max(target - knob_left, -740.0f * dt);
        else
            knob_left += std::min(target - knob_left, 740.0f * dt);
        // Close enough to the target, the knob snaps to it and queues nothing more, which ends the
        // slide. Otherwise each step asks for the next one.
        if (std::fabs(target - knob_left) < 0.0001f) {
            knob_left = target;
            knob->set_left(knob_left);
        } else {
            knob->set_left(knob_left);
            queue_update();
        }
        break;
    }
    default: break;
    }
}

IconToggle::IconToggle(ResourceId id, Element* parent, std::string_view off_icon_path, std::string_view on_icon_path,
                       int large_size)
    : Toggle(id, parent, large_size) {
    // While the Toggle constructor runs, its calls reach Toggle's own colours and not the override
    // below. Repeating the unchecked pass here picks up this class's colours; the checked ones are
    // not overridden and need no second pass.
    apply_colors(false);
    // The icon is one inset smaller than the knob on each side and sits 2 * inset from its end of
    // the track. Its centre thus falls on the centre of the knob when the knob rests at that end.
    float icon = knob_size() - 2 * inset();
    float p = 2 * inset();
    ContextId ctx = get_current_context();
    auto make = [&](std::string_view path) {
        Svg* svg = ctx.create_element<Svg>(this, path);
        svg->set_position(0);
        svg->set_width(icon);
        svg->set_height(icon);
        svg->set_top(50, Unit::Percent);
        svg->set_translate_2D(0, -50, Unit::Percent);
        svg->set_image_theme_color(theme::White);
        svg->set_pointer_events(0);
        return svg;
    };
    off_icon = make(off_icon_path);
    off_icon->set_left(p);
    on_icon = make(on_icon_path);
    on_icon->set_right(p);
    off_icon->set_opacity(1.0f);
    on_icon->set_opacity(0.5f);
}

ToggleColors IconToggle::get_unchecked_colors() const {
    return {theme::Secondary, theme::SecondaryA30, theme::Secondary, theme::SecondaryD};
}

// changed is worked out first because the base call overwrites checked. The opacities are chosen
// after that call from the member, so a further change made by a callback is taken into account.
void IconToggle::set_checked_internal(bool new_checked, bool animate, bool force, bool fire_callbacks) {
    bool changed = new_checked != checked;
    Toggle::set_checked_internal(new_checked, animate, force, fire_callbacks);
    if ((force || changed) && off_icon && on_icon) {
        off_icon->set_opacity(checked ? 0.5f : 1.0f);
        on_icon->set_opacity(checked ? 1.0f : 0.5f);
    }
}

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view text, std::uint32_t option_index)
    : Element(id, parent,
              event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Update,
                          EventType::MouseButton}),
              "label", true),
      index(option_index) {
    enable_focus();
    set_text(text);
    set_cursor(1);
    set_typography(5);
    // The bottom border is B wide from the start but has alpha 0, so making it visible for a
    // checked or focused option does not move the text. The bottom padding gives up B in return,
    // keeping 8 below the text.
    set_border_theme_color(theme::Text, 0);
    set_border_bottom_width(B);
    set_theme_color(theme::TextInactive);
    set_padding_top(8);
    set_padding_bottom(8 - B);
    set_text_transform(2);
    set_height_auto();
    set_opacity(1);
    hover_style.set_theme_color(theme::WhiteA80);
    checked_style.set_theme_color(theme::White);
    checked_style.set_border_theme_color(theme::Text);
    focus_style.set_border_theme_color(theme::SecondaryA80);
    disabled_style.set_theme_color(theme::TextInactive);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(0);
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&checked_style, "checked");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");
}

// A click does not check the option here; it reports the index and leaves the choice to Radio,
// which unchecks the old option as it checks the new one.
void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A disabled option is drawn inactive and left out of navigation; a
        // click on it selects nothing either.
        if (is_enabled() && pressed_callback) pressed_callback(index);
        break;
    case EventType::Focus: {
        bool on = event.get<EventFocus>().active;
        set_style_enabled("focus", on);
        // Starts the pulse: each Update recolours focus_style, applies it and queues the next
        // while the focus style is on. Losing focus needs no stop call, since the next Update
        // finds the style off and queues nothing.
        if (on) queue_update();
        if (focus_callback) focus_callback(on);
        break;
    }
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active); break;
    case EventType::Enable: {
        bool on = event.get<EventEnable>().active;
        set_style_enabled("disabled", !on);
        set_cursor(on ? 1 : 0);
        set_focus(on ? 1 : 0);
        break;
    }
    case EventType::Update:
        if (is_style_enabled("focus")) {
            focus_style.set_color(pulse_theme_color(750));
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

Radio::Radio(ResourceId id, Element* parent)
    : Container(id, parent, 0, 0, event_mask({EventType::Focus, EventType::Enable, EventType::Update})) {
    set_gap(24);
    set_align_items(0);
    set_as_navigation_container(NavigationType::Horizontal);
}

// An option's index is the count before it is added, so indexes run 0, 1, 2 in order of adding.
// The first option becomes checked and the primary focus without calling index_changed_callbacks.
// Each later one is linked both ways with its predecessor, giving 0 to 1 to 2 on Right and the
// reverse on Left.
void Radio::add_option(std::string_view text) {
    auto i = std::uint32_t(options.size());
    RadioOption* option = get_current_context().create_element<RadioOption>(this, text, i);
    // The callback is stored in the very option it captures, so that pointer is valid whenever it
    // is called. Pressing the option already chosen takes focus but fires no change.
    option->pressed_callback = [this, option](std::uint32_t index_pressed) {
        option->focus();
        set_index_internal(index_pressed, false, true);
    };
    option->focus_callback = [this](bool on) {
        if (focus_callback) focus_callback(on);
    };
    options.push_back(option);
    if (options.size() == 1) {
        option->set_style_enabled("checked", true);
        option->set_as_primary_focus(true);
        index = 0;
    } else {
        RadioOption* previous = options[options.size() - 2];
        previous->set_nav(NavDirection::Right, option);
        option->set_nav(NavDirection::Left, previous);
    }
}

// Moves both the checked style and the primary focus, so at most one option holds them. An index
// past the end is accepted: with three options, going from 1 to 7 unchecks option 1, checks
// nothing and stores 7. The bounds test on the old index then lets a later call to 2 skip the
// unchecking.
void Radio::set_index_internal(std::uint32_t i, bool force, bool fire) {
    if (i == index && !force) return;
    if (index < options.size()) {
        options[index]->set_style_enabled("checked", false);
        options[index]->set_as_primary_focus(false);
    }
    if (i < options.size()) {
        options[i]->set_style_enabled("checked", true);
        options[i]->set_as_primary_focus(true);
    }
    index = i;
    if (fire)
        for (auto& cb : index_changed_callbacks) cb(i);
}

// Picks the options that sit on the edge of the row facing dir. Up and Down can leave from any
// option, Right leaves from the last and Left from the first; the links between neighbours stay as
// add_option made them.
template <typename F>
void Radio::for_nav_targets(NavDirection dir, F&& f) {
    if (options.empty()) return;
    switch (dir) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* o : options) f(*o);
        break;
    case NavDirection::Right: f(*options.back()); break;
    case NavDirection::Left: f(*options.front()); break;
    }
}

// The Style:: qualifier reaches the base setter; without it the method would call itself. The same
// setting is then handed to the options present at that moment, so call these four setters after
// the options have been added.
void Radio::set_nav_auto(NavDirection dir) {
    Style::set_nav_auto(dir);
    for_nav_targets(dir, [&](Element& e) { e.set_nav_auto(dir); });
}
void Radio::set_nav_none(NavDirection dir) {
    Style::set_nav_none(dir);
    for_nav_targets(dir, [&](Element& e) { e.set_nav_none(dir); });
}
void Radio::set_nav(NavDirection dir, Element* target) {
    Style::set_nav(dir, target);
    for_nav_targets(dir, [&](Element& e) { e.set_nav(dir, target); });
}
void Radio::set_nav_manual(NavDirection dir, const std::string& selector) {
    Style::set_nav_manual(dir, selector);
    for_nav_targets(dir, [&](Element& e) { e.set_nav_manual(dir, selector); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Enable:
        // Each option keeps its own enabled state for clicks, cursor and drawing, so the group's
        // state has to be passed down.
        for (RadioOption* o : options) o->set_enabled(event.get<EventEnable>().active);
        break;
    case EventType::Focus:
        if (!options.empty() && focus_callback) focus_callback(event.get<EventFocus>().active);
        break;
    default: break;
    }
}

// Fractions are cut towards zero, so 2.7 passes 2 to set_index. A value of another type changes
// nothing.
void Radio::set_input_value(const ElementValue& v) {
    if (const auto* u = std::get_if<std::uint32_t>(&v))
        set_index(*u);
    else if (const auto* f = std::get_if<float>(&v))
        set_index(std::uint32_t(std::trunc(*f)));
    else if (const auto* d = std::get_if<double>(&v))
        set_index(std::uint32_t(std::trunc(*d)));
}

// The handle lies in the track and the track in the bar, and all three share the same drag
// callback, so a drag works whichever part receives it. A press on bar or track jumps to that
// place, while a press on the handle only takes focus, so grabbing it off centre does not shift
// the value.
Slider::Slider(ResourceId id, Element* parent, SliderType slider_type)
    : Element(id, parent, event_mask({EventType::Focus, EventType::Enable, EventType::Update, EventType::Navigate}),
              "div", false),
      type(slider_type) {
    set_cursor(1);
    set_display(5);
    set_flex_direction(0);
    set_text_align(0);
    set_min_width(120);
    enable_focus();
    // Left and Right are taken out of focus movement because the Navigate case uses them to change
    // the value.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);
    ContextId ctx = get_current_context();
    value_label = ctx.create_element<Label>(this, "0", LabelStyle::Normal);
    value_label->set_margin_right(20);
    value_label->set_min_width(60);
    value_label->set_max_width(60);
    auto from_pointer = [this](float x, float) { set_from_pointer(x); };
    auto dragged = [this](float x, float, DragPhase) { set_from_pointer(x); };
    bar = ctx.create_element<Clickable>(this, true);
    bar->set_flex(1, 0);
    bar->add_pressed_callback(from_pointer);
    bar->add_dragged_callback(dragged);
    track = ctx.create_element<Clickable>(bar, true);
    track->set_width(100, Unit::Percent);
    track->set_height(2);
    track->set_margin_top(8);
    track->set_background_theme_color(theme::WhiteA20);
    track->add_pressed_callback(from_pointer);
    track->add_dragged_callback(dragged);
    handle = ctx.create_element<Clickable>(track, true);
    handle->set_position(1);
    handle->set_width(16);
    handle->set_height(16);
    // The handle is 16 high on a track 2 high, so (2 - 16) / 2 = -7 centres it vertically. The
    // side margins of -8 are half its width, which makes the left percentage mark its centre and
    // not its edge.
    handle->set_margin_top(-7);
    handle->set_margin_right(-8);
    handle->set_margin_left(-8);
    handle->set_background_theme_color(theme::TextDim);
    handle->set_border_radius(theme_border_radius_small);
    handle->set_cursor(1);
    handle->add_pressed_callback([this](float, float) { focus(); });
    handle->add_dragged_callback(dragged);
    // Forced so that the label and handle show the starting value, which counts as unchanged. It
    // must come after both have been created.
    set_value_internal(value, true, false);
}

// Percent adds a sign without scaling, so 45.9 gives "45%". Whole-number forms are cut towards
// zero and held within 2e9 either way, because converting a double outside the range of int is
// undefined.
std::string Slider::format_value(SliderType type, int precision, double value) {
    char text[32];
    switch (type) {
    case SliderType::Decimal: std::snprintf(text, sizeof(text), "%.*f", precision, value); break;
    case SliderType::Percent: std::snprintf(text, sizeof(text), "%d%%", int(std::clamp(std::trunc(value), -2e9, 2e9))); break;
    default: std::snprintf(text, sizeof(text), "%d", int(std::clamp(std::trunc(value), -2e9, 2e9))); break;
    }
    return text;
}

// Snaps to the nearest multiple of step, counted from zero and not from min: with a step of 0.25,
// 0.6 becomes 0.5. A step of 0 turns snapping off. The stored value is not held to min and max
// here; only the handle is.
void Slider::set_value_internal(double v, bool force, bool fire) {
    // Snapped in double: a count of steps past the 32-bit range is no fault.
    if (step != 0) v = std::round(v / step) * step;
    if (v == value && !force) return;
    value = v;
    // An empty range (max equal to min) puts the handle at the start.
    double range = max - min;
    // Dividing by a signed range also serves a reversed slider: min 10, max 0 and v 4 give -6 /
    // -10 = 0.6. The NaN test below is needed because clamp lets NaN through.
    double r = range != 0 ? std::clamp((v - min) / range, 0.0, 1.0) : 0.0;
    if (std::isnan(r)) r = 0;
    handle_left_percent = 100.0 * r;
    handle->set_left(float(handle_left_percent), Unit::Percent);
    value_label->set_text(format_value(type, precision, value));
    if (fire) {
        // Looping over a copy lets a callback add or remove callbacks without invalidating the
        // iteration.
        auto callbacks = value_changed_callbacks;
        for (auto& cb : callbacks) cb(v);
    }
}

// Always measured against the bar, whichever part was pressed. With the bar starting at 100 and
// 200 wide, x = 150 gives 0.25, which is 2 on a range of 0 to 8. A bar without width yet gives min
// and avoids a division by zero.
void Slider::set_from_pointer(float x) {
    float width = bar->get_client_width();
    double ratio = width > 0 ? std::clamp(double(x - bar->get_absolute_left()) / width, 0.0, 1.0) : 0.0;
    set_value_internal(min + (max - min) * ratio, false, true);
    focus();
}

void Slider::set_input_value(const ElementValue& v) {
    if (const auto* u = std::get_if<std::uint32_t>(&v))
        set_value(double(*u));
    else if (const auto* f = std::get_if<float>(&v))
        set_value(double(*f));
    else if (const auto* d = std::get_if<double>(&v))
        set_value(*d);
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool on = event.get<EventFocus>().active;
        // The focus style on the handle serves as the flag that Update reads to decide whether to
        // go on pulsing.
        handle->set_style_enabled("focus", on);
        if (on) queue_update();
        if (focus_callback) focus_callback(on);
        break;
    }
    case EventType::Enable: {
        bool on = event.get<EventEnable>().active;
        set_cursor(on ? 1 : 0);
        set_focus(on ? 1 : 0);
        handle->set_background_theme_color(on ? theme::TextDim : theme::BW25);
        break;
    }
    case EventType::Update:
        // Being disabled outranks focus and ends the pulse, since this branch queues nothing. The
        // last branch restores the resting colour on the update still queued when focus is lost.
        if (!is_enabled()) {
            handle->set_background_theme_color(theme::BW25);
        } else if (handle->is_style_enabled("focus")) {
            handle->set_background_color(pulse_theme_color(750));
            queue_update();
        } else {
            handle->set_background_theme_color(theme::TextDim);
        }
        break;
    case EventType::Navigate: {
        NavDirection d = event.get<EventNavigate>().direction;
        if (d != NavDirection::Left && d != NavDirection::Right) break;
        // clamp needs its lower bound first, so the bounds are sorted in case max is below min.
        double t = std::clamp(d == NavDirection::Right ? value + step : value - step, std::min(min, max),
                              std::max(min, max));
        if (t != value) set_value_internal(t, false, true);
        // Consumed even when the value is already at its end, so a further press in that direction
        // is still taken by the slider.
        consume_navigation();
        break;
    }
    default: break;
    }
}

// Hidden text is left to the input element's own password type; text itself still holds what was
// typed.
TextInput::TextInput(ResourceId id, Element* parent, bool text_visible)
    : Element(id, parent, event_mask({EventType::Focus, EventType::Text}), "input", false) {
    if (!text_visible) set_attribute("type", "password");
    set_min_width(60);
    set_border_theme_color(theme::TextA50);
    set_border_width(B);
    set_padding(8 - B);
    set_border_radius(8);
    set_focus(1);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
    focus_style.set_border_theme_color(theme::Primary);
    add_style_with_name(&focus_style, "focus");
}

// Setting the text from code updates the field and the element but does not call
// text_changed_callbacks; those follow the Text event.
void TextInput::set_text(std::string_view new_text) {
    text = std::string(new_text);
    set_value_attribute(text);
}

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool on = event.get<EventFocus>().active;
        if (focus_callback) focus_callback(on);
        set_style_enabled("focus", on);
        break;
    }
    case EventType::Text:
        // Stored before the callbacks run, so a listener that reads the field sees the new text.
        text = event.get<EventText>().text;
        for (auto& cb : text_changed_callbacks) cb(text);
        break;
    default: break;
    }
}

} // namespace tarnixui
