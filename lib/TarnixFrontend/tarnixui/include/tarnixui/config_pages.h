/*
 * Declares the element classes that make up a settings screen: a page with its header, body and
 * footer, and one row class per kind of option value. The page and its parts keep plain pointers
 * to the elements inside them and hand these out so that the owner can fill them.
 * ConfigOptionElement holds what the rows share: which option they stand for, where to read it and
 * whom to tell. An edit leaves through a callback, and the stored value returns to the widget when
 * update_value() is called.
 */
#pragma once

// The frame of the settings and controls pages (header bar, two-column body,
// footer bar) and the option rows of a settings tab. A row reads its option
// from a Config but never writes it: user changes go to on_change, focus and
// hover to on_hover, and the owner tells the row to refresh.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/input_widgets.h>

#include <tarnix/config.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnixui {

// A header or footer bar with left and right containers for controls; also
// the header of every modal.
class ConfigHeaderFooter : public Element {
public:
    // The class keeps no copy of is_header, so the choice takes effect in the constructor and
    // cannot be read back later.
    ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header);
    std::string_view get_type_name() const override { return "ConfigHeaderFooter"; }
    // Public so that owners can put controls straight into the two sides. No destructor here
    // deletes them.
    Container* left = nullptr;
    Container* right = nullptr;
};

class ConfigBody : public Element {
public:
    // The columns can be reached through the getters and filled, but not exchanged from outside.
    ConfigBody(ResourceId id, Element* parent);
    std::string_view get_type_name() const override { return "ConfigBody"; }
    Element* get_left() const { return left; }
    Element* get_right() const { return right; }

private:
    Element* left = nullptr;
    Element* right = nullptr;
};

class ConfigPage : public Element {
public:
    ConfigPage(ResourceId id, Element* parent, std::uint32_t events_mask);
    std::string_view get_type_name() const override { return "ConfigPage"; }
    // The header pointer starts out null and get_header() returns it as it is, so callers should
    // allow for a page without one. The same goes for the footer.
    ConfigHeaderFooter* add_header();
    void hide_header();
    ConfigHeaderFooter* add_footer();
    void hide_footer();
    ConfigHeaderFooter* get_header() const { return header; }
    ConfigBody* get_body() const { return body; }
    ConfigHeaderFooter* get_footer() const { return footer; }

private:
    ConfigHeaderFooter* header = nullptr;
    ConfigBody* body = nullptr;
    ConfigHeaderFooter* footer = nullptr;
};

using ConfigChangeCallback = std::function<void(const std::string& option_id, tarnix::config::ConfigValue value)>;
using ConfigHoverCallback = std::function<void(const std::string& option_id)>;

class ConfigOptionElement : public Element {
public:
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigOptionElement"; }
    // Pure virtual, so the base constructor must not call it; the first refresh has to come from
    // the derived constructor or from the owner. Toggle::set_checked(), Radio::set_index() and
    // Slider::set_value() pass false for firing callbacks, which keeps a refresh through them from
    // coming back as a user change.
    virtual void update_value() = 0;
    virtual void update_disabled() = 0;
    void update_visibility();

    const std::string& get_option_id() const { return option_id; }
    Label* get_name_label() const { return name_label; }

protected:
    // The id and the index must stand for the same option, since the callbacks identify the row by
    // its id alone.
    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                        const tarnix::config::Config* config, ConfigChangeCallback on_change,
                        ConfigHoverCallback on_hover);
    // The pending value when the Config's changes need confirmation, else the saved one.
    tarnix::config::ConfigValue read_value() const;
    // Returns a reference, so do not hold on to it across a change to the Config's options.
    const tarnix::config::ConfigOption& option() const;

    std::string option_id;
    std::uint64_t option_index;
    // Not owned: the Config must outlive the row. The const keeps row code from changing options
    // directly.
    const tarnix::config::Config* config;
    // Copies held for the row's lifetime, so whatever the callbacks capture must stay valid just
    // as long.
    ConfigChangeCallback on_change;
    ConfigHoverCallback on_hover;
    Label* name_label = nullptr;
};

class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     const tarnix::config::Config* config, ConfigChangeCallback on_change,
                     ConfigHoverCallback on_hover);
    std::string_view get_type_name() const override { return "ConfigOptionEnum"; }
    void update_value() override;
    void update_disabled() override;
    void update_option_details();
    void update_enabled_options();
    Radio* get_radio() const { return radio; }
    Label* get_details() const { return details; }

private:
    // The row keeps no list of its own. The radio deals in positions, so its index has to be
    // matched with an entry here before it means an option value.
    const std::vector<tarnix::config::EnumOption>& values() const;

    Radio* radio = nullptr;
    Label* details = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       const tarnix::config::Config* config, ConfigChangeCallback on_change,
                       ConfigHoverCallback on_hover);
    std::string_view get_type_name() const override { return "ConfigOptionNumber"; }
    void update_value() override;
    void update_disabled() override;
    Slider* get_slider() const { return slider; }

private:
    Slider* slider = nullptr;
};

// The rows with one inner widget share how they are disabled.
class ConfigOptionSingleWidget : public ConfigOptionElement {
public:
    // Works through the widget pointer below, so a derived row need only set that pointer to get
    // this behaviour.
    void update_disabled() override;

protected:
    using ConfigOptionElement::ConfigOptionElement;
    // The inherited constructors leave this null, so the derived constructor has to set it.
    // ConfigOptionString and ConfigOptionBool also keep a pointer of the exact type, which should
    // refer to the same element.
    Element* widget = nullptr;
};

class ConfigOptionString : public ConfigOptionSingleWidget {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       const tarnix::config::Config* config, ConfigChangeCallback on_change,
                       ConfigHoverCallback on_hover);
    std::string_view get_type_name() const override { return "ConfigOptionString"; }
    void update_value() override;
    TextInput* get_text_input() const { return text_input; }

private:
    TextInput* text_input = nullptr;
};

class ConfigOptionBool : public ConfigOptionSingleWidget {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     const tarnix::config::Config* config, ConfigChangeCallback on_change,
                     ConfigHoverCallback on_hover);
    std::string_view get_type_name() const override { return "ConfigOptionBool"; }
    void update_value() override;
    Toggle* get_toggle() const { return toggle; }

private:
    Toggle* toggle = nullptr;
};

} // namespace tarnixui
