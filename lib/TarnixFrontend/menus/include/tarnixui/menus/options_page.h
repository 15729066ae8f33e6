#pragma once

// The page that shows one Config as a column of option rows with a
// description beside it and, for a Config whose changes need confirmation, an
// Apply button in the footer. Built whole by its constructor inside the open
// UI context; it turns the rows' changes into the Config's values and carries
// the Config's queued updates over to the rows once per update pass.
//
// Threads: the UI thread only. Whatever else changes the Config queues its
// updates for the page instead of touching the rows.

#include <tarnixui/config_pages.h>

#include <tarnix/config.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnixui {

class ConfigPageOptionsMenu : public ConfigPage {
public:
    ConfigPageOptionsMenu(ResourceId id, Element* parent, tarnix::config::Config* config, bool unescaped_descriptions);
    ~ConfigPageOptionsMenu() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageOptionsMenu"; }

    void option_hovered(const std::string& option_id);
    void option_changed(const std::string& option_id, tarnix::config::ConfigValue value);
    void apply_config_updates();

    // For tests: the rows in creation order, the description and the button.
    const std::vector<ConfigOptionElement*>& get_option_elements() const { return option_elements; }
    Element* get_description_label() const { return description_label; }
    Button* get_apply_button() const { return apply_button; }
    // The buttons drawn under options, in the order of their rows.
    const std::vector<Button*>& get_option_buttons() const { return option_buttons; }

private:
    void render_config_options();
    void render_confirmation_footer();
    void set_description(const std::string& text);

    tarnix::config::Config* config;
    bool unescaped_descriptions;
    ContextId context;
    std::vector<ConfigOptionElement*> option_elements;
    std::vector<Button*> option_buttons;
    Element* description_label = nullptr;
    std::string described_option_id;
    Button* apply_button = nullptr;
    ConfigHoverCallback on_option_hover;
    ConfigChangeCallback on_option_change;
};

} // namespace tarnixui
