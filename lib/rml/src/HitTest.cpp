// Element transforms, paint order and hit testing.
#include "HitTest.h"

#include "ElementState.h"

#include <Rml/Context.h>

#include <algorithm>
#include <cmath>

namespace Rml::detail {

// Finds the element under a screen point and supplies the transforms and child order this needs.
// hit_test tries the top layer first and then the tree, each time through the recursive hit, which
// walks paint_order backwards. On the way down hit carries the accumulated transform, its inverse
// and a stack of clips, so that boxes can be tested in plain layout coordinates. Positions come
// from the last layout.
Affine Affine::operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

// Fails for a determinant near zero, such as a scale of 0, and leaves `out` untouched.
bool Affine::invert(Affine& out) const {
    float det = a * d - b * c;
    if (std::abs(det) < 1e-12f) return false;
    float id = 1.f / det;
    out = {d * id, -b * id, -c * id, a * id, (c * f - d * e) * id, (b * e - a * f) * id};
    return true;
}

Matrix4f Affine::to_matrix() const {
    Matrix4f m;
    // Column by column: the translation lands in elements 12 and 13.
    m.m = {a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, e, f, 0, 1};
    return m;
}

namespace {
float resolve(const Transforms::NumericValue& v, float percent_base, float dp, float font_size) {
    switch (v.unit) {
    case Unit::PERCENT: return v.number * 0.01f * percent_base;
    case Unit::DP: return v.number * dp;
    case Unit::EM: return v.number * font_size;
    // Any other unit is taken as pixels already.
    default: return v.number;
    }
}
} // namespace

Affine local_transform(Element* e, Vector2f origin_abs) {
    const ComputedValues& cv = e->GetState().computed;
    if (!cv.transform) return {};
    Context* ctx = e->GetContext();
    float dp = ctx ? ctx->GetDensityIndependentPixelRatio() : 1.f;
    Vector2f size = e->GetState().box.GetSize(BoxArea::Border);
    Vector2f o =
        origin_abs + Vector2f(cv.transform_origin_x.Resolve(size.x, 0), cv.transform_origin_y.Resolve(size.y, 0));
    // Moves the origin to the transform origin, and the return statement moves it back, so that
    // point stays fixed. Scaling by 2 about x = 100 takes 110 to 10, then 20, then 120.
    Affine m{1, 0, 0, 1, o.x, o.y};
    for (const TransformPrimitive& p : cv.transform->GetPrimitives()) {
        Affine step;
        if (auto* t = std::get_if<Transforms::Translate2D>(&p)) {
            step.e = resolve(t->values[0], size.x, dp, cv.font_size);
            step.f = resolve(t->values[1], size.y, dp, cv.font_size);
        } else if (auto* s = std::get_if<Transforms::Scale2D>(&p)) {
            step.a = s->values[0];
            step.d = s->values[1];
        } else if (auto* r = std::get_if<Transforms::Rotate2D>(&p)) {
            float rad = r->value.unit == Unit::RAD ? r->value.number : r->value.number * 3.14159265358979f / 180.f;
            step.a = std::cos(rad);
            step.b = std::sin(rad);
            step.c = -std::sin(rad);
            step.d = std::cos(rad);
        }
        // Multiplying on the right means the last primitive in the list acts on a point first.
        m = m * step;
    }
    return m * Affine{1, 0, 0, 1, -o.x, -o.y};
}

// Gives the children in layout from bottom to top: unpositioned ones and text in document order,
// then positioned ones by z-index. A static A, B with z-index 2 and C with 1 come out as A, C, B.
void paint_order(Element* element, std::vector<Element*>& out) {
    out.clear();
    auto& children = element->GetState().children;
    std::vector<Element*> positioned;
    for (auto& c : children) {
        auto& st = c->GetState();
        if (!st.in_layout) continue;
        if (st.computed.position != Style::Position::Static && !is_text_node(c.get()))
            positioned.push_back(c.get());
        else
            out.push_back(c.get());
    }
    // Stable, so equal z-indices keep document order.
    std::stable_sort(positioned.begin(), positioned.end(), [](Element* a, Element* b) {
        return a->GetState().computed.z_index < b->GetState().computed.z_index;
    });
    out.insert(out.end(), positioned.begin(), positioned.end());
}

namespace {

// A padding box in the layout coordinates of the clipping element; `inverse` brings a screen point
// into them.
struct Clip {
    Affine inverse;
    Vector2f min, max;
};

// Positioned boxes with a positive z-index are painted above the rest of their document,
// outside their ancestors' transforms and clips (open list boxes and the like).
bool top_layer(Element* e) {
    const ComputedValues& cv = e->GetState().computed;
    return cv.position != Style::Position::Static && !cv.z_index_auto && cv.z_index > 0 && e->GetOwnerDocument() != e;
}

void collect_top_layer(Element* e, std::vector<Element*>& out) {
    for (auto& c : e->GetState().children) {
        auto& st = c->GetState();
        if (!st.in_layout || is_text_node(c.get()) || st.computed.display == Style::Display::None) continue;
        if (top_layer(c.get())) out.push_back(c.get());
        // Goes on below a collected element too. Nested ones come after it in the list and so are
        // tried before it.
        collect_top_layer(c.get(), out);
    }
}

// The border box's position on screen from the last layout, without updating it.
Vector2f laid_out_offset(Element* e) {
    Vector2f pos;
    for (; e; e = e->GetState().parent) {
        pos = pos + e->GetState().offset + e->GetState().relative_shift;
        if (e->GetState().parent) pos = pos - child_scroll(e->GetState().parent, e);
    }
    return pos;
}

// `parent_inv` is the inverse of `parent_m`: it changes only where a transform does.
Element* hit(Element* e, Vector2f screen, Vector2f abs, const Affine& parent_m, const Affine& parent_inv,
             std::vector<Clip>& clips, const Element* ignore, bool layer_root = false) {
    auto& st = e->GetState();
    if (!st.in_layout || is_text_node(e) || e == ignore) return nullptr;
    if (!layer_root && top_layer(e)) return nullptr; // tested on its own, before the rest
    const ComputedValues& cv = st.computed;
    if (cv.display == Style::Display::None) return nullptr;
    Affine m = parent_m;
    Affine inv = parent_inv;
    if (cv.transform) {
        m = m * local_transform(e, abs);
        // A transform that flattens the element leaves nothing to hit, neither it nor its
        // children.
        if (!m.invert(inv)) return nullptr;
    }
    Vector2f p = inv.apply(screen);
    size_t clip_count = clips.size();
    bool clips_children = cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
    if (clips_children) {
        Vector2f pmin = abs + st.box.GetPosition(BoxArea::Padding);
        // Pushed for the children only. The list is cut back before the element tests itself, so
        // its own border can still be hit.
        clips.push_back({inv, pmin, pmin + st.box.GetSize(BoxArea::Padding)});
    }
    // Scratch lists by depth; a deeper level may grow the outer list, so index afresh.
    static thread_local std::vector<std::vector<Element*>> scratch;
    static thread_local size_t depth = 0;
    if (scratch.size() <= depth) scratch.resize(depth + 1);
    paint_order(e, scratch[depth]);
    // Each level claims its own scratch list, so a child's call does not overwrite the one being
    // walked here.
    size_t my = depth++;
    Element* found = nullptr;
    for (size_t i = scratch[my].size(); i-- > 0 && !found;) {
        Element* c = scratch[my][i];
        Vector2f cabs = abs + c->GetState().offset + c->GetState().relative_shift - child_scroll(e, c);
        found = hit(c, screen, cabs, m, inv, clips, ignore);
    }
    --depth;
    clips.resize(clip_count);
    if (found) return found;
    // Checked after the children: a hidden element or one with pointer-events none can still have
    // a child that is hit.
    if (cv.visibility != Style::Visibility::Visible || cv.pointer_events == Style::PointerEvents::None) return nullptr;
    Vector2f size = st.box.GetSize(BoxArea::Border);
    // The right and bottom edges are excluded, so of two adjoining boxes only one claims the
    // shared edge.
    if (!(p.x >= abs.x && p.y >= abs.y && p.x < abs.x + size.x && p.y < abs.y + size.y)) return nullptr;
    // What is left in the list are the clips of ancestors, each tested in its own coordinates.
    for (const Clip& c : clips) {
        Vector2f q = c.inverse.apply(screen);
        if (q.x < c.min.x || q.y < c.min.y || q.x >= c.max.x || q.y >= c.max.y) return nullptr;
    }
    return e;
}

} // namespace

Element* hit_test(Element* root, Vector2f point, const Element* ignore) {
    std::vector<Clip> clips;
    // What is painted last is hit first: the top layer, then the rest of the tree.
    std::vector<Element*> layer;
    collect_top_layer(root, layer);
    // Each attempt starts with no transform and no clips, as hit restores the clip list before it
    // returns.
    for (size_t i = layer.size(); i-- > 0;)
        if (Element* found = hit(layer[i], point, laid_out_offset(layer[i]), Affine{}, Affine{}, clips, ignore, true))
            return found;
    Vector2f abs = root->GetState().offset;
    // The last argument keeps the root from being passed over as a top-layer element.
    return hit(root, point, abs, Affine{}, Affine{}, clips, ignore, true);
}

} // namespace Rml::detail
