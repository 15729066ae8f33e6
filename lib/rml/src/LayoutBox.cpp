// Boxes: a box's width, height and edges, its content laid out by the formatting
// its display asks for, its scrollable overflow and relative shift; absolutely
// positioned boxes; and the document's layout pass.
#include "Layout.h"
#include "LayoutFlex.h"

#include <Rml/Context.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace Rml::detail::layout {

LayoutPass* g_pass = nullptr;

namespace {

float max_content_width_uncached(Element* e, float cb_width);

// Whether the box's own width or edges take a share of the containing width.
bool edges_use_percentages(const ComputedValues& cv) {
    for (int i = 0; i < 4; ++i)
        if (cv.padding[i].type == LPA::Percentage || cv.margin[i].type == LPA::Percentage) return true;
    return cv.width.type == LPA::Percentage || cv.min_width.type == LPA::Percentage ||
           cv.max_width.type == LPA::Percentage;
}

} // namespace

void clear_layout(Element* e) {
    auto& st = e->GetState();
    st.in_layout = false;
    for (auto& c : st.children) clear_layout(c.get());
}

// Border-box width of the element laid out with no width constraint; cached per pass.
// A subtree without percentages has one max-content width whatever the containing
// width: asked again from every ancestor's own width, it is still measured once.
float max_content_width(Element* e, float cb_width) {
    auto& st = e->GetState();
    bool& caller_uses_base = g_pass->measure_uses_base;
    if (st.max_content_pass == g_pass->generation && (!st.max_content_uses_base || st.max_content_base == cb_width)) {
        caller_uses_base = caller_uses_base || st.max_content_uses_base;
        return st.max_content;
    }
    bool outer = std::exchange(caller_uses_base, false);
    float w = max_content_width_uncached(e, cb_width);
    bool uses_base = caller_uses_base || (!is_text_node(e) && edges_use_percentages(st.computed));
    st.max_content_pass = g_pass->generation;
    st.max_content_base = cb_width;
    st.max_content = w;
    st.max_content_uses_base = uses_base;
    // The caller's measure depends on the base wherever this one does.
    caller_uses_base = outer || uses_base;
    return w;
}

namespace {

float max_content_width_uncached(Element* e, float cb_width) {
    auto& st = e->GetState();
    const ComputedValues& cv = st.computed;
    if (cv.display == Style::Display::None) return 0;
    if (is_text_node(e)) {
        float w = 0, best = 0;
        for (const auto& t : text_runs(e, font_for(e), cv)) {
            if (t.kind == TextToken::Break)
                best = std::max(best, w), w = 0;
            else
                w += t.width;
        }
        return std::max(best, w);
    }
    Box b = resolve_edges(e, cb_width);
    float edges = edges_h(b);
    float spec = specified_content(cv.width, cb_width, true, edges, cv.box_sizing);
    if (spec >= 0) return clamp_content(spec, cv.min_width, cv.max_width, cb_width, true, edges, cv.box_sizing) + edges;
    Vector2f dims;
    float ratio = 0;
    if (e->GetIntrinsicDimensions(dims, ratio)) {
        float h = specified_content(cv.height, 0, false, edges_v(b), cv.box_sizing);
        float w = (h >= 0 && ratio > 0) ? h * ratio : dims.x;
        return clamp_content(w, cv.min_width, cv.max_width, cb_width, true, edges, cv.box_sizing) + edges;
    }
    float content = 0;
    bool flex_row = is_flex(cv) && (cv.flex_direction == Style::FlexDirection::Row ||
                                    cv.flex_direction == Style::FlexDirection::RowReverse);
    float gap = cv.column_gap.Resolve(0, 0);
    float inline_run = 0;
    int counted = 0;
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        const ComputedValues& ccv = cv_of(c);
        if (ccv.display == Style::Display::None || is_absolute(ccv) || c->GetState().scrollbar) continue;
        if (is_flex(cv) && is_whitespace_text(c)) continue;
        Box cbx = is_text_node(c) ? Box() : resolve_edges(c, cb_width);
        float w = max_content_width(c, cb_width) + margins_h(cbx);
        if (flex_row) {
            content += w + (counted++ ? gap : 0);
        } else if (!is_flex(cv) && (is_text_node(c) || is_inline_level(ccv))) {
            if (c->GetTagName() == "br")
                content = std::max(content, inline_run), inline_run = 0;
            else
                inline_run += w;
        } else {
            content = std::max(content, std::max(inline_run, 0.f));
            inline_run = 0;
            content = std::max(content, w);
        }
    }
    content = std::max(content, inline_run);
    return clamp_content(content, cv.min_width, cv.max_width, cb_width, true, edges, cv.box_sizing) + edges;
}

// The question `e` is asked, less what its layout does not read: the containing block's
// height sizes or shifts only a box with a share of it, and the room and shrinking only
// decide a width that is neither imposed nor given.
LayoutQuestion question_for(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit,
                            float available) {
    const ComputedValues& cv = cv_of(e);
    LayoutQuestion q{cb.width, kIndefinite, forced.width, forced.height, kIndefinite, false};
    for (const LPA* v : {&cv.height, &cv.min_height, &cv.max_height, &cv.inset[TOP], &cv.inset[BOTTOM]})
        if (v->type == LPA::Percentage) q.cb_height = cb.height;
    if (forced.width < 0 && (cv.width.type == LPA::Auto || cv.width.type == LPA::None))
        q.available = available, q.shrink_to_fit = shrink_to_fit;
    return q;
}

bool answers(const LayoutMemo& memo, const LayoutQuestion& q) {
    return memo.answers(q, g_pass->measuring_basis > 0, g_pass->generation);
}

// A layout answered from a memo: what it found of its subtree, the layout around it finds.
void repeat_findings(const LayoutMemo& memo) {
    g_pass->basis_bounded_scroll = g_pass->basis_bounded_scroll || memo.bounded_scroll;
    g_pass->measuring_matters = g_pass->measuring_matters || memo.measuring_matters;
    ++g_pass->counts.repeated;
}

// The same question again, answered from the box's memo: its subtree still holds the
// layout, and what that layout handed on outside the subtree is handed on again.
[[gnu::noinline]] Vector2f repeat_layout(Element* e) {
    auto& st = e->GetState();
    const LayoutMemo& memo = st.layout_memo;
    st.in_layout = true;
    if (memo.handed_on_count) {
        auto from = g_pass->handed_on.begin() + std::ptrdiff_t(memo.handed_on_begin);
        std::vector<PendingAbsolute>& to = *g_pass->absolute_stack.back();
        to.insert(to.end(), from, from + std::ptrdiff_t(memo.handed_on_count));
    }
    repeat_findings(memo);
    return memo.size;
}

// Around one box's layout, what the layouts of its subtree find: kept in its memo, and
// found by the layout around it too.
class MemoRecord {
public:
    MemoRecord()
        : bounded_outside_(std::exchange(g_pass->basis_bounded_scroll, false)),
          matters_outside_(std::exchange(g_pass->measuring_matters, false)), unsettled_before_(g_pass->unsettled) {}
    MemoRecord(const MemoRecord&) = delete;
    MemoRecord& operator=(const MemoRecord&) = delete;

    // The layout is done: `handed_on` holds what it handed to a containing block further
    // out, when it did.
    void keep(LayoutMemo& memo, const LayoutQuestion& question, Vector2f size,
              std::span<const PendingAbsolute> handed_on) const {
        // A layout whose scrollbars did not settle is no answer: another would differ.
        memo.pass = g_pass->unsettled == unsettled_before_ ? g_pass->generation : 0;
        memo.question = question;
        memo.measuring = g_pass->measuring_basis > 0;
        memo.measuring_matters = g_pass->measuring_matters;
        memo.bounded_scroll = g_pass->basis_bounded_scroll;
        memo.size = size;
        memo.handed_on_begin = uint32_t(g_pass->handed_on.size());
        memo.handed_on_count = uint32_t(handed_on.size());
        g_pass->handed_on.insert(g_pass->handed_on.end(), handed_on.begin(), handed_on.end());
        g_pass->basis_bounded_scroll = bounded_outside_ || memo.bounded_scroll;
        g_pass->measuring_matters = matters_outside_ || memo.measuring_matters;
    }

private:
    bool bounded_outside_, matters_outside_;
    uint32_t unsettled_before_;
};

} // namespace

// A box asked the same question twice in one pass gives the same answer: a flex container
// measures an item and then lays it out, and lays out its content again when a scrollbar
// comes or goes, and each of those layouts asks its own items again. Answering a repeat
// from the box's memo keeps that from multiplying with every level of nested containers.
// Only a box's own layouts lay out its subtree (an absolutely positioned box is placed by
// its containing block, and counts in no other box's overflow), so while the memo holds
// the box's last layout, the subtree still holds what that layout left. Each pass has a
// generation of its own, and the memos of an earlier one answer nothing.
Vector2f layout_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available) {
    auto& st = e->GetState();
    const LayoutQuestion question = question_for(e, cb, forced, shrink_to_fit, available);
    if (answers(st.layout_memo, question)) return repeat_layout(e);
    ++g_pass->counts.laid_out;
    const MemoRecord record;
    const ComputedValues& cv = st.computed;
    st.in_layout = true;
    st.box = resolve_edges(e, cb.width);
    Box& box = st.box;
    float eh = edges_h(box), ev = edges_v(box);
    bool cb_h_known = cb.height >= 0;

    // Width.
    float width;
    if (forced.width >= 0) {
        width = std::max(0.f, forced.width - eh);
    } else {
        width = specified_content(cv.width, cb.width, true, eh, cv.box_sizing);
        Vector2f dims;
        float ratio = 0;
        bool replaced = e->GetIntrinsicDimensions(dims, ratio);
        if (width < 0 && replaced) {
            float h = specified_content(cv.height, cb.height, cb_h_known, ev, cv.box_sizing);
            width = (h >= 0 && ratio > 0) ? h * ratio : dims.x;
        }
        if (width < 0) {
            float fill = std::max(0.f, available - margins_h(box) - eh);
            if (shrink_to_fit || is_inline_level(cv))
                width = std::min(std::max(0.f, max_content_width(e, cb.width) - eh), fill);
            else
                width = fill;
        }
        width = clamp_content(width, cv.min_width, cv.max_width, cb.width, true, eh, cv.box_sizing);
    }

    // Height, when it is known before the content.
    float height = kIndefinite;
    if (forced.height >= 0) {
        height = std::max(0.f, forced.height - ev);
    } else {
        height = specified_content(cv.height, cb.height, cb_h_known, ev, cv.box_sizing);
        Vector2f dims;
        float ratio = 0;
        if (height < 0 && e->GetIntrinsicDimensions(dims, ratio)) {
            bool width_given = cv.width.type != LPA::Auto;
            height = (width_given && ratio > 0) ? width / ratio : dims.y;
        }
        if (height >= 0)
            height = clamp_content(height, cv.min_height, cv.max_height, cb.height, cb_h_known, ev, cv.box_sizing);
    }

    // Content.
    std::vector<PendingAbsolute> own_abs;
    bool positioned = is_positioned(cv);
    std::vector<PendingAbsolute>& abs =
        positioned || g_pass->absolute_stack.empty() ? own_abs : *g_pass->absolute_stack.back();
    if (positioned) g_pass->absolute_stack.push_back(&own_abs);

    float content_height = 0;
    Vector2f dims;
    float ratio;
    size_t abs_before = abs.size();
    // The content's height when it is known: less a horizontal scrollbar's strip.
    auto inner_height = [&] { return height < 0 ? height : std::max(0.f, height - st.scrollbar_reserve_h); };
    auto lay_content = [&](float w) __attribute__((always_inline)) {
        st.baseline = kIndefinite;
        float h = inner_height();
        box.SetContent(Vector2f(w, h < 0 ? 0 : h));
        if (e->GetIntrinsicDimensions(dims, ratio) && child_count(e) == 0) return h < 0 ? dims.y : h;
        if (is_flex(cv)) {
            bool row =
                cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
            float lo = row ? specified_content(cv.min_height, cb.height, cb_h_known, ev, cv.box_sizing)
                           : specified_content(cv.min_width, cb.width, true, eh, cv.box_sizing);
            float hi = row ? specified_content(cv.max_height, cb.height, cb_h_known, ev, cv.box_sizing)
                           : specified_content(cv.max_width, cb.width, true, eh, cv.box_sizing);
            return layout_flex(e, w, h, std::max(0.f, lo), hi < 0 ? std::numeric_limits<float>::max() : hi, abs).y;
        }
        return layout_flow(e, w, h, abs);
    };
    // A scroll container sized by a share of a height not known yet, measured for a flex
    // item's base size, takes no room for its content: the share it asks for is of the
    // room the item is given, so its content must not push the item past that room. Laid
    // out again at the size the item gets, it takes its share then.
    const bool asks_share_of_unknown =
        !cb_h_known && !is_text_node(e) &&
        (cv.overflow_y == Style::Overflow::Auto || cv.overflow_y == Style::Overflow::Scroll) &&
        (cv.height.type == LPA::Percentage || cv.max_height.type == LPA::Percentage);
    // A memo of this layout answers a measure and a layout alike only when no box of the
    // subtree asks this.
    if (asks_share_of_unknown) g_pass->measuring_matters = true;
    const bool share_of_unknown = asks_share_of_unknown && g_pass->measuring_basis > 0;
    if (share_of_unknown) g_pass->basis_bounded_scroll = true;
    auto final_height = [&] {
        return height >= 0 ? inner_height()
                           : clamp_content(share_of_unknown ? 0.f : content_height, cv.min_height, cv.max_height,
                                           cb.height, cb_h_known, ev, cv.box_sizing);
    };
    float padding_right = box.GetEdge(BoxArea::Padding, RIGHT);
    // The far right edge of the children in the flow, from the padding box's origin.
    // Absolutely positioned ones are placed once the content is laid out, and their boxes
    // here would be an earlier layout's.
    auto extent_x = [&] {
        float x = 0;
        Vector2f pad_origin = box.GetPosition(BoxArea::Padding);
        for (size_t i = 0; i < child_count(e); ++i) {
            Element* c = child_at(e, i);
            auto& cst = c->GetState();
            if (!cst.in_layout || cst.scrollbar || is_absolute(cst.computed)) continue;
            float far = cst.offset.x + cst.box.GetSize(BoxArea::Border).x - pad_origin.x;
            if (!is_text_node(c)) far += cst.box.GetEdge(BoxArea::Margin, RIGHT);
            x = std::max(x, far);
        }
        return x + padding_right;
    };
    // A shown scrollbar takes its thickness from the content: a vertical one its width, a
    // horizontal one its height. Layout starts from what the last one found, so that
    // content which keeps overflowing is laid out once, and is redone only when the
    // overflow changed.
    auto scrolls = [&](Style::Overflow o) {
        return !is_text_node(e) && !st.scrollbar && (o == Style::Overflow::Scroll || o == Style::Overflow::Auto);
    };
    bool may_scroll = scrolls(cv.overflow_y), may_scroll_x = scrolls(cv.overflow_x);
    float thickness = may_scroll ? std::min(scrollbar_thickness(e, true), width) : 0;
    float padding_bottom = box.GetEdge(BoxArea::Padding, BOTTOM);
    float thickness_h = may_scroll_x ? scrollbar_thickness(e, false) : 0;
    if (height >= 0) thickness_h = std::min(thickness_h, height);
    auto lay = [&](bool reserve, bool reserve_h) __attribute__((always_inline)) {
        st.scrollbar_reserve = reserve ? thickness : 0;
        st.scrollbar_reserve_h = reserve_h ? thickness_h : 0;
        box.SetEdge(BoxArea::Padding, RIGHT, padding_right + st.scrollbar_reserve);
        box.SetEdge(BoxArea::Padding, BOTTOM, padding_bottom + st.scrollbar_reserve_h);
        abs.erase(abs.begin() + std::ptrdiff_t(abs_before), abs.end());
        return lay_content(width - st.scrollbar_reserve);
    };
    // Content that decides the box's height never overflows it, so no vertical bar of
    // overflow: auto shows, whatever the last layout had. A flex item measured at the
    // height of its content and then laid out at a smaller one would otherwise start each
    // measure from the bar of the layout before, lay its content out at both widths, and
    // so ask every level of nested items twice as often as the level around it.
    const bool height_from_content = height < 0 && !share_of_unknown &&
                                     specified_content(cv.max_height, cb.height, cb_h_known, ev, cv.box_sizing) < 0;
    bool reserved =
        may_scroll && (cv.overflow_y == Style::Overflow::Scroll || (st.scrollbar_reserve > 0 && !height_from_content));
    bool reserved_h = may_scroll_x && (cv.overflow_x == Style::Overflow::Scroll || st.scrollbar_reserve_h > 0);
    // A bar on one axis can make the other overflow; two more rounds settle both. The
    // content is laid out from one place, so that it is inlined once.
    for (int round = 0;; ++round) {
        content_height = lay(reserved, reserved_h);
        bool v = reserved, h = reserved_h;
        if (may_scroll && cv.overflow_y == Style::Overflow::Auto) v = content_height > final_height() + 0.5f;
        if (may_scroll_x && cv.overflow_x == Style::Overflow::Auto)
            h = extent_x() > box.GetSize(BoxArea::Padding).x - (v ? thickness : 0) + 0.5f;
        if (v == reserved && h == reserved_h) break;
        // Still changing: a layout again would start from these bars and differ.
        if (round == 2) {
            ++g_pass->unsettled;
            break;
        }
        reserved = v, reserved_h = h;
    }
    width -= st.scrollbar_reserve;
    height = final_height();
    box.SetContent(Vector2f(width, height));

    if (positioned) {
        g_pass->absolute_stack.pop_back();
        layout_absolutes(e, own_abs);
    }

    // Scrollable overflow: the far edges of the children, from the padding box's origin.
    // An absolutely positioned child counts when this box is its containing block; else
    // one further out places it after this layout, and the overflow is that box's.
    Vector2f pad_origin = box.GetPosition(BoxArea::Padding);
    Vector2f extent;
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        auto& cst = c->GetState();
        if (!cst.in_layout || cst.scrollbar || (!positioned && is_absolute(cst.computed))) continue;
        Vector2f far = cst.offset + cst.box.GetSize(BoxArea::Border) - pad_origin;
        if (!is_text_node(c))
            far = far + Vector2f(cst.box.GetEdge(BoxArea::Margin, RIGHT), cst.box.GetEdge(BoxArea::Margin, BOTTOM));
        extent.x = std::max(extent.x, far.x);
        extent.y = std::max(extent.y, far.y);
    }
    extent = extent + Vector2f(box.GetEdge(BoxArea::Padding, RIGHT) - st.scrollbar_reserve,
                               box.GetEdge(BoxArea::Padding, BOTTOM) - st.scrollbar_reserve_h);
    st.scrollable = extent;
    Vector2f client = box.GetSize(BoxArea::Padding);
    if (scroll_clamped(e) != st.scroll) g_pass->scroll_to_clamp.push_back(e);
    if (!is_text_node(e) && !st.scrollbar) layout_scrollbar(e, extent, client);

    // Relative positioning shifts the box after layout.
    st.relative_shift = Vector2f();
    if (cv.position == Style::Position::Relative) {
        float cbh = cb_h_known ? cb.height : 0;
        if (cv.inset[LEFT].type != LPA::Auto)
            st.relative_shift.x = cv.inset[LEFT].Resolve(cb.width, 0);
        else if (cv.inset[RIGHT].type != LPA::Auto)
            st.relative_shift.x = -cv.inset[RIGHT].Resolve(cb.width, 0);
        if (cv.inset[TOP].type != LPA::Auto)
            st.relative_shift.y = cv.inset[TOP].Resolve(cbh, 0);
        else if (cv.inset[BOTTOM].type != LPA::Auto)
            st.relative_shift.y = -cv.inset[BOTTOM].Resolve(cbh, 0);
    }

    std::span<const PendingAbsolute> handed_on;
    if (&abs != &own_abs) handed_on = std::span<const PendingAbsolute>(abs).subspan(abs_before);
    record.keep(st.layout_memo, question, box.GetSize(BoxArea::Border), handed_on);
    return st.layout_memo.size;
}

Vector2f measure_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available,
                     bool& stands) {
    auto& st = e->GetState();
    const LayoutQuestion question = question_for(e, cb, forced, shrink_to_fit, available);
    stands = answers(st.layout_memo, question) || !answers(st.measure_memo, question);
    if (!stands) {
        repeat_findings(st.measure_memo);
        return st.measure_memo.size;
    }
    Vector2f size = layout_box(e, cb, forced, shrink_to_fit, available);
    st.measure_memo = st.layout_memo;
    return size;
}

void layout_absolutes(Element* container, std::vector<PendingAbsolute>& pending) {
    auto& cst = container->GetState();
    Vector2f pad_origin = cst.box.GetPosition(BoxArea::Padding);
    Vector2f pad = cst.box.GetSize(BoxArea::Padding);
    for (PendingAbsolute& p : pending) {
        Element* e = p.element;
        const ComputedValues& cv = cv_of(e);
        auto& st = e->GetState();
        st.in_layout = true;
        Box edges = resolve_edges(e, pad.x);
        float eh = edges_h(edges), ev = edges_v(edges);
        auto inset = [&](int side, float base) {
            return cv.inset[side].type == LPA::Auto ? kIndefinite : cv.inset[side].Resolve(base, 0);
        };
        float l = inset(LEFT, pad.x), r = inset(RIGHT, pad.x), t = inset(TOP, pad.y), b = inset(BOTTOM, pad.y);
        Forced f;
        // Both insets and an auto size: the box stretches between them.
        if (l != kIndefinite && r != kIndefinite && cv.width.type == LPA::Auto)
            f.width = std::max(0.f, pad.x - l - r - margins_h(edges));
        if (t != kIndefinite && b != kIndefinite && cv.height.type == LPA::Auto)
            f.height = std::max(0.f, pad.y - t - b - margins_v(edges));
        float avail = l != kIndefinite ? pad.x - l : pad.x;
        // A select's list lies below the select's border box, as wide as it, as RmlUi
        // lays it out: its margins move it away, its own width may differ.
        Element* select = e->GetTagName() == "selectbox" ? e->GetParentNode() : nullptr;
        if (select && select->GetTagName() != "select") select = nullptr;
        const Vector2f select_size = select ? select->GetState().box.GetSize(BoxArea::Border) : Vector2f();
        if (select && cv.width.type == LPA::Auto) f.width = std::max(0.f, select_size.x - margins_h(edges));
        Vector2f size = layout_box(e, Containing{pad.x, pad.y}, f, !select, std::max(0.f, avail));
        const Box& box = st.box;
        // Where the parent's border box sits inside the container's border box.
        Vector2f parent_pos;
        for (Element* a = e->GetParentNode(); a && a != container; a = a->GetParentNode())
            parent_pos = parent_pos + a->GetState().offset + a->GetState().relative_shift;
        Vector2f pos;
        float ml = box.GetEdge(BoxArea::Margin, LEFT), mr = box.GetEdge(BoxArea::Margin, RIGHT);
        float mt = box.GetEdge(BoxArea::Margin, TOP), mb = box.GetEdge(BoxArea::Margin, BOTTOM);
        if (l != kIndefinite)
            pos.x = pad_origin.x + l + ml;
        else if (r != kIndefinite)
            pos.x = pad_origin.x + pad.x - r - mr - size.x;
        else
            pos.x = p.static_position.x + parent_pos.x + ml;
        if (t != kIndefinite)
            pos.y = pad_origin.y + t + mt;
        else if (b != kIndefinite)
            pos.y = pad_origin.y + pad.y - b - mb - size.y;
        else
            pos.y = p.static_position.y + parent_pos.y + mt;
        if (select)
            pos = parent_pos +
                  Vector2f(box.GetEdge(BoxArea::Margin, LEFT), select_size.y + box.GetEdge(BoxArea::Margin, TOP));
        // Auto margins centre a box between both insets.
        if (l != kIndefinite && r != kIndefinite && cv.margin[LEFT].type == LPA::Auto &&
            cv.margin[RIGHT].type == LPA::Auto)
            pos.x = pad_origin.x + l + std::max(0.f, pad.x - l - r - size.x) * 0.5f;
        if (t != kIndefinite && b != kIndefinite && cv.margin[TOP].type == LPA::Auto &&
            cv.margin[BOTTOM].type == LPA::Auto)
            pos.y = pad_origin.y + t + std::max(0.f, pad.y - t - b - size.y) * 0.5f;
        st.offset = pos - parent_pos;
        (void)eh;
        (void)ev;
    }
}

} // namespace Rml::detail::layout

namespace Rml::detail {

LayoutCounts& layout_counts() {
    static thread_local LayoutCounts counts;
    return counts;
}

void layout_document(ElementDocument* document, Vector2f viewport) {
    using namespace layout;
    // Contexts may lay out on several threads; each pass has a generation of its own.
    static std::atomic<uint32_t> generation = 0;
    LayoutPass pass;
    pass.generation = ++generation;
    LayoutPass* previous = g_pass;
    g_pass = &pass;
    auto& st = document->GetState();
    if (st.computed.display == Style::Display::None)
        clear_layout(document);
    else {
        std::vector<PendingAbsolute> abs;
        pass.absolute_stack.push_back(&abs);
        Vector2f size = layout_box(document, Containing{viewport.x, viewport.y}, {}, false, viewport.x);
        (void)size;
        pass.absolute_stack.pop_back();
        if (!is_positioned(st.computed)) layout_absolutes(document, abs);
        st.offset = Vector2f(st.box.GetEdge(BoxArea::Margin, LEFT), st.box.GetEdge(BoxArea::Margin, TOP));
        for (Element* e : pass.scroll_to_clamp) {
            Vector2f clamped = scroll_clamped(e);
            if (clamped == e->GetState().scroll) continue; // a later layout had the range
            e->GetState().scroll = clamped;
            place_scrollbar(e);
        }
    }
    layout_counts().laid_out += pass.counts.laid_out;
    layout_counts().repeated += pass.counts.repeated;
    g_pass = previous;
}

} // namespace Rml::detail
