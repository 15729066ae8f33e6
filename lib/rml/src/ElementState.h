// Per-element bookkeeping shared by the tree, style, layout, input and render code.
#pragma once

#include "FontEngine.h"

#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <array>
#include <new>
#include <tuple>

namespace Rml::detail {

struct AtlasGlyph;

// One line's piece of a text node, positioned relative to the text node's offset.
struct TextFragment {
    Vector2f position; // left edge, top of the font's ascent
    float width = 0;
    float baseline = 0; // from position.y
    String text;
    // Shaped glyphs, filled when first drawn: atlas entry and pen position from the baseline's origin.
    std::vector<std::tuple<const AtlasGlyph*, float, float>> glyphs;
    bool shaped = false;
    uint32_t glyph_font = 0;  // font the glyphs were shaped with
    uint32_t glyph_epoch = 0; // and the atlas they point into
    float glyph_spacing = 0;  // and the letter spacing
};

// The children of an element, DOM ones first. Up to two live in the list itself, inside
// the element's block; more go to the heap. Most elements have no more than two, and a
// pass over the tree then reads no separate arrays of children.
class ChildList {
public:
    ChildList() {}
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;
    ~ChildList() {
        clear();
        if (data_ != inline_) ::operator delete(data_);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ElementPtr* begin() { return data_; }
    ElementPtr* end() { return data_ + size_; }
    const ElementPtr* begin() const { return data_; }
    const ElementPtr* end() const { return data_ + size_; }
    ElementPtr& operator[](size_t i) { return data_[i]; }
    const ElementPtr& operator[](size_t i) const { return data_[i]; }
    ElementPtr& front() { return data_[0]; }
    ElementPtr& back() { return data_[size_ - 1]; }

    // As std::vector's: `at` is a position in this list; returns the new element's.
    ElementPtr* insert(ElementPtr* at, ElementPtr&& child) {
        size_t index = size_t(at - data_);
        if (size_ == capacity_) grow();
        if (index == size_) {
            ::new (data_ + size_) ElementPtr(std::move(child));
        } else {
            ::new (data_ + size_) ElementPtr(std::move(data_[size_ - 1]));
            for (size_t i = size_ - 1; i > index; --i) data_[i] = std::move(data_[i - 1]);
            data_[index] = std::move(child);
        }
        ++size_;
        return data_ + index;
    }
    void erase(ElementPtr* at) {
        for (ElementPtr* p = at; p + 1 < end(); ++p) *p = std::move(p[1]);
        pop_back();
    }
    // The last element leaves the list before it is destroyed, as with std::vector.
    void pop_back() {
        --size_;
        data_[size_].~ElementPtr();
    }
    void clear() {
        while (size_) pop_back();
    }

private:
    static constexpr uint32_t kInline = 2;
    void grow() {
        uint32_t capacity = capacity_ * 2;
        auto* data = static_cast<ElementPtr*>(::operator new(capacity * sizeof(ElementPtr)));
        for (size_t i = 0; i < size_; ++i) {
            ::new (data + i) ElementPtr(std::move(data_[i]));
            data_[i].~ElementPtr();
        }
        if (data_ != inline_) ::operator delete(data_);
        data_ = data;
        capacity_ = capacity;
    }
    ElementPtr* data_ = inline_;
    uint32_t size_ = 0, capacity_ = kInline;
    union {
        ElementPtr inline_[kInline];
    };
};

// What a box's layout is asked, less what it does not read (see layout_box): its
// containing block, the border-box sizes imposed on it, and the width available and
// whether it shrinks to fit. Sizes not known are -1.
struct LayoutQuestion {
    float cb_width = 0, cb_height = 0;
    float forced_width = 0, forced_height = 0;
    float available = 0;
    bool shrink_to_fit = false;
    bool operator==(const LayoutQuestion&) const = default;
};

// A box's layout in the pass under way: the question it answered and what it left that
// its caller reads.
struct LayoutMemo {
    uint32_t pass = 0; // the pass's generation; 0: none
    LayoutQuestion question;
    // Whether a flex base size was being measured, and whether its subtree lays out
    // differently then (see layout_box).
    bool measuring = false, measuring_matters = false;
    // It shrank a scroll container measured for a flex base size.
    bool bounded_scroll = false;
    Vector2f size; // the border box
    // The absolutely positioned boxes it handed to a containing block further out, as a
    // range of the pass's list of them.
    uint32_t handed_on_begin = 0, handed_on_count = 0;

    bool answers(const LayoutQuestion& q, bool measuring_now, uint32_t current_pass) const {
        return pass == current_pass && question == q && (measuring == measuring_now || !measuring_matters);
    }
};

// What an element draws besides its box, for the render pass.
enum class PaintKind : uint8_t { Unknown, Box, Input, Picture };

struct ListenerEntry {
    EventId id;
    String type;
    EventListener* listener;
    bool capture;
};

// Members are grouped by use: what every layout and render pass reads of each element
// (the tree, the layout results, the computed values and the text) comes first and
// together, so that a pass over a large tree touches a few neighbouring cache lines per
// element (a deep tree's whole pass then stays in the first-level cache); the cascade's
// inputs and the rest follow.
struct ElementState {
    // The first cache line: the tree and the flags that every pass over it reads.
    Element* parent = nullptr;
    ElementDocument* document = nullptr; // owner document; a document owns itself
    // The context of the nearest element with one, this one included: kept as the tree
    // changes, since layout, styling and input ask for it often and trees can be deep.
    Context* owner_context = nullptr;
    ChildList children;
    int num_dom_children = 0;
    bool text_node = false;        // tag is "#text"; asked on every layout step, so kept once
    bool style_dirty = true;       // this element and its subtree need the cascade again
    bool child_style_dirty = true; // some descendant is style-dirty
    bool style_computed = false;   // computed values exist (for telling what changed)
    bool visible = true;
    bool in_layout = false;   // laid out in the last pass (false under display: none)
    bool skip_inline = false; // not part of the inline run being laid out
    bool scrollbar = false;   // a scrollbar part: stays put while its scroller scrolls
    PaintKind paint_kind = PaintKind::Unknown;
    bool embedded = false; // lives in its element's block (see Element::operator new)

    // Layout results.
    Box box;
    Vector2f offset;               // border box, from the parent's border box, before the parent's scroll
    Vector2f relative_shift;       // position: relative, applied after layout
    Vector2f scroll;               // current scroll of this element's content
    Vector2f scrollable;           // extent of the content from the padding box's origin
    float scrollbar_reserve = 0;   // right padding added for a shown vertical scrollbar
    float scrollbar_reserve_h = 0; // bottom padding added for a shown horizontal one
    float baseline = -1;           // the last line box's baseline from the border box's top; -1: none
    // Max-content width of the current layout pass, for one containing width.
    uint32_t max_content_pass = 0;
    float max_content_base = 0;
    float max_content = 0;
    bool max_content_uses_base = true; // it takes a share of the containing width somewhere
    // The box's last layout in this pass, which its subtree still holds, and the last
    // measure of it, whose size stays known when a later layout replaced it (see layout_box).
    LayoutMemo layout_memo;
    LayoutMemo measure_memo;

    // Scratch of the inline layout that places this element: its slot there, valid while
    // the stamp equals that layout's.
    uint32_t inline_stamp = 0;
    uint32_t inline_slot = 0;

    // The font of the computed values and its metrics, cached until the style or the
    // loaded fonts change: a handle's metrics never change, and handles are never reused.
    uint32_t font = 0;
    uint32_t font_generation = 0;
    FontMetrics font_metrics;

    // Style: its layout part ends the lines a pass reads of a box that is not text.
    ComputedValues computed;

    // Text nodes.
    String text;
    std::vector<TextFragment> fragments;
    // The text split into words, spaces and breaks with their widths, and its width as one
    // line: kept while the text and the properties that shape it stay the same, since
    // every layout pass asks for them again.
    // A run's text is runs_text[begin, begin + length): the runs' texts one after another,
    // so that a run is small and holds no string of its own.
    struct TextRun {
        uint8_t kind; // the inline tokenizer's kinds: word, space, break
        uint32_t begin, length;
        float width;
    };
    std::vector<TextRun> runs;
    String runs_text;
    float runs_line_width = -1; // -1: not measured yet
    bool runs_valid = false;    // cleared when the text changes
    uint32_t runs_font = 0;
    uint8_t runs_transform = 0, runs_white_space = 0;
    float runs_spacing = 0;

    Element* self = nullptr;
    Context* context = nullptr; // set on documents and on a context's root

    // Stacking order of documents within the context.
    int z_order = 0;
    bool shown = false; // documents: Show() was called

    String tag;
    String id;
    ElementAttributes attributes;
    std::vector<String> classes;
    std::vector<String> pseudo_classes;
    std::vector<ListenerEntry> listeners;
    // The cascade's inputs: the element's own properties and the winning declarations.
    PropertyDictionary local;
    std::array<const Property*, kNumProperties> cascaded{};
};

// Marks the element's subtree for a new cascade, and its ancestors as having dirty
// descendants; asks the context for a new layout.
void mark_style_dirty(Element* element);
void mark_layout_dirty(Element* element);
// After a child of `parent` came or went: its children restyle when the sheet has
// rules that look at siblings or places among them.
void mark_siblings_dirty(Element* parent);
// Runs the cascade wherever it is dirty below (and including) `element`.
void update_style(Element* element, float dp_ratio, Vector2i viewport);
// Makes sure one element's style is current (its ancestors first).
void ensure_style(Element* element);

inline bool is_text_node(const Element* element) { return element->GetState().text_node; }
// The font face handle for the element's computed font properties.
uint32_t element_font(Element* element);
// The metrics of that font (all zero without one).
const FontMetrics& element_font_metrics(Element* element);
// Brings style and layout of the element's context up to date, when it has one.
void ensure_layout(Element* element);
// Event ids and their propagation traits.
EventId event_id(const String& type);
const String& event_name(EventId id);
bool event_bubbles(EventId id);
bool event_interruptible(EventId id);
// Runs the capture, target and bubble phases; true when not stopped.
void note_destroyed(const Element* element);
// Places the scrollbar parts of a scrolling element for its current scroll.
void place_scrollbar(Element* scroller);
// The scroll of `parent` that applies to `child` (none for scrollbar parts).
inline Vector2f child_scroll(const Element* parent, const Element* child) {
    return child->GetState().scrollbar ? Vector2f() : parent->GetState().scroll;
}
// `top`, when given, is the outermost element the event travels through: an element being
// removed is dispatched to as the detached subtree it is about to be.
bool dispatch_event(Element* target, EventId id, const String& type, const Dictionary& parameters,
                    const Element* top = nullptr);

} // namespace Rml::detail
