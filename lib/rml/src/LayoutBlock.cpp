// Block formatting: block boxes stacked with their vertical margins collapsing,
// and the inline content of a block container handed to the inline layout.
#include "LayoutCommon.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace Rml::detail::layout {

namespace {

bool has_only_inline_content(Element* e) {
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        if (c->GetState().scrollbar) continue;
        const ComputedValues& cv = cv_of(c);
        if (cv.display == Style::Display::None || is_absolute(cv)) continue;
        if (!is_text_node(c) && !is_inline_level(cv)) return false;
    }
    return true;
}

} // namespace

bool is_whitespace_text(Element* e) {
    if (!is_text_node(e)) return false;
    for (char c : e->GetState().text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

float layout_flow(Element* e, float width, float height, std::vector<PendingAbsolute>& abs) {
    auto& st = e->GetState();
    Vector2f origin = st.box.GetPosition(BoxArea::Content);
    if (has_only_inline_content(e)) {
        float last = kIndefinite;
        float h = layout_inline(e, width, abs, origin, last);
        if (last >= 0) st.baseline = origin.y + last;
        return h;
    }
    float y = 0;
    // The bottom margin of the block just placed, while nothing but blank text follows it:
    // vertical margins of adjacent blocks collapse into the larger one (or the sum of the
    // largest positive and the most negative).
    bool after_block = false;
    float last_margin = 0;
    // Runs of inline content between blocks form anonymous line boxes; their
    // elements are positioned by layout_inline relative to `e`, so shift them after.
    Scratch<Element*> run_scratch;
    std::vector<Element*>& run = *run_scratch;
    auto flush_run = [&] {
        bool blank = std::all_of(run.begin(), run.end(), [](Element* c) { return is_whitespace_text(c); });
        if (!run.empty() && !blank) {
            // Lay the run out through a temporary view: move the run's children aside is
            // not possible without reparenting, so lay out `e` inline-only over the run.
            float run_height = 0;
            {
                // Children outside the run are passed over by the inline layout.
                for (size_t i = 0; i < child_count(e); ++i) child_at(e, i)->GetState().skip_inline = true;
                for (Element* c : run) c->GetState().skip_inline = false;
                float last = kIndefinite;
                run_height = layout_inline(e, width, abs, origin, last);
                for (size_t i = 0; i < child_count(e); ++i) child_at(e, i)->GetState().skip_inline = false;
                if (last >= 0) st.baseline = origin.y + y + last;
            }
            for (Element* c : run) c->GetState().offset.y += y;
            y += run_height;
            after_block = false;
        } else {
            for (Element* c : run) c->GetState().in_layout = false, c->GetState().fragments.clear();
        }
        run.clear();
    };
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        auto& cst = c->GetState();
        if (cst.scrollbar) continue;
        const ComputedValues& cv = cst.computed;
        cst.in_layout = cv.display != Style::Display::None;
        if (!cst.in_layout) {
            clear_layout(c);
            continue;
        }
        if (is_absolute(cv)) {
            abs.push_back({c, Vector2f(origin.x, origin.y + y)});
            continue;
        }
        if (is_text_node(c) || is_inline_level(cv)) {
            run.push_back(c);
            continue;
        }
        flush_run();
        Containing cb{width, height};
        Vector2f size = layout_box(c, cb, {}, false, width);
        float ml = cst.box.GetEdge(BoxArea::Margin, LEFT);
        // Auto horizontal margins centre (or push) a block with a definite width.
        float free = width - size.x - margins_h(cst.box);
        bool auto_l = cv.margin[LEFT].type == LPA::Auto, auto_r = cv.margin[RIGHT].type == LPA::Auto;
        if (free > 0 && (auto_l || auto_r)) {
            if (auto_l && auto_r)
                ml += free * 0.5f;
            else if (auto_l)
                ml += free;
        }
        float mt = cst.box.GetEdge(BoxArea::Margin, TOP), mb = cst.box.GetEdge(BoxArea::Margin, BOTTOM);
        if (after_block) {
            float collapsed = std::max(0.f, std::max(last_margin, mt)) + std::min(0.f, std::min(last_margin, mt));
            y += collapsed - last_margin - mt;
        }
        cst.offset = Vector2f(origin.x + ml, origin.y + y + mt);
        // Line boxes of blocks in the flow count towards this box's last baseline.
        if (cst.baseline >= 0 && cv.overflow_x == Style::Overflow::Visible && cv.overflow_y == Style::Overflow::Visible)
            st.baseline = cst.offset.y + cst.baseline;
        y += size.y + mt + mb;
        after_block = true;
        last_margin = mb;
    }
    flush_run();
    return y;
}

} // namespace Rml::detail::layout
