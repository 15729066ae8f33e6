/*
 * Builds a themed dropdown on top of RmlUi's select form control. Construction moves the control
 * into a wrapper, restyles the inner elements RmlUi made for it, fills it with one row per record
 * and lays a caret over it. From then on events drive the look: they switch named styles on and
 * off, and a Text event carrying a value picks the matching row and notifies the callbacks. The
 * records and the row elements are two parallel lists, so an index into one has to be valid for
 * the other.
 */
#include <tarnixui/select.h>
#include <tarnixui/ui_context.h>

#include "widgets/widget_shorthands.h"

#include <Rml/Controls.h>

#include <cstdio>
#include <stdexcept>

namespace tarnixui {

namespace {

// Cursor and focusability follow the enabled state.
void apply_enabled_looks(Element& e, bool enabled_now) {
    e.set_style_enabled("disabled", !enabled_now);
    e.set_cursor(enabled_now ? 1 : 0);
    e.set_focus(enabled_now ? 1 : 0);
}

} // namespace

Option::Option(ResourceId id, Element* parent, const SelectOption& record)
    : Element(id, parent, event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable}),
              "option", false),
      option(record) {
    // The control identifies its rows by this attribute, while the visible text lives in the child
    // label.
    set_value_attribute(option.value);
    set_position(1);
    Label* label = get_current_context().create_element<Label>(this, option.text, 6u);
    label->set_padding_left(8);
    // The border is there from the start but transparent, so selecting the row only recolours it
    // and does not shift the label.
    set_border_left_width(4);
    set_border_left_theme_color(theme::Transparent);
    set_theme_color(theme::TextDim);
    set_padding(12);
    set_height_auto();
    set_width_auto();
    set_overflow(1);
    set_min_width(128);
    set_typography(6);
    set_background_theme_color(theme::Transparent);
    set_cursor(1);
    for (Style* s : {&hover_style, &focus_style}) {
        s->set_theme_color(theme::TextActive);
        s->set_background_theme_color(theme::Elevated);
        // Same colour as the background, so the highlight runs to the row's left edge without a
        // visible stripe.
        s->set_border_left_theme_color(theme::Elevated);
    }
    disabled_style.set_theme_color(theme::TextDim, 128);
    disabled_style.set_background_theme_color(theme::Transparent);
    disabled_style.set_border_left_theme_color(theme::Transparent);
    disabled_style.set_cursor(0);
    // Sets no background, which leaves that to the hover and focus styles when a selected row is
    // highlighted.
    active_style.set_border_left_theme_color(theme::PrimaryL);
    active_style.set_theme_color(theme::PrimaryL);
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");
    add_style_with_name(&active_style, "active");
}

// Changes the row's own flag and look only; the control's value is set separately through
// Select::set_select_value.
void Option::set_selected(bool on) {
    selected = on;
    set_style_enabled("active", on);
}

void Option::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: set_style_enabled("focus", event.get<EventFocus>().active); break;
    case EventType::Enable: apply_enabled_looks(*this, event.get<EventEnable>().active); break;
    case EventType::Hover: {
        bool active = event.get<EventHover>().active;
        std::printf("Option hovered: %s\n", option.text.c_str());
        // A disabled row never lights up, yet the end of a hover still clears the style because
        // active is false then.
        set_style_enabled("hover", active && is_enabled());
        break;
    }
    default: break;
    }
}

Select::Select(ResourceId id, Element* parent, std::vector<SelectOption> records, std::string initial_value)
    : Element(id, parent,
              event_mask({EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Text}),
              "select", false),
      value(std::move(initial_value)), options(std::move(records)) {
    ContextId ctx = get_current_context();
    wrapper = ctx.create_element<Element>(parent, 0u, "div", false);
    // The control starts out under parent and is moved into the wrapper, so that the focus border
    // and the caret can be its siblings and be placed against the same box.
    set_parent(wrapper);
    wrapper->set_display(1);
    wrapper->set_height(48);
    wrapper->set_width(100, Unit::Percent);
    wrapper->set_position(1);
    FocusBorder* border = ctx.create_element<FocusBorder>(wrapper, true);
    // The control's own radius of 12 plus four border widths, so the outer curve grows with the
    // border; a B of 1 would give 16.
    border->set_border_radius(4 * B + 12);

    set_display(1);
    set_text_align(0);
    set_position(1);
    set_padding_right(16);
    set_padding_left(16);
    set_height(48);
    set_width(100, Unit::Percent);
    set_min_width(192);
    set_border_width(B);
    set_border_radius(12);
    set_border_theme_color(theme::ElevatedBorder);
    set_typography(7);
    set_focus(1);
    set_theme_color(theme::Text);
    set_background_theme_color(theme::Transparent);
    set_cursor(1);
    for (std::uint32_t d = 0; d < 4; ++d) set_nav_auto(NavDirection(d));

    hover_style.set_theme_color(theme::TextActive);
    hover_style.set_background_theme_color(theme::Elevated);
    hover_style.set_border_theme_color(theme::ElevatedBorder);
    focus_style.set_theme_color(theme::TextActive);
    focus_style.set_background_theme_color(theme::Elevated);
    focus_style.set_border_theme_color(theme::ElevatedBorderHard);
    // Integer division rounds down: an alpha of 255 gives 63.
    int quarter_alpha = get_theme_color(theme::ElevatedBorder)->a / 4;
    // The Enable handler does not switch "hover" off, so both states can hold at once; the
    // combined style repeats the disabled look for that case.
    for (Style* s : {&disabled_style, &hover_disabled_style}) {
        s->set_theme_color(theme::TextDim, 128);
        s->set_background_theme_color(theme::Transparent);
        s->set_border_theme_color(theme::ElevatedBorder, quarter_alpha);
        s->set_cursor(0);
    }

    {
        Element box = get_child_by_tag("selectbox");
        box.set_margin_top(4);
        box.set_width_auto();
        box.set_padding_top(8);
        box.set_padding_bottom(8);
        box.set_background_theme_color(theme::Background3);
        box.set_border_width(B);
        box.set_border_radius(8);
        box.set_border_theme_color(theme::BorderSoft);
    }
    {
        Element shown = get_child_by_tag("selectvalue");
        shown.set_display(1);
        shown.set_position(0);
        shown.set_top(50, Unit::Percent);
        shown.set_left(16);
        shown.set_width_auto();
        shown.set_height_auto();
        shown.set_translate_2D(0, -50, Unit::Percent);
    }
    // The caret created below takes the place of RmlUi's own arrow.
    get_child_by_tag("selectarrow").set_display(0);

    populate();

    caret = ctx.create_element<Svg>(wrapper, "icons/Caret.svg");
    caret->set_display(1);
    caret->set_position(0);
    // The top edge goes to the middle and the translation takes back half the caret's own height:
    // in the 48-high wrapper the 24-high caret starts at 24, moves up 12 and spans 12 to 36.
    caret->set_top(50, Unit::Percent);
    caret->set_right(16);
    caret->set_translate_2D(0, -50, Unit::Percent);
    caret->set_width(24);
    caret->set_height(24);
    caret->set_theme_color(theme::TextDim);
    // The caret lies over the control, so it lets the pointer through and a click on it still
    // reaches the select.
    caret->set_pointer_events(0);

    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");
    add_style(&hover_disabled_style, {"hover", "disabled"});
    wrapper->add_style_with_name(&wrapper_focus_style, "focus");
}

// Returns the first direct child with that tag and throws if there is none. Passing true makes
// RmlUi count its internal, non-DOM children too; the box, value and arrow elements are of that
// kind and would be missed otherwise.
Element Select::get_child_by_tag(const std::string& tag) const {
    Rml::Element* own = get_rml_element();
    for (int i = 0; i < own->GetNumChildren(true); ++i) {
        Rml::Element* child = own->GetChild(i);
        if (child->GetTagName() == tag) return Element(ResourceId{0}, child);
    }
    throw std::runtime_error("Select element has no child with the specified tag name");
}

void Select::set_select_value(const std::string& new_value) {
    // Does nothing when the underlying element is not a select control.
    if (auto* control = dynamic_cast<Rml::ElementFormControlSelect*>(get_rml_element())) control->SetValue(new_value);
}

// Rebuilds all rows so that option_elements[i] again belongs to options[i], which the Text handler
// relies on. The pointer list is emptied along with the children, since its entries refer to the
// removed rows. An empty value preselects nothing, even if a record's value is empty too. With
// duplicate values every match is marked and the last one sets index; without a match index stays
// as it was.
void Select::populate() {
    clear_children();
    option_elements.clear();
    ContextId ctx = get_current_context();
    for (std::size_t i = 0; i < options.size(); ++i) {
        Option* row = ctx.create_element<Option>(this, options[i]);
        option_elements.push_back(row);
        if (!value.empty() && value == options[i].value) {
            // Done after the row is created, so the control already has an option with this value.
            set_select_value(value);
            index = int(i);
            row->set_selected(true);
        }
    }
}

void Select::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        bool active = event.get<EventFocus>().active;
        set_style_enabled("focus", active);
        wrapper->set_style_enabled("focus", active);
        break;
    }
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active && is_enabled()); break;
    case EventType::Enable: apply_enabled_looks(*this, event.get<EventEnable>().active); break;
    case EventType::Text: {
        const std::string& chosen = event.get<EventText>().text;
        // Bounds the loop by the shorter list, so neither is read past its end.
        std::size_t n = std::min(options.size(), option_elements.size());
        if (n == 0) break;
        int matched = -1;
        for (std::size_t i = 0; i < n; ++i) {
            bool is_match = options[i].value == chosen;
            // Every row is set, not just the match, which also clears the previous selection. With
            // values a, b, c and "b" chosen, the rows get false, true, false and matched becomes
            // 1.
            option_elements[i]->set_selected(is_match);
            if (is_match) matched = int(i);
        }
        // An unknown value leaves no row marked, but index keeps its last value and no callback
        // runs.
        if (matched < 0) break;
        index = matched;
        for (const auto& callback : change_callbacks) callback(options[std::size_t(index)], index);
        break;
    }
    case EventType::Update: {
        bool now_open = get_child_by_tag("selectvalue").is_class_set("checked");
        // The caret is turned only when the state flips, not on every update.
        if (now_open != open) {
            open = now_open;
            caret->set_rotation(open ? 180.0f : 0.0f);
        }
        // Each update asks for the next one, which keeps the open state polled.
        queue_update();
        break;
    }
    default: break;
    }
}

} // namespace tarnixui
