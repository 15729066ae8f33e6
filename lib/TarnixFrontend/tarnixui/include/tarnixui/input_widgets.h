/*
 * Toggle, Radio and Slider each keep their value in a field and change it through an internal
 * setter whose flags say, among other things, whether callbacks run. Their public setters call it
 * with those flags false, while user input arrives through process_event(). The larger widgets are
 * built from smaller ones: a Slider holds three Clickables and a Label, and a Radio holds
 * RadioOptions that report to it through callbacks. Callbacks added with the add_ methods pile up,
 * and no method here removes one.
 */
#pragma once

// Widgets that show and edit one value: toggles, radios, sliders and text
// fields, and the clickable areas and pill buttons they and the menus use.
// User changes reach the callbacks; programmatic setters never call them.

#include <tarnixui/basic_widgets.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnixui {

// A flex "div" with a direction (0 row, 1 column, 2 row-reverse,
// 3 column-reverse) and a justify-content value.
class Container : public Element {
public:
    Container(ResourceId id, Element* parent, std::uint32_t flex_direction, std::uint32_t justify_content,
              std::uint32_t events_enabled = 0);
    std::string_view get_type_name() const override { return "Container"; }
};

class Clickable : public Element {
public:
    // The flag is not stored, so whether the area can be dragged is settled at construction.
    Clickable(ResourceId id, Element* parent, bool draggable);
    void add_pressed_callback(std::function<void(float, float)> callback) {
        pressed_callbacks.push_back(std::move(callback));
    }
    // The phase lets a callback set up on Start, follow on Move and finish on End.
    void add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
        dragged_callbacks.push_back(std::move(callback));
    }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Clickable"; }

private:
    std::vector<std::function<void(float, float)>> pressed_callbacks;
    std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

class PillButton : public Element {
public:
    PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_path,
               ButtonStyle style, int size);
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    void set_style(ButtonStyle style);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PillButton"; }

private:
    ButtonStyle style;
    int size;
    // Element keeps pointers to its conditional styles, not copies, so they are members here and
    // must not be temporaries.
    Style hover_style, focus_style, disabled_style, hover_disabled_style;
    std::vector<std::function<void()>> pressed_callbacks;
    // Null until an icon element is created, so test it before use.
    Element* icon = nullptr;
    // Records that the style members are already attached, so that a later set_style() can refill
    // them without adding them again.
    bool styles_attached = false;
};

struct ToggleColors {
    int border, highlight, knob, disabled_knob;
};

class Toggle : public Element {
public:
    Toggle(ResourceId id, Element* parent, int large);
    void set_checked(bool checked) { set_checked_internal(checked, false, false, false); }
    bool is_checked() const { return checked; }
    void add_checked_callback(std::function<void(bool)> callback) { checked_callbacks.push_back(std::move(callback)); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Toggle"; }
    // Virtual so that a subclass can bring its own palette; IconToggle replaces this set and
    // inherits the checked one. A call made from Toggle's constructor still reaches Toggle's
    // version, so a subclass has to apply its colours itself.
    virtual ToggleColors get_unchecked_colors() const;
    virtual ToggleColors get_checked_colors() const;
    // Every change of state should pass through here, because IconToggle overrides it to deal with
    // its icons as well. set_checked() passes false for all three flags, so it neither animates
    // nor fires callbacks.
    virtual void set_checked_internal(bool checked, bool animate, bool force, bool fire_callbacks);
    float get_knob_left() const { return knob_left; }

protected:
    void apply_colors(bool for_checked);
    // With the sizes below, a knob resting against the right inset has its left at 64 - 24 - 6 =
    // 34, or at 144 - 56 - 8 = 80 when large.
    float knob_target() const;
    // The sizes belong together: knob plus two insets equals the track height, 24 + 2 * 6 = 36 and
    // 56 + 2 * 8 = 72. Change one and the knob is no longer centred.
    float knob_size() const { return large ? 56.0f : 24.0f; }
    float inset() const { return large ? 8.0f : 6.0f; }
    float track_width() const { return large ? 144.0f : 64.0f; }
    float track_height() const { return large ? 72.0f : 36.0f; }

    Element* knob = nullptr;
    PseudoBorder* border = nullptr;
    FocusBorder* focus_border = nullptr;
    // The knob's current position, which can lie between the two ends while an animation runs.
    float knob_left = 0;
    std::int64_t last_step_time = 0;
    std::vector<std::function<void(bool)>> checked_callbacks;
    // hover, focus, disabled, checked, checked+hover, checked+focus, checked+disabled
    Style track_styles[7], knob_styles[7], border_styles[7];
    bool checked = false;
    // Used as a condition, so every nonzero value selects the large sizes.
    int large;

private:
    // Track, knob and border have separate style arrays, so a name has to be switched on all of
    // them. A combined style such as checked+hover shows only when both names are on for that
    // part.
    void set_on_parts(const std::string& name, bool on);
};

class IconToggle : public Toggle {
public:
    IconToggle(ResourceId id, Element* parent, std::string_view off_icon_path, std::string_view on_icon_path,
               int large);
    std::string_view get_type_name() const override { return "IconToggle"; }
    ToggleColors get_unchecked_colors() const override;
    void set_checked_internal(bool checked, bool animate, bool force, bool fire_callbacks) override;

private:
    Svg* off_icon = nullptr;
    Svg* on_icon = nullptr;
};

class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view text, std::uint32_t index);
    void process_event(const Event& event) override;
    // Differs from the class name, as Radio's does; code that compares type names must use the
    // returned string.
    std::string_view get_type_name() const override { return "LabelRadioOption"; }

    // Receives this option's index, which is how the Radio learns which option was pressed.
    // Calling an empty std::function throws, so it must be assigned or tested first.
    std::function<void(std::uint32_t)> pressed_callback;
    std::function<void(bool)> focus_callback;

private:
    Style hover_style, checked_style, focus_style, disabled_style;
    std::uint32_t index;
};

class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    void add_option(std::string_view text);
    void set_index(std::uint32_t index) { set_index_internal(index, false, false); }
    std::uint32_t get_index() const { return index; }
    void add_index_changed_callback(std::function<void(std::uint32_t)> callback) {
        index_changed_callbacks.push_back(std::move(callback));
    }
    // Replaces the earlier callback, whereas add_index_changed_callback() adds one more.
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }
    const std::vector<RadioOption*>& get_options() const { return options; }

    // The four navigation overrides exist because focus lands on the options, not on the radio;
    // for_nav_targets() picks the options that a direction concerns.
    void set_nav_auto(NavDirection dir) override;
    void set_nav_none(NavDirection dir) override;
    void set_nav(NavDirection dir, Element* target) override;
    void set_nav_manual(NavDirection dir, const std::string& selector) override;
    void process_event(const Event& event) override;
    // Yields the std::uint32_t alternative of ElementValue, while Slider yields the double one; a
    // reader has to ask for the matching type.
    ElementValue get_input_value() override { return index; }
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() const override { return "LabelRadio"; }

private:
    void set_index_internal(std::uint32_t i, bool force, bool fire);
    template <typename F>
    void for_nav_targets(NavDirection dir, F&& f);

    std::vector<RadioOption*> options;
    // Starts at 0 even before any option exists, so it is not proof that options[index] is there.
    std::uint32_t index = 0;
    std::vector<std::function<void(std::uint32_t)>> index_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

enum class SliderType : std::uint32_t { Decimal = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
public:
    Slider(ResourceId id, Element* parent, SliderType type);
    // The range, step and precision setters only store their number; the value text and handle are
    // not touched. Set them before set_value() so that the value is shown with the right limits.
    void set_min(double v) { min = v; }
    void set_max(double v) { max = v; }
    void set_step(double v) { step = v; }
    void set_precision(int p) { precision = p; }
    void set_value(double v) { set_value_internal(v, false, false); }
    double get_value() const { return value; }
    void add_value_changed_callback(std::function<void(double)> callback) {
        value_changed_callbacks.push_back(std::move(callback));
    }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }
    void process_event(const Event& event) override;
    ElementValue get_input_value() override { return value; }
    // The parameter hides the field of the same name, so the definition needs this->value to reach
    // the field.
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() const override { return "Slider"; }

    // The value text as shown, and the handle's left in percent.
    static std::string format_value(SliderType type, int precision, double value);
    double handle_percent() const { return handle_left_percent; }
    Clickable* get_bar() const { return bar; }

private:
    void set_value_internal(double v, bool force, bool fire);
    // Turns a pointer position into a value, so it depends on the bar's place and width on screen
    // at that moment.
    void set_from_pointer(float x);

    SliderType type;
    Label* value_label = nullptr;
    Clickable *bar = nullptr, *track = nullptr, *handle = nullptr;
    // A step of 0 is the default, so code that divides by the step has to leave that case out.
    double value = 50.0, min = 0.0, max = 100.0, step = 0.0;
    int precision = 0;
    // Starts at 0 while the value starts at 50, so the handle has to be placed once before the two
    // agree.
    double handle_left_percent = 0;
    std::vector<std::function<void(double)>> value_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

class TextInput : public Element {
public:
    TextInput(ResourceId id, Element* parent, bool text_visible);
    // Overrides the general Element text setter, so a call through an Element pointer also ends up
    // here and the text field can be kept in step.
    void set_text(std::string_view text) override;
    const std::string& get_text() const { return text; }
    void add_text_changed_callback(std::function<void(const std::string&)> callback) {
        text_changed_callbacks.push_back(std::move(callback));
    }
    void set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TextInput"; }

private:
    std::string text;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
    std::function<void(bool)> focus_callback;
    Style focus_style;
};

} // namespace tarnixui
