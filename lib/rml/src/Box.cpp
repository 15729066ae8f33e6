/*
 * Derives the nested areas of a box from its content size and edge widths, with the origin at the
 * border area's top left corner, so the margin starts at negative offsets.
 */
#include <Rml/Box.h>

namespace Rml {

Vector2f Box::GetSize(BoxArea area) const {
    Vector2f s = content_;
    if (area == BoxArea::Content) return s;
    s = s + Vector2f(padding_[LEFT] + padding_[RIGHT], padding_[TOP] + padding_[BOTTOM]);
    if (area == BoxArea::Padding) return s;
    s = s + Vector2f(border_[LEFT] + border_[RIGHT], border_[TOP] + border_[BOTTOM]);
    if (area == BoxArea::Border) return s;
    return s + Vector2f(margin_[LEFT] + margin_[RIGHT], margin_[TOP] + margin_[BOTTOM]);
}

Vector2f Box::GetPosition(BoxArea area) const {
    switch (area) {
    case BoxArea::Margin: return {-margin_[LEFT], -margin_[TOP]};
    case BoxArea::Border: return {0, 0};
    case BoxArea::Padding: return {border_[LEFT], border_[TOP]};
    case BoxArea::Content: return {border_[LEFT] + padding_[LEFT], border_[TOP] + padding_[TOP]};
    }
    return {};
}

// Sums from the outside in: margin 10, border 2 and padding 5 give 10 for Margin, 12 for Border
// and 17 for the rest.
float Box::GetCumulativeEdge(BoxArea area, BoxEdge edge) const {
    float s = margin_[edge];
    if (area == BoxArea::Margin) return s;
    s += border_[edge];
    if (area == BoxArea::Border) return s;
    s += padding_[edge];
    return s;
}

} // namespace Rml
