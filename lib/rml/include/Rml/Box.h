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

    Vector2f GetSize(BoxArea area = BoxArea::Content) const;
    // The offset of `area`'s top-left corner from the border box's top-left corner.
    Vector2f GetPosition(BoxArea area) const;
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
    float GetCumulativeEdge(BoxArea area, BoxEdge edge) const; // from the margin edge inwards up to `area`

    bool operator==(const Box&) const = default;

private:
    Vector2f content_;
    float margin_[4] = {};
    float border_[4] = {};
    float padding_[4] = {};
};

} // namespace Rml
