#pragma once

// A drop-down list on the engine's select control: the engine opens and
// closes the list and moves the choice; this gives it the program's look,
// marks the chosen row, turns the caret while the list is open and tells the
// callbacks which record was chosen.

#include <tarnixui/basic_widgets.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnixui {

struct SelectOption {
    std::string text;  // shown in the row
    std::string value; // identifies the row
};

class Option : public Element {
public:
    Option(ResourceId id, Element* parent, const SelectOption& option);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Option"; }

    const SelectOption& get_option() const { return option; }
    bool is_selected() const { return selected; }
    void set_selected(bool on);

private:
    SelectOption option;
    Style hover_style, focus_style, disabled_style, active_style;
    bool selected = false;
};

class Select : public Element {
public:
    Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string value);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Select"; }

    void add_change_callback(std::function<void(SelectOption&, int)> callback) {
        change_callbacks.push_back(std::move(callback));
    }
    int get_index() const { return index; }
    bool is_open() const { return open; }
    Element* get_wrapper() const { return wrapper; }
    Svg* get_caret() const { return caret; }
    const std::vector<Option*>& get_option_elements() const { return option_elements; }

    // A wrapper (resource id 0) around the first engine child, internal ones
    // included, with this tag; throws std::runtime_error when there is none.
    Element get_child_by_tag(const std::string& tag) const;
    void set_select_value(const std::string& value);

private:
    void populate();

    int index = -1;
    std::string value;
    Element* wrapper = nullptr;
    Svg* caret = nullptr;
    std::vector<SelectOption> options;
    std::vector<Option*> option_elements;
    bool open = false;
    Style hover_style, focus_style, wrapper_focus_style, disabled_style, hover_disabled_style;
    std::vector<std::function<void(SelectOption&, int)>> change_callbacks;
};

} // namespace tarnixui
