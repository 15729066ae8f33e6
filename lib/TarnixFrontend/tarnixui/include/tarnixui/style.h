/*
 * Callers describe a look through named setters that take numbers, units, colours or theme indices
 * rather than style-sheet text. Those setters are not virtual, while set_property, remove_property
 * and the navigation calls are, so a derived class changes where a value ends up by overriding
 * that small group. Recorded values sit in one map keyed by property id, which has room for a
 * single value per property, and get_properties hands that map to whoever applies the look.
 */
#pragma once

// A typed front end to engine properties. An Element is a Style applied to its
// engine element at once; a plain Style only records values, for conditional
// looks (hover, focus, disabled) that an element applies by name.

#include <tarnixui/handles.h>
#include <tarnixui/theme.h>

#include <Rml/Property.h>

#include <cstdint>
#include <map>
#include <string>

namespace tarnixui {

// These numbers are not the engine's own unit values, which are bit flags, so convert with to_rml
// instead of casting. Dp scales with the context's density ratio: 10 dp at a ratio of 1.5 is 15
// px, while 10 px stays 10.
enum class Unit : std::uint32_t { Px = 0, Dp = 1, Percent = 2 };

enum class NavDirection : std::uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };

Rml::Unit to_rml(Unit unit);

class Style {
public:
    // The default id lets a conditional look be a plain member, as in Option and Select, without a
    // slot in a context's resource table. Being explicit, it keeps a bare ResourceId from turning
    // into a Style unnoticed.
    explicit Style(ResourceId id = null_resource);
    // Must stay virtual: a context owns its resources as unique_ptr<Style>, so an element is
    // deleted through this base, and its own strings, vectors and callbacks have to be destroyed
    // too.
    virtual ~Style();

    virtual void set_property(Rml::PropertyId id, const Rml::Property& property);
    virtual void remove_property(Rml::PropertyId id);
    virtual void set_nav_auto(NavDirection dir);
    virtual void set_nav_none(NavDirection dir);
    virtual void set_nav(NavDirection dir, Element* target);
    virtual void set_nav_manual(NavDirection dir, const std::string& selector);
    // Lets code that holds only a Style pointer, as the resource table does, tell an element from
    // a plain style.
    virtual bool is_element() const { return false; }

    ResourceId get_resource_id() const { return resource_id; }
    // A reference to the live map, valid only while this Style lives. Entries come in property id
    // order, not in the order the setters ran, so nothing that replays them may depend on call
    // order.
    const std::map<Rml::PropertyId, Rml::Property>& get_properties() const { return property_map; }

    // Keyword setters take bare numbers, so the compiler cannot catch a value meant for another
    // property; 1 means block only to set_display.
    void set_position(std::uint32_t position);
    void set_left(float value, Unit unit = Unit::Dp);
    void set_top(float value, Unit unit = Unit::Dp);
    void set_right(float value, Unit unit = Unit::Dp);
    void set_bottom(float value, Unit unit = Unit::Dp);
    void set_inset(float value, Unit unit = Unit::Dp);
    void set_width(float value, Unit unit = Unit::Dp);
    void set_height(float value, Unit unit = Unit::Dp);
    // The keyword auto carries no number, so it cannot go through a value and unit pair and needs
    // its own call.
    void set_width_auto();
    void set_height_auto();
    void set_min_width(float value, Unit unit = Unit::Dp);
    void set_min_height(float value, Unit unit = Unit::Dp);
    void set_max_width(float value, Unit unit = Unit::Dp);
    void set_max_height(float value, Unit unit = Unit::Dp);
    void set_padding(float value, Unit unit = Unit::Dp);
    void set_padding_left(float value, Unit unit = Unit::Dp);
    void set_padding_top(float value, Unit unit = Unit::Dp);
    void set_padding_right(float value, Unit unit = Unit::Dp);
    void set_padding_bottom(float value, Unit unit = Unit::Dp);
    void set_margin(float value, Unit unit = Unit::Dp);
    void set_margin_left(float value, Unit unit = Unit::Dp);
    void set_margin_top(float value, Unit unit = Unit::Dp);
    void set_margin_right(float value, Unit unit = Unit::Dp);
    void set_margin_bottom(float value, Unit unit = Unit::Dp);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_right_auto();
    void set_border_width(float value, Unit unit = Unit::Dp);
    void set_border_left_width(float value, Unit unit = Unit::Dp);
    void set_border_top_width(float value, Unit unit = Unit::Dp);
    void set_border_bottom_width(float value, Unit unit = Unit::Dp);
    void set_border_radius(float value, Unit unit = Unit::Dp);
    void set_border_top_left_radius(float value, Unit unit = Unit::Dp);
    void set_border_top_right_radius(float value, Unit unit = Unit::Dp);
    void set_border_bottom_left_radius(float value, Unit unit = Unit::Dp);
    void set_border_bottom_right_radius(float value, Unit unit = Unit::Dp);
    void set_background_color(const Color& color);
    // The theme table does not validate the index, so keep it within 0-92. The default alpha of -1
    // lies outside a channel's 0-255 and so cannot be confused with a real one; 0 is a genuine,
    // fully transparent alpha.
    void set_background_theme_color(int index, int alpha = -1);
    void set_border_color(const Color& color);
    void set_border_theme_color(int index, int alpha = -1);
    void set_border_left_theme_color(int index, int alpha = -1);
    void set_border_top_theme_color(int index, int alpha = -1);
    void set_border_bottom_theme_color(int index, int alpha = -1);
    void set_color(const Color& color);
    void set_theme_color(int index, int alpha = -1);
    void set_image_theme_color(int index, int alpha = -1);
    void set_cursor(std::uint32_t cursor);
    void set_opacity(float opacity);
    void set_display(std::uint32_t display);
    void set_justify_content(std::uint32_t value);
    void set_flex_grow(float value);
    void set_flex_shrink(float value);
    void set_flex_basis(float value, Unit unit = Unit::Dp);
    void set_flex_basis_auto();
    void set_flex(float grow, float shrink);
    void set_flex_with_unit(float grow, float shrink, float basis, Unit unit);
    void set_flex_direction(std::uint32_t direction);
    void set_align_items(std::uint32_t value);
    void set_overflow(std::uint32_t value);
    void set_overflow_x(std::uint32_t value);
    void set_overflow_y(std::uint32_t value);
    void set_font_size(float value, Unit unit = Unit::Dp);
    // The value is a length, not a multiple of the font size: 1.5 with the default unit means 1.5
    // dp.
    void set_line_height(float value, Unit unit = Unit::Dp);
    void set_font_style(std::uint32_t style);
    void set_font_weight(std::uint32_t weight);
    // Rows run from 0 to 7, and the theme table does not check them.
    void set_typography(int row);
    void set_font_family(const std::string& family);
    void set_text_align(std::uint32_t value);
    void set_white_space(std::uint32_t value);
    void set_text_transform(std::uint32_t value);
    void set_gap(float value, Unit unit = Unit::Dp);
    void set_row_gap(float value, Unit unit = Unit::Dp);
    void set_column_gap(float value, Unit unit = Unit::Dp);
    void set_drag(std::uint32_t value);
    void set_tab_index(std::uint32_t value);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_focus(std::uint32_t value);
    void set_pointer_events(std::uint32_t value);
    // The engine keeps translation, scale and rotation as primitives of one transform property,
    // and their order matters: translating by 10 along x and then rotating 90 degrees puts the
    // origin at (10, 0), the reverse at (0, 10).
    void set_translate_2D(float x, float y, Unit unit = Unit::Dp);
    void set_scale_2D(float x, float y);
    void set_rotation(float degrees);

    // 1 (block) when never set; 0 for a recorded value that is no integer.
    std::uint32_t get_display() const;
    void hide();
    void show();
    // The pointer shares ownership, so changing the transform through it changes it for every
    // other holder.
    Rml::TransformPtr get_transform() const;
    void apply_transform(const Rml::TransformPrimitive& primitive);

protected:
    std::map<Rml::PropertyId, Rml::Property> property_map;
    // Starts at block, the same answer get_display gives when no display was ever set.
    std::uint32_t saved_display = 1;
    ResourceId resource_id;

private:
    void set_length(Rml::PropertyId id, float value, Unit unit);
    void set_keyword(Rml::PropertyId id, int keyword);
    void set_colour_value(Rml::PropertyId id, const Color& color);
};

} // namespace tarnixui
