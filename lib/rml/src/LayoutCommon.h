// The pieces every part of the layout shares: the containing block and the sizes a
// flex container imposes, the layout pass, scratch vectors, and the edges and sizes
// of a box.
//
// Every element's offset is its border box's top-left corner relative to its
// parent's border box, before the parent's scroll. Vertical margins of adjacent block
// siblings collapse; those of parents and children do not.
#pragma once

#include "ElementState.h"
#include "FontEngine.h"
#include "Layout.h"

#include <Rml/Element.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Rml::detail::layout {

using LPA = LengthPercentageAuto;
constexpr float kIndefinite = -1;

struct Containing {
    float width = 0;
    float height = kIndefinite;
};

// Sizes imposed by a flex container: the border box's width and/or height.
struct Forced {
    float width = kIndefinite;
    float height = kIndefinite;
};

struct PendingAbsolute {
    Element* element;
    Vector2f static_position; // border box, relative to the parent's border box
};

struct LayoutPass {
    std::vector<std::vector<PendingAbsolute>*> absolute_stack;
    uint32_t generation = 0;
    // Whether the max-content measure under way took a share of its containing width.
    bool measure_uses_base = false;
    // Boxes whose scroll position lay out of the range of one of their layouts. A box may
    // be laid out more than once in a pass (a flex item is measured at an auto height
    // first), and only its last layout's range holds: they are clamped after the pass.
    std::vector<Element*> scroll_to_clamp;
    // Depth of the flex base-size measures under way, and whether one of them shrank a
    // scroll container to its edges (see layout_box).
    int measuring_basis = 0;
    bool basis_bounded_scroll = false;
    // The absolutely positioned boxes that the memoized layouts handed to a containing
    // block further out (see LayoutMemo), and how many layouts left their scrollbars
    // unsettled, which no memo may stand for.
    std::vector<PendingAbsolute> handed_on;
    uint32_t unsettled = 0;
    // Whether a box of the layouts under way lays out differently while a flex base size
    // is measured (see layout_box).
    bool measuring_matters = false;
    LayoutCounts counts;
};

// The pass under way: set by layout_document for its length.
extern LayoutPass* g_pass;

// A vector lent to one layout step, nested steps included, and given back with its
// capacity kept: a pass over a tree that did not grow then allocates none of them.
template <class T>
class Scratch {
public:
    Scratch() {
        auto& pool = spare();
        if (!pool.empty()) v_ = std::move(pool.back()), pool.pop_back();
    }
    ~Scratch() {
        v_.clear();
        spare().push_back(std::move(v_));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::vector<T>& operator*() { return v_; }

private:
    // Per thread: contexts may lay out on several threads.
    static std::vector<std::vector<T>>& spare() {
        static thread_local std::vector<std::vector<T>> pool;
        return pool;
    }
    std::vector<T> v_;
};

inline bool is_inline_level(const ComputedValues& cv) {
    return cv.display == Style::Display::Inline || cv.display == Style::Display::InlineBlock ||
           cv.display == Style::Display::InlineFlex || cv.display == Style::Display::InlineTable;
}
inline bool is_flex(const ComputedValues& cv) {
    return cv.display == Style::Display::Flex || cv.display == Style::Display::InlineFlex;
}
inline bool is_absolute(const ComputedValues& cv) {
    return cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed;
}
inline bool is_positioned(const ComputedValues& cv) { return cv.position != Style::Position::Static; }

inline const ComputedValues& cv_of(Element* e) { return e->GetState().computed; }

// The children of `e`, DOM ones first, and one of them: read straight from the tree,
// since every step of the layout walks them.
inline size_t child_count(const Element* e) { return e->GetState().children.size(); }
inline Element* child_at(const Element* e, size_t i) { return e->GetState().children[i].get(); }

inline float edges_h(const Box& b) {
    return b.GetEdge(BoxArea::Padding, LEFT) + b.GetEdge(BoxArea::Padding, RIGHT) + b.GetEdge(BoxArea::Border, LEFT) +
           b.GetEdge(BoxArea::Border, RIGHT);
}
inline float edges_v(const Box& b) {
    return b.GetEdge(BoxArea::Padding, TOP) + b.GetEdge(BoxArea::Padding, BOTTOM) + b.GetEdge(BoxArea::Border, TOP) +
           b.GetEdge(BoxArea::Border, BOTTOM);
}
inline float margins_h(const Box& b) { return b.GetEdge(BoxArea::Margin, LEFT) + b.GetEdge(BoxArea::Margin, RIGHT); }
inline float margins_v(const Box& b) { return b.GetEdge(BoxArea::Margin, TOP) + b.GetEdge(BoxArea::Margin, BOTTOM); }

// Padding, border and non-auto margins; percentages against the containing width.
inline Box resolve_edges(Element* e, float cb_width) {
    const ComputedValues& cv = cv_of(e);
    Box box;
    for (int i = 0; i < 4; ++i) {
        BoxEdge edge = BoxEdge(i);
        box.SetEdge(BoxArea::Padding, edge, std::max(0.f, cv.padding[i].Resolve(cb_width, 0)));
        box.SetEdge(BoxArea::Border, edge, cv.border_width[i]);
        box.SetEdge(BoxArea::Margin, edge, cv.margin[i].Resolve(cb_width, 0));
    }
    return box;
}

// A specified size as a content-box size, or kIndefinite.
inline float specified_content(const LPA& v, float base, bool base_known, float edges, Style::BoxSizing sizing) {
    if (v.type == LPA::Auto || v.type == LPA::None) return kIndefinite;
    if (v.type == LPA::Percentage && !base_known) return kIndefinite;
    float s = v.Resolve(base, 0);
    if (sizing == Style::BoxSizing::BorderBox) s -= edges;
    return std::max(0.f, s);
}

inline float clamp_content(float s, const LPA& min_v, const LPA& max_v, float base, bool base_known, float edges,
                           Style::BoxSizing sizing) {
    float mx = specified_content(max_v, base, base_known, edges, sizing);
    float mn = specified_content(min_v, base, base_known, edges, sizing);
    if (mx >= 0) s = std::min(s, mx);
    if (mn >= 0) s = std::max(s, mn);
    return std::max(0.f, s);
}

inline FontHandle font_for(Element* e) { return element_font(e); }

// Text (LayoutInline.cpp).
String transform_text(const String& text, Style::TextTransform t);
// Text of a node split into words, spaces and breaks, after white-space processing.
struct TextToken {
    enum Kind { Word, Space, Break } kind;
    String text;
};
// The text node's runs for its current text, font and shaping properties, tokenized and
// measured once and then kept.
const std::vector<ElementState::TextRun>& text_runs(Element* e, FontHandle font, const ComputedValues& cv);
// The width of the whole text node as one unbroken line.
float text_line_width(Element* e, FontHandle font, const ComputedValues& cv);
TextFragment make_fragment(Vector2f position, float width, float baseline, String text);

// Inline formatting (LayoutInline.cpp): lays out the inline content of `e` in a box
// `width` wide; returns the content height. `last_baseline` receives the last line's
// baseline from the content top, or stays negative when there is no line.
float layout_inline(Element* e, float width, std::vector<PendingAbsolute>& abs, Vector2f content_origin,
                    float& last_baseline);

// Block formatting (LayoutBlock.cpp): the flow content of a block container; returns
// the content height.
float layout_flow(Element* e, float width, float height, std::vector<PendingAbsolute>& abs);
bool is_whitespace_text(Element* e);

// Boxes (LayoutBox.cpp).
// Lays out `e` and its subtree; returns its border-box size. The caller sets its offset.
Vector2f layout_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available);
// As layout_box, for a caller that needs only the size and lays the box out again unless
// this layout stands: `stands` tells whether the box's subtree now holds it. A repeat of
// the last measure is answered from its memo even when a later layout replaced it.
Vector2f measure_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available,
                     bool& stands);
// Border-box width of the element laid out with no width constraint; cached per pass.
float max_content_width(Element* e, float cb_width);
// Absolutely positioned descendants of `container`, against its padding box.
void layout_absolutes(Element* container, std::vector<PendingAbsolute>& pending);
// Takes `e` and its subtree out of the layout.
void clear_layout(Element* e);

// Scrolling (LayoutScroll.cpp).
// A scrollbar's thickness: a vertical one's width or a horizontal one's height from the
// sheet, else 12dp.
float scrollbar_thickness(Element* e, bool vertical);
// The box's scroll position within the range of its last layout.
Vector2f scroll_clamped(Element* e);
// Shows, hides or places the box's scrollbars for its content's extent.
void layout_scrollbar(Element* e, Vector2f extent, Vector2f client);

} // namespace Rml::detail::layout
