// Scrolling: the scrollbars of a box whose content overflows it, and the scroll
// range its layout leaves.
#include "LayoutCommon.h"

#include <Rml/Context.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace Rml::detail::layout {

namespace {

// Looks only at the children past num_dom_children, where bars appended with the false flag sit
// after the content. Both the scrollbar flag and the tag must match, so other children there are
// passed over. Gives null when the element has no bar for that axis.
Element* scrollbar_of(Element* e, bool vertical) {
    const char* tag = vertical ? "scrollbarvertical" : "scrollbarhorizontal";
    for (size_t i = size_t(e->GetState().num_dom_children); i < child_count(e); ++i)
        if (child_at(e, i)->GetState().scrollbar && child_at(e, i)->GetTagName() == tag) return child_at(e, i);
    return nullptr;
}

Element* part(Element* bar, const char* tag) {
    for (size_t i = 0; i < child_count(bar); ++i)
        if (child_at(bar, i)->GetTagName() == tag) return child_at(bar, i);
    return nullptr;
}

// A scrollbar (scrollbarvertical or scrollbarhorizontal, holding slidertrack, sliderbar
// and two arrows) is an overlay along the right or bottom of the padding box of an
// element that scrolls on that axis. Its thickness is the bar's width (vertical) or
// height (horizontal) from the sheet, else 12dp.
void layout_scrollbar_axis(Element* e, bool vertical, bool overflowing) {
    auto& st = e->GetState();
    const ComputedValues& cv = st.computed;
    Style::Overflow overflow = vertical ? cv.overflow_y : cv.overflow_x;
    // Scroll shows the bar whether or not the content fits, Auto only on overflow; visible and
    // hidden give none.
    bool wanted = overflow == Style::Overflow::Scroll || (overflow == Style::Overflow::Auto && overflowing);
    Element* bar = scrollbar_of(e, vertical);
    if (!wanted) {
        // An unwanted bar stays a child and just loses its layout, so it can be reused when the
        // content overflows again.
        if (bar) clear_layout(bar);
        return;
    }
    if (!bar) {
        // New parts get their style in the context's next round.
        auto made = std::make_unique<Element>(vertical ? "scrollbarvertical" : "scrollbarhorizontal");
        // scrollbar_of tests this flag; without it the next layout would not find the bar and
        // would append another.
        made->GetState().scrollbar = true;
        for (const char* tag : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
            auto p = std::make_unique<Element>(tag);
            p->GetState().scrollbar = true;
            made->AppendChild(std::move(p), false);
        }
        e->AppendChild(std::move(made), false);
        return;
    }
    // Thickness is read from computed values, which do not hold the sheet's result while the style
    // is dirty. The bar waits for a later layout.
    if (bar->GetState().style_dirty) return;
    float dp = 1;
    if (Context* c = e->GetContext()) dp = c->GetDensityIndependentPixelRatio();
    const Box& box = st.box;
    Vector2f pad_origin = box.GetPosition(BoxArea::Padding), client = box.GetSize(BoxArea::Padding);
    // A width or height that is not a plain length, such as auto, uses the fallback: 12dp for the
    // bar itself, the bar's own thickness for its parts.
    auto thickness_of = [&](Element* p, float fallback) {
        const LPA& t = vertical ? cv_of(p).width : cv_of(p).height;
        return t.type == LPA::Length ? t.value : fallback;
    };
    float t = thickness_of(bar, 12 * dp);
    // With both bars shown, each stops short of the other's strip.
    if (vertical)
        client.y -= st.scrollbar_reserve_h;
    else
        client.x -= st.scrollbar_reserve;
    auto size = [&](float thick) { return vertical ? Vector2f(thick, client.y) : Vector2f(client.x, thick); };
    auto& bst = bar->GetState();
    bst.in_layout = true;
    bst.box = Box(size(t));
    // The bar lies against the far edge inside the padding box: with a client width of 200 and a
    // thickness of 12, a vertical bar starts 188 from the padding origin.
    bst.offset = vertical ? Vector2f(pad_origin.x + client.x - t, pad_origin.y)
                          : Vector2f(pad_origin.x, pad_origin.y + client.y - t);
    for (size_t i = 0; i < child_count(bar); ++i) {
        Element* p = child_at(bar, i);
        // Only the track and the slider take part in layout; the arrows get an empty box.
        p->GetState().in_layout = p->GetTagName() == "slidertrack" || p->GetTagName() == "sliderbar";
        p->GetState().box = Box(p->GetState().in_layout ? size(thickness_of(p, t)) : Vector2f());
        p->GetState().offset = Vector2f();
    }
    // The slider has the full track length at this point. This call shortens and moves it, and
    // needs the bar's box and in_layout flag set above.
    place_scrollbar(e);
}

} // namespace

// Follows the same rule as layout_scrollbar_axis, so the figure agrees with the bar once it is
// laid out. Before the bar exists or has its style, the answer is 12dp, which is 24 at a density
// ratio of 2.
float scrollbar_thickness(Element* e, bool vertical) {
    Element* bar = scrollbar_of(e, vertical);
    const LPA* t = bar && !bar->GetState().style_dirty ? (vertical ? &cv_of(bar).width : &cv_of(bar).height) : nullptr;
    if (t && t->type == LPA::Length) return t->value;
    float dp = 1;
    if (Context* c = e->GetContext()) dp = c->GetDensityIndependentPixelRatio();
    return 12 * dp;
}

// Returns the scroll offset held within the range and stores nothing. With 500 of content, a
// padding height of 200 and 12 reserved for the horizontal bar, y may go up to 312. The inner max
// keeps the upper bound at zero or more, which std::clamp requires.
Vector2f scroll_clamped(Element* e) {
    const auto& st = e->GetState();
    Vector2f client = st.box.GetSize(BoxArea::Padding);
    return Vector2f(std::clamp(st.scroll.x, 0.f, std::max(0.f, st.scrollable.x - (client.x - st.scrollbar_reserve))),
                    std::clamp(st.scroll.y, 0.f, std::max(0.f, st.scrollable.y - (client.y - st.scrollbar_reserve_h))));
}

void layout_scrollbar(Element* e, Vector2f extent, Vector2f client) {
    auto& st = e->GetState();
    // Most boxes neither scroll nor have bars from an earlier layout: nothing to do.
    auto may_scroll = [](Style::Overflow o) { return o == Style::Overflow::Scroll || o == Style::Overflow::Auto; };
    // More children than DOM children means bars may be left from an earlier layout. Those must
    // still reach the axis pass, which clears them when the overflow style no longer wants them.
    if (size_t(st.num_dom_children) == st.children.size() && !may_scroll(st.computed.overflow_x) &&
        !may_scroll(st.computed.overflow_y))
        return;
    // A strip already reserved counts as overflow, so the bar fills the space that layout set
    // aside for it. The half pixel keeps rounding from raising a bar: 200.4 in 200 still fits.
    layout_scrollbar_axis(e, true, st.scrollbar_reserve > 0 || extent.y > client.y + 0.5f);
    layout_scrollbar_axis(e, false, st.scrollbar_reserve_h > 0 || extent.x > client.x + 0.5f);
}

} // namespace Rml::detail::layout

namespace Rml::detail {

// Sizes and moves the sliders from the current scroll offset without a new layout. For a client
// and track of 200 and a total of 800, the slider is 50 long; at scroll 300 of a range of 600 it
// starts at 75.
void place_scrollbar(Element* e) {
    using namespace layout;
    auto& st = e->GetState();
    for (bool vertical : {true, false}) {
        Element* bar = scrollbar_of(e, vertical);
        if (!bar || !bar->GetState().in_layout) continue;
        Element* slider = part(bar, "sliderbar");
        if (!slider) continue;
        int axis = vertical ? 1 : 0;
        auto pick = [&](Vector2f v) { return axis ? v.y : v.x; };
        float client = pick(st.box.GetSize(BoxArea::Padding) - Vector2f(st.scrollbar_reserve, st.scrollbar_reserve_h));
        // Taking at least the client size keeps the range from going negative and the slider
        // within its track.
        float total = std::max(pick(st.scrollable), client);
        float track = pick(bar->GetState().box.GetSize());
        // The slider is at least 16 long so that it can still be grabbed, or as long as the track
        // when that is shorter.
        float length = total > 0 ? std::max(std::min(track, 16.f), track * client / total) : track;
        float range = std::max(0.f, total - client);
        float start = range > 0 ? (track - length) * pick(st.scroll) / range : 0;
        auto& sst = slider->GetState();
        Vector2f size = sst.box.GetSize();
        // Only the length along the scroll axis changes; the thickness set by layout is kept.
        sst.box = Box(vertical ? Vector2f(size.x, length) : Vector2f(length, size.y));
        sst.offset = vertical ? Vector2f(0, start) : Vector2f(start, 0);
    }
}

} // namespace Rml::detail
