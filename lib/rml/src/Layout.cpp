// Layout of block, inline, flex and absolutely positioned boxes.
//
// Every element's offset is its border box's top-left corner relative to its
// parent's border box, before the parent's scroll. Vertical margins of adjacent block
// siblings collapse; those of parents and children do not.
#include "Layout.h"

#include "ElementState.h"
#include "FontEngine.h"

#include <Rml/Context.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace Rml::detail {

namespace {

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
};

LayoutPass* g_pass = nullptr;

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

bool is_inline_level(const ComputedValues& cv) {
    return cv.display == Style::Display::Inline || cv.display == Style::Display::InlineBlock ||
           cv.display == Style::Display::InlineFlex || cv.display == Style::Display::InlineTable;
}
bool is_flex(const ComputedValues& cv) {
    return cv.display == Style::Display::Flex || cv.display == Style::Display::InlineFlex;
}
bool is_absolute(const ComputedValues& cv) {
    return cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed;
}
bool is_positioned(const ComputedValues& cv) { return cv.position != Style::Position::Static; }

const ComputedValues& cv_of(Element* e) { return e->GetState().computed; }

// The children of `e`, DOM ones first, and one of them: read straight from the tree,
// since every step of the layout walks them.
size_t child_count(const Element* e) { return e->GetState().children.size(); }
Element* child_at(const Element* e, size_t i) { return e->GetState().children[i].get(); }

float edges_h(const Box& b) {
    return b.GetEdge(BoxArea::Padding, LEFT) + b.GetEdge(BoxArea::Padding, RIGHT) + b.GetEdge(BoxArea::Border, LEFT) +
           b.GetEdge(BoxArea::Border, RIGHT);
}
float edges_v(const Box& b) {
    return b.GetEdge(BoxArea::Padding, TOP) + b.GetEdge(BoxArea::Padding, BOTTOM) + b.GetEdge(BoxArea::Border, TOP) +
           b.GetEdge(BoxArea::Border, BOTTOM);
}
float margins_h(const Box& b) { return b.GetEdge(BoxArea::Margin, LEFT) + b.GetEdge(BoxArea::Margin, RIGHT); }
float margins_v(const Box& b) { return b.GetEdge(BoxArea::Margin, TOP) + b.GetEdge(BoxArea::Margin, BOTTOM); }

// Padding, border and non-auto margins; percentages against the containing width.
Box resolve_edges(Element* e, float cb_width) {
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
float specified_content(const LPA& v, float base, bool base_known, float edges, Style::BoxSizing sizing) {
    if (v.type == LPA::Auto || v.type == LPA::None) return kIndefinite;
    if (v.type == LPA::Percentage && !base_known) return kIndefinite;
    float s = v.Resolve(base, 0);
    if (sizing == Style::BoxSizing::BorderBox) s -= edges;
    return std::max(0.f, s);
}

float clamp_content(float s, const LPA& min_v, const LPA& max_v, float base, bool base_known, float edges,
                    Style::BoxSizing sizing) {
    float mx = specified_content(max_v, base, base_known, edges, sizing);
    float mn = specified_content(min_v, base, base_known, edges, sizing);
    if (mx >= 0) s = std::min(s, mx);
    if (mn >= 0) s = std::max(s, mn);
    return std::max(0.f, s);
}

FontHandle font_for(Element* e) { return element_font(e); }

String transform_text(const String& text, Style::TextTransform t) {
    if (t == Style::TextTransform::None) return text;
    String out = text;
    bool start = true;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (t == Style::TextTransform::Uppercase)
            c = char(std::toupper(u));
        else if (t == Style::TextTransform::Lowercase)
            c = char(std::tolower(u));
        else if (t == Style::TextTransform::Capitalize && start && std::isalpha(u))
            c = char(std::toupper(u));
        start = std::isspace(u) != 0;
    }
    return out;
}

bool collapses_spaces(Style::WhiteSpace ws) {
    return ws == Style::WhiteSpace::Normal || ws == Style::WhiteSpace::Nowrap || ws == Style::WhiteSpace::Preline;
}
bool keeps_newlines(Style::WhiteSpace ws) {
    return ws == Style::WhiteSpace::Pre || ws == Style::WhiteSpace::Prewrap || ws == Style::WhiteSpace::Preline;
}
bool wraps(Style::WhiteSpace ws) { return ws != Style::WhiteSpace::Nowrap && ws != Style::WhiteSpace::Pre; }

// Text of a node split into words, spaces and breaks, after white-space processing.
struct TextToken {
    enum Kind { Word, Space, Break } kind;
    String text;
};

void tokenize(const String& raw, Style::WhiteSpace ws, std::vector<TextToken>& out) {
    bool collapse = collapses_spaces(ws), newlines = keeps_newlines(ws);
    String word;
    auto flush = [&] {
        if (!word.empty()) out.push_back({TextToken::Word, word}), word.clear();
    };
    for (char c : raw) {
        if (c == '\n' && newlines) {
            flush();
            out.push_back({TextToken::Break, ""});
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            flush();
            if (collapse) {
                if (out.empty() || out.back().kind != TextToken::Space) out.push_back({TextToken::Space, " "});
            } else {
                out.push_back({TextToken::Space, c == '\t' ? "    " : " "});
            }
        } else {
            word += c;
        }
    }
    flush();
}

// The text node's runs for its current text, font and shaping properties, tokenized and
// measured once and then kept.
const std::vector<ElementState::TextRun>& text_runs(Element* e, FontHandle font, const ComputedValues& cv) {
    auto& st = e->GetState();
    if (!st.runs_valid || st.runs_font != font || st.runs_transform != uint8_t(cv.text_transform) ||
        st.runs_white_space != uint8_t(cv.white_space) || st.runs_spacing != cv.letter_spacing) {
        std::vector<TextToken> tokens;
        tokenize(transform_text(st.text, cv.text_transform), cv.white_space, tokens);
        st.runs.clear();
        st.runs.reserve(tokens.size());
        st.runs_text.clear();
        for (auto& t : tokens) {
            float w = t.kind == TextToken::Break ? 0 : measure_text(font, t.text, cv.letter_spacing);
            st.runs.push_back({uint8_t(t.kind), uint32_t(st.runs_text.size()), uint32_t(t.text.size()), w});
            st.runs_text += t.text;
        }
        st.runs_line_width = -1;
        st.runs_valid = true;
        st.runs_font = font;
        st.runs_transform = uint8_t(cv.text_transform);
        st.runs_white_space = uint8_t(cv.white_space);
        st.runs_spacing = cv.letter_spacing;
    }
    return st.runs;
}

// The width of the whole text node as one unbroken line.
float text_line_width(Element* e, FontHandle font, const ComputedValues& cv) {
    auto& st = e->GetState();
    text_runs(e, font, cv); // validates the cache for these properties
    if (st.runs_line_width < 0)
        st.runs_line_width = measure_text(font, transform_text(st.text, cv.text_transform), cv.letter_spacing);
    return st.runs_line_width;
}

void clear_layout(Element* e) {
    auto& st = e->GetState();
    st.in_layout = false;
    for (auto& c : st.children) clear_layout(c.get());
}

TextFragment make_fragment(Vector2f position, float width, float baseline, String text) {
    TextFragment f;
    f.position = position;
    f.width = width;
    f.baseline = baseline;
    f.text = std::move(text);
    return f;
}

Vector2f layout_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available);
void layout_scrollbar(Element* e, Vector2f extent, Vector2f client);
Element* scrollbar_of(Element* e, bool vertical);

// A scrollbar's thickness: a vertical one's width or a horizontal one's height from the
// sheet, else 12dp.
float scrollbar_thickness(Element* e, bool vertical) {
    Element* bar = scrollbar_of(e, vertical);
    const LPA* t = bar && !bar->GetState().style_dirty ? (vertical ? &cv_of(bar).width : &cv_of(bar).height) : nullptr;
    if (t && t->type == LPA::Length) return t->value;
    float dp = 1;
    if (Context* c = e->GetContext()) dp = c->GetDensityIndependentPixelRatio();
    return 12 * dp;
}
float max_content_width(Element* e, float cb_width);
void layout_absolutes(Element* container, std::vector<PendingAbsolute>& pending);

// ---- Inline formatting --------------------------------------------------------------

struct InlineItem {
    enum Kind { Text, Space, Break, Atomic, Open, Close } kind;
    Element* element; // text node, atomic box, or inline element for Open/Close
    // Text and spaces: the text node's run, which stays put while the lines are laid
    // out; nothing for the other kinds.
    std::string_view text = {};
    float width = 0;
    float ascent = 0, descent = 0; // with half-leading
    bool can_break_after = true;
};

struct PlacedItem {
    size_t item;
    float x;
    float width;
};

// A line's items are placed[begin, end) of the layout's one list of placed items, so
// that the lines of a pass allocate nothing once that list has grown.
struct Line {
    size_t begin = 0, end = 0;
    size_t size() const { return end - begin; }
    bool empty() const { return begin == end; }
    float width = 0;
    float top = 0, ascent = 0, descent = 0;
    // While breaking: the last place a new line may start, and whether anything but
    // spaces lies before it.
    size_t last_break = 0;
    bool content_before_break = false;
    bool has_content = false;
};

void half_leading(Element* e, const ComputedValues& cv, float& ascent, float& descent) {
    FontHandle font = font_for(e);
    const FontMetrics& m = e->GetState().font_metrics;
    float a = m.ascent, d = m.descent;
    if (!font) a = cv.font_size * 0.8f, d = cv.font_size * 0.2f;
    float lead = (cv.line_height - (a + d)) * 0.5f;
    ascent = a + lead;
    descent = d + lead;
}

void collect_inline(Element* e, float cb_width, std::vector<InlineItem>& items, std::vector<PendingAbsolute>& abs) {
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        auto& st = c->GetState();
        if (st.skip_inline || st.scrollbar) continue;
        const ComputedValues& cv = st.computed;
        st.in_layout = cv.display != Style::Display::None;
        if (!st.in_layout) {
            clear_layout(c);
            continue;
        }
        if (is_text_node(c)) {
            FontHandle font = font_for(c);
            float asc, desc;
            half_leading(c, cv, asc, desc);
            for (const auto& t : text_runs(c, font, cv)) {
                InlineItem item{t.kind == TextToken::Word    ? InlineItem::Text
                                : t.kind == TextToken::Space ? InlineItem::Space
                                                             : InlineItem::Break,
                                c, std::string_view(st.runs_text.data() + t.begin, t.length)};
                item.width = t.width;
                item.ascent = asc;
                item.descent = desc;
                item.can_break_after = wraps(cv.white_space);
                items.push_back(std::move(item));
            }
            continue;
        }
        if (is_absolute(cv)) {
            abs.push_back({c, {}});
            continue;
        }
        Vector2f dims;
        float ratio;
        bool replaced = c->GetIntrinsicDimensions(dims, ratio);
        if (cv.display == Style::Display::Inline && !replaced) {
            if (c->GetTagName() == "br") {
                InlineItem item{InlineItem::Break, c};
                half_leading(c, cv, item.ascent, item.descent);
                items.push_back(item);
                continue;
            }
            st.box = resolve_edges(c, cb_width);
            InlineItem open{InlineItem::Open, c};
            open.width = st.box.GetCumulativeEdge(BoxArea::Padding, LEFT);
            half_leading(c, cv, open.ascent, open.descent);
            items.push_back(open);
            collect_inline(c, cb_width, items, abs);
            InlineItem close{InlineItem::Close, c};
            close.width = st.box.GetCumulativeEdge(BoxArea::Padding, RIGHT);
            items.push_back(close);
            continue;
        }
        // An atomic inline: laid out as a box of its own, shrunk to fit.
        Containing child_cb{cb_width, kIndefinite};
        Vector2f size = layout_box(c, child_cb, {}, true, cb_width);
        InlineItem item{InlineItem::Atomic, c};
        item.width = size.x + margins_h(st.box);
        // An inline-block sits on the baseline of its last line box; one without lines,
        // one that clips its overflow, and every other atomic box on its bottom margin edge.
        float height = size.y + margins_v(st.box);
        bool own_baseline = cv.display == Style::Display::InlineBlock && st.baseline >= 0 &&
                            cv.overflow_x == Style::Overflow::Visible && cv.overflow_y == Style::Overflow::Visible;
        item.ascent = own_baseline ? std::min(height, st.box.GetEdge(BoxArea::Margin, TOP) + st.baseline) : height;
        item.descent = height - item.ascent;
        items.push_back(item);
    }
}

// Lays out the inline content of `e` in a box `width` wide; returns the content height.
// `last_baseline` receives the last line's baseline from the content top, or stays
// negative when there is no line.
float layout_inline(Element* e, float width, std::vector<PendingAbsolute>& abs, Vector2f content_origin,
                    float& last_baseline) {
    const ComputedValues& ecv = cv_of(e);
    Scratch<InlineItem> items_scratch;
    std::vector<InlineItem>& items = *items_scratch;
    collect_inline(e, width, items, abs);
    if (items.empty()) return 0;

    // The container's own strut sets the smallest line.
    float strut_a, strut_d;
    half_leading(e, ecv, strut_a, strut_d);
    bool can_wrap = wraps(ecv.white_space);

    Scratch<Line> lines_scratch;
    std::vector<Line>& lines = *lines_scratch;
    Scratch<PlacedItem> placed_scratch;
    std::vector<PlacedItem>& placed = *placed_scratch;
    placed.reserve(items.size());
    lines.emplace_back();
    // Only the last line is open, and it ends where the placed items do.
    auto new_line = [&] {
        Line& next = lines.emplace_back();
        next.begin = next.end = placed.size();
    };
    auto place = [&](Line& line, PlacedItem p) {
        placed.push_back(p);
        line.end = placed.size();
    };
    auto line_items = [&](const Line& line) { return std::span(placed.data() + line.begin, line.size()); };
    // A line may break before items[i] after a space that wraps, and before or after an
    // atomic box; never before a closing marker, which stays with what it closes.
    auto break_before = [&](const Line& line, size_t at) {
        const InlineItem& it = items[placed[line.begin + at].item];
        if (it.kind == InlineItem::Close) return false;
        if (it.kind == InlineItem::Atomic) return can_wrap;
        for (size_t k = at; k-- > 0;) {
            const InlineItem& prev = items[placed[line.begin + k].item];
            if (prev.kind == InlineItem::Close) continue;
            if (prev.kind == InlineItem::Space) return prev.can_break_after;
            return prev.kind == InlineItem::Atomic && can_wrap;
        }
        return false;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        InlineItem& it = items[i];
        Line* line = &lines.back();
        if (it.kind == InlineItem::Break) {
            place(*line, {i, line->width, 0});
            new_line();
            continue;
        }
        if (it.kind == InlineItem::Space) {
            // Collapsible spaces vanish at the start of a line.
            if (line->empty() && collapses_spaces(cv_of(it.element).white_space)) continue;
            place(*line, {i, line->width, it.width});
            line->width += it.width;
            continue;
        }
        place(*line, {i, line->width, it.width});
        line->width += it.width;
        if (break_before(*line, line->size() - 1)) {
            line->last_break = line->size() - 1;
            line->content_before_break = line->has_content;
        }
        line->has_content = true;
        if (line->width <= width + 0.01f || line->last_break == 0 || !line->content_before_break) continue;
        // Overflowing: what follows the line's last break opportunity moves to a new line,
        // unless only spaces would stay behind. Words and markers glued together move as one.
        size_t split = line->begin + line->last_break;
        line->width = placed[split].x;
        line->end = split;
        new_line();
        line = &lines.back();
        line->begin = split;
        line->end = placed.size();
        for (size_t k = split; k < placed.size(); ++k) {
            placed[k].x = line->width;
            line->width += placed[k].width;
        }
        line->has_content = true;
    }

    // Trailing collapsible spaces do not count.
    for (Line& line : lines)
        while (!line.empty() && items[placed[line.end - 1].item].kind == InlineItem::Space &&
               collapses_spaces(cv_of(items[placed[line.end - 1].item].element).white_space)) {
            line.width -= placed[line.end - 1].width;
            --line.end;
        }
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();

    // Vertical metrics and alignment.
    float y = 0;
    for (Line& line : lines) {
        line.ascent = strut_a;
        line.descent = strut_d;
        for (auto& p : line_items(line)) {
            const InlineItem& it = items[p.item];
            if (it.kind == InlineItem::Close) continue;
            line.ascent = std::max(line.ascent, it.ascent);
            line.descent = std::max(line.descent, it.descent);
        }
        line.top = y;
        y += line.ascent + line.descent;
        last_baseline = line.top + line.ascent;
        float shift = 0;
        float free = width - line.width;
        if (ecv.text_align == Style::TextAlign::Right)
            shift = free;
        else if (ecv.text_align == Style::TextAlign::Center)
            shift = free * 0.5f;
        if (free < 0 && ecv.text_align != Style::TextAlign::Left) shift = std::max(shift, 0.f);
        for (auto& p : line_items(line)) p.x += shift;
        // Justified lines, all but a paragraph's last and those ended by a break,
        // share the free space among their spaces.
        bool ends_paragraph =
            &line == &lines.back() || (!line.empty() && items[placed[line.end - 1].item].kind == InlineItem::Break);
        if (ecv.text_align == Style::TextAlign::Justify && !ends_paragraph && free > 0) {
            int spaces = 0;
            for (auto& p : line_items(line)) spaces += items[p.item].kind == InlineItem::Space;
            if (spaces > 0) {
                float per = free / float(spaces), extra = 0;
                for (auto& p : line_items(line)) {
                    p.x += extra;
                    if (items[p.item].kind == InlineItem::Space) p.width += per, extra += per;
                }
            }
        }
    }
    bool justified = ecv.text_align == Style::TextAlign::Justify;

    // Place text fragments and atomic boxes; grow inline element boxes around their content.
    struct Bounds {
        float l = std::numeric_limits<float>::max(), t = std::numeric_limits<float>::max(),
              r = -std::numeric_limits<float>::max(), b = -std::numeric_limits<float>::max();
        void add(float x0, float y0, float x1, float y1) {
            l = std::min(l, x0), t = std::min(t, y0), r = std::max(r, x1), b = std::max(b, y1);
        }
        bool valid() const { return l <= r; }
    };
    // Every element the lines place gets a slot, in first-seen order; slots replace maps
    // keyed by element, which cost an allocation per entry on every pass.
    static std::atomic<uint32_t> stamp_counter{0}; // contexts may lay out on several threads
    uint32_t stamp = ++stamp_counter;
    if (stamp == 0) stamp = ++stamp_counter; // 0 marks "never placed"
    struct Slot {
        Element* element;
        Bounds bounds;
        Vector2f position;  // border box in content coordinates
        bool opens = false; // an inline element with an Open marker here
        // Text nodes: placed here, and their new fragments, fresh[first, first + count):
        // a node's items come in a row, and so do the pieces the lines make of them.
        bool text_seen = false;
        uint32_t fresh_first = 0, fresh_count = 0;
    };
    Scratch<Slot> slots_scratch;
    std::vector<Slot>& slots = *slots_scratch;
    auto slot_of = [&](Element* el) -> Slot& {
        auto& st = el->GetState();
        if (st.inline_stamp != stamp) {
            st.inline_stamp = stamp;
            st.inline_slot = uint32_t(slots.size());
            slots.push_back({el, {}, {}});
        }
        return slots[st.inline_slot];
    };
    for (auto& item : items) {
        Slot& slot = slot_of(item.element);
        if (item.kind == InlineItem::Open) slot.opens = true;
    }
    Scratch<Element*> open_scratch;
    std::vector<Element*>& open_stack = *open_scratch;
    // The new fragments are made here, shared by every text node of the lines, and then
    // compared with each node's own: a steady layout updates those in place, with their
    // shaped glyphs, and a node's vector holds only its fragments.
    Scratch<TextFragment> fresh_scratch;
    std::vector<TextFragment>& fresh = *fresh_scratch;
    for (auto& item : items)
        if (item.kind == InlineItem::Text || item.kind == InlineItem::Space) slot_of(item.element).text_seen = true;
    for (Line& line : lines) {
        float baseline = line.top + line.ascent;
        for (auto& p : line_items(line)) {
            InlineItem& it = items[p.item];
            switch (it.kind) {
            case InlineItem::Open: open_stack.push_back(it.element); break;
            case InlineItem::Close:
                if (!open_stack.empty()) open_stack.pop_back();
                break;
            case InlineItem::Text:
            case InlineItem::Space: {
                Slot& slot = slot_of(it.element);
                const FontMetrics& m = element_font_metrics(it.element);
                float text_top = baseline - m.ascent;
                // Adjacent pieces of one node on one line join into one fragment.
                // Justified text keeps its pieces apart: its spaces are wider than the font's.
                TextFragment* last = slot.fresh_count ? &fresh[slot.fresh_first + slot.fresh_count - 1] : nullptr;
                if (!justified && last && std::abs(last->position.y - text_top) < 0.01f &&
                    std::abs(last->position.x + last->width - p.x) < 0.01f) {
                    last->text += it.text;
                    last->width += p.width;
                } else {
                    if (!slot.fresh_count) slot.fresh_first = uint32_t(fresh.size());
                    ++slot.fresh_count;
                    fresh.push_back(make_fragment(Vector2f(p.x, text_top), p.width, m.ascent, String(it.text)));
                }
                float lt = baseline - it.ascent, lb = baseline + it.descent;
                slot.bounds.add(p.x, lt, p.x + p.width, lb);
                for (Element* o : open_stack) slot_of(o).bounds.add(p.x, lt, p.x + p.width, lb);
                break;
            }
            case InlineItem::Atomic: {
                // The margin box, its own baseline on the line's.
                auto& st = it.element->GetState();
                st.offset = Vector2f(p.x + st.box.GetEdge(BoxArea::Margin, LEFT),
                                     baseline - it.ascent + st.box.GetEdge(BoxArea::Margin, TOP));
                for (Element* o : open_stack)
                    slot_of(o).bounds.add(p.x, baseline - it.ascent, p.x + p.width, baseline + it.descent);
                break;
            }
            case InlineItem::Break: break;
            }
        }
    }

    for (Slot& slot : slots) {
        if (!slot.text_seen) continue;
        auto& frags = slot.element->GetState().fragments;
        std::span<TextFragment> made(fresh.data() + slot.fresh_first, slot.fresh_count);
        bool same = frags.size() == made.size();
        for (size_t k = 0; same && k < made.size(); ++k) same = frags[k].text == made[k].text;
        if (same) {
            // The same pieces again: new places for the fragments there are.
            for (size_t k = 0; k < made.size(); ++k) {
                frags[k].position = made[k].position;
                frags[k].width = made[k].width;
                frags[k].baseline = made[k].baseline;
            }
            continue;
        }
        // Other pieces: old fragments give their shaped glyphs to new ones with the same text.
        std::vector<TextFragment> next;
        next.reserve(made.size());
        for (TextFragment& piece : made) {
            TextFragment& f = next.emplace_back(std::move(piece));
            for (TextFragment& o : frags)
                if (o.shaped && o.text == f.text) {
                    f.glyphs = std::move(o.glyphs);
                    f.shaped = true;
                    f.glyph_font = o.glyph_font;
                    f.glyph_epoch = o.glyph_epoch;
                    f.glyph_spacing = o.glyph_spacing;
                    o.shaped = false;
                    break;
                }
        }
        frags.swap(next);
    }

    // Convert to offsets from each element's parent. Positions above are in the
    // container's content coordinates; the container's content box starts at content_origin.
    for (Slot& slot : slots) {
        Element* el = slot.element;
        auto& st = el->GetState();
        const Bounds& b = slot.bounds;
        if (is_text_node(el)) {
            Vector2f pos = b.valid() ? Vector2f(b.l, b.t) : Vector2f(0, 0);
            for (auto& f : st.fragments) f.position = f.position - pos;
            st.box = Box(b.valid() ? Vector2f(b.r - b.l, b.b - b.t) : Vector2f());
            slot.position = pos;
        } else if (cv_of(el).display == Style::Display::Inline && el->GetTagName() != "br" && slot.opens) {
            float pl = st.box.GetEdge(BoxArea::Padding, LEFT) + st.box.GetEdge(BoxArea::Border, LEFT);
            float pt = st.box.GetEdge(BoxArea::Padding, TOP) + st.box.GetEdge(BoxArea::Border, TOP);
            if (b.valid()) {
                st.box.SetContent(Vector2f(b.r - b.l, b.b - b.t));
                slot.position = Vector2f(b.l - pl, b.t - pt);
            } else {
                st.box.SetContent(Vector2f());
                slot.position = Vector2f();
            }
        } else if (el->GetTagName() == "br") {
            st.box = Box();
            slot.position = Vector2f();
        } else {
            slot.position = st.offset; // atomic: placed above in content coordinates
        }
    }
    for (Slot& slot : slots) {
        // A parent placed on these lines is an inline element; anything else is the container.
        auto& pst = slot.element->GetParentNode()->GetState();
        bool placed_parent = slot.element->GetParentNode() != e && pst.inline_stamp == stamp;
        Vector2f pp = placed_parent ? slots[pst.inline_slot].position : Vector2f(0, 0) - content_origin;
        slot.element->GetState().offset = slot.position - pp;
    }
    return y;
}

// ---- Block formatting ---------------------------------------------------------------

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

bool is_whitespace_text(Element* e) {
    if (!is_text_node(e)) return false;
    for (char c : e->GetState().text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Flow content of a block container; returns the content height.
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

// ---- Flexbox ------------------------------------------------------------------------

struct FlexItem {
    // Members start from their initialisers alone: a value-initialised item would be
    // cleared in full first, for every child of every flex box in each pass.
    FlexItem() {}
    Element* element = nullptr;
    float base = 0;   // hypothetical main size, border box
    float target = 0; // resolved main size, border box
    float min_main = 0, max_main = std::numeric_limits<float>::max();
    float cross = 0; // border box cross size after layout
    // Column items measured by a full layout at an auto height, with this forced width:
    // that layout stands when the item keeps its measured height.
    float measured_width = kIndefinite;
    float grow = 0, shrink = 1;
    float main_margin_start = 0, main_margin_end = 0, cross_margin_start = 0, cross_margin_end = 0;
    bool measured = false;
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
bool heights_depend_on(Element* e) {
    const ComputedValues& cv = cv_of(e);
    if (cv.display == Style::Display::Flex && cv.flex_direction != Style::FlexDirection::Row &&
        cv.flex_direction != Style::FlexDirection::RowReverse && cv.flex_wrap != Style::FlexWrap::Nowrap)
        return true;
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        if (is_text_node(c) || c->GetState().scrollbar) continue;
        const ComputedValues& ccv = cv_of(c);
        for (const LPA* v :
             {&ccv.height, &ccv.min_height, &ccv.max_height, &ccv.flex_basis, &ccv.inset[TOP], &ccv.inset[BOTTOM]})
            if (v->type == LPA::Percentage) return true;
    }
    return false;
}

// Loose text in a flex container is one unbreakable line. Out of line, as is the next:
// their locals would otherwise take room in the frame of every nested container.
[[gnu::noinline]] void flex_text_item(FlexItem& it, Element* c, bool row, Style::AlignItems container_align) {
    auto& cst = c->GetState();
    const ComputedValues& icv = cst.computed;
    FontHandle font = font_for(c);
    float w = text_line_width(c, font, icv);
    const FontMetrics& m = cst.font_metrics;
    cst.box = Box(Vector2f(w, icv.line_height));
    Vector2f at(0, (icv.line_height - m.ascent - m.descent) * 0.5f);
    // The text as shown; copied only when a transform changes it.
    String transformed;
    if (icv.text_transform != Style::TextTransform::None) transformed = transform_text(cst.text, icv.text_transform);
    const String& text = icv.text_transform != Style::TextTransform::None ? transformed : cst.text;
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
    it.align = container_align == Style::AlignItems::Stretch ? Style::AlignItems::FlexStart : container_align;
}

// A box item's margins, factors and alignment, and its flex base size from the basis or
// the main size property (kIndefinite when the content decides); returns the padding and
// border along the main axis.
[[gnu::noinline]] float flex_item_start(FlexItem& it, Element* c, bool row, float content_w, float main_size,
                                        Style::AlignItems container_align) {
    const ComputedValues& icv = cv_of(c);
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
    it.align = icv.align_self == Style::AlignSelf::Auto ? container_align : Style::AlignItems(int(icv.align_self) - 1);
    float main_edges = row ? edges_h(b) : edges_v(b);
    bool main_known = main_size >= 0;
    // Flex base size: the basis, else the main size property, else the content.
    it.base = kIndefinite;
    if (icv.flex_basis.type != LPA::Auto) {
        float s = specified_content(icv.flex_basis, main_size, main_known, main_edges, icv.box_sizing);
        if (s >= 0) it.base = s + main_edges;
    }
    if (it.base < 0) {
        float s = specified_content(row ? icv.width : icv.height, main_size, main_known, main_edges, icv.box_sizing);
        if (s >= 0) it.base = s + main_edges;
    }
    return main_edges;
}

// Returns the content size (main, cross) in (width, height) order.
// Inlined into layout_box, as are the lambdas there that lay out the content: each level
// of nested containers then costs one call and one stack frame, not two, which deep
// trees feel in their calls and returns.
[[gnu::always_inline]] inline Vector2f layout_flex(Element* e, float content_w, float content_h,
                                                   std::vector<PendingAbsolute>& abs) {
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
                Containing cb{content_w, content_h};
                Forced f;
                if (it.align == Style::AlignItems::Stretch && icv.width.type == LPA::Auto && !it.auto_cross_start &&
                    !it.auto_cross_end && content_w >= 0)
                    f.width = std::max(0.f, content_w - it.cross_margin_start - it.cross_margin_end);
                it.base = layout_box(c, cb, f, false, content_w).y;
                it.measured = true;
                it.measured_width = f.width;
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
            (row ? f.height : f.width) = std::max(0.f, cross_size - it.cross_margin_start - it.cross_margin_end);
        Containing cb{content_w < 0 ? container_main : content_w, content_h};
        bool shrink = !row && !stretch;
        if (it.measured && !shrink && content_w >= 0 && f.width == it.measured_width &&
            std::abs(it.target - it.base) < 0.01f && !heights_depend_on(c)) {
            // Measuring laid it out with these very inputs; a second layout would repeat it,
            // once per level of nested columns.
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
                if (stretch && std::abs(it.cross - avail) > 0.01f) {
                    Forced f;
                    (row ? f.width : f.height) = it.target;
                    (row ? f.height : f.width) = std::max(0.f, avail);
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
            }
            float cross_pos = line.cross_pos + cpos;
            Vector2f p = row ? Vector2f(main_pos, cross_pos) : Vector2f(cross_pos, main_pos);
            c->GetState().offset = origin + p;
        }
    }
    return row ? Vector2f(container_main, container_cross) : Vector2f(container_cross, container_main);
}

// ---- Boxes ----------------------------------------------------------------------------

float max_content_width_uncached(Element* e, float cb_width);

// Whether the box's own width or edges take a share of the containing width.
bool edges_use_percentages(const ComputedValues& cv) {
    for (int i = 0; i < 4; ++i)
        if (cv.padding[i].type == LPA::Percentage || cv.margin[i].type == LPA::Percentage) return true;
    return cv.width.type == LPA::Percentage || cv.min_width.type == LPA::Percentage ||
           cv.max_width.type == LPA::Percentage;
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

// The box's scroll position within the range of its last layout.
Vector2f scroll_clamped(Element* e) {
    const auto& st = e->GetState();
    Vector2f client = st.box.GetSize(BoxArea::Padding);
    return Vector2f(std::clamp(st.scroll.x, 0.f, std::max(0.f, st.scrollable.x - (client.x - st.scrollbar_reserve))),
                    std::clamp(st.scroll.y, 0.f, std::max(0.f, st.scrollable.y - (client.y - st.scrollbar_reserve_h))));
}

// Lays out `e` and its subtree; returns its border-box size. The caller sets its offset.
Vector2f layout_box(Element* e, const Containing& cb, const Forced& forced, bool shrink_to_fit, float available) {
    auto& st = e->GetState();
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
        if (is_flex(cv)) return layout_flex(e, w, h, abs).y;
        return layout_flow(e, w, h, abs);
    };
    auto final_height = [&] {
        return height >= 0 ? inner_height()
                           : clamp_content(content_height, cv.min_height, cv.max_height, cb.height, cb_h_known, ev,
                                           cv.box_sizing);
    };
    float padding_right = box.GetEdge(BoxArea::Padding, RIGHT);
    // The far right edge of the children, from the padding box's origin.
    auto extent_x = [&] {
        float x = 0;
        Vector2f pad_origin = box.GetPosition(BoxArea::Padding);
        for (size_t i = 0; i < child_count(e); ++i) {
            Element* c = child_at(e, i);
            auto& cst = c->GetState();
            if (!cst.in_layout || cst.scrollbar) continue;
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
    bool reserved = may_scroll && (cv.overflow_y == Style::Overflow::Scroll || st.scrollbar_reserve > 0);
    bool reserved_h = may_scroll_x && (cv.overflow_x == Style::Overflow::Scroll || st.scrollbar_reserve_h > 0);
    // A bar on one axis can make the other overflow; two more rounds settle both. The
    // content is laid out from one place, so that it is inlined once.
    for (int round = 0;; ++round) {
        content_height = lay(reserved, reserved_h);
        if (round == 2) break;
        bool v = reserved, h = reserved_h;
        if (may_scroll && cv.overflow_y == Style::Overflow::Auto) v = content_height > final_height() + 0.5f;
        if (may_scroll_x && cv.overflow_x == Style::Overflow::Auto)
            h = extent_x() > box.GetSize(BoxArea::Padding).x - (v ? thickness : 0) + 0.5f;
        if (v == reserved && h == reserved_h) break;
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
    Vector2f pad_origin = box.GetPosition(BoxArea::Padding);
    Vector2f extent;
    for (size_t i = 0; i < child_count(e); ++i) {
        Element* c = child_at(e, i);
        auto& cst = c->GetState();
        if (!cst.in_layout || cst.scrollbar) continue;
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
    return box.GetSize(BoxArea::Border);
}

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
    bool wanted = overflow == Style::Overflow::Scroll || (overflow == Style::Overflow::Auto && overflowing);
    Element* bar = scrollbar_of(e, vertical);
    if (!wanted) {
        if (bar) clear_layout(bar);
        return;
    }
    if (!bar) {
        // New parts get their style in the context's next round.
        auto made = std::make_unique<Element>(vertical ? "scrollbarvertical" : "scrollbarhorizontal");
        made->GetState().scrollbar = true;
        for (const char* tag : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
            auto p = std::make_unique<Element>(tag);
            p->GetState().scrollbar = true;
            made->AppendChild(std::move(p), false);
        }
        e->AppendChild(std::move(made), false);
        return;
    }
    if (bar->GetState().style_dirty) return;
    float dp = 1;
    if (Context* c = e->GetContext()) dp = c->GetDensityIndependentPixelRatio();
    const Box& box = st.box;
    Vector2f pad_origin = box.GetPosition(BoxArea::Padding), client = box.GetSize(BoxArea::Padding);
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
    bst.offset = vertical ? Vector2f(pad_origin.x + client.x - t, pad_origin.y)
                          : Vector2f(pad_origin.x, pad_origin.y + client.y - t);
    for (size_t i = 0; i < child_count(bar); ++i) {
        Element* p = child_at(bar, i);
        p->GetState().in_layout = p->GetTagName() == "slidertrack" || p->GetTagName() == "sliderbar";
        p->GetState().box = Box(p->GetState().in_layout ? size(thickness_of(p, t)) : Vector2f());
        p->GetState().offset = Vector2f();
    }
    place_scrollbar(e);
}

void layout_scrollbar(Element* e, Vector2f extent, Vector2f client) {
    auto& st = e->GetState();
    // Most boxes neither scroll nor have bars from an earlier layout: nothing to do.
    auto may_scroll = [](Style::Overflow o) { return o == Style::Overflow::Scroll || o == Style::Overflow::Auto; };
    if (size_t(st.num_dom_children) == st.children.size() && !may_scroll(st.computed.overflow_x) &&
        !may_scroll(st.computed.overflow_y))
        return;
    layout_scrollbar_axis(e, true, st.scrollbar_reserve > 0 || extent.y > client.y + 0.5f);
    layout_scrollbar_axis(e, false, st.scrollbar_reserve_h > 0 || extent.x > client.x + 0.5f);
}

// Absolutely positioned descendants of `container`, against its padding box.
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
        Vector2f size = layout_box(e, Containing{pad.x, pad.y}, f, true, std::max(0.f, avail));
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

} // namespace

void place_scrollbar(Element* e) {
    auto& st = e->GetState();
    for (bool vertical : {true, false}) {
        Element* bar = scrollbar_of(e, vertical);
        if (!bar || !bar->GetState().in_layout) continue;
        Element* slider = part(bar, "sliderbar");
        if (!slider) continue;
        int axis = vertical ? 1 : 0;
        auto pick = [&](Vector2f v) { return axis ? v.y : v.x; };
        float client = pick(st.box.GetSize(BoxArea::Padding) - Vector2f(st.scrollbar_reserve, st.scrollbar_reserve_h));
        float total = std::max(pick(st.scrollable), client);
        float track = pick(bar->GetState().box.GetSize());
        float length = total > 0 ? std::max(std::min(track, 16.f), track * client / total) : track;
        float range = std::max(0.f, total - client);
        float start = range > 0 ? (track - length) * pick(st.scroll) / range : 0;
        auto& sst = slider->GetState();
        Vector2f size = sst.box.GetSize();
        sst.box = Box(vertical ? Vector2f(size.x, length) : Vector2f(length, size.y));
        sst.offset = vertical ? Vector2f(0, start) : Vector2f(start, 0);
    }
}

void layout_document(ElementDocument* document, Vector2f viewport) {
    static uint32_t generation = 0;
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
    g_pass = previous;
}

} // namespace Rml::detail
