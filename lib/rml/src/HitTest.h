// Geometry helpers: element transforms and hit testing.
#pragma once

#include <Rml/Element.h>

namespace Rml::detail {

// 2D affine transform: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Affine operator*(const Affine& o) const; // this after o
    Vector2f apply(Vector2f p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    bool invert(Affine& out) const;
    bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    Matrix4f to_matrix() const;
};

// The element's own transform about its origin, in absolute coordinates (identity without one).
Affine local_transform(Element* element, Vector2f absolute_border_origin);

// The deepest element under `point` inside `root` (root included), honouring
// visibility, pointer-events, clipping, transforms and paint order.
Element* hit_test(Element* root, Vector2f point, const Element* ignore);

// Children in paint order: in-flow ones, then positioned ones by z-index.
void paint_order(Element* element, std::vector<Element*>& out);

} // namespace Rml::detail
