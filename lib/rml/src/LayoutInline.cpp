// Inline formatting: text broken into lines with inline boxes and atomic inline
// boxes among it, and the text measures the other layouts read.
#include "LayoutCommon.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace Rml::detail::layout {

namespace {

bool collapses_spaces(Style::WhiteSpace ws) {
    return ws == Style::WhiteSpace::Normal || ws == Style::WhiteSpace::Nowrap || ws == Style::WhiteSpace::Preline;
}
bool keeps_newlines(Style::WhiteSpace ws) {
    return ws == Style::WhiteSpace::Pre || ws == Style::WhiteSpace::Prewrap || ws == Style::WhiteSpace::Preline;
}
bool wraps(Style::WhiteSpace ws) { return ws != Style::WhiteSpace::Nowrap && ws != Style::WhiteSpace::Pre; }

// Text runs take whole pixels, rounded up, as RmlUi lays them out: a box sized by its
// label then has RmlUi's width. The glyphs keep their shaped positions.
float whole_pixels(float width) { return std::ceil(width - 0.001f); }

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

} // namespace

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
            float w = t.kind == TextToken::Break ? 0 : whole_pixels(measure_text(font, t.text, cv.letter_spacing));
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

float text_line_width(Element* e, FontHandle font, const ComputedValues& cv) {
    auto& st = e->GetState();
    text_runs(e, font, cv); // validates the cache for these properties
    if (st.runs_line_width < 0)
        st.runs_line_width =
            whole_pixels(measure_text(font, transform_text(st.text, cv.text_transform), cv.letter_spacing));
    return st.runs_line_width;
}

TextFragment make_fragment(Vector2f position, float width, float baseline, String text) {
    TextFragment f;
    f.position = position;
    f.width = width;
    f.baseline = baseline;
    f.text = std::move(text);
    return f;
}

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
        Element* element = nullptr;
        Bounds bounds;
        Vector2f position;  // border box in content coordinates
        bool opens = false; // an inline element with an Open marker here
        // Inline elements: the line their Open marker is on, its baseline, and the extent
        // of their content on that line and on any later one.
        int first_line = -1;
        float first_baseline = 0;
        Bounds first;
        bool continues = false;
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
            Slot& fresh_slot = slots.emplace_back();
            fresh_slot.element = el;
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
    // The content of the open inline elements, on their first line or beyond it.
    auto add_to_open = [&](int line_index, float x0, float y0, float x1, float y1) {
        for (Element* o : open_stack) {
            Slot& os = slot_of(o);
            os.bounds.add(x0, y0, x1, y1);
            if (os.first_line == line_index)
                os.first.add(x0, y0, x1, y1);
            else
                os.continues = true;
        }
    };
    for (Line& line : lines) {
        float baseline = line.top + line.ascent;
        const int line_index = int(&line - lines.data());
        for (auto& p : line_items(line)) {
            InlineItem& it = items[p.item];
            switch (it.kind) {
            case InlineItem::Open: {
                open_stack.push_back(it.element);
                Slot& os = slot_of(it.element);
                if (os.first_line < 0) os.first_line = line_index, os.first_baseline = baseline;
                break;
            }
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
                add_to_open(line_index, p.x, lt, p.x + p.width, lb);
                break;
            }
            case InlineItem::Atomic: {
                // The margin box, its own baseline on the line's.
                auto& st = it.element->GetState();
                st.offset = Vector2f(p.x + st.box.GetEdge(BoxArea::Margin, LEFT),
                                     baseline - it.ascent + st.box.GetEdge(BoxArea::Margin, TOP));
                add_to_open(line_index, p.x, baseline - it.ascent, p.x + p.width, baseline + it.descent);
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
            // As in RmlUi: the box is the element's piece on its first line, its content as
            // high as the font size's default line (1.2 em) and centred on the font's ascent
            // and descent; a piece that goes on to the next line has no right edges.
            float pl = st.box.GetEdge(BoxArea::Padding, LEFT) + st.box.GetEdge(BoxArea::Border, LEFT);
            float pt = st.box.GetEdge(BoxArea::Padding, TOP) + st.box.GetEdge(BoxArea::Border, TOP);
            if (slot.first.valid()) {
                const ComputedValues& icv = cv_of(el);
                const FontMetrics& m = element_font_metrics(el);
                float ascent = font_for(el) ? m.ascent : icv.font_size * 0.8f;
                float descent = font_for(el) ? m.descent : icv.font_size * 0.2f;
                float inner = 1.2f * icv.font_size;
                float above = ascent + 0.5f * (inner - (ascent + descent));
                if (slot.continues)
                    for (BoxArea area : {BoxArea::Margin, BoxArea::Border, BoxArea::Padding})
                        st.box.SetEdge(area, RIGHT, 0);
                st.box.SetContent(Vector2f(slot.first.r - slot.first.l, inner));
                slot.position = Vector2f(slot.first.l - pl, slot.first_baseline - above - pt);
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

} // namespace Rml::detail::layout
