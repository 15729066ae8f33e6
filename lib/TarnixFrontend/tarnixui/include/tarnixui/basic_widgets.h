/*
 * Supplies small widgets as subclasses of Element, each given its parent at construction.
 * ButtonBase carries what text and icon buttons have in common: the style, the size, the Style
 * objects for hover, focus and disabled states, and the list of press callbacks. Button adds a
 * Label to that and IconButton an Svg. FocusBorder and the buttons also override process_event to
 * react to events.
 */
#pragma once

// The smallest widgets: labels, buttons, icon buttons, images, SVGs, the
// borders drawn around a parent, and the pulsing focus colour.

#include <tarnixui/element.h>
#include <tarnixui/theme.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnixui {

enum class LabelStyle : std::uint32_t { Small = 0, Normal = 1, Large = 2, Title = 3 };

enum class ButtonStyle : std::uint32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Warning = 4,
    Danger = 5,
    Basic = 6,
};

// Channel by channel from `from` (t = 0) to `to` (t = 1), truncated.
Color lerp_color(const Color& from, const Color& to, float t);
// A triangle wave between SecondaryL and Secondary over `period_ms`, from the
// runtime's clock.
Color pulse_theme_color(std::uint32_t period_ms);

class Label : public Element {
public:
    Label(ResourceId id, Element* parent, LabelStyle style);
    Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style);
    // Takes a typography number in place of a LabelStyle. The scoped enum doesn't convert to an
    // integer by itself, so a call can't slip from one overload to the other.
    Label(ResourceId id, Element* parent, const std::string& text, std::uint32_t typography);
    // The view points at a string literal, which lives as long as the program; an override must
    // not return a view of a temporary string.
    std::string_view get_type_name() const override { return "Label"; }
};

class Svg : public Element {
public:
    Svg(ResourceId id, Element* parent, std::string_view src);
    std::string_view get_type_name() const override { return "Svg"; }
};

class Image : public Element {
public:
    Image(ResourceId id, Element* parent, std::string_view src);
    // The reported name differs from the class name, so code that matches type names has to look
    // for "ImageView".
    std::string_view get_type_name() const override { return "ImageView"; }
};

class PseudoBorder : public Element {
public:
    PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float offset);
    std::string_view get_type_name() const override { return "PseudoBorder"; }
};

class FocusBorder : public PseudoBorder {
public:
    // One flag stands in for the inside, width and offset arguments, which this constructor has to
    // supply to PseudoBorder.
    FocusBorder(ResourceId id, Element* parent, bool wide);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "FocusBorder"; }

private:
    void show_color(const Color& c);

    // Every frame restates the colour; only a change is written.
    Color shown_color;
};

// The looks and callbacks Button and IconButton share.
class ButtonBase : public Element {
public:
    // Callbacks add up in the order they were added, and the public interface offers no way to
    // remove one, so whatever a callback captures must stay valid as long as the button can be
    // pressed.
    void add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }
    void set_style(ButtonStyle new_style);
    ButtonStyle get_style() const { return style; }

protected:
    ButtonBase(ResourceId id, Element* parent, ButtonStyle style, int size, bool icon);
    void process_event(const Event& event) override;
    void apply_theme_colors();

    ButtonStyle style;
    int size;
    Style hover_style, focus_style, disabled_style, hover_disabled_style;
    std::vector<std::function<void()>> pressed_callbacks;

private:
    bool icon_button;
    bool styles_registered = false;
};

class Button : public ButtonBase {
public:
    Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size = 72);
    std::string_view get_type_name() const override { return "Button"; }
    void set_text(std::string_view text) override;
    Label* get_label() const { return label; }

private:
    // Initialised only after ButtonBase's constructor has finished, so nothing that constructor
    // runs may rely on it. The same goes for IconButton's icon.
    Label* label = nullptr;
};

class IconButton : public ButtonBase {
public:
    IconButton(ResourceId id, Element* parent, const std::string& icon_src, ButtonStyle style, int size = 56);
    std::string_view get_type_name() const override { return "IconButton"; }
    // Replaces ButtonBase's handler for icon buttons: the shared handling runs only if this
    // override calls it explicitly.
    void process_event(const Event& event) override;

private:
    Svg* icon = nullptr;
};

} // namespace tarnixui
