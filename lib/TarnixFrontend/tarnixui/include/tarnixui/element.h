#pragma once

// The base of every widget: one engine element, its place in the context's UI
// tree, conditional styles, enabled state, navigation role and the
// translation of engine events into the framework's own.
//
// Every operation runs on a thread that has the element's context open.

#include <tarnixui/event.h>
#include <tarnixui/handles.h>
#include <tarnixui/style.h>

#include <Rml/Event.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {
class Element;
}

namespace tarnixui {

enum class NavigationType : std::uint32_t { Auto = 1, Vertical = 2, Horizontal = 3, VerticalGrid = 4, HorizontalGrid = 5 };

// A mod callback that receives every event of an element on the game thread.
struct UiCallback {
    ContextId context;
    std::uint32_t function = 0;
    std::uint32_t user_value = 0;
};

// The text with newlines, quotes, ampersands and angle brackets made markup-safe.
std::string escape_text(std::string_view text);

class Element : public Style, public Rml::EventListener {
public:
    Element(ResourceId id, Element* parent, std::uint32_t events_enabled = 0, const std::string& tag = "div",
            bool can_set_text = false);
    // A wrapper around an existing engine element: owns nothing, listens to nothing.
    Element(ResourceId id, Rml::Element* existing);
    ~Element() override;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    void set_property(Rml::PropertyId id, const Rml::Property& property) override;
    void remove_property(Rml::PropertyId id) override;
    bool is_element() const override { return true; }
    virtual bool handle_key_down(Rml::Event& event);
    virtual void process_event(const Event& event);
    virtual ElementValue get_input_value();
    virtual void set_input_value(const ElementValue& value);
    virtual std::string_view get_type_name() const { return "Element"; }
    virtual void set_text(std::string_view text);

    void ProcessEvent(Rml::Event& event) override { process_rml_event(event); }
    void process_rml_event(Rml::Event& event);
    void handle_event(const Event& event);

    // Tree.
    void clear_children();
    bool remove_child(ResourceId child, bool destroy = true);
    void set_parent(Element* new_parent);
    Element* get_parent() const { return parent; }
    const std::vector<Element*>& get_children() const { return children; }
    void set_id(const std::string& new_id);
    // The field alone; the engine element keeps the id it has.
    void set_field_id(const std::string& new_id) { id = new_id; }
    const std::string& get_id() const { return id; }

    // Conditional styles: active while all their names are enabled.
    void add_style(Style* style, const std::vector<std::string>& names);
    void add_style_with_name(Style* style, const std::string& name);
    void set_style_enabled(const std::string& name, bool enable);
    bool is_style_enabled(const std::string& name) const;
    void apply_styles();

    void set_enabled(bool enable);
    bool is_enabled() const { return enabled && !disabled_from_parent; }
    bool is_own_enabled() const { return enabled; }

    void set_text_unescaped(const std::string& text);
    void set_src(const std::string& src);
    void set_attribute(const std::string& name, const std::string& value);
    void set_value_attribute(const std::string& value);
    bool is_class_set(const std::string& name) const;

    bool focus();
    void enable_focus();
    void scroll_into_view(bool smooth = false);
    void set_as_navigation_container(NavigationType type);
    void set_nav_wrapping(bool wrapping) { nav_wrapping = wrapping; }
    void set_as_primary_focus(bool primary = true) { is_primary_focus = primary; }
    bool is_navigable() const;
    void queue_update();

    float get_absolute_left();
    float get_absolute_top();
    float get_offset_top();
    float get_scroll_top();
    float get_client_width();
    float get_client_height();

    Rml::Element* get_rml_element() const { return rml_element; }
    std::uint32_t get_events_enabled() const { return events_enabled; }
    bool is_wrapper_element() const { return is_wrapper; }
    void add_callback(const UiCallback& callback) { callbacks.push_back(callback); }

    // Navigation role, read by the document's search.
    bool is_navigation_container = false;
    bool nav_wrapping = false;
    NavigationType navigation_type = NavigationType::Auto;
    bool is_primary_focus = false;
    std::vector<Element*> nav_children;

protected:
    // For the root document: built around an existing engine document, owning its children.
    struct AdoptTag {};
    Element(ResourceId id, Rml::Element* existing, AdoptTag, std::uint32_t events_enabled);
    void register_event_listeners();
    // Called by a widget's process_event for a Navigate it acted on: the key
    // then goes no further up the tree.
    void consume_navigation();

private:
    friend struct ContextId;
    void propagate_disabled(bool disabled_by_parent);
    void record_child(Element* child);
    // Called on an orphan when the parent whose engine element still holds its
    // engine element goes away.
    void release_from_dying_parent(Rml::Element* dying);
    void send(EventType type, EventPayload payload);

    Rml::Element* rml_element = nullptr;
    Rml::ElementPtr owned_rml_element;
    std::uint32_t events_enabled = 0;
    std::vector<Style*> styles;
    std::vector<std::uint32_t> style_disabled_counts;
    std::set<std::string> enabled_style_names;
    std::multimap<std::string, std::size_t> style_name_index;
    std::vector<UiCallback> callbacks;
    Element* parent = nullptr;
    std::vector<Element*> children;
    // Children taken out with remove_child(id, false) whose engine element
    // still lies in ours.
    std::vector<ResourceId> orphans;
    ContextId owner_context;
    std::string id;

protected:
    std::string debug_name;

private:
    bool is_wrapper = false;
    bool enabled = true;
    bool disabled = false;
    bool disabled_from_parent = false;
    bool can_set_text = false;
    bool navigate_consumed = false;
};

} // namespace tarnixui
