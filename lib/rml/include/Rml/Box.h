// The CSS box of a laid-out element.
#pragma once

#include <Rml/Types.h>

namespace Rml {

enum class BoxArea { Margin, Border, Padding, Content };
enum BoxEdge { TOP = 0, RIGHT = 1, BOTTOM = 2, LEFT = 3 };

class Box {
public:
    Box() = default;
    explicit Box(Vector2f content) : content_(content) {}

    // Inline, as the layout and the render list ask for sizes and positions of every box.
    Vector2f GetSize(BoxArea area = BoxArea::Content) const {
        Vector2f s = content_;
        if (area == BoxArea::Content) return s;
        s = s + Vector2f(padding_[LEFT] + padding_[RIGHT], padding_[TOP] + padding_[BOTTOM]);
        if (area == BoxArea::Padding) return s;
        s = s + Vector2f(border_[LEFT] + border_[RIGHT], border_[TOP] + border_[BOTTOM]);
        if (area == BoxArea::Border) return s;
        return s + Vector2f(margin_[LEFT] + margin_[RIGHT], margin_[TOP] + margin_[BOTTOM]);
    }
    // The offset of `area`'s top-left corner from the border box's top-left corner.
    Vector2f GetPosition(BoxArea area) const {
        switch (area) {
        case BoxArea::Margin: return {-margin_[LEFT], -margin_[TOP]};
        case BoxArea::Border: return {0, 0};
        case BoxArea::Padding: return {border_[LEFT], border_[TOP]};
        case BoxArea::Content: return {border_[LEFT] + padding_[LEFT], border_[TOP] + padding_[TOP]};
        }
        return {};
    }
    float GetEdge(BoxArea area, BoxEdge edge) const {
        switch (area) {
        case BoxArea::Margin: return margin_[edge];
        case BoxArea::Border: return border_[edge];
        case BoxArea::Padding: return padding_[edge];
        default: return 0;
        }
    }
    void SetEdge(BoxArea area, BoxEdge edge, float size) {
        switch (area) {
        case BoxArea::Margin: margin_[edge] = size; break;
        case BoxArea::Border: border_[edge] = size; break;
        case BoxArea::Padding: padding_[edge] = size; break;
        default: break;
        }
    }
    void SetContent(Vector2f content) { content_ = content; }
    // From the margin edge inwards up to `area`.
    float GetCumulativeEdge(BoxArea area, BoxEdge edge) const {
        float s = margin_[edge];
        if (area == BoxArea::Margin) return s;
        s += border_[edge];
        if (area == BoxArea::Border) return s;
        return s + padding_[edge];
    }

    bool operator==(const Box&) const = default;

private:
    Vector2f content_;
    float margin_[4] = {};
    float border_[4] = {};
    float padding_[4] = {};
};

} // namespace Rml
