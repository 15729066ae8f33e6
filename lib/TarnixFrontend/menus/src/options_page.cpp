/*
 * Builds a settings page from the schema of a Config and keeps the two in step. Edits in a row go
 * through a callback into the Config, while changes made elsewhere wait in its list of option
 * updates and are applied to the rows at the next Update event. Hovering a row shows its
 * description in the right column. A Config that requires confirmation also gets an Apply button,
 * enabled while changes are pending. The Config is held by pointer and must outlive the page.
 */
#include <tarnixui/menus/options_page.h>

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/ui_context.h>

#include <Rml/Property.h>

#include <cstdio>
#include <stdexcept>

#include "layout_values.h"

namespace tarnixui {

namespace {

// The events that process_event handles; a new case there needs its bit here as well.
constexpr std::uint32_t page_events =
    event_bit(EventType::Hover) | event_bit(EventType::Update) | event_bit(EventType::MenuAction);

// Whether a pair on the Controls tab moves this option of this Config there.
bool is_moved_to_controls_tab(const tarnix::config::Config* config, const std::string& option_id) {
    // Two Configs may use the same option ID, so the tab's Config is compared by address too. It
    // is looked up only once the ID matches.
    for (const auto& [tab_id, moved_id] : config::get_controls_tab_options()) {
        if (moved_id == option_id && &config::get_config(tab_id) == config) return true;
    }
    return false;
}

} // namespace

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, tarnix::config::Config* config,
                                             bool unescaped_descriptions)
    : ConfigPage(id, parent, page_events), config(config), unescaped_descriptions(unescaped_descriptions),
      context(get_current_context()) {
    set_as_navigation_container(NavigationType::Vertical);
    // The rows exist before the description label does, which is why option_hovered checks the
    // label for null.
    render_config_options();
    description_label = context.create_element<Element>(get_body()->get_right(), 0u, "p", true);
    description_label->set_typography(7);
    description_label->set_line_height(28);
    description_label->set_padding(8);
    set_description("");
    if (config->requires_confirmation) render_confirmation_footer();
}

ConfigPageOptionsMenu::~ConfigPageOptionsMenu() = default;

void ConfigPageOptionsMenu::set_description(const std::string& text) {
    if (unescaped_descriptions)
        description_label->set_text_unescaped(text);
    else
        description_label->set_text(text);
}

void ConfigPageOptionsMenu::render_config_options() {
    Element* column = get_body()->get_left();
    // Destroys the rows of an earlier build; the lists of pointers to them are emptied below,
    // before new ones are added.
    column->clear_children();
    column->set_padding(0);
    column->set_display(display_block);
    column->set_position(position_relative);
    column->set_height(100, Unit::Percent);

    Element* scroll = context.create_element<Element>(column, 0u, "div", false);
    scroll->set_display(display_block);
    scroll->set_width(100, Unit::Percent);
    // The minimum and maximum are both the full height, so a long list scrolls inside this element
    // and a short one still fills the column.
    scroll->set_min_height(100, Unit::Percent);
    scroll->set_max_height(100, Unit::Percent);
    scroll->set_padding(16);
    scroll->set_overflow_y(overflow_auto);
    scroll->set_as_navigation_container(NavigationType::Vertical);

    option_elements.clear();
    option_buttons.clear();
    // Set before the loop because each row is given both callbacks when it is created.
    on_option_hover = [this](const std::string& option_id) { option_hovered(option_id); };
    on_option_change = [this](const std::string& option_id, tarnix::config::ConfigValue value) {
        option_changed(option_id, std::move(value));
    };

    const std::vector<tarnix::config::ConfigOption> options = config->get_config_schema().options;
    // The index passed to a row is the option's place in the schema, not the row's place on the
    // page. With options A, B and C and B moved to the Controls tab, the rows get 0 and 2 but
    // stand at 0 and 1 in option_elements.
    for (std::size_t i = 0; i < options.size(); ++i) {
        const tarnix::config::ConfigOption& option = options[i];
        if (is_moved_to_controls_tab(config, option.id)) continue;
        ConfigOptionElement* row = nullptr;
        switch (option.type) {
        case tarnix::config::ConfigOptionType::Enum:
            row = context.create_element<ConfigOptionEnum>(scroll, option.id, std::uint64_t{i}, config,
                                                           on_option_change, on_option_hover);
            break;
        case tarnix::config::ConfigOptionType::Number:
            row = context.create_element<ConfigOptionNumber>(scroll, option.id, std::uint64_t{i}, config,
                                                             on_option_change, on_option_hover);
            break;
        case tarnix::config::ConfigOptionType::String:
            row = context.create_element<ConfigOptionString>(scroll, option.id, std::uint64_t{i}, config,
                                                             on_option_change, on_option_hover);
            break;
        case tarnix::config::ConfigOptionType::Bool:
            row = context.create_element<ConfigOptionBool>(scroll, option.id, std::uint64_t{i}, config,
                                                           on_option_change, on_option_hover);
            break;
        case tarnix::config::ConfigOptionType::None: break;
        }
        // An option of type None has no row, and so no button either.
        if (row == nullptr) continue;
        // Updates report only later changes, so the state the option has now is applied once by
        // hand.
        row->update_disabled();
        row->update_visibility();
        option_elements.push_back(row);

        if (const config::OptionButton* entry = config::find_option_button(option.id)) {
            Button* button = context.create_element<Button>(scroll, entry->label, ButtonStyle::Secondary, 32);
            button->set_width(240);
            button->set_margin_bottom(16);
            // The callback is copied into the button, which then doesn't depend on the registry
            // entry staying where it is.
            button->add_pressed_callback([callback = entry->callback] { callback(); });
            button->set_enabled(!config->is_option_disabled(i));
            option_buttons.push_back(button);
        }
    }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    ConfigHeaderFooter* footer = add_footer();
    footer->set_as_navigation_container(NavigationType::Horizontal);
    apply_button = context.create_element<Button>(footer->right, std::string("Apply"), ButtonStyle::Secondary, 72);
    apply_button->set_enabled(false);
    apply_button->set_as_primary_focus();
    apply_button->add_pressed_callback([this] {
        config->save();
        // Asks the Config again after the save instead of assuming that nothing is pending any
        // more.
        apply_button->set_enabled(config->has_pending_changes());
    });
}

void ConfigPageOptionsMenu::option_hovered(const std::string& option_id) {
    if (description_label == nullptr) return;
    // Remembered so that a later change of this option's description can replace the text on
    // display.
    described_option_id = option_id;
    set_description(config->get_option_by_id(option_id).description);
}

void ConfigPageOptionsMenu::option_changed(const std::string& option_id, tarnix::config::ConfigValue value) {
    config->set_option_value(option_id, std::move(value));
    // Gives the button its new state at once, without waiting for the next Update.
    if (config->requires_confirmation && apply_button != nullptr) {
        apply_button->set_enabled(config->has_pending_changes());
    }
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update:
        // Pending changes can also come or go without option_changed, so the button is compared
        // with the Config at each Update and touched only when they differ.
        if (apply_button != nullptr && apply_button->is_enabled() != config->has_pending_changes()) {
            apply_button->set_enabled(config->has_pending_changes());
        }
        apply_config_updates();
        break;
    case EventType::Hover:
        // Only the end of a hover is handled here; the text itself is set by the row's callback.
        if (!event.get<EventHover>().active) set_description("");
        break;
    case EventType::MenuAction:
        // Saves without going through the button, which catches up at the next Update.
        if (event.get<EventMenuAction>().action == MenuAction::Apply && config->requires_confirmation) config->save();
        break;
    default: break;
    }
}

void ConfigPageOptionsMenu::apply_config_updates() {
    // Asks for the next Update right away, so the page keeps checking its Config for as long as it
    // exists.
    queue_update();
    // What the renderer and the event pump reported for the graphics tab
    // becomes queued updates of its Config here, on the UI thread.
    if (config->id == "graphics" && !config->is_mod_config) {
        try {
            // Runs before the list is copied below, so that what it adds is applied in this same
            // pass.
            config::process_graphics_reports();
        } catch (const std::runtime_error&) {
            // A Config named "graphics" that is not the graphics tab's.
        }
    }
    // A copy, so that the loop stays valid even if updating a row makes the Config change its own
    // list.
    const std::vector<tarnix::config::OptionUpdate> updates = config->option_updates;
    for (const tarnix::config::OptionUpdate& update : updates) {
        const std::string& option_id = config->get_option_by_index(update.option_index).id;
        ConfigOptionElement* row = nullptr;
        // Searched by ID because positions in option_elements and schema indexes differ once an
        // option has been left out.
        for (ConfigOptionElement* candidate : option_elements) {
            if (candidate->get_option_id() == option_id) {
                row = candidate;
                break;
            }
        }
        // An option may have no row here, for example when it was moved to the Controls tab; its
        // update is reported and skipped.
        if (row == nullptr) {
            std::printf("Failed to update conf option: '%s'\n", option_id.c_str());
            continue;
        }
        // Null for the other row types, for which the two enum-only kinds below do nothing.
        auto* enum_row = dynamic_cast<ConfigOptionEnum*>(row);
        for (tarnix::config::OptionUpdateKind kind : update.kinds) {
            switch (kind) {
            case tarnix::config::OptionUpdateKind::Disabled: row->update_disabled(); break;
            case tarnix::config::OptionUpdateKind::Hidden: row->update_visibility(); break;
            case tarnix::config::OptionUpdateKind::StatusText:
                if (enum_row != nullptr) enum_row->update_option_details();
                break;
            case tarnix::config::OptionUpdateKind::EnumValueDisabled:
                if (enum_row != nullptr) enum_row->update_enabled_options();
                break;
            case tarnix::config::OptionUpdateKind::Value: row->update_value(); break;
            case tarnix::config::OptionUpdateKind::Description:
                // Only the option whose description was shown last may change the text; the others
                // are read afresh when hovered.
                if (description_label != nullptr && described_option_id == option_id) {
                    set_description(config->get_option_by_index(update.option_index).description);
                }
                break;
            default: break;
            }
        }
    }
    // Without this the same updates would be applied again at every Update.
    config->option_updates.clear();
}

} // namespace tarnixui
