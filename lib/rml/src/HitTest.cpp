#include "HitTest.h"
namespace Rml::detail {
Element* hit_test(Element*, Vector2f, const Element*) { return nullptr; }
}
