// Flex layout. The container's layout is inlined into the box's (LayoutBox.cpp), as
// are the lambdas there that lay out the content: each level of nested containers
// then costs one call and one stack frame, not two, which deep trees feel in their
// calls and returns. Only LayoutBox.cpp includes this header.
#pragma once

#include "LayoutCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace Rml::detail::layout {

struct FlexItem {
    // Members start from their initialisers alone: a value-initialised item would be
    // cleared in full first, for every child of every flex box in each pass.
    FlexItem() {}
    Element* element = nullptr;
    float base = 0;   // hypothetical main size, border box
    float target = 0; // resolved main size, border box
    float min_main = 0, max_main = std::numeric_limits<float>::max();
    float cross = 0; // border box cross size after layout
    // Column items measured by a full layout at an auto height, with this forced width
    // (kIndefinite: none): that layout stands when the item keeps its measured height.
    float measured_width = kIndefinite;
    float grow = 0, shrink = 1;
    float main_margin_start = 0, main_margin_end = 0, cross_margin_start = 0, cross_margin_end = 0;
    bool measured = false;
    bool measure_stands = false; // the item's subtree holds that layout
    bool frozen = false;
    bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
    Style::AlignItems align = Style::AlignItems::Stretch;
};
// Each level of nested containers holds its items while its children lay out: an item
// stays within a cache line.
static_assert(sizeof(FlexItem) <= 64);

struct FlexLine {
    size_t begin, end;
    float cross = 0;
    float cross_pos = 0;
};

// Whether a child of `e` sizes or places itself by a share of e's height, which differs
// between a layout at an auto height and one at the same height forced.
bool heights_depend_on(Element* e);
// Loose text in a flex container is one unbreakable line. Out of line, as is the next:
// their locals would otherwise take room in the frame of every nested container.
[[gnu::noinline]] void flex_text_item(FlexItem& it, Element* c, bool row, Style::AlignItems container_align);
// A box item's margins, factors and alignment, and its flex base size from the basis or
// the main size property (kIndefinite when the content decides); returns the padding and
// border along the main axis.
[[gnu::noinline]] float flex_item_start(FlexItem& it, Element* c, bool row, float content_w, float main_size,
                                        Style::AlignItems container_align);
// The border-box cross size a stretched item takes in `avail` (its line's cross size less
// its margins): within its own min and max cross sizes, against the container's cross size.
[[gnu::noinline]] float stretched_cross(Element* c, bool row, float avail, float content_w, float cross_size);
// Where a baseline-aligned box item's baseline lies below the top of its margin box along
// the cross axis: its leading margin, border and padding, and half its line height.
[[gnu::noinline]] float flex_baseline_top(const FlexItem& it, Element* c, bool row, float content_w);

// Returns the content size (main, cross) in (width, height) order.
// `cross_min` and `cross_max` are the container's own content-box limits across, which
// bound a single line whose cross size is not known.
[[gnu::always_inline]] inline Vector2f layout_flex(Element* e, float content_w, float content_h, float cross_min,
                                                   float cross_max, std::vector<PendingAbsolute>& abs) {
    const ComputedValues& cv = cv_of(e);
    auto& st = e->GetState();
    Vector2f origin = st.box.GetPosition(BoxArea::Content);
    bool row = cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
    bool reverse = cv.flex_direction == Style::FlexDirection::RowReverse ||
                   cv.flex_direction == Style::FlexDirection::ColumnReverse;
    float main_size = row ? content_w : content_h; // may be indefinite
    float cross_size = row ? content_h : content_w;
    float main_gap = (row ? cv.column_gap : cv.row_gap).Resolve(main_size < 0 ? 0 : main_size, 0);
    float cross_gap = (row ? cv.row_gap : cv.column_gap).Resolve(cross_size < 0 ? 0 : cross_size, 0);

    // A column item's base size: its height laid out at an auto height, at the width it
    // will have. Only the size is asked for, which the item's memo may give (see
    // measure_box), unless the layout is to stand in the item's subtree.
    auto measure_column_item = [&](bool to_stand, FlexItem& it) __attribute__((always_inline)) {
        Containing cb{content_w, content_h};
        Forced f;
        f.width = it.measured_width;
        ++g_pass->measuring_basis;
        float height = to_stand ? layout_box(it.element, cb, f, false, content_w).y
                                : measure_box(it.element, cb, f, false, content_w, it.measure_stands).y;
        --g_pass->measuring_basis;
        it.measure_stands = it.measure_stands || to_stand;
        return height;
    };

    Scratch<FlexItem> items_scratch;
    std::vector<FlexItem>& items = *items_scratch;
    items.reserve(child_count(e));
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        auto& cst = c->GetState();
        if (cst.scrollbar) continue;
        const ComputedValues& icv = cst.computed;
        cst.in_layout = icv.display != Style::Display::None;
        if (!cst.in_layout) {
            clear_layout(c);
            continue;
        }
        if (is_whitespace_text(c)) {
            cst.in_layout = false;
            cst.fragments.clear();
            continue;
        }
        if (is_absolute(icv)) {
            abs.push_back({c, origin});
            continue;
        }
        FlexItem& it = items.emplace_back();
        it.element = c;
        if (is_text_node(c)) {
            flex_text_item(it, c, row, cv.align_items);
            continue;
        }
        float main_edges = flex_item_start(it, c, row, content_w, main_size, cv.align_items);
        bool main_known = main_size >= 0;
        if (it.base < 0) {
            if (row) {
                it.base = max_content_width(c, content_w < 0 ? 0 : content_w);
            } else {
                if (it.align == Style::AlignItems::Stretch && icv.width.type == LPA::Auto && !it.auto_cross_start &&
                    !it.auto_cross_end && content_w >= 0)
                    it.measured_width = std::max(0.f, content_w - it.cross_margin_start - it.cross_margin_end);
                bool bounded_before = std::exchange(g_pass->basis_bounded_scroll, false);
                it.base = measure_column_item(false, it);
                // A measure that shrank a scroll container is no layout to keep.
                it.measured = !g_pass->basis_bounded_scroll;
                g_pass->basis_bounded_scroll = bounded_before || g_pass->basis_bounded_scroll;
            }
        }
        float min_s =
            specified_content(row ? icv.min_width : icv.min_height, main_size, main_known, main_edges, icv.box_sizing);
        float max_s =
            specified_content(row ? icv.max_width : icv.max_height, main_size, main_known, main_edges, icv.box_sizing);
        it.min_main = min_s >= 0 ? min_s + main_edges : main_edges;
        it.max_main = max_s >= 0 ? max_s + main_edges : std::numeric_limits<float>::max();
    }

    // Lines.
    Scratch<FlexLine> lines_scratch;
    std::vector<FlexLine>& lines = *lines_scratch;
    bool wrap = cv.flex_wrap != Style::FlexWrap::Nowrap && main_size >= 0;
    {
        size_t begin = 0;
        float used = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            float outer = std::clamp(items[i].base, items[i].min_main, items[i].max_main) + items[i].main_margin_start +
                          items[i].main_margin_end;
            if (wrap && i > begin && used + main_gap + outer > main_size + 0.01f) {
                lines.push_back({begin, i});
                begin = i;
                used = 0;
            }
            used += (i > begin ? main_gap : 0) + outer;
        }
        lines.push_back({begin, items.size()});
    }

    // Resolve flexible lengths per line.
    float container_main = main_size;
    float max_line_main = 0;
    for (FlexLine& line : lines) {
        float gaps = main_gap * float(line.end - line.begin > 0 ? line.end - line.begin - 1 : 0);
        for (size_t i = line.begin; i < line.end; ++i) {
            items[i].target = std::clamp(items[i].base, items[i].min_main, items[i].max_main);
            items[i].frozen = false;
        }
        if (main_size >= 0) {
            // Grow or shrink from the base sizes; items that hit their min or max
            // freeze there and the rest share what is left again.
            float sum_base = 0;
            for (size_t i = line.begin; i < line.end; ++i)
                sum_base += items[i].base + items[i].main_margin_start + items[i].main_margin_end;
            bool growing = main_size - gaps - sum_base > 0;
            for (size_t i = line.begin; i < line.end; ++i) {
                FlexItem& it = items[i];
                if ((growing ? it.grow : it.shrink) == 0) it.frozen = true;
            }
            Scratch<float> raw_scratch; // sized once some item can flex
            std::vector<float>& raw = *raw_scratch;
            for (int round = 0; round < 16; ++round) {
                float used = gaps, factors = 0;
                bool any_unfrozen = false;
                for (size_t i = line.begin; i < line.end; ++i) {
                    FlexItem& it = items[i];
                    used += it.main_margin_start + it.main_margin_end + (it.frozen ? it.target : it.base);
                    if (!it.frozen) factors += growing ? it.grow : it.shrink * it.base, any_unfrozen = true;
                }
                if (!any_unfrozen) break;
                raw.resize(line.end - line.begin);
                float free = main_size - used;
                float violation = 0;
                for (size_t i = line.begin; i < line.end; ++i) {
                    FlexItem& it = items[i];
                    if (it.frozen) continue;
                    float share = factors > 0 ? (growing ? it.grow : it.shrink * it.base) / factors : 0;
                    raw[i - line.begin] = it.base + free * share;
                    it.target = std::clamp(raw[i - line.begin], it.min_main, it.max_main);
                    violation += it.target - raw[i - line.begin];
                }
                if (std::abs(violation) < 0.001f) break;
                for (size_t i = line.begin; i < line.end; ++i) {
                    FlexItem& it = items[i];
                    if (it.frozen) continue;
                    float r = raw[i - line.begin];
                    if ((violation > 0 && it.target > r) || (violation < 0 && it.target < r)) it.frozen = true;
                }
            }
        }
        float line_main = gaps;
        for (size_t i = line.begin; i < line.end; ++i)
            line_main += items[i].target + items[i].main_margin_start + items[i].main_margin_end;
        max_line_main = std::max(max_line_main, line_main);
    }
    if (container_main < 0) container_main = max_line_main;

    // Lay out each item at its main size to learn its cross size.
    for (FlexItem& it : items) {
        Element* c = it.element;
        if (is_text_node(c)) continue;
        const ComputedValues& icv = cv_of(c);
        Forced f;
        (row ? f.width : f.height) = it.target;
        bool stretch = it.align == Style::AlignItems::Stretch && (row ? icv.height : icv.width).type == LPA::Auto &&
                       !it.auto_cross_start && !it.auto_cross_end;
        if (stretch && lines.size() == 1 && cross_size >= 0)
            (row ? f.height : f.width) = stretched_cross(
                c, row, cross_size - it.cross_margin_start - it.cross_margin_end, content_w, cross_size);
        Containing cb{content_w < 0 ? container_main : content_w, content_h};
        bool shrink = !row && !stretch;
        if (it.measured && !shrink && content_w >= 0 && f.width == it.measured_width &&
            std::abs(it.target - it.base) < 0.01f && !heights_depend_on(c)) {
            // Measuring laid it out with these very inputs; a second layout would repeat it,
            // once per level of nested columns. A measure its memo answered left another
            // layout in its subtree: this one is laid out again as measured.
            if (!it.measure_stands) measure_column_item(true, it);
            it.cross = c->GetState().box.GetSize(BoxArea::Border).x;
            continue;
        }
        Vector2f size = layout_box(c, cb, f, shrink, row ? content_w : (content_w < 0 ? 0 : content_w));
        it.cross = row ? size.y : size.x;
    }

    // Line cross sizes.
    float total_cross = 0;
    for (FlexLine& line : lines) {
        line.cross = 0;
        for (size_t i = line.begin; i < line.end; ++i)
            line.cross = std::max(line.cross, items[i].cross + items[i].cross_margin_start + items[i].cross_margin_end);
        total_cross += line.cross;
    }
    total_cross += cross_gap * float(lines.size() - 1);
    if (lines.size() == 1 && cross_size >= 0) {
        lines[0].cross = cross_size;
        total_cross = cross_size;
    } else if (lines.size() == 1) {
        // A single line of unknown cross size keeps within the container's own limits,
        // and its items align within that.
        lines[0].cross = std::clamp(lines[0].cross, cross_min, std::max(cross_min, cross_max));
        total_cross = lines[0].cross;
    }
    float container_cross = cross_size >= 0 ? cross_size : total_cross;
    {
        // align-content distributes what is left of the cross size among lines.
        float free = container_cross - total_cross;
        float pos = 0, between = cross_gap;
        if (lines.size() > 1 && free > 0) {
            switch (cv.align_content) {
            case Style::AlignContent::FlexEnd: pos = free; break;
            case Style::AlignContent::Center: pos = free * 0.5f; break;
            case Style::AlignContent::SpaceBetween: between += free / float(lines.size() - 1); break;
            case Style::AlignContent::SpaceAround:
                pos = free / float(lines.size()) * 0.5f, between += free / float(lines.size());
                break;
            case Style::AlignContent::SpaceEvenly:
                pos = free / float(lines.size() + 1), between += free / float(lines.size() + 1);
                break;
            case Style::AlignContent::Stretch:
                for (auto& l : lines) l.cross += free / float(lines.size());
                break;
            default: break;
            }
        }
        for (auto& l : lines) {
            l.cross_pos = pos;
            pos += l.cross + between;
        }
    }

    // Stretched items of multi-line containers, and the positions.
    for (FlexLine& line : lines) {
        // Baseline-aligned items line up their baselines with the one lying lowest.
        float line_baseline = -1;
        for (size_t i = line.begin; i < line.end; ++i)
            if (items[i].align == Style::AlignItems::Baseline && !is_text_node(items[i].element) &&
                !items[i].auto_cross_start && !items[i].auto_cross_end)
                line_baseline = std::max(line_baseline, flex_baseline_top(items[i], items[i].element, row, content_w));
        float used = main_gap * float(line.end - line.begin > 0 ? line.end - line.begin - 1 : 0);
        int auto_margins = 0;
        for (size_t i = line.begin; i < line.end; ++i) {
            used += items[i].target + items[i].main_margin_start + items[i].main_margin_end;
            auto_margins += int(items[i].auto_main_start) + int(items[i].auto_main_end);
        }
        float free = container_main - used;
        float pos = 0, between = main_gap;
        size_t n = line.end - line.begin;
        float per_auto = 0;
        if (auto_margins > 0 && free > 0) {
            per_auto = free / float(auto_margins);
        } else if (free > 0 || cv.justify_content == Style::JustifyContent::FlexEnd ||
                   cv.justify_content == Style::JustifyContent::Center) {
            switch (cv.justify_content) {
            case Style::JustifyContent::FlexEnd: pos = free; break;
            case Style::JustifyContent::Center: pos = free * 0.5f; break;
            case Style::JustifyContent::SpaceBetween:
                if (n > 1) between += free / float(n - 1);
                break;
            case Style::JustifyContent::SpaceAround: pos = free / float(n) * 0.5f, between += free / float(n); break;
            case Style::JustifyContent::SpaceEvenly: pos = free / float(n + 1), between += free / float(n + 1); break;
            default: break;
            }
        }
        for (size_t k = 0; k < n; ++k) {
            FlexItem& it = items[line.begin + k];
            pos += it.main_margin_start + (it.auto_main_start ? per_auto : 0);
            float main_pos = reverse ? container_main - pos - it.target : pos;
            pos += it.target + it.main_margin_end + (it.auto_main_end ? per_auto : 0) + between;

            Element* c = it.element;
            float avail = line.cross - it.cross_margin_start - it.cross_margin_end;
            if (!is_text_node(c)) {
                const ComputedValues& icv = cv_of(c);
                bool stretch = it.align == Style::AlignItems::Stretch &&
                               (row ? icv.height : icv.width).type == LPA::Auto && !it.auto_cross_start &&
                               !it.auto_cross_end;
                float stretched = stretch ? stretched_cross(c, row, avail, content_w, cross_size) : 0;
                if (stretch && std::abs(it.cross - stretched) > 0.01f) {
                    Forced f;
                    (row ? f.width : f.height) = it.target;
                    (row ? f.height : f.width) = stretched;
                    Containing cb{content_w < 0 ? container_main : content_w, content_h};
                    Vector2f size = layout_box(c, cb, f, false, content_w);
                    it.cross = row ? size.y : size.x;
                }
            }
            float cfree = avail - it.cross;
            float cpos = it.cross_margin_start;
            if (it.auto_cross_start && it.auto_cross_end)
                cpos += std::max(0.f, cfree) * 0.5f;
            else if (it.auto_cross_start)
                cpos += std::max(0.f, cfree);
            else if (!it.auto_cross_end) {
                if (it.align == Style::AlignItems::FlexEnd)
                    cpos += cfree;
                else if (it.align == Style::AlignItems::Center)
                    cpos += cfree * 0.5f;
                else if (it.align == Style::AlignItems::Baseline && line_baseline >= 0 && !is_text_node(c))
                    cpos = line_baseline - flex_baseline_top(it, c, row, content_w) + it.cross_margin_start;
            }
            float cross_pos = line.cross_pos + cpos;
            Vector2f p = row ? Vector2f(main_pos, cross_pos) : Vector2f(cross_pos, main_pos);
            c->GetState().offset = origin + p;
        }
    }
    return row ? Vector2f(container_main, container_cross) : Vector2f(container_cross, container_main);
}

} // namespace Rml::detail::layout
