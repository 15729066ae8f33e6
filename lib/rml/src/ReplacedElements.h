// Elements whose content is a picture: <img> (a texture by source) and <svg>.
#pragma once

#include <Rml/Element.h>

namespace Rml::detail {

class ElementImage : public Element {
public:
    explicit ElementImage(const String& tag) : Element(tag) {}
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
    void OnAttributeChange(const ElementAttributes& changed) override;

private:
    String source_; // the src that the last layout measured
};

class ElementSvg : public Element {
public:
    explicit ElementSvg(const String& tag) : Element(tag) {}
    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
    void OnAttributeChange(const ElementAttributes& changed) override;

private:
    String source_;
};

} // namespace Rml::detail
