// Elements whose content is a picture: <img> (a texture by source) and <svg>.
#pragma once

#include <Rml/Element.h>

namespace Rml::detail {

class ElementImage : public Element {
public:
    explicit ElementImage(const String& tag) : Element(tag) {}
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
    void OnAttributeChange(const ElementAttributes& changed) override;
};

class ElementSvg : public Element {
public:
    explicit ElementSvg(const String& tag) : Element(tag) {}
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
    void OnAttributeChange(const ElementAttributes& changed) override;
};

}  // namespace Rml::detail
