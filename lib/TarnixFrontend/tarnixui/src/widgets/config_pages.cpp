/*
 * Lays out a settings page and binds each option of a config to a widget. A page stacks a header,
 * a two-column body and a footer, with header and footer hidden until asked for. Each option
 * element holds the config plus the option's ID and index: the index looks up its description and
 * its hidden or disabled state, the ID reads its value. Values flow from the config into the
 * widget through update_value, and user edits go back only through the change callback, never by
 * writing to the config here. The config must outlive the elements, which keep a plain pointer to
 * it.
 */
#include <tarnixui/config_pages.h>
#include <tarnixui/ui_context.h>

#include "widgets/widget_shorthands.h"

namespace tarnixui {

namespace {

constexpr float radius_large = theme_border_radius_large;

using tarnix::config::ConfigValue;

} // namespace

// Header and footer share one layout and differ in their edges: the header draws its line below,
// the footer draws it above and rounds its bottom corners to match the page.
ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header)
    : Element(id, parent, 0, "div", false) {
    set_display(5);
    set_position(1);
    set_flex_direction(0);
    set_align_items(2);
    set_justify_content(3);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding(20);
    set_background_theme_color(theme::BGShadow);
    if (is_header) {
        set_border_bottom_width(B);
        set_border_bottom_theme_color(theme::BorderSoft);
    } else {
        set_border_top_width(B);
        set_border_top_theme_color(theme::BorderSoft);
        set_border_bottom_left_radius(radius_large);
        set_border_bottom_right_radius(radius_large);
    }
    ContextId ctx = get_current_context();
    // Builds both groups in one pass, storing each through a pointer to its member. They differ
    // only in justification, and left is created first so that it comes first among the children.
    for (auto [side, justify] : {std::pair{&left, 0u}, std::pair{&right, 1u}}) {
        Container* c = ctx.create_element<Container>(this, 0u, justify);
        c->set_align_items(2);
        c->set_width_auto();
        c->set_height_auto();
        c->set_flex_basis_auto();
        c->set_gap(8);
        c->set_as_navigation_container(NavigationType::Horizontal);
        *side = c;
    }
}

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(5);
    set_position(1);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis_auto();
    set_flex_direction(0);
    set_width(100, Unit::Percent);
    ContextId ctx = get_current_context();
    // Both columns get the same basis, growth and shrink settings, so neither takes precedence
    // when the width is shared out.
    for (Element** column : {&left, &right}) {
        Element* c = ctx.create_element<Element>(this, 0u, "div", false);
        c->set_flex_grow(1);
        c->set_flex_shrink(1);
        c->set_flex_basis(100, Unit::Percent);
        c->set_width_auto();
        c->set_height_auto();
        c->set_padding(16);
        *column = c;
    }
}

// Creates all three sections up front, in the order header, body, footer, so that child order is
// fixed. Showing a header later is then just a display change and cannot land it below the body.
ConfigPage::ConfigPage(ResourceId id, Element* parent, std::uint32_t events_mask)
    : Element(id, parent, events_mask, "div", false) {
    set_display(5);
    set_position(1);
    set_flex_grow(1);
    set_flex_shrink(1);
    set_flex_basis(100, Unit::Percent);
    set_flex_direction(1);
    set_justify_content(3);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    ContextId ctx = get_current_context();
    header = ctx.create_element<ConfigHeaderFooter>(this, true);
    header->set_display(0);
    body = ctx.create_element<ConfigBody>(this);
    set_border_bottom_left_radius(radius_large);
    set_border_bottom_right_radius(radius_large);
    footer = ctx.create_element<ConfigHeaderFooter>(this, false);
    footer->set_display(0);
}

// Reveals the existing header and returns it. Repeated calls give the same object with whatever
// was already put in it.
ConfigHeaderFooter* ConfigPage::add_header() {
    header->set_display(5);
    return header;
}

void ConfigPage::hide_header() { header->set_display(0); }

// The footer has rounded bottom corners of its own, so the page squares its own while the footer
// is shown; hide_footer rounds them again.
ConfigHeaderFooter* ConfigPage::add_footer() {
    footer->set_display(5);
    set_border_bottom_left_radius(0);
    set_border_bottom_right_radius(0);
    return footer;
}

// Hides the footer but keeps its contents, so add_footer can bring it back as it was.
void ConfigPage::hide_footer() {
    footer->set_display(0);
    set_border_bottom_left_radius(radius_large);
    set_border_bottom_right_radius(radius_large);
}

// Common frame for an option: a padded column headed by the name label, into which derived classes
// put their widget. The ID and the index must describe the same option, as nothing here checks
// that they agree. Both callbacks are invoked without a test for emptiness, so callers should pass
// real functions.
ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string oid, std::uint64_t index,
                                         const tarnix::config::Config* cfg, ConfigChangeCallback change,
                                         ConfigHoverCallback hover)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      option_id(std::move(oid)), option_index(index), config(cfg), on_change(std::move(change)),
      on_hover(std::move(hover)) {
    set_display(5);
    set_position(1);
    set_flex_direction(1);
    set_align_items(0);
    set_justify_content(0);
    set_padding_top(12);
    set_padding_left(12);
    set_padding_right(12);
    set_padding_bottom(12);
    set_height_auto();
    set_width(100, Unit::Percent);
    set_as_navigation_container(NavigationType::Auto);
    const std::string& name = option().name;
    name_label = get_current_context().create_element<Label>(this, name, 4u);
    // A nameless option gives up its top padding and the gap below the label, so no blank heading
    // is left above the widget.
    if (name.empty())
        set_padding_top(0);
    else
        name_label->set_margin_bottom(8);
    // Runs after display was set to 5 above, because a hidden option has to override that with 0.
    update_visibility();
}

const tarnix::config::ConfigOption& ConfigOptionElement::option() const {
    return config->get_option_by_index(option_index);
}

// When the config needs confirmation, edits stay pending until applied, so the pending value is
// read and the widget shows what the user last chose. The result is a variant; each update_value
// takes only its own type from it and ignores others.
ConfigValue ConfigOptionElement::read_value() const {
    return config->requires_confirmation ? config->get_pending_option_value(option_id)
                                         : config->get_option_value(option_id);
}

// A hidden option is also disabled, not merely taken out of the layout.
void ConfigOptionElement::update_visibility() {
    bool hidden = config->is_option_hidden(option_index);
    set_display(hidden ? 0 : 5);
    set_enabled(!hidden);
}

// Gaining focus counts as hovering, so keyboard or controller users trigger the same callback as
// the pointer, and the option is scrolled into view. Losing focus or hover does nothing.
void ConfigOptionElement::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        if (event.get<EventFocus>().active) {
            on_hover(option_id);
            scroll_into_view(false);
        }
        break;
    case EventType::Hover:
        if (event.get<EventHover>().active) on_hover(option_id);
        break;
    default: break;
    }
}

// Puts a radio group and a status text side by side under the name. Each choice of the option
// becomes one radio entry.
ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string oid, std::uint64_t index,
                                   const tarnix::config::Config* cfg, ConfigChangeCallback change,
                                   ConfigHoverCallback hover)
    : ConfigOptionElement(id, parent, std::move(oid), index, cfg, std::move(change), std::move(hover)) {
    ContextId ctx = get_current_context();
    Element* line = ctx.create_element<Element>(this, 0u, "div", false);
    line->set_display(5);
    line->set_flex_direction(0);
    line->set_align_items(2);
    line->set_justify_content(0);
    line->set_width(100, Unit::Percent);
    line->set_gap(12);
    name_label->set_margin_bottom(4);
    radio = ctx.create_element<Radio>(line);
    // The choices keep their width; a long details text wraps beside them
    // instead of squeezing the group under its own choices.
    radio->set_flex_shrink(0);
    // Focus landing on the radio group is reported as hovering this option, like focus on the
    // element itself.
    radio->set_focus_callback([this](bool gained) {
        if (gained) on_hover(option_id);
    });
    // The radio reports a position, while the config stores the choice's own value: with choices
    // valued 10 and 20, position 1 reports 20. The bounds test is needed because update_value uses
    // a position past the end for "no choice".
    radio->add_index_changed_callback([this](std::uint32_t i) {
        const auto& list = values();
        if (i < list.size()) on_change(option_id, ConfigValue(list[i].value));
    });
    details = ctx.create_element<Label>(line, "", 6u);
    details->set_theme_color(theme::Primary);
    // Entries are added in list order, which makes a radio position equal to a list position. The
    // updates below depend on this, and update_enabled_options would find no rows if it ran
    // earlier.
    for (const auto& value : values()) radio->add_option(value.name);
    update_value();
    update_option_details();
    update_enabled_options();
}

// Throws std::bad_variant_access if the option is not an enum, so this element must only be
// created for enum options.
const std::vector<tarnix::config::EnumOption>& ConfigOptionEnum::values() const {
    return std::get<tarnix::config::EnumOptionInfo>(option().info).options;
}

// Translates the stored value into a radio position; the first match wins. With values 10, 20 and
// 30, a stored 20 selects position 1, while 25 matches nothing and passes 3, one past the last
// entry.
void ConfigOptionEnum::update_value() {
    ConfigValue v = read_value();
    const auto& list = values();
    std::uint32_t position = std::uint32_t(list.size());
    if (const auto* chosen = std::get_if<std::uint32_t>(&v)) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].value == *chosen) {
                position = std::uint32_t(i);
                break;
            }
    }
    radio->set_index(position);
}

// Disabling works per choice here, so this defers to the function that weighs both the option and
// its single values.
void ConfigOptionEnum::update_disabled() { update_enabled_options(); }

void ConfigOptionEnum::update_option_details() { details->set_text(config->get_option_status_text(option_index)); }

// A choice is usable only if the whole option is enabled and that particular value is not
// disabled. Call this again whenever either condition may have changed.
void ConfigOptionEnum::update_enabled_options() {
    bool all_disabled = config->is_option_disabled(option_index);
    const auto& list = values();
    const auto& rows = radio->get_options();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The radio's option i stands for enum value i of the option's list.
        bool value_disabled = i < list.size() && config->is_enum_value_disabled(option_index, list[i].value);
        rows[i]->set_enabled(!all_disabled && !value_disabled);
    }
}

// Binds a numeric option to a slider whose limits, step and precision come from the option's
// description. The std::get throws if the option is of another kind.
ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string oid, std::uint64_t index,
                                       const tarnix::config::Config* cfg, ConfigChangeCallback change,
                                       ConfigHoverCallback hover)
    : ConfigOptionElement(id, parent, std::move(oid), index, cfg, std::move(change), std::move(hover)) {
    const auto& info = std::get<tarnix::config::NumberOptionInfo>(option().info);
    slider = get_current_context().create_element<Slider>(this, info.percent ? SliderType::Percent
                                                                              : SliderType::Decimal);
    slider->set_width(100, Unit::Percent);
    slider->set_max_width(512);
    // Range, step and precision are set before update_value below, so the stored value arrives at
    // a slider that is already configured.
    slider->set_min(info.min);
    slider->set_max(info.max);
    slider->set_step(info.step);
    slider->set_precision(info.precision);
    slider->add_value_changed_callback([this](double v) { on_change(option_id, ConfigValue(v)); });
    slider->set_focus_callback([this](bool gained) {
        if (gained) on_hover(option_id);
    });
    update_value();
    update_disabled();
}

// Only a double moves the slider; any other stored type leaves it where it is.
void ConfigOptionNumber::update_value() {
    ConfigValue v = read_value();
    if (const auto* d = std::get_if<double>(&v)) slider->set_value(*d);
}

// Switches the whole element, whereas options based on ConfigOptionSingleWidget switch just their
// widget.
void ConfigOptionNumber::update_disabled() { set_enabled(!config->is_option_disabled(option_index)); }

// Relies on the derived constructor having pointed widget at its control, so it must not be called
// before that.
void ConfigOptionSingleWidget::update_disabled() { widget->set_enabled(!config->is_option_disabled(option_index)); }

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string oid, std::uint64_t index,
                                       const tarnix::config::Config* cfg, ConfigChangeCallback change,
                                       ConfigHoverCallback hover)
    : ConfigOptionSingleWidget(id, parent, std::move(oid), index, cfg, std::move(change), std::move(hover)) {
    name_label->set_margin_bottom(4);
    text_input = get_current_context().create_element<TextInput>(this, true);
    // Gives the base class access to the control, so that update_disabled works without knowing
    // its type.
    widget = text_input;
    text_input->set_width(100, Unit::Percent);
    text_input->set_max_width(100, Unit::Percent);
    update_value();
    // After the initial text, so that it reports no change.
    text_input->add_text_changed_callback([this](const std::string& text) { on_change(option_id, ConfigValue(text)); });
    text_input->set_focus_callback([this](bool gained) {
        if (gained) on_hover(option_id);
    });
}

// Leaves the current text alone when the stored value is not a string.
void ConfigOptionString::update_value() {
    ConfigValue v = read_value();
    if (const auto* s = std::get_if<std::string>(&v)) text_input->set_text(*s);
}

// Binds a yes-or-no option to a toggle, which also serves as the base class's widget.
ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string oid, std::uint64_t index,
                                   const tarnix::config::Config* cfg, ConfigChangeCallback change,
                                   ConfigHoverCallback hover)
    : ConfigOptionSingleWidget(id, parent, std::move(oid), index, cfg, std::move(change), std::move(hover)) {
    name_label->set_margin_bottom(4);
    toggle = get_current_context().create_element<Toggle>(this, 0);
    widget = toggle;
    update_value();
    // Registered after update_value, so that setting the initial state cannot reach on_change as
    // if the user had made it.
    toggle->add_checked_callback([this](bool on) { on_change(option_id, ConfigValue(on)); });
}

// A stored value that is not a bool leaves the toggle unchanged.
void ConfigOptionBool::update_value() {
    ConfigValue v = read_value();
    if (const auto* b = std::get_if<bool>(&v)) toggle->set_checked(*b);
}

} // namespace tarnixui
