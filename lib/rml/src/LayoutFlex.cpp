// Flex layout: what a flex container asks of each item, out of line (the
// container's own layout is in LayoutFlex.h).
#include "LayoutFlex.h"

namespace Rml::detail::layout {

// Tells whether the content of `e` may lay out differently once its height is known. Only `e` and
// its direct children are looked at, not deeper descendants.
bool heights_depend_on(Element* e) {
    const ComputedValues& cv = cv_of(e);
    // A wrapping column breaks its lines against its own height, so it depends on it even when no
    // child has a percentage.
    if (cv.display == Style::Display::Flex && cv.flex_direction != Style::FlexDirection::Row &&
        cv.flex_direction != Style::FlexDirection::RowReverse && cv.flex_wrap != Style::FlexWrap::Nowrap)
        return true;
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        if (is_text_node(c) || c->GetState().scrollbar) continue;
        const ComputedValues& ccv = cv_of(c);
        // The basis counts whatever the container's direction, so a percentage basis in a row also
        // answers true.
        for (const LPA* v :
             {&ccv.height, &ccv.min_height, &ccv.max_height, &ccv.flex_basis, &ccv.inset[TOP], &ccv.inset[BOTTOM]})
            if (v->type == LPA::Percentage) return true;
    }
    return false;
}

void flex_text_item(FlexItem& it, Element* c, bool row, Style::AlignItems container_align) {
    auto& cst = c->GetState();
    const ComputedValues& icv = cst.computed;
    FontHandle font = font_for(c);
    float w = text_line_width(c, font, icv);
    const FontMetrics& m = cst.font_metrics;
    cst.box = Box(Vector2f(w, icv.line_height));
    // Half the leading goes above the glyphs: line height 20, ascent 11 and descent 4 give 2.5. A
    // line height below ascent plus descent gives a negative offset.
    Vector2f at(0, (icv.line_height - m.ascent - m.descent) * 0.5f);
    // The text as shown; copied only when a transform changes it.
    String transformed;
    if (icv.text_transform != Style::TextTransform::None) transformed = transform_text(cst.text, icv.text_transform);
    const String& text = icv.text_transform != Style::TextTransform::None ? transformed : cst.text;
    // The comparison is with the transformed text, since that is what a fragment holds.
    if (cst.fragments.size() == 1 && cst.fragments[0].text == text) {
        // The same line again: keep the fragment and the glyphs shaped for it.
        TextFragment& f = cst.fragments[0];
        f.position = at;
        f.width = w;
        f.baseline = m.ascent;
    } else {
        cst.fragments = {make_fragment(at, w, m.ascent, text)};
    }
    it.base = row ? w : icv.line_height;
    it.cross = row ? icv.line_height : w;
    it.min_main = 0;
    // A text line keeps its line height, so stretching falls back to the start edge.
    it.align = container_align == Style::AlignItems::Stretch ? Style::AlignItems::FlexStart : container_align;
}

// Fills in the item's margins, factors, alignment and base size, and returns its main-axis padding
// and border. `it.base` is a border-box size, and stays kIndefinite when the caller has to take it
// from the content.
float flex_item_start(FlexItem& it, Element* c, bool row, float content_w, float main_size,
                      Style::AlignItems container_align) {
    const ComputedValues& icv = cv_of(c);
    // An indefinite content width is negative, so percentage edges resolve against zero instead.
    const Box b = resolve_edges(c, content_w < 0 ? 0 : content_w);
    it.main_margin_start = row ? b.GetEdge(BoxArea::Margin, LEFT) : b.GetEdge(BoxArea::Margin, TOP);
    it.main_margin_end = row ? b.GetEdge(BoxArea::Margin, RIGHT) : b.GetEdge(BoxArea::Margin, BOTTOM);
    it.cross_margin_start = row ? b.GetEdge(BoxArea::Margin, TOP) : b.GetEdge(BoxArea::Margin, LEFT);
    it.cross_margin_end = row ? b.GetEdge(BoxArea::Margin, BOTTOM) : b.GetEdge(BoxArea::Margin, RIGHT);
    it.auto_main_start = icv.margin[row ? LEFT : TOP].type == LPA::Auto;
    it.auto_main_end = icv.margin[row ? RIGHT : BOTTOM].type == LPA::Auto;
    it.auto_cross_start = icv.margin[row ? TOP : LEFT].type == LPA::Auto;
    it.auto_cross_end = icv.margin[row ? BOTTOM : RIGHT].type == LPA::Auto;
    it.grow = icv.flex_grow;
    it.shrink = icv.flex_shrink;
    // Auto comes first in AlignSelf and the rest follow the order of AlignItems, hence the shift
    // by one; the two enums must stay in step.
    it.align = icv.align_self == Style::AlignSelf::Auto ? container_align : Style::AlignItems(int(icv.align_self) - 1);
    float main_edges = row ? edges_h(b) : edges_v(b);
    bool main_known = main_size >= 0;
    // Flex base size: the basis, else the main size property, else the content.
    it.base = kIndefinite;
    if (icv.flex_basis.type != LPA::Auto) {
        // With edges of 20, a basis of 100 gives a base of 120 under content-box and 100 under
        // border-box. A percentage of an unknown main size is indefinite and falls through to
        // width or height.
        float s = specified_content(icv.flex_basis, main_size, main_known, main_edges, icv.box_sizing);
        if (s >= 0) it.base = s + main_edges;
    }
    if (it.base < 0) {
        float s = specified_content(row ? icv.width : icv.height, main_size, main_known, main_edges, icv.box_sizing);
        if (s >= 0) it.base = s + main_edges;
    }
    return main_edges;
}

// The border-box cross size of an item stretched to `avail`, which must already exclude its
// margins. With `avail` 100, edges 20 and a content-box maximum of 50, the inner 80 is cut to 50
// and the result is 70.
float stretched_cross(Element* c, bool row, float avail, float content_w, float cross_size) {
    const ComputedValues& icv = cv_of(c);
    const Box b = resolve_edges(c, content_w < 0 ? 0 : content_w);
    float edges = row ? edges_v(b) : edges_h(b);
    bool known = cross_size >= 0;
    float inner = std::max(0.f, avail - edges);
    inner = row ? clamp_content(inner, icv.min_height, icv.max_height, cross_size, known, edges, icv.box_sizing)
                : clamp_content(inner, icv.min_width, icv.max_width, cross_size, known, edges, icv.box_sizing);
    return inner + edges;
}

// Stands in for a baseline with the middle of one line at the content's top, measured from the
// cross-start margin edge. Margin 4, border 1, padding 5 and line height 20 give 20. It reads
// `cross_margin_start`, so flex_item_start must run first for an element item.
float flex_baseline_top(const FlexItem& it, Element* c, bool row, float content_w) {
    const Box b = resolve_edges(c, content_w < 0 ? 0 : content_w);
    float lead = row ? b.GetEdge(BoxArea::Border, TOP) + b.GetEdge(BoxArea::Padding, TOP)
                     : b.GetEdge(BoxArea::Border, LEFT) + b.GetEdge(BoxArea::Padding, LEFT);
    return it.cross_margin_start + lead + 0.5f * cv_of(c).line_height;
}

} // namespace Rml::detail::layout
