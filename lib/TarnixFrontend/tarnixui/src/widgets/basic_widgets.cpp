/*
 * Builds the basic visible elements, from labels, images and borders to text and icon buttons, and
 * gives buttons their state-dependent look. A button's constructor lays out its children and fills
 * in the text colours of its hover, focus and disabled styles, then calls set_style, which adds
 * border and background colours and registers those styles by name. Afterwards incoming events
 * only switch the named styles on or off. The focus ring is a child that watches its parent's
 * "focus" style on each update and pulses while it is on. Colours come from the theme table by
 * index.
 */
#include <tarnixui/basic_widgets.h>
#include <tarnixui/ui_context.h>

#include <omnivale/timers.h>

#include <cmath>

namespace tarnixui {

namespace {

constexpr float border_width = theme_border_width; // 1.1 dp
constexpr float radius_medium = theme_border_radius_medium;

// Gives the base colour index for a style. Tertiary and Basic share Elevated and differ only in
// the alphas chosen by apply_theme_colors. A value outside the enum yields -1, which set_style
// tests before using it as an index.
int theme_for(ButtonStyle style) {
    switch (style) {
    case ButtonStyle::Primary: return theme::Primary;
    case ButtonStyle::Secondary: return theme::Secondary;
    case ButtonStyle::Tertiary: return theme::Elevated;
    case ButtonStyle::Success: return theme::Success;
    case ButtonStyle::Warning: return theme::Warning;
    case ButtonStyle::Danger: return theme::Danger;
    case ButtonStyle::Basic: return theme::Elevated;
    }
    return -1;
}

int own_alpha(int index) { return get_theme_color(index)->a; }

// The numbers are typography rows, and they do not run in size order: Small uses row 6, Normal row
// 7, Large row 4 and Title row 2.
void apply_label_style(Element& e, LabelStyle style) {
    switch (style) {
    case LabelStyle::Small: e.set_typography(6); break;
    case LabelStyle::Normal: e.set_typography(7); break;
    case LabelStyle::Large: e.set_typography(4); break;
    case LabelStyle::Title: e.set_typography(2); break;
    }
}

// The resting focus ring: the primary colour, fully transparent.
Color resting_focus_color() {
    // Works on a copy, so the table entry keeps its own alpha. With the built-in palette the
    // result is {167, 191, 241, 0}.
    Color c = *get_theme_color(theme::PrimaryL);
    c.a = 0;
    return c;
}

} // namespace

// Blends each channel on its own, alpha included, and drops the fraction. Halfway from {247, 158,
// 8, 255} to {255, 215, 148, 255} gives {251, 186, 78, 255}: green comes to 186.5 and is cut to
// 186.
Color lerp_color(const Color& from, const Color& to, float t) {
    auto channel = [t](std::uint8_t a8, std::uint8_t b8) {
        float a = a8, b = b8;
        float v = (a == 0 || b == 0) ? t * b + (1 - t) * a : a + t * (b - a);
        // Values of t outside 0 to 1 return the nearer endpoint exactly, so nothing is
        // extrapolated.
        if (t <= 0) v = a;
        if (t >= 1) v = b;
        // Keeps float rounding from pushing a channel past either endpoint before it is narrowed
        // to a byte.
        v = std::fmin(std::fmax(v, std::fmin(a, b)), std::fmax(a, b));
        return std::uint8_t(int(v) & 0xFF);
    };
    return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), channel(from.a, to.a)};
}

// Turns the clock into a triangle wave between Secondary and SecondaryL. With a period of 750,
// phase 0 gives t = 1 (SecondaryL), phase 375 gives t = 0 (Secondary), and t then climbs back to
// 1. The phase comes from the common clock, so elements using the same period pulse in step. The
// period must not be 0, since it is a divisor.
Color pulse_theme_color(std::uint32_t period_ms) {
    std::int64_t ms = omnivale::time_since_start() / 1'000'000;
    std::int64_t phase = ms % period_ms;
    float t = std::fabs(2.0f * float(phase) / float(period_ms) - 1.0f);
    return lerp_color(*get_theme_color(theme::Secondary), *get_theme_color(theme::SecondaryL), t);
}

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
    apply_label_style(*this, style);
}

Label::Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style) : Label(id, parent, style) {
    set_text(text);
}

// Takes a typography row directly instead of a LabelStyle, for callers that need a row the styles
// do not offer.
Label::Label(ResourceId id, Element* parent, const std::string& text, std::uint32_t typography)
    : Element(id, parent, 0, "div", true) {
    set_typography(int(typography));
    set_text(text);
}

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) {
    set_src(std::string(src));
}

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) {
    set_src(std::string(src));
}

// An empty frame laid over its parent. A positive inset draws it within the parent, a negative one
// pushes it outside by its own width plus the offset.
PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float offset)
    : Element(id, parent, 0, "div", false) {
    // Written as a negated test so that zero, negative and NaN widths all fall back to the
    // default.
    if (!(width > 0)) width = border_width;
    set_border_width(width, Unit::Dp);
    set_position(0);
    set_pointer_events(0);
    set_inset(inside ? width : -(width + offset), Unit::Dp);
}

// With a 1.1 dp theme border the ring is 2.2 dp thick; the wide form has an offset of 4.4 dp and
// so an inset of -6.6 dp, the narrow one an inset of -4.4 dp.
FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide)
    : PseudoBorder(id, parent, false, 2 * border_width, wide ? 2 * 2 * border_width : 2 * border_width) {
    // Recorded together with the first real colour, because show_color skips any colour equal to
    // the recorded one.
    shown_color = resting_focus_color();
    set_border_color(shown_color);
}

// Runs on every update, so it touches the element only when the colour differs. An unfocused ring
// therefore costs just a comparison.
void FocusBorder::show_color(const Color& c) {
    if (c == shown_color) return;
    shown_color = c;
    set_border_color(c);
}

void FocusBorder::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    Element* owner = get_parent();
    if (owner && owner->is_style_enabled("focus"))
        show_color(pulse_theme_color(750));
    else
        show_color(resting_focus_color());
    // Each update requests the next one, which keeps the ring polling its parent. Without this the
    // pulse would freeze and a later focus change would go unnoticed.
    queue_update();
}

// Only records the style. The derived constructors call set_style once their children and text
// colours are in place.
ButtonBase::ButtonBase(ResourceId id, Element* parent, ButtonStyle button_style, int button_size, bool icon)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      style(button_style), size(button_size), icon_button(icon) {
    enable_focus();
}

// May be called again to restyle a button. The style objects are registered once, by address;
// later calls recolour the same objects and reapply them. An unknown style is stored but changes
// nothing visible.
void ButtonBase::set_style(ButtonStyle new_style) {
    style = new_style;
    if (theme_for(style) < 0) return;
    apply_theme_colors();
    if (!styles_registered) {
        styles_registered = true;
        add_style_with_name(&hover_style, "hover");
        add_style_with_name(&focus_style, "focus");
        add_style_with_name(&disabled_style, "disabled");
        // Applies when both states are on at once, which happens when a button is disabled while
        // the pointer rests on it.
        add_style(&hover_disabled_style, {"hover", "disabled"});
    }
    apply_styles();
}

// Picks border and background alphas for the resting and the highlighted state; hover and focus
// share the highlighted pair. Basic is invisible at rest, and Tertiary takes its alphas from the
// Elevated entries. Those alphas are read at this moment, so a later change to them in the theme
// needs another set_style.
void ButtonBase::apply_theme_colors() {
    int c = theme_for(style);
    int own_border, own_background, hover_border, hover_background;
    if (style == ButtonStyle::Tertiary) {
        own_border = own_alpha(theme::ElevatedBorder);
        own_background = own_alpha(theme::ElevatedSoft);
        hover_border = own_alpha(theme::ElevatedBorderHard);
        hover_background = own_alpha(theme::Elevated);
    } else if (style == ButtonStyle::Basic) {
        own_border = own_background = 0;
        hover_border = hover_background = own_alpha(theme::Elevated);
    } else {
        own_border = 204;
        own_background = 13;
        hover_border = 255;
        hover_background = 77;
    }
    set_border_theme_color(c, own_border);
    set_background_theme_color(c, own_background);
    for (Style* s : {&hover_style, &focus_style}) {
        s->set_border_theme_color(c, hover_border);
        s->set_background_theme_color(c, hover_background);
    }
    // A right shift by 2 quarters the alpha: 204 becomes 51 and 77 becomes 19. Icon buttons skip
    // this because their disabled style lowers the opacity instead.
    if (!icon_button) {
        disabled_style.set_border_theme_color(c, own_border >> 2);
        disabled_style.set_background_theme_color(c, own_background >> 2);
        hover_disabled_style.set_border_theme_color(c, hover_border >> 2);
        hover_disabled_style.set_background_theme_color(c, hover_background >> 2);
    }
}

// Runs the pressed callbacks while enabled, skipping empty ones, and maps the other events onto
// the named styles.
void ButtonBase::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled())
            for (const auto& callback : pressed_callbacks)
                if (callback) callback();
        break;
    case EventType::Focus: set_style_enabled("focus", event.get<EventFocus>().active); break;
    // A disabled button cannot gain the hover style, but the pointer leaving always clears it.
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active && is_enabled()); break;
    // The style, the cursor and focusability follow the enabled flag together, so a disabled
    // button also drops out of focus navigation.
    case EventType::Enable: {
        bool enabled_now = event.get<EventEnable>().active;
        set_style_enabled("disabled", !enabled_now);
        set_cursor(enabled_now ? 1 : 0);
        set_focus(enabled_now ? 1 : 0);
        break;
    }
    default: break;
    }
}

Button::Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle button_style, int button_size)
    : ButtonBase(id, parent, button_style, button_size, false) {
    // The border is drawn on top of this height, so both edges are subtracted: size 48 with a 1.1
    // dp border leaves 45.8.
    float inner = float(size) - 2 * border_width;
    set_display(5);
    set_position(1);
    set_flex_direction(0);
    set_align_items(2);
    set_justify_content(2);
    // Sizes 32 and 48 get the narrow padding, 9.8 dp with a 1.1 dp border; other sizes get 21.8.
    float padding = (size == 32 || size == 48) ? 12 - 2 * border_width : 24 - 2 * border_width;
    set_padding_left(padding);
    set_padding_right(padding);
    set_width_auto();
    set_height(inner);
    set_min_height(inner);
    set_max_height(inner);
    set_border_width(border_width);
    set_border_radius(radius_medium);
    ContextId ctx = get_current_context();
    FocusBorder* border = ctx.create_element<FocusBorder>(this, true);
    // The ring lies outside the button, so it needs a larger radius for its corners to follow the
    // button's.
    border->set_border_radius(4 * border_width + radius_medium);
    LabelStyle label_style = size == 48 ? LabelStyle::Normal : size == 32 ? LabelStyle::Small : LabelStyle::Large;
    label = ctx.create_element<Label>(this, text, label_style);
    set_cursor(1);
    set_theme_color(theme::Text);
    set_tab_index_auto();
    hover_style.set_theme_color(theme::Text);
    focus_style.set_theme_color(theme::Text);
    disabled_style.set_theme_color(theme::TextDim, 128);
    hover_disabled_style.set_theme_color(theme::Text, 128);
    // Comes last because it registers and applies the styles filled in above.
    set_style(button_style);
}

// The text lives in the child label, so it is forwarded there rather than set on the button
// itself.
void Button::set_text(std::string_view text) { label->set_text(text); }

IconButton::IconButton(ResourceId id, Element* parent, const std::string& icon_src, ButtonStyle button_style,
                       int button_size)
    : ButtonBase(id, parent, button_style, button_size, true) {
    float inner = float(size) - 2 * border_width;
    set_display(5);
    set_position(1);
    set_align_items(2);
    set_justify_content(2);
    set_width(inner);
    set_min_width(inner);
    set_max_width(inner);
    set_height(inner);
    set_min_height(inner);
    set_max_height(inner);
    set_border_width(border_width);
    // Half the inner side turns the square into a circle: size 32 with a 1.1 dp border gives a
    // side of 29.8 and a radius of 14.9.
    set_border_radius(inner * 0.5f);
    // Holds only until set_style at the end assigns the style's own border colour.
    set_border_theme_color(theme::Transparent);
    set_cursor(1);
    set_theme_color(theme::TextDim);
    set_tab_index_auto();
    set_opacity(1);
    hover_style.set_theme_color(theme::Text);
    focus_style.set_theme_color(theme::Text);
    disabled_style.set_theme_color(theme::TextDim);
    disabled_style.set_cursor(0);
    disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_theme_color(theme::TextDim);
    // Maps button size to icon width: 20 to 16, 32 to 24, 72 to 40, and any other size to 32.
    float icon_size = size == 20 ? 16 : size == 32 ? 24 : size == 72 ? 40 : 32;
    ContextId ctx = get_current_context();
    FocusBorder* border = ctx.create_element<FocusBorder>(this, true);
    border->set_border_radius(float(size) + 4 * border_width);
    icon = ctx.create_element<Svg>(this, icon_src);
    icon->set_width(icon_size);
    icon->set_theme_color(theme::TextDim);
    set_style(button_style);
}

// The base class handles callbacks and styles first. The icon has a theme colour of its own, set
// in the constructor, so it is tinted here separately.
void IconButton::process_event(const Event& event) {
    ButtonBase::process_event(event);
    switch (event.type) {
    case EventType::Focus: icon->set_theme_color(event.get<EventFocus>().active ? theme::Text : theme::TextDim); break;
    case EventType::Hover: icon->set_theme_color(event.get<EventHover>().active ? theme::Text : theme::TextDim); break;
    case EventType::Enable: icon->set_theme_color(theme::TextDim); break;
    default: break;
    }
}

} // namespace tarnixui
