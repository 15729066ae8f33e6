// Resolved style values of an element after cascade and inheritance.
#pragma once

#include <Rml/Property.h>

namespace Rml {

// A length resolved to pixels, or a percentage still to be resolved, or auto/none.
// Packed into five bytes: a box has some twenty of them, which the layout reads for
// every box, and a box's layout values then take a cache line less.
struct [[gnu::packed]] LengthPercentageAuto {
    enum Type : uint8_t { Auto, Length, Percentage, None } type = Auto;
    float value = 0;
    LengthPercentageAuto() = default;
    LengthPercentageAuto(Type t, float v = 0) : type(t), value(v) {}
    // Pixels against `base`; `fallback` for auto and none.
    float Resolve(float base, float fallback) const {
        return type == Length ? value : type == Percentage ? value * 0.01f * base : fallback;
    }
    bool IsDefinite(bool base_known) const { return type == Length || (type == Percentage && base_known); }
};
using LengthPercentage = LengthPercentageAuto;

struct ComputedValues {
    // What the layout reads of every box comes first and together, in a few cache lines;
    // what only painting, hit testing and input read follows.
    Style::Display display = Style::Display::Inline;
    Style::Position position = Style::Position::Static;
    Style::BoxSizing box_sizing = Style::BoxSizing::ContentBox;
    Style::Overflow overflow_x = Style::Overflow::Visible, overflow_y = Style::Overflow::Visible;
    Style::Visibility visibility = Style::Visibility::Visible;
    Style::TextAlign text_align = Style::TextAlign::Left;
    Style::TextTransform text_transform = Style::TextTransform::None;
    Style::WhiteSpace white_space = Style::WhiteSpace::Normal;
    Style::FlexDirection flex_direction = Style::FlexDirection::Row;
    Style::FlexWrap flex_wrap = Style::FlexWrap::Nowrap;
    Style::JustifyContent justify_content = Style::JustifyContent::FlexStart;
    Style::AlignItems align_items = Style::AlignItems::Stretch;
    Style::AlignSelf align_self = Style::AlignSelf::Auto;
    Style::AlignContent align_content = Style::AlignContent::Stretch;
    // With the keywords, in the first line: all that the layout reads of a text node.
    float font_size = 12;
    float line_height = 14.4f;
    float letter_spacing = 0;

    LengthPercentageAuto width, height, min_width{LengthPercentageAuto::Length, 0},
        min_height{LengthPercentageAuto::Length, 0};
    LengthPercentageAuto max_width{LengthPercentageAuto::None}, max_height{LengthPercentageAuto::None};
    LengthPercentageAuto margin[4]{{LengthPercentageAuto::Length},
                                   {LengthPercentageAuto::Length},
                                   {LengthPercentageAuto::Length},
                                   {LengthPercentageAuto::Length}};
    LengthPercentage padding[4]{{LengthPercentageAuto::Length},
                                {LengthPercentageAuto::Length},
                                {LengthPercentageAuto::Length},
                                {LengthPercentageAuto::Length}};
    float border_width[4] = {};
    LengthPercentageAuto inset[4]; // top, right, bottom, left

    float flex_grow = 0, flex_shrink = 1;
    LengthPercentageAuto flex_basis;
    LengthPercentage row_gap{LengthPercentageAuto::Length}, column_gap{LengthPercentageAuto::Length};

    int z_index = 0;
    bool z_index_auto = true;

    Style::FontStyle font_style = Style::FontStyle::Normal;
    int font_weight = 400;
    String font_family;

    TransformPtr transform;
    LengthPercentage transform_origin_x{LengthPercentageAuto::Percentage, 50},
        transform_origin_y{LengthPercentageAuto::Percentage, 50};

    Colourb border_color[4] = {Colourb(0, 0, 0, 0), Colourb(0, 0, 0, 0), Colourb(0, 0, 0, 0), Colourb(0, 0, 0, 0)};
    float border_radius[4] = {}; // top-left, top-right, bottom-right, bottom-left
    Colourb background_color{0, 0, 0, 0};
    Colourb color{255, 255, 255, 255};
    Colourb image_color{255, 255, 255, 255};
    bool image_color_set = false; // image-color was declared, not the default
    float opacity = 1;

    String cursor;
    Style::Drag drag = Style::Drag::None;
    Style::TabIndex tab_index = Style::TabIndex::None;
    Style::Focus focus = Style::Focus::Auto;
    Style::PointerEvents pointer_events = Style::PointerEvents::Auto;
};

} // namespace Rml
