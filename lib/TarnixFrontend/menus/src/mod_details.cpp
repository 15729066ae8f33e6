/*
 * Builds the panel that shows one mod: a fixed header with thumbnail, name and version, a
 * scrolling body with authors and description, and a footer with the enable toggle, a status line
 * and the Configure button. The constructor creates the elements once, and set_mod_details refills
 * them when another mod is shown. User actions travel the other way, from the toggle and the
 * button to callbacks stored on the panel. ScrollContainer gives the body its scrolling along one
 * chosen axis.
 */
#include <tarnixui/menus/mod_details.h>

#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>

#include "layout_values.h"

namespace tarnixui {

namespace {

// Container justification.
constexpr std::uint32_t space_evenly = 5;

} // namespace

// The maximum size and the overflow mode are set together on the chosen axis, so that long content
// scrolls inside the box instead of stretching it. The other axis gets neither setting.
ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
    : Element(id, parent, 0, "div", false) {
    set_flex_with_unit(1, 1, 100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    constexpr std::uint32_t overflow_auto = 2;
    if (direction == ScrollDirection::Vertical) {
        set_max_height(100, Unit::Percent);
        set_overflow_y(overflow_auto);
    } else if (direction == ScrollDirection::Horizontal) {
        set_max_width(100, Unit::Percent);
        set_overflow_x(overflow_auto);
    }
}

// Joins the names after a fixed prefix: {"Ann", "Bo"} gives "Authors: Ann, Bo", and an empty list
// leaves just "Authors:" with no trailing space.
std::string authors_text(const std::vector<std::string>& authors) {
    std::string text = "Authors:";
    for (std::size_t i = 0; i < authors.size(); ++i) text += (i == 0 ? " " : ", ") + authors[i];
    return text;
}

ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    ContextId context = get_current_context();
    set_flex_with_unit(1, 1, 200, Unit::Percent);
    set_height(100, Unit::Percent);
    set_display(5);
    set_flex_direction(column);
    set_background_theme_color(theme::BGOverlay);

    header = context.create_element<Container>(this, row, flex_start);
    // Header and footer neither grow nor shrink, so the body between them takes the height that is
    // left and scrolls when the text is longer.
    header->set_flex_grow(0);
    header->set_flex_shrink(0);
    header->set_padding(16);
    header->set_gap(16);
    header->set_background_theme_color(theme::BGShadow);
    header->set_border_bottom_width(border);
    header->set_border_bottom_theme_color(theme::BorderSoft);

    thumbnail_box = context.create_element<Container>(header, column, space_evenly);
    thumbnail_box->set_flex_grow(0);
    thumbnail_box->set_flex_shrink(0);
    thumbnail = context.create_element<Image>(thumbnail_box, std::string_view{});
    thumbnail->set_width(100);
    thumbnail->set_height(100);
    thumbnail->set_background_theme_color(theme::BGOverlay);

    title_column = context.create_element<Container>(header, column, space_evenly);
    title_column->set_flex_with_unit(1, 1, 100, Unit::Percent);
    title_column->set_text_align(0);
    name_label = context.create_element<Label>(title_column, LabelStyle::Title);
    version_label = context.create_element<Label>(title_column, LabelStyle::Large);

    body = context.create_element<ScrollContainer>(this, ScrollDirection::Vertical);
    body->set_text_align(0);
    body->set_padding(16);
    authors_label = context.create_element<Label>(body, LabelStyle::Large);
    authors_label->set_margin_bottom(16);
    description_label = context.create_element<Label>(body, LabelStyle::Large);

    footer = context.create_element<Container>(this, row, space_between);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_flex_grow(0);
    footer->set_flex_shrink(0);
    footer->set_padding(16);
    footer->set_border_top_width(border);
    footer->set_border_top_theme_color(theme::BorderSoft);
    footer->set_background_theme_color(theme::BGShadow);

    switch_row = context.create_element<Container>(footer, row, flex_start);
    switch_row->set_align_items(2);
    switch_row->set_gap(16);
    enable_toggle = context.create_element<Toggle>(switch_row, 1);
    // The stored callback is looked up at each change, so it can be assigned or replaced after
    // construction, and an empty one is skipped. The lambda holds the panel's address, so the
    // panel must stay in place while the toggle can fire.
    enable_toggle->add_checked_callback([this](bool checked) {
        if (toggled_callback) toggled_callback(checked);
    });
    status_label = context.create_element<Label>(switch_row, std::string(), LabelStyle::Small);
    status_label->set_theme_color(theme::Primary);

    configure_button = context.create_element<Button>(footer, std::string("Configure"), ButtonStyle::Secondary, 72);
    configure_button->add_pressed_callback([this] {
        if (configure_callback) configure_callback();
    });
}

ModDetailsPanel::~ModDetailsPanel() = default;

void ModDetailsPanel::set_mod_details(const tarnix::mods::ModDetails& shown, const std::string& thumbnail_source,
                                      bool mod_enabled, bool toggle_enabled, bool show_status, bool configure_enabled,
                                      std::int32_t known_issue_reason) {
    details = shown;
    thumbnail->set_src(thumbnail_source);
    name_label->set_text(details.display_name);
    version_label->set_text(details.version.to_string());
    authors_label->set_text(authors_text(details.authors));
    description_label->set_text(details.description);
    enable_toggle->set_checked(mod_enabled);
    enable_toggle->set_enabled(toggle_enabled);
    configure_button->set_enabled(configure_enabled);
    // A nonzero reason takes precedence over the sentence about a dependent mod; 0 selects that
    // sentence. Hiding the line leaves its old text in the label, so the text is set each time the
    // line is shown.
    if (show_status) {
        status_label->set_display(1);
        status_label->set_text(known_issue_reason != 0 ? tarnix::mods::known_issue_reason_text(known_issue_reason)
                                                       : std::string("A currently enabled mod requires this mod"));
    } else {
        status_label->set_display(0);
    }
}

// Leaves the checked state as it is; the next set_mod_details decides again from its
// toggle_enabled argument.
void ModDetailsPanel::disable_toggle() { enable_toggle->set_enabled(false); }

} // namespace tarnixui
