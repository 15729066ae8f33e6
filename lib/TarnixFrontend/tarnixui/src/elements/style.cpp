/*
 * Translates typed style values into RmlUi properties and keeps them in property_map, one entry
 * per PropertyId, so the last setter to touch a property wins. The named setters funnel through
 * set_length, set_keyword, set_colour_value or a direct call into set_property, the single point
 * where the map is written. Shorthands such as padding, border and gap are split into their
 * separate sides, so a later call for one side overrides just that side. Two features read the map
 * back before writing: hide and show, which also share saved_display, and the transform setters,
 * which merge into the transform already stored.
 */
#include <tarnixui/element.h>
#include <tarnixui/style.h>
#include <tarnixui/theme.h>

namespace tarnixui {

using Rml::PropertyId;

// A value outside the enum maps to UNKNOWN rather than to some usable unit.
Rml::Unit to_rml(Unit unit) {
    switch (unit) {
    case Unit::Px: return Rml::Unit::PX;
    case Unit::Dp: return Rml::Unit::DP;
    case Unit::Percent: return Rml::Unit::PERCENT;
    }
    return Rml::Unit::UNKNOWN;
}

namespace {

PropertyId nav_property(NavDirection dir) {
    switch (dir) {
    case NavDirection::Up: return PropertyId::NavUp;
    case NavDirection::Right: return PropertyId::NavRight;
    case NavDirection::Down: return PropertyId::NavDown;
    case NavDirection::Left: return PropertyId::NavLeft;
    }
    return PropertyId::Invalid;
}

// Works on a copy, so the theme's own colour stays unchanged. An alpha of -1 keeps the theme's
// alpha; anything else is cut to its low byte, so 128 stays 128 and 256 becomes 0. index must name
// an existing theme colour, as the result is dereferenced directly.
Color theme_color_with_alpha(int index, int alpha) {
    Color c = *get_theme_color(index);
    if (alpha != -1) c.a = std::uint8_t(alpha & 0xFF);
    return c;
}

} // namespace

Style::Style(ResourceId id) : resource_id(id) {}
Style::~Style() = default;

// Replaces any earlier value of the same property, whatever its type: a length can take the place
// of a keyword and the reverse.
void Style::set_property(PropertyId id, const Rml::Property& property) { property_map[id] = property; }
void Style::remove_property(PropertyId id) { property_map.erase(id); }

void Style::set_nav_auto(NavDirection dir) { set_keyword(nav_property(dir), int(Rml::Style::Nav::Auto)); }
void Style::set_nav_none(NavDirection dir) { set_keyword(nav_property(dir), int(Rml::Style::Nav::None)); }
// Stores the target as an id selector, not as a pointer, so the style does not keep the element
// alive. The id is read now, and a later change of it is not followed. target must not be null.
void Style::set_nav(NavDirection dir, Element* target) {
    set_property(nav_property(dir), Rml::Property(std::string("#") + target->get_id(), Rml::Unit::STRING));
}
// The selector is stored exactly as given, so an id needs its leading # from the caller.
void Style::set_nav_manual(NavDirection dir, const std::string& selector) {
    set_property(nav_property(dir), Rml::Property(selector, Rml::Unit::STRING));
}

void Style::set_length(PropertyId id, float value, Unit unit) { set_property(id, Rml::Property(value, to_rml(unit))); }
// The keyword is stored as a plain integer with no range check. Setters that take a raw number
// from a caller therefore limit it before they come here.
void Style::set_keyword(PropertyId id, int keyword) { set_property(id, Rml::Property(keyword, Rml::Unit::KEYWORD)); }
void Style::set_colour_value(PropertyId id, const Color& c) {
    set_property(id, Rml::Property(Rml::Colourb(c.r, c.g, c.b, c.a), Rml::Unit::COLOUR));
}

// The caller's numbers are translated, not cast, because RmlUi numbers its positions differently.
// Any value other than 0 or 1 leaves the current position as it was.
void Style::set_position(std::uint32_t position) {
    if (position == 0) set_keyword(PropertyId::Position, int(Rml::Style::Position::Absolute));
    if (position == 1) set_keyword(PropertyId::Position, int(Rml::Style::Position::Relative));
}
void Style::set_left(float v, Unit u) { set_length(PropertyId::Left, v, u); }
void Style::set_top(float v, Unit u) { set_length(PropertyId::Top, v, u); }
void Style::set_right(float v, Unit u) { set_length(PropertyId::Right, v, u); }
void Style::set_bottom(float v, Unit u) { set_length(PropertyId::Bottom, v, u); }
void Style::set_inset(float v, Unit u) {
    set_top(v, u);
    set_left(v, u);
    set_right(v, u);
    set_bottom(v, u);
}
void Style::set_width(float v, Unit u) { set_length(PropertyId::Width, v, u); }
void Style::set_height(float v, Unit u) { set_length(PropertyId::Height, v, u); }
// Auto is keyword 0 in the same slot that holds a length, so it cancels an earlier set_width and
// is cancelled by a later one.
void Style::set_width_auto() { set_keyword(PropertyId::Width, 0); }
void Style::set_height_auto() { set_keyword(PropertyId::Height, 0); }
void Style::set_min_width(float v, Unit u) { set_length(PropertyId::MinWidth, v, u); }
void Style::set_min_height(float v, Unit u) { set_length(PropertyId::MinHeight, v, u); }
void Style::set_max_width(float v, Unit u) { set_length(PropertyId::MaxWidth, v, u); }
void Style::set_max_height(float v, Unit u) { set_length(PropertyId::MaxHeight, v, u); }
void Style::set_padding(float v, Unit u) {
    set_padding_left(v, u);
    set_padding_top(v, u);
    set_padding_right(v, u);
    set_padding_bottom(v, u);
}
void Style::set_padding_left(float v, Unit u) { set_length(PropertyId::PaddingLeft, v, u); }
void Style::set_padding_top(float v, Unit u) { set_length(PropertyId::PaddingTop, v, u); }
void Style::set_padding_right(float v, Unit u) { set_length(PropertyId::PaddingRight, v, u); }
void Style::set_padding_bottom(float v, Unit u) { set_length(PropertyId::PaddingBottom, v, u); }
void Style::set_margin(float v, Unit u) {
    set_margin_left(v, u);
    set_margin_top(v, u);
    set_margin_right(v, u);
    set_margin_bottom(v, u);
}
void Style::set_margin_left(float v, Unit u) { set_length(PropertyId::MarginLeft, v, u); }
void Style::set_margin_top(float v, Unit u) { set_length(PropertyId::MarginTop, v, u); }
void Style::set_margin_right(float v, Unit u) { set_length(PropertyId::MarginRight, v, u); }
void Style::set_margin_bottom(float v, Unit u) { set_length(PropertyId::MarginBottom, v, u); }
// Sets the four margins to auto. Calling set_margin_left or another single side afterwards leaves
// the remaining sides on auto.
void Style::set_margin_auto() {
    set_keyword(PropertyId::MarginLeft, 0);
    set_keyword(PropertyId::MarginTop, 0);
    set_keyword(PropertyId::MarginRight, 0);
    set_keyword(PropertyId::MarginBottom, 0);
}
void Style::set_margin_left_auto() { set_keyword(PropertyId::MarginLeft, 0); }
void Style::set_margin_right_auto() { set_keyword(PropertyId::MarginRight, 0); }
void Style::set_border_width(float v, Unit u) {
    set_length(PropertyId::BorderTopWidth, v, u);
    set_length(PropertyId::BorderBottomWidth, v, u);
    set_length(PropertyId::BorderLeftWidth, v, u);
    set_length(PropertyId::BorderRightWidth, v, u);
}
void Style::set_border_left_width(float v, Unit u) { set_length(PropertyId::BorderLeftWidth, v, u); }
void Style::set_border_top_width(float v, Unit u) { set_length(PropertyId::BorderTopWidth, v, u); }
void Style::set_border_bottom_width(float v, Unit u) { set_length(PropertyId::BorderBottomWidth, v, u); }
void Style::set_border_radius(float v, Unit u) {
    set_border_top_left_radius(v, u);
    set_border_top_right_radius(v, u);
    set_border_bottom_left_radius(v, u);
    set_border_bottom_right_radius(v, u);
}
void Style::set_border_top_left_radius(float v, Unit u) { set_length(PropertyId::BorderTopLeftRadius, v, u); }
void Style::set_border_top_right_radius(float v, Unit u) { set_length(PropertyId::BorderTopRightRadius, v, u); }
void Style::set_border_bottom_left_radius(float v, Unit u) { set_length(PropertyId::BorderBottomLeftRadius, v, u); }
void Style::set_border_bottom_right_radius(float v, Unit u) {
    set_length(PropertyId::BorderBottomRightRadius, v, u);
}
void Style::set_background_color(const Color& c) { set_colour_value(PropertyId::BackgroundColor, c); }
// The theme colour is looked up at the time of the call and stored as a fixed value. After a theme
// change the setter has to be called again to pick up the new colour.
void Style::set_background_theme_color(int index, int alpha) {
    set_background_color(theme_color_with_alpha(index, alpha));
}
// Each side has its own colour entry, which is why the single-side theme setters below can
// recolour one edge after this call.
void Style::set_border_color(const Color& c) {
    set_colour_value(PropertyId::BorderTopColor, c);
    set_colour_value(PropertyId::BorderBottomColor, c);
    set_colour_value(PropertyId::BorderLeftColor, c);
    set_colour_value(PropertyId::BorderRightColor, c);
}
void Style::set_border_theme_color(int index, int alpha) { set_border_color(theme_color_with_alpha(index, alpha)); }
void Style::set_border_left_theme_color(int index, int alpha) {
    set_colour_value(PropertyId::BorderLeftColor, theme_color_with_alpha(index, alpha));
}
void Style::set_border_top_theme_color(int index, int alpha) {
    set_colour_value(PropertyId::BorderTopColor, theme_color_with_alpha(index, alpha));
}
void Style::set_border_bottom_theme_color(int index, int alpha) {
    set_colour_value(PropertyId::BorderBottomColor, theme_color_with_alpha(index, alpha));
}
void Style::set_color(const Color& c) { set_colour_value(PropertyId::Color, c); }
void Style::set_theme_color(int index, int alpha) { set_color(theme_color_with_alpha(index, alpha)); }
void Style::set_image_theme_color(int index, int alpha) {
    set_colour_value(PropertyId::ImageColor, theme_color_with_alpha(index, alpha));
}
// Values other than 0 and 1 leave the cursor property untouched.
void Style::set_cursor(std::uint32_t cursor) {
    if (cursor == 1) set_property(PropertyId::Cursor, Rml::Property(std::string("pointer"), Rml::Unit::STRING));
    if (cursor == 0) set_property(PropertyId::Cursor, Rml::Property(std::string(), Rml::Unit::STRING));
}
void Style::set_opacity(float opacity) { set_property(PropertyId::Opacity, Rml::Property(opacity, Rml::Unit::NUMBER)); }

// Values up to 13 pass straight through as RmlUi keywords and larger ones become Block. A non-zero
// value is also remembered for show; 0 is left out, since remembering it would make show hide the
// element again.
void Style::set_display(std::uint32_t display) {
    set_keyword(PropertyId::Display, display <= 13 ? int(display) : int(Rml::Style::Display::Block));
    if (display != 0) saved_display = display;
}

// An out-of-range number falls back to keyword 0 here, as it does in the align, overflow, text and
// drag setters. It still overwrites the earlier value, unlike setters such as set_font_style that
// ignore bad input.
void Style::set_justify_content(std::uint32_t v) { set_keyword(PropertyId::JustifyContent, v <= 5 ? int(v) : 0); }
void Style::set_flex_grow(float v) { set_property(PropertyId::FlexGrow, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_shrink(float v) { set_property(PropertyId::FlexShrink, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_basis(float v, Unit u) { set_length(PropertyId::FlexBasis, v, u); }
void Style::set_flex_basis_auto() { set_keyword(PropertyId::FlexBasis, 0); }
// Resets the basis to auto as well, so a basis set earlier is lost; set_flex_with_unit is the
// variant that takes one.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}
void Style::set_flex_with_unit(float grow, float shrink, float basis, Unit unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, unit);
}
void Style::set_flex_direction(std::uint32_t direction) {
    using FD = Rml::Style::FlexDirection;
    // The table is needed because RmlUi orders these values differently: 1 means Column here,
    // while a plain cast of 1 would give RowReverse. Numbers of 4 and above are ignored and the
    // old direction stays.
    static const FD map[] = {FD::Row, FD::Column, FD::RowReverse, FD::ColumnReverse};
    if (direction < 4) set_keyword(PropertyId::FlexDirection, int(map[direction]));
}
void Style::set_align_items(std::uint32_t v) { set_keyword(PropertyId::AlignItems, v <= 4 ? int(v) : 0); }
// Writes both axes, so a different value for one axis has to be set after this call.
void Style::set_overflow(std::uint32_t v) {
    set_overflow_x(v);
    set_overflow_y(v);
}
void Style::set_overflow_x(std::uint32_t v) { set_keyword(PropertyId::OverflowX, v <= 3 ? int(v) : 0); }
void Style::set_overflow_y(std::uint32_t v) { set_keyword(PropertyId::OverflowY, v <= 3 ? int(v) : 0); }
void Style::set_font_size(float v, Unit u) { set_length(PropertyId::FontSize, v, u); }
void Style::set_line_height(float v, Unit u) { set_length(PropertyId::LineHeight, v, u); }
// Numbers above 1 are ignored and the earlier font style stays.
void Style::set_font_style(std::uint32_t style) {
    if (style <= 1) set_keyword(PropertyId::FontStyle, int(style));
}
// Keeps the low 16 bits and passes the weight through as a number: 700 is stored as 700.
void Style::set_font_weight(std::uint32_t weight) { set_keyword(PropertyId::FontWeight, int(weight & 0xFFFF)); }
// Applies one typography row as a set, with its sizes in dp. The font family is not part of it and
// stays as set. row must name an existing entry, because the result is dereferenced directly. A
// single text property that should differ from the row has to be set after this call.
void Style::set_typography(int row) {
    const Typography& t = *get_typography(row);
    set_font_size(t.size, Unit::Dp);
    set_length(PropertyId::LetterSpacing, t.letter_spacing, Unit::Dp);
    set_line_height(t.line_height, Unit::Dp);
    set_font_weight(t.weight);
    set_font_style(t.style);
}
void Style::set_font_family(const std::string& family) {
    set_property(PropertyId::FontFamily, Rml::Property(family, Rml::Unit::STRING));
}
void Style::set_text_align(std::uint32_t v) { set_keyword(PropertyId::TextAlign, v <= 3 ? int(v) : 0); }
void Style::set_white_space(std::uint32_t v) { set_keyword(PropertyId::WhiteSpace, v <= 4 ? int(v) : 0); }
void Style::set_text_transform(std::uint32_t v) { set_keyword(PropertyId::TextTransform, v <= 3 ? int(v) : 0); }
void Style::set_gap(float v, Unit u) {
    set_row_gap(v, u);
    set_column_gap(v, u);
}
void Style::set_row_gap(float v, Unit u) { set_length(PropertyId::RowGap, v, u); }
void Style::set_column_gap(float v, Unit u) { set_length(PropertyId::ColumnGap, v, u); }
void Style::set_drag(std::uint32_t v) { set_keyword(PropertyId::Drag, v <= 4 ? int(v) : 0); }
// Just two results are possible: 1 gives keyword 1, and any other number gives 0.
void Style::set_tab_index(std::uint32_t v) { set_keyword(PropertyId::TabIndex, v == 1 ? 1 : 0); }
// Auto is the value that the tab search and the arrow-key fallback look for.
void Style::set_tab_index_auto() { set_keyword(PropertyId::TabIndex, int(Rml::Style::TabIndex::Auto)); }
// Takes the element itself out of the tab search, while its descendants are still searched.
void Style::set_tab_index_none() { set_keyword(PropertyId::TabIndex, int(Rml::Style::TabIndex::None)); }
// Keeps the low byte only. Any value other than Auto also shuts the element's descendants out of
// the tab search, which is a wider effect than turning off the tab index.
void Style::set_focus(std::uint32_t v) { set_keyword(PropertyId::Focus, int(v & 0xFF)); }
void Style::set_pointer_events(std::uint32_t v) {
    if (v <= 1) set_keyword(PropertyId::PointerEvents, int(v));
}

// Translation, scale and rotation share the single Transform property. They go through
// apply_transform so that setting one keeps the others.
void Style::set_translate_2D(float x, float y, Unit unit) {
    apply_transform(Rml::Transforms::Translate2D(x, y, to_rml(unit)));
}
void Style::set_scale_2D(float x, float y) { apply_transform(Rml::Transforms::Scale2D(x, y)); }
void Style::set_rotation(float degrees) { apply_transform(Rml::Transforms::Rotate2D(degrees, Rml::Unit::DEG)); }

// Without a stored display the answer is 1, RmlUi's number for Block, so hide has something to
// restore for a style whose display was not set. Integers outside 0 to 13 also read as 1.
std::uint32_t Style::get_display() const {
    auto it = property_map.find(PropertyId::Display);
    if (it == property_map.end()) return 1;
    if (it->second.value.GetType() != Rml::Variant::INT) return 0;
    int v = it->second.value.Get<int>(0);
    return v < 0 || v >= 14 ? 1 : std::uint32_t(v);
}

void Style::hide() {
    std::uint32_t display = get_display();
    // A second hide must stop here; otherwise 0 would be saved and show could no longer bring the
    // element back.
    if (display == 0) return;
    // Saved from the map because the display may have come from the default or from set_property,
    // neither of which updates saved_display. With display 5, hide saves 5 and stores 0, and show
    // then stores 5 again.
    saved_display = display;
    set_display(0);
}

void Style::show() { set_display(saved_display); }

// Returns null if no transform is stored or the entry holds another type; apply_transform then
// starts from an empty list.
Rml::TransformPtr Style::get_transform() const {
    auto it = property_map.find(PropertyId::Transform);
    if (it == property_map.end() || it->second.value.GetType() != Rml::Variant::TRANSFORMPTR) return nullptr;
    return it->second.value.Get<Rml::TransformPtr>(nullptr);
}

// Keeps one primitive of each kind. A kind already present is replaced in place, since the order
// of transforms changes the result; a new kind goes to the end. With translate and rotate stored,
// a new translate gives the new translate then rotate, and a scale after that becomes the third.
void Style::apply_transform(const Rml::TransformPrimitive& primitive) {
    std::vector<Rml::TransformPrimitive> primitives;
    bool replaced = false;
    if (Rml::TransformPtr old = get_transform()) {
        for (const Rml::TransformPrimitive& p : old->GetPrimitives()) {
            if (p.index() == primitive.index()) {
                primitives.push_back(primitive);
                replaced = true;
            } else {
                primitives.push_back(p);
            }
        }
    }
    if (!replaced) primitives.push_back(primitive);
    // A new transform is made instead of editing the old one, which is held by shared pointer and
    // may still be in use by another holder.
    set_property(PropertyId::Transform,
                 Rml::Property(Rml::Transform::MakeProperty(std::move(primitives)), Rml::Unit::TRANSFORM));
}

} // namespace tarnixui
