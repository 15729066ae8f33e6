#include "Layout.h"
namespace Rml::detail {
void layout_document(ElementDocument*, Vector2f) {}
}
