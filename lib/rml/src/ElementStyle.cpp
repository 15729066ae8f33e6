// The cascade: matching rules, local properties, inheritance and computed values.
#include "ElementState.h"
#include "FontEngine.h"
#include "Selector.h"

#include <Rml/Context.h>
#include <Rml/StyleSheet.h>

#include <algorithm>
#include <cmath>

namespace Rml::detail {

namespace {

// Border widths in whole pixels, as RmlUi computes them: a thin border is one pixel, so a
// hairline such as a 1.1 dp underline at a small dp ratio is drawn wherever it lies.
float whole_border_width(float w) {
    // Written as a negated comparison so that NaN, as well as zero and negative widths, gives 0.
    if (!(w > 0)) return 0;
    if (w <= 1) return 1;
    // Halves round up: 1.4 becomes 1, 1.5 becomes 2 and 2.5 becomes 3.
    return std::floor(w + 0.5f);
}

// The values that relative lengths are resolved against. The root font size starts at 12, the same
// fallback compute_values uses for an element without a parent, and update replaces it below the
// body or document.
struct Env {
    float dp_ratio = 1;
    Vector2i viewport;
    float root_font_size = 12;
};

Context* find_context(Element* e) { return e->GetState().owner_context; }

// Turns a length into pixels: at a font size of 16, 2em gives 32, and 50vw in a viewport 800 wide
// gives 400. A unit without a case returns its bare number, so callers have to sort out
// percentages and keywords first where these can occur.
float to_px(const Property& p, float font_size, const Env& env) {
    float v = p.Get<float>();
    switch (p.unit) {
    case Unit::DP: return v * env.dp_ratio;
    case Unit::EM: return v * font_size;
    case Unit::REM: return v * env.root_font_size;
    case Unit::VW: return v * float(env.viewport.x) * 0.01f;
    case Unit::VH: return v * float(env.viewport.y) * 0.01f;
    default: return v; // PX, NUMBER
    }
}

// Keeps a percentage as it is, because the size it refers to belongs to layout and is not known
// here. Other lengths become pixels at once. Whatever the keyword is, the result gets
// keyword_type, which lets the caller choose between auto and none.
LengthPercentageAuto to_lpa(const Property* p, float font_size, const Env& env,
                            LengthPercentageAuto::Type keyword_type) {
    if (!p) return {};
    if (p->unit == Unit::KEYWORD) return {keyword_type};
    if (p->unit == Unit::PERCENT) return {LengthPercentageAuto::Percentage, p->Get<float>()};
    return {LengthPercentageAuto::Length, to_px(*p, font_size, env)};
}

// One rule that matched, with the three sort keys of the cascade. The dictionaries still belong to
// the rule, so an entry is good only while its style sheet is alive; important may be null.
struct Match {
    int level;
    int specificity;
    int order;
    const PropertyDictionary* properties;
    const PropertyDictionary* important;
};

// Only the rules whose rightmost part could match this element are tried.
void collect(const StyleSheet& sheet, int level, const Element* e, std::vector<Match>& out) {
    // The index merely narrows the candidates by id, class and tag; try_rules still tests the full
    // selector, including the parts about ancestors.
    const RuleIndex& index = sheet.index();
    const auto& st = e->GetState();
    auto try_rules = [&](const std::vector<const StyleRule*>& rules) {
        for (const StyleRule* r : rules)
            if (matches(r->selector, e))
                out.push_back({level, r->selector.specificity, r->order, r->properties.get(), r->important.get()});
    };
    auto try_key = [&](const std::unordered_map<String, std::vector<const StyleRule*>>& map, const String& key) {
        // An element without an id has an empty key, which is not looked up.
        if (key.empty()) return;
        auto it = map.find(key);
        if (it != map.end()) try_rules(it->second);
    };
    try_key(index.by_id, st.id);
    // A class listed twice is tried at its first position only: for "a b a" the third entry finds
    // an equal one before it and is skipped, so its rules are not collected again.
    for (size_t i = 0; i < st.classes.size(); ++i)
        if (std::find(st.classes.begin(), st.classes.begin() + std::ptrdiff_t(i), st.classes[i]) ==
            st.classes.begin() + std::ptrdiff_t(i))
            try_key(index.by_class, st.classes[i]);
    try_key(index.by_tag, st.tag);
    try_rules(index.any);
}

// The type counts as well as the number, so a change from 50 pixels to 50 percent is a difference.
bool same(const LengthPercentageAuto& a, const LengthPercentageAuto& b) {
    return a.type == b.type && a.value == b.value;
}

// Whether two sets of values lay out differently; colours, opacity, transforms and
// the like only change how the boxes are drawn.
bool layout_differs(const ComputedValues& a, const ComputedValues& b) {
    // A computed value that affects the size or place of boxes has to be compared in this
    // function. If one is left out, compute sees no difference and asks for no layout when it
    // changes.
    if (a.display != b.display || a.position != b.position || a.box_sizing != b.box_sizing ||
        a.overflow_x != b.overflow_x || a.overflow_y != b.overflow_y || !same(a.width, b.width) ||
        !same(a.height, b.height) || !same(a.min_width, b.min_width) || !same(a.min_height, b.min_height) ||
        !same(a.max_width, b.max_width) || !same(a.max_height, b.max_height) || a.font_family != b.font_family ||
        a.font_style != b.font_style || a.font_weight != b.font_weight || a.font_size != b.font_size ||
        a.line_height != b.line_height || a.letter_spacing != b.letter_spacing || a.text_align != b.text_align ||
        a.text_transform != b.text_transform || a.white_space != b.white_space ||
        a.flex_direction != b.flex_direction || a.flex_wrap != b.flex_wrap || a.justify_content != b.justify_content ||
        a.align_items != b.align_items || a.align_self != b.align_self || a.align_content != b.align_content ||
        a.flex_grow != b.flex_grow || a.flex_shrink != b.flex_shrink || !same(a.flex_basis, b.flex_basis) ||
        !same(a.row_gap, b.row_gap) || !same(a.column_gap, b.column_gap))
        return true;
    for (int i = 0; i < 4; ++i)
        if (!same(a.margin[i], b.margin[i]) || !same(a.padding[i], b.padding[i]) ||
            a.border_width[i] != b.border_width[i] || !same(a.inset[i], b.inset[i]))
            return true;
    return false;
}

void compute_values(Element* e, const Env& env);

} // namespace

// Call this when a change among the children may alter which rules match their siblings. Dirtying
// the parent is enough, since update forces the recomputation down through its whole subtree.
// Nothing happens without a document, a style sheet or structural rules in it.
void mark_siblings_dirty(Element* parent) {
    ElementDocument* doc = parent->GetState().document;
    if (doc && doc->GetStyleSheetContainer() && doc->GetStyleSheetContainer()->GetStyleSheet().index().structural)
        mark_style_dirty(parent);
}

namespace {

// Recomputes one element and requests a layout if the result differs in a way that moves boxes.
// The first computation has nothing to compare with, so it requests one in any case.
void compute(Element* e, const Env& env) {
    auto& st = e->GetState();
    // Shared by all elements on the thread, which works because compute does not call itself
    // between filling this and comparing it. Children are computed after it returns.
    thread_local ComputedValues before;
    bool first = !st.style_computed;
    if (!first) before = st.computed;
    compute_values(e, env);
    st.style_computed = true;
    if (first || layout_differs(before, st.computed)) mark_layout_dirty(e);
}

// Works in two stages: first it picks one winning declaration for each property, then it resolves
// these into st.computed. The parent must be up to date before this runs, since both its cascaded
// pointers and its computed values are read.
void compute_values(Element* e, const Env& env) {
    auto& st = e->GetState();
    Element* parent = st.parent;
    auto* pst = parent ? &parent->GetState() : nullptr;
    bool text = is_text_node(e);

    // Reused between calls to keep its storage; old entries are dropped before they can be read.
    thread_local std::vector<Match> matched;
    matched.clear();
    // Text nodes match no rules and have no local properties applied; their values come from the
    // parent or the defaults.
    if (!text) {
        collect(default_style_sheet(), 0, e, matched);
        if (st.document && st.document->GetStyleSheetContainer())
            collect(st.document->GetStyleSheetContainer()->GetStyleSheet(), 1, e, matched);
        // Sorted from weakest to strongest, because later writes replace earlier ones below. The
        // level is compared first, so a document rule beats a default one even if its specificity
        // is lower.
        std::sort(matched.begin(), matched.end(), [](const Match& a, const Match& b) {
            if (a.level != b.level) return a.level < b.level;
            if (a.specificity != b.specificity) return a.specificity < b.specificity;
            return a.order < b.order;
        });
    }
    // Holds pointers into rules, local properties, defaults or the parent's own entries, not
    // copies. They stay in the element's state after the call, so whatever they point to must
    // outlive their use, and a child may point at a property that is local to its parent.
    auto& cascaded = st.cascaded;
    cascaded.fill(nullptr);
    for (const Match& m : matched)
        for (auto& [id, p] : m.properties->GetProperties()) cascaded[size_t(id)] = &p;
    // Applied after the sorted rules, so local properties win over normal declarations of whatever
    // specificity.
    if (!text)
        for (auto& [id, p] : st.local.GetProperties()) cascaded[size_t(id)] = &p;
    // !important declarations win over normal ones and over the element's own properties.
    for (const Match& m : matched)
        if (m.important)
            for (auto& [id, p] : m.important->GetProperties()) cascaded[size_t(id)] = &p;
    // Inherited properties take the parent's computed value; these flags say which did.
    bool inherited[kNumProperties] = {};
    // Fills the slots still empty, so that the lookups below can dereference them. Slot 0 is
    // passed over and gets no default.
    for (size_t i = 1; i < kNumProperties; ++i) {
        if (cascaded[i]) continue;
        PropertyId id = PropertyId(i);
        // A text node takes everything but display from its parent, including properties that are
        // not normally inherited; an element takes just the inherited ones.
        if (pst && (text ? id != PropertyId::Display : StyleSheetSpecification::IsInherited(id))) {
            // The parent's slot can still be null if its style has never been computed, in which
            // case the default stands in.
            cascaded[i] = pst->cascaded[i] ? pst->cascaded[i] : &StyleSheetSpecification::GetDefaultValue(id);
            inherited[i] = true;
        } else
            cascaded[i] = &StyleSheetSpecification::GetDefaultValue(id);
    }

    ComputedValues& cv = st.computed;
    const ComputedValues* pcv = pst ? &pst->computed : nullptr;
    auto P = [&](PropertyId id) -> const Property& { return *cascaded[size_t(id)]; };
    auto kw = [&](PropertyId id) { return P(id).Get<int>(); };

    // Font size first: em lengths of every other property depend on it.
    float parent_fs = pcv ? pcv->font_size : 12.f;
    {
        const Property& fs = P(PropertyId::FontSize);
        // An inherited size must be copied as pixels. With a parent at 150% of 20, which is 30,
        // applying the same 150% again in the child would give 45.
        if (inherited[size_t(PropertyId::FontSize)] && pcv)
            cv.font_size = parent_fs;
        else if (fs.unit == Unit::PERCENT)
            cv.font_size = fs.Get<float>() * 0.01f * parent_fs;
        else if (fs.unit == Unit::EM)
            cv.font_size = fs.Get<float>() * parent_fs;
        else
            cv.font_size = to_px(fs, parent_fs, env);
    }
    float fsz = cv.font_size;
    // From here on em refers to the element's own font size, unlike in font-size itself, where it
    // refers to the parent's.
    auto px = [&](PropertyId id) { return to_px(P(id), fsz, env); };
    auto lpa = [&](PropertyId id, LengthPercentageAuto::Type kt = LengthPercentageAuto::Auto) {
        return to_lpa(&P(id), fsz, env, kt);
    };

    cv.display = Style::Display(kw(PropertyId::Display));
    cv.position = Style::Position(kw(PropertyId::Position));
    cv.box_sizing = Style::BoxSizing(kw(PropertyId::BoxSizing));
    cv.overflow_x = Style::Overflow(kw(PropertyId::OverflowX));
    cv.overflow_y = Style::Overflow(kw(PropertyId::OverflowY));
    cv.visibility = Style::Visibility(kw(PropertyId::Visibility));
    // The flag keeps auto apart from an explicit 0, as both store 0. Fractions are cut off, so 2.7
    // becomes 2.
    cv.z_index_auto = P(PropertyId::ZIndex).unit == Unit::KEYWORD;
    cv.z_index = cv.z_index_auto ? 0 : int(P(PropertyId::ZIndex).Get<float>());

    cv.width = lpa(PropertyId::Width);
    cv.height = lpa(PropertyId::Height);
    cv.min_width = lpa(PropertyId::MinWidth);
    cv.min_height = lpa(PropertyId::MinHeight);
    // A keyword here means no limit, so it is stored as None rather than Auto.
    cv.max_width = lpa(PropertyId::MaxWidth, LengthPercentageAuto::None);
    cv.max_height = lpa(PropertyId::MaxHeight, LengthPercentageAuto::None);
    // The arrays share one index: sides run top, right, bottom, left, and the radii run clockwise
    // from the top left corner. layout_differs compares the sides by the same index.
    const PropertyId margins[4] = {PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom,
                                   PropertyId::MarginLeft};
    const PropertyId paddings[4] = {PropertyId::PaddingTop, PropertyId::PaddingRight, PropertyId::PaddingBottom,
                                    PropertyId::PaddingLeft};
    const PropertyId bwidths[4] = {PropertyId::BorderTopWidth, PropertyId::BorderRightWidth,
                                   PropertyId::BorderBottomWidth, PropertyId::BorderLeftWidth};
    const PropertyId bcolors[4] = {PropertyId::BorderTopColor, PropertyId::BorderRightColor,
                                   PropertyId::BorderBottomColor, PropertyId::BorderLeftColor};
    const PropertyId radii[4] = {PropertyId::BorderTopLeftRadius, PropertyId::BorderTopRightRadius,
                                 PropertyId::BorderBottomRightRadius, PropertyId::BorderBottomLeftRadius};
    const PropertyId insets[4] = {PropertyId::Top, PropertyId::Right, PropertyId::Bottom, PropertyId::Left};
    for (int i = 0; i < 4; ++i) {
        cv.margin[i] = lpa(margins[i]);
        cv.padding[i] = lpa(paddings[i]);
        cv.border_width[i] = whole_border_width(px(bwidths[i]));
        cv.border_color[i] = P(bcolors[i]).Get<Colourb>(Colourb(0, 0, 0, 0));
        cv.border_radius[i] = std::max(0.f, px(radii[i]));
        cv.inset[i] = lpa(insets[i]);
    }
    cv.background_color = P(PropertyId::BackgroundColor).Get<Colourb>(Colourb(0, 0, 0, 0));
    cv.color = P(PropertyId::Color).Get<Colourb>(Colourb(255, 255, 255));
    cv.image_color = P(PropertyId::ImageColor).Get<Colourb>(Colourb(255, 255, 255));
    // Compares addresses, not colours: an image-color that was declared counts as set even if it
    // equals the default.
    cv.image_color_set =
        cascaded[size_t(PropertyId::ImageColor)] != &StyleSheetSpecification::GetDefaultValue(PropertyId::ImageColor);
    cv.opacity = std::clamp(P(PropertyId::Opacity).Get<float>(), 0.f, 1.f);

    cv.font_family = P(PropertyId::FontFamily).Get<String>();
    cv.font_style = Style::FontStyle(kw(PropertyId::FontStyle));
    cv.font_weight = kw(PropertyId::FontWeight);
    {
        const Property& lh = P(PropertyId::LineHeight);
        // A plain number is inherited as a factor, other units as the parent's pixels. With a
        // parent font of 20 and a child font of 10, a line height of 1.5 gives the child 15, while
        // 150% gives it the parent's 30.
        if (inherited[size_t(PropertyId::LineHeight)] && pcv && lh.unit != Unit::NUMBER)
            cv.line_height = pcv->line_height;
        else if (lh.unit == Unit::NUMBER)
            cv.line_height = lh.Get<float>() * fsz;
        else if (lh.unit == Unit::PERCENT)
            cv.line_height = lh.Get<float>() * 0.01f * fsz;
        else
            cv.line_height = to_px(lh, fsz, env);
    }
    // An inherited spacing stays at the parent's pixels: 0.1em at a font size of 20 is 2, and
    // remains 2 in a child with a smaller font. A keyword means no extra spacing.
    if (inherited[size_t(PropertyId::LetterSpacing)] && pcv)
        cv.letter_spacing = pcv->letter_spacing;
    else
        cv.letter_spacing = P(PropertyId::LetterSpacing).unit == Unit::KEYWORD ? 0.f : px(PropertyId::LetterSpacing);
    cv.text_align = Style::TextAlign(kw(PropertyId::TextAlign));
    cv.text_transform = Style::TextTransform(kw(PropertyId::TextTransform));
    cv.white_space = Style::WhiteSpace(kw(PropertyId::WhiteSpace));

    cv.cursor = P(PropertyId::Cursor).Get<String>();
    cv.drag = Style::Drag(kw(PropertyId::Drag));
    cv.tab_index = Style::TabIndex(kw(PropertyId::TabIndex));
    cv.focus = Style::Focus(kw(PropertyId::Focus));
    cv.pointer_events = Style::PointerEvents(kw(PropertyId::PointerEvents));

    cv.transform = P(PropertyId::Transform).Get<TransformPtr>();
    // A transform without primitives is stored as null, so a null check is enough to tell whether
    // there is one.
    if (cv.transform && cv.transform->GetPrimitives().empty()) cv.transform = nullptr;
    cv.transform_origin_x = lpa(PropertyId::TransformOriginX);
    cv.transform_origin_y = lpa(PropertyId::TransformOriginY);

    cv.flex_direction = Style::FlexDirection(kw(PropertyId::FlexDirection));
    cv.flex_wrap = Style::FlexWrap(kw(PropertyId::FlexWrap));
    cv.justify_content = Style::JustifyContent(kw(PropertyId::JustifyContent));
    cv.align_items = Style::AlignItems(kw(PropertyId::AlignItems));
    cv.align_self = Style::AlignSelf(kw(PropertyId::AlignSelf));
    cv.align_content = Style::AlignContent(kw(PropertyId::AlignContent));
    cv.flex_grow = std::max(0.f, P(PropertyId::FlexGrow).Get<float>());
    cv.flex_shrink = std::max(0.f, P(PropertyId::FlexShrink).Get<float>());
    cv.flex_basis = lpa(PropertyId::FlexBasis);
    cv.row_gap = lpa(PropertyId::RowGap);
    cv.column_gap = lpa(PropertyId::ColumnGap);

    // Absolutely positioned boxes are blockified, as are flex items.
    if (cv.position == Style::Position::Absolute || cv.position == Style::Position::Fixed ||
        (pcv && (pcv->display == Style::Display::Flex || pcv->display == Style::Display::InlineFlex) && !text)) {
        // The parent's display read above is already its final, blockified one, as parents are
        // computed first. Display none matches no branch and is kept.
        if (cv.display == Style::Display::Inline)
            cv.display = Style::Display::Block;
        else if (cv.display == Style::Display::InlineBlock)
            cv.display = Style::Display::Block;
        else if (cv.display == Style::Display::InlineFlex)
            cv.display = Style::Display::Flex;
    }
    // Looks at this element's own values; an ancestor with display none is not considered here.
    st.visible = cv.display != Style::Display::None && cv.visibility == Style::Visibility::Visible;
    // Drops the cached font, so that element_font looks it up again with the new family, style,
    // weight and size.
    st.font_generation = 0;
}

// Walks the tree from parent to child. Once an element is recomputed, force carries on to all its
// descendants, because their inherited values may have changed. A clean element with a dirty
// descendant is walked through without being recomputed.
void update(Element* e, bool force, const Env& env) {
    auto& st = e->GetState();
    if (force || st.style_dirty) {
        compute(e, env);
        force = true;
        st.style_dirty = false;
    }
    if (force || st.child_style_dirty) {
        // The copy limits a new root font size to this subtree. The element itself was computed
        // with the outer value; its descendants resolve rem against its result.
        Env child_env = env;
        if (st.tag == "body" || (st.document == e)) child_env.root_font_size = st.computed.font_size;
        for (auto& c : st.children) update(c.get(), force, child_env);
    }
    st.child_style_dirty = false;
}

// Rebuilds, for a start in the middle of the tree, the values that update would have handed down
// from the root.
Env env_for(Element* e) {
    Env env;
    if (Context* c = find_context(e)) {
        env.dp_ratio = c->GetDensityIndependentPixelRatio();
        env.viewport = c->GetDimensions();
    }
    // The document's font size is used only if its style is current; otherwise the default
    // remains.
    if (ElementDocument* d = e->GetOwnerDocument())
        if (!d->GetState().style_dirty) env.root_font_size = d->GetState().computed.font_size;
    return env;
}

} // namespace

// Looks the font up again only when the font generation has moved on or the style was recomputed.
// It reads the computed values as they are, so the style must be current before the call.
uint32_t element_font(Element* element) {
    auto& st = element->GetState();
    uint32_t generation = font_generation();
    if (st.font_generation != generation) {
        const ComputedValues& cv = st.computed;
        st.font = get_font(cv.font_family, cv.font_style, cv.font_weight, cv.font_size);
        st.font_metrics = font_metrics(st.font);
        st.font_generation = generation;
    }
    return st.font;
}

const FontMetrics& element_font_metrics(Element* element) {
    // Called for its side effect of refreshing the cached metrics along with the font.
    element_font(element);
    return element->GetState().font_metrics;
}

// Flags the element and leaves a trail of child flags for update to follow down. The climb stops
// at an ancestor already flagged, relying on the ancestors above that one being flagged too.
void mark_style_dirty(Element* element) {
    auto& st = element->GetState();
    st.style_dirty = true;
    for (Element* p = st.parent; p && !p->GetState().child_style_dirty; p = p->GetState().parent)
        p->GetState().child_style_dirty = true;
    // The layout is asked for by the cascade, only when the new values move boxes.
}

// The request covers the whole context; an element outside a context asks for nothing.
void mark_layout_dirty(Element* element) {
    if (Context* c = find_context(element)) c->RequestFullLayout();
}

// Meant for the root of a tree, as it starts with the default root font size. When nothing is
// flagged it returns after two checks.
void update_style(Element* element, float dp_ratio, Vector2i viewport) {
    Env env;
    env.dp_ratio = dp_ratio;
    env.viewport = viewport;
    update(element, false, env);
}

void ensure_style(Element* element) {
    // Find the topmost ancestor whose own style is stale and redo its subtree.
    Element* top = nullptr;
    // The search goes on to the root even after a hit, since a stale ancestor higher up would hand
    // outdated values down.
    for (Element* p = element; p; p = p->GetState().parent)
        if (p->GetState().style_dirty) top = p;
    if (!top) return;
    Env env = env_for(top);
    compute(top, env);
    top->GetState().style_dirty = false;
    // Forced, because the descendants inherit from the values just computed even if they are not
    // dirty themselves.
    for (auto& c : top->GetState().children) update(c.get(), true, env);
    top->GetState().child_style_dirty = false;
    // Ancestors above still carry child_style_dirty; the next full update clears it.
}

} // namespace Rml::detail
