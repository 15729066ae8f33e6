#include "ReplacedElements.h"
namespace Rml::detail {
bool ElementImage::GetIntrinsicDimensions(Vector2f&, float&) { return false; }
void ElementImage::OnAttributeChange(const ElementAttributes&) {}
bool ElementSvg::GetIntrinsicDimensions(Vector2f&, float&) { return false; }
void ElementSvg::OnAttributeChange(const ElementAttributes&) {}
}
